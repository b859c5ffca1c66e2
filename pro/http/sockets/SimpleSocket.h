#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cstddef>

class CPassiveSocket;
class CCancelToken;
class CRequestDeadline;

// One socket descriptor with its options, addresses and an owned receive
// buffer. IPv4 only. Failures are reported by result and by the socket
// error code kept in the object; nothing throws.
class CSimpleSocket {
public:
    enum CSocketType {
        SocketTypeInvalid = 0,
        SocketTypeTcp = 1,   // IPv4 stream
        SocketTypeUdp = 2,   // IPv4 datagram
        SocketTypeTcp6 = 3,  // IPv6, offered only
        SocketTypeUdp6 = 4,  // IPv6, offered only
        SocketTypeRaw = 5    // offered only
    };

    enum CSocketError {
        SocketSuccess = 0,
        SocketInvalidSocket = 1,
        SocketInvalidAddress = 2,
        SocketInvalidPort = 3,
        SocketConnectionRefused = 4,
        SocketTimedout = 5,
        SocketEwouldblock = 6,
        SocketNotconnected = 7,
        SocketEinprogress = 8,
        SocketInterrupted = 9,
        SocketConnectionAborted = 10,
        SocketProtocolError = 11,
        SocketConnectionReset = 12,
        SocketAddressInUse = 13,
        SocketInvalidPointer = 14,
        SocketEunknown = 15,
        SocketCancelled = 16,  // the request's cancel token was set
        SocketTlsFailed = 17   // the TLS handshake or the server's certificate was refused
    };

    // How a guarded wait for the socket ended.
    enum WaitResult { WaitReady = 0, WaitTimedOut, WaitCancelled, WaitFailed };

    enum CShutdownMode { Receives = SHUT_RD, Sends = SHUT_WR, Both = SHUT_RDWR };

    explicit CSimpleSocket(CSocketType type = SocketTypeTcp);
    // A copy carries the options and a copy of the receive buffer, never the
    // descriptor: two objects closing one descriptor would close a stranger's.
    CSimpleSocket(const CSimpleSocket& other);
    CSimpleSocket& operator=(const CSimpleSocket& other);

    virtual ~CSimpleSocket();
    virtual bool Initialize();
    virtual bool Close();
    virtual bool Shutdown(CShutdownMode mode);
    virtual bool Select();
    virtual bool Select(int seconds, int microseconds);
    virtual bool IsSocketValid();
    virtual int Receive(int size);
    virtual int Send(const unsigned char* data, size_t length);
    virtual int Send(const struct iovec* vectors, int count);
    virtual int SendFile(int outDescriptor, int inDescriptor, long long* offset, int count);

    // Sends every byte, continuing short sends; returns the bytes sent, which
    // is less than `length` only when a send failed.
    size_t SendAll(const unsigned char* data, size_t length);
    int Writev(const struct iovec* vectors, int count);
    bool Flush();

    const unsigned char* GetData() const { return m_pBuffer; }
    int GetBytesReceived() const { return m_nBytesReceived; }
    int GetBytesSent() const { return m_nBytesSent; }
    int GetSocketDescriptor() const { return m_socket; }
    CSocketType GetSocketType() const { return m_nSocketType; }
    CSocketError GetSocketError() const { return m_socketErrno; }
    bool IsNonblocking() const { return !m_bIsBlocking; }
    bool GetMulticast() const { return m_bIsMulticast; }

    // Addresses in network order as the socket last saw them.
    const sockaddr_in& GetServerAddress() const { return m_stServerSockaddr; }
    const sockaddr_in& GetClientAddress() const { return m_stClientSockaddr; }
    unsigned short GetServerPort() const { return ntohs(m_stServerSockaddr.sin_port); }
    unsigned short GetClientPort() const { return ntohs(m_stClientSockaddr.sin_port); }

    void SetConnectTimeout(int seconds, int microseconds);
    bool SetReceiveTimeout(int seconds, int microseconds);
    bool SetSendTimeout(int seconds, int microseconds);
    void SetReceiveFlags(int flags) { m_nFlags = flags; }

