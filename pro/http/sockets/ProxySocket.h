#pragma once

#include "pro/http/sockets/ActiveSocket.h"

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

// Client socket that connects directly or through a SOCKS4a / SOCKS5 proxy.
class CProxySocket : public CActiveSocket {
public:
    CProxySocket();
    ~CProxySocket() override;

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
};
