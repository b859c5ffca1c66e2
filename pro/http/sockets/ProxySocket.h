#pragma once

#include <memory>
#include <string>

#include "pro/http/sockets/ActiveSocket.h"

class CTlsSession;

// Kind of proxy in the settings.
enum ProxyType {
    PROXY_NONE = 0,
    PROXY_HTTP = 1,
    PROXY_HTTPS = 2,
    PROXY_SOCKS4 = 3,
    PROXY_SOCKS5 = 4,
    PROXY_UNKNOWN = 5
};

// Proxy settings of one socket. Texts are NUL-terminated; a SOCKS5 user name
// or password travels with a one-byte length, hence at most 255 bytes.
struct ProxyInfo {
    ProxyType type;
    char host[256];
    unsigned short port;
    char username[256];
    char password[256];
};

// Proxy setting parsing is not offered: always false, fills nothing.
bool ParseProxy(const char* text, ProxyInfo* info);

// Base64 (RFC 4648, padded) of `length` bytes of `in`, then a NUL; `out`
// holds 4 characters per started group of 3 bytes plus 1.
void to64frombits(unsigned char* out, const unsigned char* in, int length);

// Diagnostic: sends a CONNECT line for the proxy test address on an open
// descriptor, prints the answer. False when nothing could be sent or
// nothing came back.
bool test_sending(int descriptor);

// Client socket that connects directly or through a SOCKS4a / SOCKS5 proxy,
// and may then speak TLS on the connection (inside the proxy's tunnel).
class CProxySocket : public CActiveSocket {
public:
    CProxySocket();
    ~CProxySocket() override;

    // TLS client handshake on the open connection for `host` (see
    // CTlsSession): from then on Send and Receive carry their bytes inside
    // the session, until Close. False: SocketTlsFailed when the handshake or
    // the certificate was refused, else the error of the socket underneath
    // (cancelled, timed out, reset). Nothing is sent but the handshake.
    bool StartTls(const std::string& host, const std::string& extraCaFile);
    bool IsTls() const { return m_pTls != nullptr; }
    // Why the last TLS handshake or read failed, for the log.
    std::string TlsReason() const;

    int Receive(int size) override;
    int Send(const unsigned char* data, size_t length) override;
    int Send(const struct iovec* vectors, int count) override;
    bool Close() override;

    // Proxy detection is not offered: always false, so connections are direct.
    bool DetectProxy();
    // Connecting through an HTTP proxy is not offered: always false.
    bool ConnectHttp(const char* host, int port);

    ProxyInfo* GetProxyInfo() { return &m_proxyInfo; }

    // Opens the connection to the proxy of the settings and runs the
    // handshake its type asks for (SOCKS5, or SOCKS4a for SOCKS4).
    bool ConnectProxy(const unsigned char* host, short port);

    // Handshakes on the already open connection to the proxy.
    bool ConnectSocks4(const char* host, int port);
    bool ConnectSocks4a(const char* host, int port);
    bool ConnectSocks5(const char* host, int port);

private:
    // Reads exactly `count` bytes; false when the peer fails or closes first.
    bool ReceiveExact(unsigned char* out, int count);
    bool SendExact(const unsigned char* data, size_t length);
    bool ReadSocks4Reply();

    ProxyInfo m_proxyInfo;
    std::unique_ptr<CTlsSession> m_pTls;
    std::string m_strTlsReason;
};
