/*
 * Connects through a SOCKS4a or SOCKS5 proxy and can then wrap the connection in TLS. ConnectProxy
 * opens the proxy's address from m_proxyInfo and runs one handshake, whose messages pass through
 * SendExact and ReceiveExact; StartTls comes after that, so the TLS bytes travel inside the
 * tunnel. From then on m_pTls decides the route: while it is set, Receive and Send use the
 * session, otherwise the plain CActiveSocket code. Close ends the session ahead of the descriptor
 * and keeps its reason for TlsReason.
 */
#include "pro/http/sockets/ProxySocket.h"

#include <climits>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>

#include "pro/common/Settings.h"
#include "pro/common/algorithm/Base64.h"
#include "pro/http/sockets/TlsSession.h"

namespace {

// The user id our SOCKS4 requests carry.
const char kSocks4UserId[] = "TOLVEK";
const size_t kSocks4UserIdLength = sizeof(kSocks4UserId) - 1;
const size_t kSocks4BufferSize = 1024;

// High byte first, as SOCKS wants it: 443 is 0x01BB and gives 1 and 187. Port 0, negative numbers
// and anything above 65535 are refused.
bool PortToNetwork(int port, unsigned char out[2])
{
    if (port <= 0 || port > 0xFFFF) return false;
    out[0] = static_cast<unsigned char>((port >> 8) & 0xFF);
    out[1] = static_cast<unsigned char>(port & 0xFF);
    return true;
}

}  // namespace

bool ParseProxy(const char*, ProxyInfo*) { return false; }

void to64frombits(unsigned char* out, const unsigned char* in, int length)
{
    if (out == nullptr) return;
    std::string text;
    // Null or empty input leaves the text empty, so only the NUL is written. Four input bytes give
    // 8 characters, and `out` then needs 9 bytes.
    if (in != nullptr && length > 0) text = base64_encode(in, static_cast<unsigned int>(length));
    memcpy(out, text.c_str(), text.size() + 1);
}

bool test_sending(int descriptor)
{
    std::string request = "CONNECT " + Settings::Get(Settings::Key::ProxyTestAddress) + ":80" + "  HTTP/1.0" +
                          "\r\n" + "User-Agent: MyApp/0.1" + "\r\n\r\n";
    ssize_t sent = send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 1) {
        printf("Could not send any data.\n");
        return false;
    }
    char buffer[1024];
    // One byte is held back for the NUL that printf needs.
    ssize_t got = recv(descriptor, buffer, sizeof(buffer) - 1, 0);
    if (got < 1) {
        printf("Did not receive any data.\n");
        return false;
    }
    buffer[got] = '\0';
    printf("%s\n", buffer);
    return true;
}

CProxySocket::CProxySocket() : CActiveSocket(SocketTypeTcp)
{
    memset(&m_proxyInfo, 0, sizeof(m_proxyInfo));
    m_proxyInfo.type = PROXY_NONE;
}

// Defined here, where CTlsSession is a complete type, as the unique_ptr member needs for its
// deletion.
CProxySocket::~CProxySocket() { Close(); }

bool CProxySocket::StartTls(const std::string& host, const std::string& extraCaFile)
{
    // An earlier session and its reason go first, so a failed attempt leaves neither behind.
    m_pTls.reset();
    m_strTlsReason.clear();
    if (!IsSocketValid()) {
        m_socketErrno = SocketInvalidSocket;
        return false;
    }
    // The session stays local until the handshake succeeds, so m_pTls is never set to one that
    // failed. Its reason is copied out because a failed session is destroyed on return.
    std::unique_ptr<CTlsSession> session(new CTlsSession(*this));
    CTlsSession::Result result = session->Handshake(host, extraCaFile);
    m_strTlsReason = session->Reason();
    if (result == CTlsSession::TLS_OK) {
        m_pTls = std::move(session);
        m_socketErrno = SocketSuccess;
        return true;
    }
    // The socket's own failure (cancel, deadline, reset) keeps its code.
    if (result == CTlsSession::TLS_REFUSED) m_socketErrno = SocketTlsFailed;
    return false;
}

std::string CProxySocket::TlsReason() const { return m_pTls ? m_pTls->Reason() : m_strTlsReason; }

int CProxySocket::Receive(int size)
{
    if (!m_pTls) return CActiveSocket::Receive(size);
    m_nBytesReceived = 0;
    if (!ReceiveBuffer(size)) return -1;
    m_socketErrno = SocketSuccess;
    int got = m_pTls->Read(m_pBuffer, size);
    if (got < 0) {
        // When the socket underneath failed, its own code is kept; only a failure of the session
        // itself becomes SocketProtocolError.
        if (!m_pTls->SocketFailed()) m_socketErrno = SocketProtocolError;
        FreeBuffer();
        got = -1;
    }
    m_nBytesReceived = got;
    return got;
}

