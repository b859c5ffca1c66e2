#pragma once

#include "pro/http/sockets/SimpleSocket.h"

// The client side of the socket layer: name resolution plus connect.
class CActiveSocket : public CSimpleSocket {
public:
    explicit CActiveSocket(CSocketType type = SocketTypeTcp);
    ~CActiveSocket() override;

    // `host` is a NUL-terminated name or dotted IPv4 text, `port` in host
    // order (read as unsigned 16 bits, so ports above 32767 work).
    virtual bool Open(const unsigned char* host, short port);

    // Time limit of a name lookup of a guarded socket, in ms (<= 0: only the
    // deadline bounds it). Dotted IPv4 text needs no lookup.
    void SetResolveTimeout(long long milliseconds) { m_nResolveTimeoutMs = milliseconds; }

    bool ConnectTCP(const unsigned char* host, short port);
    bool ConnectUDP(const unsigned char* host, short port);
    bool ConnectRAW(const unsigned char* host, short port);

protected:
    // Resolves `host` into the server address (IPv4, first address).
    bool ResolveServer(const unsigned char* host, short port);
    // connect() to the resolved server address; true on success.
    bool ConnectResolved();

    long long m_nResolveTimeoutMs;
};
