/*
 * Plays a scripted SOCKS4, 4a or 5 proxy for tests and records what each client asked for. The
 * server hands every connection to Serve, whose first byte read picks Socks4 or Socks5; these fill
 * a session, send the scripted replies and return whether the request was granted. The session is
 * then stored under m_mutex and waiters are woken, before any relaying starts. The parsers rely on
 * ReceiveExact appending to the handshake string, so fields are found by offset in it.
 */
#include "FakeSocksProxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kivtest {

FakeSocksProxy::FakeSocksProxy() {}

// Members are destroyed in reverse order, m_server last, so without this Stop a running Serve
// could touch an already destroyed mutex or session list.
FakeSocksProxy::~FakeSocksProxy() { Stop(); }

bool FakeSocksProxy::Start(const SocksScript& script)
{
    // Set before the server starts, because handlers read m_script without the mutex. m_sessions
    // is not cleared, so counts carry over a restart.
    m_script = script;
    return m_server.Start([this](int fd) { Serve(fd); });
}

void FakeSocksProxy::Stop() { m_server.Stop(); }

std::vector<SocksSession> FakeSocksProxy::Sessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions;
}

bool FakeSocksProxy::WaitForSessions(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_sessions.size() >= count; });
}

bool FakeSocksProxy::Reply(int fd, const std::string& bytes)
{
    if (!m_script.splitReplies) return m_server.SendAll(fd, bytes.data(), bytes.size());
    for (char c : bytes) {
        if (!m_server.SendAll(fd, &c, 1)) return false;
        // The pause makes it likely that the client sees partial reads; a 10-byte reply takes at
        // least 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads byte by byte so that nothing after the NUL is consumed. The NUL goes into the handshake
// but not into the field, which fails once it exceeds 4096 bytes.
bool FakeSocksProxy::ReadUntilNul(int fd, std::string& into, std::string& handshake)
{
    for (;;) {
        std::string one;
        if (!m_server.ReceiveExact(fd, 1, one)) return false;
        handshake += one;
        if (one[0] == '\0') return true;
        into += one;
        if (into.size() > 4096) return false;
    }
}

bool FakeSocksProxy::Socks4(int fd, SocksSession& session)
{
    std::string& hs = session.handshake;
    if (!m_server.ReceiveExact(fd, 7, hs)) return false;
    // Index 0 is the version byte Serve read, so the port is at 2 and the address at 4. Use b only
    // before ReadUntilNul, which appends to hs and may move its buffer.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(hs.data());
    session.port = b[2] * 256 + b[3];
    bool named = b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0;
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, hs.data() + 4, dotted, sizeof(dotted));
    if (!ReadUntilNul(fd, session.userId, hs)) return false;
    session.addressType = named ? 3 : 1;
    if (named) {
        if (!ReadUntilNul(fd, session.host, hs)) return false;
    } else {
        session.host = dotted;
    }
    std::string reply = {static_cast<char>(m_script.socks4Version), static_cast<char>(m_script.socks4Code), 0, 0, 0, 0, 0, 0};
    if (!Reply(fd, reply)) return false;
    // A scripted version other than 0 is still sent, but counts as a refusal even with code 0x5A.
    return m_script.socks4Version == 0 && m_script.socks4Code == 0x5A;
}

bool FakeSocksProxy::Socks5(int fd, SocksSession& session)
{
    std::string& hs = session.handshake;
    if (!m_server.ReceiveExact(fd, 1, hs)) return false;
    size_t methods = static_cast<unsigned char>(hs[1]);
    if (!m_server.ReceiveExact(fd, methods, hs)) return false;
    if (!Reply(fd, std::string{5, static_cast<char>(m_script.socks5Method)})) return false;
    if (m_script.socks5Method == 0xFF) return false;
    if (m_script.socks5Method == 2) {
        size_t at = hs.size();
        if (!m_server.ReceiveExact(fd, 2, hs)) return false;
        size_t userLength = static_cast<unsigned char>(hs[at + 1]);
        if (!m_server.ReceiveExact(fd, userLength, hs)) return false;
        session.user = hs.substr(at + 2, userLength);
        // Moves to the password length byte, just past the user name.
        at = hs.size();
        if (!m_server.ReceiveExact(fd, 1, hs)) return false;
        size_t passLength = static_cast<unsigned char>(hs[at]);
        if (!m_server.ReceiveExact(fd, passLength, hs)) return false;
        session.password = hs.substr(at + 1, passLength);
        if (!Reply(fd, std::string{1, static_cast<char>(m_script.socks5AuthStatus)})) return false;
        // The credentials are recorded but never compared; the script alone decides.
        if (m_script.socks5AuthStatus != 0) return false;
    }
    // Start of the connect request. After a greeting of 05 01 00 without authentication, at is 3
    // and the address type is at index 6.
    size_t at = hs.size();
    if (!m_server.ReceiveExact(fd, 4, hs)) return false;
    session.addressType = static_cast<unsigned char>(hs[at + 3]);
    if (session.addressType == 1) {
        if (!m_server.ReceiveExact(fd, 4, hs)) return false;
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, hs.data() + at + 4, dotted, sizeof(dotted));
        session.host = dotted;
    } else if (session.addressType == 3) {
        if (!m_server.ReceiveExact(fd, 1, hs)) return false;
        size_t nameLength = static_cast<unsigned char>(hs[at + 4]);
        if (!m_server.ReceiveExact(fd, nameLength, hs)) return false;
        session.host = hs.substr(at + 5, nameLength);
    } else if (session.addressType == 4) {
        // For IPv6 the host stays empty; the address is kept only in the handshake.
        if (!m_server.ReceiveExact(fd, 16, hs)) return false;
    } else {
        return false;
    }
    size_t portAt = hs.size();
    if (!m_server.ReceiveExact(fd, 2, hs)) return false;
    session.port = static_cast<unsigned char>(hs[portAt]) * 256 + static_cast<unsigned char>(hs[portAt + 1]);

    std::string reply = {5, static_cast<char>(m_script.socks5Reply), 0, static_cast<char>(m_script.socks5BoundType)};
    if (m_script.socks5BoundType == 3)
        reply += std::string(1, 9) + "localhost";
    else if (m_script.socks5BoundType == 4)
        reply += std::string(16, '\0');
    else
        reply += std::string{127, 0, 0, 1};
    reply += std::string{0x1F, static_cast<char>(0x90)};
    if (!Reply(fd, reply)) return false;
    return m_script.socks5Reply == 0;
}

void FakeSocksProxy::Relay(int client)
{
    int target = ConnectLoopback(m_script.relayPort);
    if (target == -1) return;
    char buffer[8192];
    for (;;) {
        if (m_server.Stopping()) break;
        struct pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        // The timeout lets the loop check Stopping() about every 100 ms when both sides are idle.
        int rc = poll(fds, 2, 100);
        if (rc < 0) break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
            // End of stream or an error on either side ends both directions.
            if (got <= 0 || !m_server.SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(got))) done = true;
        }
        if (done) break;
    }
    close(target);
}

void FakeSocksProxy::Serve(int fd)
{
    SocksSession session;
    bool granted = false;
    if (m_server.ReceiveExact(fd, 1, session.handshake)) {
        session.version = static_cast<unsigned char>(session.handshake[0]);
        if (session.version == 4)
            granted = Socks4(fd, session);
        else if (session.version == 5)
            granted = Socks5(fd, session);
    }
    session.granted = granted;
    {
        // Failed handshakes are stored too. The reply has already gone out by now, so a client can
        // see it before the session is listed; WaitForSessions covers that gap.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(session);
    }
    m_changed.notify_all();
    if (granted && m_script.relayPort != 0) Relay(fd);
}

}  // namespace kivtest
