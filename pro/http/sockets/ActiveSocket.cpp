#include "pro/http/sockets/ActiveSocket.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CActiveSocket::CActiveSocket(CSocketType type) : CSimpleSocket(type) {}

CActiveSocket::~CActiveSocket() { Close(); }

bool CActiveSocket::ResolveServer(const unsigned char* host, short port)
{
    memset(&m_stServerSockaddr, 0, sizeof(m_stServerSockaddr));
    m_stServerSockaddr.sin_family = AF_INET;

    // getaddrinfo is safe to run on several threads at once; the address is
    // copied out before the result is freed.
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = m_nSocketTypeValue == SOCK_DGRAM ? SOCK_DGRAM : SOCK_STREAM;
    struct addrinfo* result = nullptr;
    int rc = getaddrinfo(reinterpret_cast<const char*>(host), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        if (rc == EAI_NONAME
#ifdef EAI_NODATA
            || rc == EAI_NODATA
#endif
        )
            m_socketErrno = SocketInvalidAddress;
        if (result) freeaddrinfo(result);
        return false;
    }
    bool found = false;
    for (struct addrinfo* entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            m_stServerSockaddr.sin_addr = in->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    if (!found) {
        m_socketErrno = SocketInvalidAddress;
        return false;
    }
    if (m_stServerSockaddr.sin_addr.s_addr == INADDR_NONE) return false;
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
    len = sizeof(m_stClientSockaddr);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_stClientSockaddr), &len);
    m_socketErrno = SocketSuccess;
    return true;
}
