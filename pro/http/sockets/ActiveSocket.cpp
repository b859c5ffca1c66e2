/*
 * Opens the client end of a socket: the host is resolved to an IPv4 address, connect is called on
 * it, and the addresses of both ends are read back from the system. Open checks its arguments and
 * picks the path by socket type; both paths run ResolveServer before ConnectResolved, which share
 * the target through m_stServerSockaddr. Results are plain booleans, with m_socketErrno carrying
 * the reason between the steps. A guarded TCP connect is waited for under its limits, and an
 * unguarded one follows the socket's own blocking mode.
 */
#include "pro/http/sockets/ActiveSocket.h"

#include <netdb.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "pro/http/sockets/NameResolver.h"

CActiveSocket::CActiveSocket(CSocketType type) : CSimpleSocket(type), m_nResolveTimeoutMs(0) {}

CActiveSocket::~CActiveSocket() { Close(); }

bool CActiveSocket::ResolveServer(const unsigned char* host, short port)
{
    memset(&m_stServerSockaddr, 0, sizeof(m_stServerSockaddr));
    m_stServerSockaddr.sin_family = AF_INET;

    // Thread-safe lookup (getaddrinfo, result copied); for a guarded socket
    // it is bounded by the lookup limit, the deadline and the cancel token.
    in_addr address;
    CNameResolver::Result result =
        CNameResolver::Resolve(reinterpret_cast<const char*>(host), m_nSocketTypeValue == SOCK_DGRAM ? SOCK_DGRAM : SOCK_STREAM,
                               m_pCancel, m_pDeadline, IsGuarded() ? m_nResolveTimeoutMs : 0, address);
    switch (result) {
    case CNameResolver::RESOLVE_OK:
        break;
    case CNameResolver::RESOLVE_NOT_FOUND:
        m_socketErrno = SocketInvalidAddress;
        return false;
    case CNameResolver::RESOLVE_TIMEDOUT:
        m_socketErrno = SocketTimedout;
        return false;
    case CNameResolver::RESOLVE_CANCELLED:
        m_socketErrno = SocketCancelled;
        return false;
    default:
        return false;
    }
    if (address.s_addr == INADDR_NONE) return false;
    m_stServerSockaddr.sin_addr = address;
    // The cast undoes the sign of a high port: 40000 arrives in a short as -25536 and becomes
    // 40000 again before the byte swap.
    m_stServerSockaddr.sin_port = htons(static_cast<unsigned short>(port));
    return true;
}

bool CActiveSocket::ConnectResolved()
{
    StampStart();
    int rc = connect(m_socket, reinterpret_cast<const sockaddr*>(&m_stServerSockaddr), sizeof(m_stServerSockaddr));
    StampEnd();
    if (rc == 0) return true;
    TranslateSocketError();
    return false;
}

bool CActiveSocket::ConnectTCP(const unsigned char* host, short port)
{
    if (!ResolveServer(host, port)) return false;
    if (IsGuarded()) {
        // Connect in the background and wait within the connect limit, the
        // deadline and the token; the socket is left as it was found.
        bool wasBlocking = m_bIsBlocking;
        // On a blocking socket connect itself would hold the thread, and neither the token nor the
        // deadline could end it.
        if (wasBlocking && !SetNonblocking()) return false;
        bool connected = ConnectResolved();
        // These codes mean the attempt is still under way, an interrupted one included; any other
        // is a final failure.
        if (!connected && (m_socketErrno == SocketEinprogress || m_socketErrno == SocketEwouldblock ||
                           m_socketErrno == SocketInterrupted)) {
            // Microseconds round up, so 1 s and 500 us give 1001 ms and a limit below one
            // millisecond does not shrink to 0.
            long long capMs = static_cast<long long>(m_stConnectTimeout.tv_sec) * 1000 +
                              (m_stConnectTimeout.tv_usec + 999) / 1000;
            if (WaitFor(POLLOUT, capMs) == WaitReady) {
                // Writable only says that the attempt is over. SO_ERROR tells how it ended, and
                // goes into errno for TranslateSocketError to turn into m_socketErrno.
                int pending = 0;
                socklen_t len = sizeof(pending);
                if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &len) == 0) {
                    errno = pending;
                    connected = pending == 0;
                    if (!connected) TranslateSocketError();
                }
            }
        }
        // Runs after a failed connect too; if blocking mode cannot be restored, even an
        // established connection is reported as a failure.
        if (wasBlocking && !SetBlocking()) return false;
        return connected;
    }
    if (ConnectResolved()) return true;
    // A non-blocking connect goes on in the background: wait for it within
    // the connect time limit.
    if (!m_bIsBlocking && (m_socketErrno == SocketEwouldblock || m_socketErrno == SocketEinprogress ||
                           m_socketErrno == SocketInterrupted)) {
        return Select(static_cast<int>(m_stConnectTimeout.tv_sec), static_cast<int>(m_stConnectTimeout.tv_usec));
    }
    return false;
}

bool CActiveSocket::ConnectUDP(const unsigned char* host, short port)
{
    // For a datagram socket connect exchanges nothing with the peer, it just fixes the default
    // destination, so no wait is needed.
    return ResolveServer(host, port) && ConnectResolved();
}

bool CActiveSocket::ConnectRAW(const unsigned char* host, short port) { return ConnectUDP(host, port); }

bool CActiveSocket::Open(const unsigned char* host, short port)
{
    if (!IsSocketValid()) {
        m_socketErrno = SocketInvalidSocket;
        return false;
    }
    if (host == nullptr) {
        m_socketErrno = SocketInvalidAddress;
        return false;
    }
    if (port == 0) {
        m_socketErrno = SocketInvalidPort;
        return false;
    }
    bool ok;
    if (m_nSocketType == SocketTypeUdp)
        ok = ConnectUDP(host, port);
    else if (m_nSocketType == SocketTypeTcp)
        ok = ConnectTCP(host, port);
    else
        return false;
    if (!ok) return false;
    socklen_t len = sizeof(m_stServerSockaddr);
    getpeername(m_socket, reinterpret_cast<sockaddr*>(&m_stServerSockaddr), &len);
    // The previous call wrote the size it used into len, so it is set afresh.
    len = sizeof(m_stClientSockaddr);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_stClientSockaddr), &len);
    // Clears the in-progress code that a background connect leaves behind.
    m_socketErrno = SocketSuccess;
    return true;
}