int CProxySocket::Send(const unsigned char* data, size_t length)
{
    if (!m_pTls) return CActiveSocket::Send(data, length);
    m_socketErrno = SocketSuccess;
    m_nBytesSent = 0;
    if (length == 0 || data == nullptr) return 0;
    if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
    int sent = m_pTls->Write(data, length);
    if (sent < 0 && !m_pTls->SocketFailed()) m_socketErrno = SocketProtocolError;
    m_nBytesSent = sent < 0 ? -1 : sent;
    return m_nBytesSent;
}

int CProxySocket::Send(const struct iovec* vectors, int count)
{
    if (!m_pTls) return CActiveSocket::Send(vectors, count);
    m_nBytesSent = 0;
    if (vectors == nullptr || count <= 0) return 0;
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        if (vectors[i].iov_len == 0) continue;
        // Goes through the single-buffer Send, which overwrites m_nBytesSent each time, so the sum
        // has to be stored after the loop.
        int sent = Send(static_cast<const unsigned char*>(vectors[i].iov_base), vectors[i].iov_len);
        if (sent < 0) return m_nBytesSent = -1;
        total += sent;
        // A short write ends the loop, since sending the next vector would leave a gap in the
        // stream. With vectors of 10 and 20 bytes and 5 of the second sent, the result is 15.
        if (static_cast<size_t>(sent) < vectors[i].iov_len || total >= INT_MAX) break;
    }
    m_nBytesSent = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    return m_nBytesSent;
}

bool CProxySocket::Close()
{
    if (m_pTls) {
        m_strTlsReason = m_pTls->Reason();
        m_pTls->Close();
        m_pTls.reset();
    }
    return CActiveSocket::Close();
}

bool CProxySocket::DetectProxy() { return false; }

bool CProxySocket::ConnectHttp(const char*, int) { return false; }

bool CProxySocket::ConnectProxy(const unsigned char* host, short port)
{
    // GetProxyInfo lets callers write the buffer directly, so the terminator is forced before the
    // text is read as a string.
    m_proxyInfo.host[sizeof(m_proxyInfo.host) - 1] = '\0';
    if (!Open(reinterpret_cast<const unsigned char*>(m_proxyInfo.host), static_cast<short>(m_proxyInfo.port)))
        return false;
    // A timed connect may have left the socket non-blocking; the handshake
    // reads whole replies and needs it blocking (with its time limits).
    if (IsNonblocking() && !SetBlocking()) return false;
    const char* target = reinterpret_cast<const char*>(host);
    // Through unsigned short, so that a port above 32767 does not reach PortToNetwork as a
    // negative number and get refused.
    int targetPort = static_cast<unsigned short>(port);
    switch (m_proxyInfo.type) {
    case PROXY_SOCKS5:
        return ConnectSocks5(target, targetPort);
    case PROXY_SOCKS4:
        return ConnectSocks4a(target, targetPort);
    default:
        return false;
    }
}

bool CProxySocket::ReceiveExact(unsigned char* out, int count)
{
    int got = 0;
    while (got < count) {
        // Asks only for what is still missing, so bytes after the reply stay unread: with 8 wanted
        // and 3 received, the next call asks for 5.
        int n = Receive(count - got);
        if (n <= 0 || GetData() == nullptr || n > count - got) return false;
        memcpy(out + got, GetData(), static_cast<size_t>(n));
        got += n;
    }
    return true;
}

bool CProxySocket::SendExact(const unsigned char* data, size_t length)
{
    return SendAll(data, length) == length;
}

bool CProxySocket::ReadSocks4Reply()
{
    // All 8 bytes are consumed though only two are tested; the rest would otherwise be read as
    // data of the connection. 0x5A is the code for a granted request.
    unsigned char reply[8];
    if (!ReceiveExact(reply, sizeof(reply))) return false;
    return reply[0] == 0 && reply[1] == 0x5A;
}

bool CProxySocket::ConnectSocks4(const char* host, int port)
{
    in_addr address;
    unsigned char portBytes[2];
    // SOCKS4 carries an IPv4 address only; a name is SOCKS4a's business.
    if (!ParseIPv4(host, address) || !PortToNetwork(port, portBytes)) return false;
    // 8 fixed bytes, 6 of user id and the closing NUL: 15 in all.
    unsigned char request[8 + kSocks4UserIdLength + 1];
    request[0] = 4;
    request[1] = 1;
    request[2] = portBytes[0];
    request[3] = portBytes[1];
    // s_addr is already in network order, so its bytes are copied as they lie.
    memcpy(request + 4, &address.s_addr, 4);
    memcpy(request + 8, kSocks4UserId, kSocks4UserIdLength);
    request[8 + kSocks4UserIdLength] = 0;
    if (!SendExact(request, sizeof(request))) return false;
    return ReadSocks4Reply();
}