    bool SetOptionReuseAddr();
    bool SetOptionLinger(bool on, unsigned short seconds);
    bool DisableNagleAlgoritm();
    bool EnableNagleAlgoritm();
    bool SetNonblocking();
    bool SetBlocking();
    bool SetSocketDscp(int dscp);
    int GetSocketDscp();
    // Bytes written to a stream socket that its peer has not acknowledged
    // yet (still queued here or on the way); -1 when the system cannot say.
    long long GetUnacknowledgedBytes() const;
    unsigned short GetWindowSize(unsigned int option);
    unsigned short SetWindowSize(unsigned int option, unsigned int size);
    bool SetMulticast(bool on, unsigned char ttl = 1);
    bool BindInterface(const unsigned char* address);

    // The guard of a request: with a cancel token or a deadline set, every
    // connect, send and receive waits with poll on the socket and on the
    // token's descriptor, no longer than the deadline's budget allows, and
    // fails with SocketCancelled or SocketTimedout instead of blocking.
    // Neither is owned; both must outlive the calls that use them. Null
    // clears. Without either the socket behaves as a plain blocking one.
    void SetCancelToken(const CCancelToken* token) { m_pCancel = token; }
    void SetDeadline(CRequestDeadline* deadline) { m_pDeadline = deadline; }
    const CCancelToken* GetCancelToken() const { return m_pCancel; }
    CRequestDeadline* GetDeadline() const { return m_pDeadline; }
    bool IsGuarded() const { return m_pCancel != nullptr || m_pDeadline != nullptr; }

    // Waits until the socket is ready for `events` (POLLIN, POLLOUT), at
    // most `capMs` (<= 0: no cap of its own) and within the guard. Sets the
    // error code on anything but WaitReady.
    WaitResult WaitFor(short events, long long capMs);
    // Neither cancelled nor past a limit of the guard, as WaitFor would
    // find before it waits (sets the error code when not).
    bool GuardHolds();

    // The bytes of a stream socket as they come, into `into` (no buffer of
    // the object), under the same guard as Receive: > 0 bytes, 0 at the
    // peer's close, -1 on failure. For layers on the stream (TLS).
    long ReceiveStream(unsigned char* into, size_t size);

    // Maps errno to the socket error code.
    void TranslateSocketError();

    // Parses dotted IPv4 text; false for anything else (names included).
    static bool ParseIPv4(const char* text, in_addr& out);

protected:
    friend class CPassiveSocket;

    void SetSocketError(CSocketError error) { m_socketErrno = error; }
    void StampStart();
    void StampEnd();
    void FreeBuffer();
    // The receive buffer at `size` bytes, kept from the last call when the
    // size is the same; false (with the error set) when it cannot be had.
    bool ReceiveBuffer(int size);
    void CopyFrom(const CSimpleSocket& other);
    int SetNoDelay(int value);
    // Runs a send or receive call again while it is interrupted; maps a
    // failure to the error code (an expired time limit as SocketTimedout).
    template <typename Call>
    long RetryInterrupted(Call call);

    int m_socket;
    CSocketError m_socketErrno;
    unsigned char* m_pBuffer;
    int m_nBufferSize;
    int m_nSocketDomain;
    int m_nSocketTypeValue;
    CSocketType m_nSocketType;
    int m_nBytesReceived;
    int m_nBytesSent;
    int m_nFlags;
    bool m_bIsBlocking;
    bool m_bIsMulticast;
    struct timeval m_stConnectTimeout;
    struct timeval m_stRecvTimeout;
    struct timeval m_stSendTimeout;
    sockaddr_in m_stServerSockaddr;
    sockaddr_in m_stClientSockaddr;
    sockaddr_in m_stMulticastGroup;
    struct linger m_stLinger;
    struct timeval m_timeStart;
    struct timeval m_timeEnd;
    const CCancelToken* m_pCancel;
    CRequestDeadline* m_pDeadline;
};
