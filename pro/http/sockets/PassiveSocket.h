#pragma once

#include "pro/http/sockets/ActiveSocket.h"

// The server side of the socket layer: listen and accept, or receive
// datagrams of a multicast group.
class CPassiveSocket : public CSimpleSocket {
public:
    explicit CPassiveSocket(CSocketType type = SocketTypeTcp);
    ~CPassiveSocket() override;

    // Datagram sockets answer the sender of the last datagram received.
    int Send(const unsigned char* data, size_t length) override;
    using CSimpleSocket::Send;

    // The accepted connection, owned by the caller; null on failure.
    virtual CActiveSocket* Accept();
    // A null or empty address binds every interface; one that does not parse
    // as dotted IPv4 fails. A failure closes the descriptor.
    virtual bool Listen(const unsigned char* address, short port, int backlog = 30);

    bool BindMulticast(const unsigned char* interfaceAddress, const unsigned char* groupAddress, short port);

private:
    struct ip_mreq m_stMulticastRequest;
};