bool CProxySocket::ConnectSocks4a(const char* host, int port)
{
    unsigned char portBytes[2];
    if (host == nullptr || !PortToNetwork(port, portBytes)) return false;
    // The scan stops at the buffer size, and the total is checked before anything is copied. With
    // 16 bytes of overhead the longest name that fits is 1008.
    size_t hostLength = strnlen(host, kSocks4BufferSize);
    size_t total = 8 + kSocks4UserIdLength + 1 + hostLength + 1;
    if (total > kSocks4BufferSize) return false;
    unsigned char request[kSocks4BufferSize];
    request[0] = 4;
    request[1] = 1;
    request[2] = portBytes[0];
    request[3] = portBytes[1];
    // 0.0.0.1: the proxy resolves the name that follows the user id.
    request[4] = 0;
    request[5] = 0;
    request[6] = 0;
    request[7] = 1;
    memcpy(request + 8, kSocks4UserId, kSocks4UserIdLength);
    size_t at = 8 + kSocks4UserIdLength;
    request[at++] = 0;
    memcpy(request + at, host, hostLength);
    at += hostLength;
    request[at++] = 0;
    if (!SendExact(request, at)) return false;
    return ReadSocks4Reply();
}

bool CProxySocket::ConnectSocks5(const char* host, int port)
{
    unsigned char portBytes[2];
    if (host == nullptr || !PortToNetwork(port, portBytes)) return false;

    // Version 5 and two offered methods: 0 for no authentication, 2 for user name and password.
    const unsigned char greeting[4] = {5, 2, 0, 2};
    if (!SendExact(greeting, sizeof(greeting))) return false;
    unsigned char choice[2];
    if (!ReceiveExact(choice, sizeof(choice))) return false;
    if (choice[0] == 5 && choice[1] == 2) {
        size_t userLength = strnlen(m_proxyInfo.username, sizeof(m_proxyInfo.username));
        size_t passLength = strnlen(m_proxyInfo.password, sizeof(m_proxyInfo.password));
        // strnlen gives 256 for an array without a NUL, a length that one byte cannot carry.
        if (userLength > 255 || passLength > 255) return false;
        unsigned char auth[3 + 255 + 255];
        size_t at = 0;
        auth[at++] = 1;
        auth[at++] = static_cast<unsigned char>(userLength);
        memcpy(auth + at, m_proxyInfo.username, userLength);
        at += userLength;
        auth[at++] = static_cast<unsigned char>(passLength);
        memcpy(auth + at, m_proxyInfo.password, passLength);
        at += passLength;
        bool sent = SendExact(auth, at);
        memset(auth, 0, sizeof(auth));
        if (!sent) return false;
        unsigned char status[2];
        if (!ReceiveExact(status, sizeof(status))) return false;
        if (status[1] != 0) return false;
    }

    // A dotted address goes as type 1; a name as type 3, for the proxy to
    // resolve (an IPv4 parse of a name would give a bogus address).
    unsigned char request[4 + 1 + 255 + 2];
    size_t at = 0;
    request[at++] = 5;
    request[at++] = 1;
    request[at++] = 0;
    in_addr address;
    if (ParseIPv4(host, address)) {
        request[at++] = 1;
        memcpy(request + at, &address.s_addr, 4);
        at += 4;
    } else {
        // Scanning one byte past the limit tells 255 from too long. "example.com" gives length 11
        // and a request of 4 + 1 + 11 + 2 = 18 bytes.
        size_t hostLength = strnlen(host, 256);
        if (hostLength == 0 || hostLength > 255) return false;
        request[at++] = 3;
        request[at++] = static_cast<unsigned char>(hostLength);
        memcpy(request + at, host, hostLength);
        at += hostLength;
    }
    request[at++] = portBytes[0];
    request[at++] = portBytes[1];
    if (!SendExact(request, at)) return false;

    unsigned char head[4];
    if (!ReceiveExact(head, sizeof(head))) return false;
    if (head[0] != 5 || head[1] != 0) return false;
    // The bound address that follows has the length its type says; read it
    // all so no byte of it is taken for data of the connection.
    int rest;
    switch (head[3]) {
    case 1:
        rest = 4 + 2;
        break;
    case 4:
        rest = 16 + 2;
        break;
    case 3: {
        unsigned char nameLength;
        if (!ReceiveExact(&nameLength, 1)) return false;
        // The 2 is the port. The longest name gives 255 + 2 = 257, exactly the size of `bound`.
        rest = nameLength + 2;
        break;
    }
    default:
        return false;
    }
    unsigned char bound[255 + 2];
    return ReceiveExact(bound, rest);
}
