#pragma once

#include <cstddef>
#include <string>

class CSimpleSocket;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

// The client side of one TLS connection over a connected stream socket of
// this layer. The records travel through the socket's own guarded sends and
// receives, so its cancel token, deadline, idle limit and low-speed floor
// hold on TLS as on plain connections.
//
// The server's chain is checked against the system's store as OpenSSL's
// default paths find it (SSL_CERT_FILE and SSL_CERT_DIR honoured) plus an
// optional extra CA file; the host name (or IPv4 address) must match the
// certificate's subjectAltName (never its subject CN) and a name goes as
// SNI; nothing older than TLS 1.2 is spoken.
class CTlsSession {
public:
    enum Result {
        TLS_OK,
        TLS_REFUSED,  // the handshake or the server's certificate was refused
        TLS_IO        // the socket failed (its error code says how)
    };

    explicit CTlsSession(CSimpleSocket& socket);
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    // `extraCaFile`: a PEM file trusted besides the store; "" for none. A
    // file named but not readable refuses every handshake.
    Result Handshake(const std::string& host, const std::string& extraCaFile);

    // > 0 bytes, 0 once the peer closed the session, -1 on failure (a close
    // without the TLS close message is a failure: the data may be cut).
    int Read(unsigned char* into, int size);
    // Sends every byte of `data`; `length` or -1.
    int Write(const unsigned char* data, size_t length);
    // Tells the peer the session ends, when that can go at once.
    void Close();

    // Why the last handshake or read failed, for the log ("" when it did not).
    const std::string& Reason() const { return m_strReason; }
    // The socket failed underneath (cancelled, timed out, reset).
    bool SocketFailed() const { return m_bSocketFailed; }

    // For the BIO callbacks.
    CSimpleSocket& Socket() { return m_socket; }
    void NoteSocketFailed() { m_bSocketFailed = true; }
    void NotePeerClosed() { m_bPeerClosed = true; }

private:
    void NoteError(const char* where);

    CSimpleSocket& m_socket;
    SSL* m_pSsl;
    bool m_bSocketFailed;
    bool m_bPeerClosed;
    bool m_bBroken;
    std::string m_strReason;
};
