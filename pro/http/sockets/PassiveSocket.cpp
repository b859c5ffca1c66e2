/*
 * Opens the server end of a connection or a multicast subscription on the descriptor kept in
 * m_socket. Listen binds (and for TCP listens), after which Accept hands out a new CActiveSocket
 * for each connection; BindMulticast binds and joins a group instead. Send on a datagram socket
 * relies on m_stClientSockaddr, the shared peer address, having been filled by an earlier receive.
 * When Listen or BindMulticast fails, the socket is closed, so it must be opened again before
 * another try.
 */
#include "pro/http/sockets/PassiveSocket.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// IPv4 address and port; a null or empty text is every interface. False
// when the text does not parse (the address is then every interface).
bool FillAddress(sockaddr_in& address, const unsigned char* text, short port)
{
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // A short holds ports above 32767 as negative numbers: 50000 arrives as -15536, and the cast
    // turns it back into 50000 before the byte swap.
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (text == nullptr || text[0] == '\0') return true;
    if (CSimpleSocket::ParseIPv4(reinterpret_cast<const char*>(text), address.sin_addr)) return true;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return false;
}

}  // namespace

CPassiveSocket::CPassiveSocket(CSocketType type) : CSimpleSocket(type)
{
    memset(&m_stMulticastRequest, 0, sizeof(m_stMulticastRequest));
}

CPassiveSocket::~CPassiveSocket() { Close(); }

bool CPassiveSocket::Listen(const unsigned char* address, short port, int backlog)
{
    if (!FillAddress(m_stServerSockaddr, address, port)) {
        // A mistyped address must not widen the socket to every interface.
        m_socketErrno = SocketInvalidAddress;
        Close();
        return false;
    }
    bool ok = bind(m_socket, reinterpret_cast<const sockaddr*>(&m_stServerSockaddr), sizeof(m_stServerSockaddr)) == 0;
    if (ok && m_nSocketType == SocketTypeTcp) ok = listen(m_socket, backlog) == 0;
    if (!ok) {
        TranslateSocketError();
        // The code is taken from errno before Close and put back after it, so the caller sees why
        // bind or listen failed and not the outcome of the close.
        CSocketError error = m_socketErrno;
        Close();
        m_socketErrno = error;
        return false;
    }
    // With port 0 the system picked one: keep the real address.
    socklen_t len = sizeof(m_stServerSockaddr);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_stServerSockaddr), &len);
    m_socketErrno = SocketSuccess;
    return true;
}

CActiveSocket* CPassiveSocket::Accept()
{
    if (m_nSocketType != SocketTypeTcp) {
        m_socketErrno = SocketProtocolError;
        return nullptr;
    }
    CActiveSocket* client = new CActiveSocket(SocketTypeTcp);
    int descriptor;
    do {
        // accept4 overwrites the length, so each retry after a signal has to set it again.
        socklen_t len = sizeof(m_stClientSockaddr);
        // Close-on-exec from the start: no window for a child to inherit it.
        descriptor = accept4(m_socket, reinterpret_cast<sockaddr*>(&m_stClientSockaddr), &len, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        // Must come before the delete, which may change errno.
        TranslateSocketError();
        delete client;
        return nullptr;
    }
    client->m_socket = descriptor;
    client->m_stClientSockaddr = m_stClientSockaddr;
    socklen_t len = sizeof(client->m_stServerSockaddr);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&client->m_stServerSockaddr), &len);
    client->m_socketErrno = SocketSuccess;
    m_socketErrno = SocketSuccess;
    return client;
}

bool CPassiveSocket::BindMulticast(const unsigned char* interfaceAddress, const unsigned char* groupAddress, short port)
{
    // An interface text that does not parse leaves every interface.
    FillAddress(m_stMulticastGroup, interfaceAddress, port);
    bool ok = bind(m_socket, reinterpret_cast<const sockaddr*>(&m_stMulticastGroup), sizeof(m_stMulticastGroup)) == 0;
    if (ok) {
        ok = ParseIPv4(reinterpret_cast<const char*>(groupAddress), m_stMulticastRequest.imr_multiaddr);
        // The group is joined on the same interface that was bound; INADDR_ANY leaves the choice
        // to the system.
        m_stMulticastRequest.imr_interface = m_stMulticastGroup.sin_addr;
        if (ok)
            ok = setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m_stMulticastRequest,
                            sizeof(m_stMulticastRequest)) == 0;
    }
    if (!ok) {
        TranslateSocketError();
        Close();
        return false;
    }
    return true;
}

int CPassiveSocket::Send(const unsigned char* data, size_t length)
{
    m_socketErrno = SocketSuccess;
    m_nBytesSent = 0;
    if (m_nSocketType == SocketTypeTcp) return CSimpleSocket::Send(data, length);
    if (m_nSocketType != SocketTypeUdp) {
        m_socketErrno = SocketProtocolError;
        return 0;
    }
    if (length == 0 || m_socket == -1 || data == nullptr) return 0;
    // The result is an int, so one call offers at most INT_MAX bytes; a caller has to compare the
    // returned count with its length.
    if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
    ssize_t sent = sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_stClientSockaddr),
                          sizeof(m_stClientSockaddr));
    if (sent < 0) {
        TranslateSocketError();
        sent = -1;
    }
    m_nBytesSent = static_cast<int>(sent);
    return m_nBytesSent;
}
