#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TcpServer.h"

namespace kivtest {

// How the fake proxy answers.
struct SocksScript {
    // SOCKS4 / SOCKS4a reply: first byte and code (0x5A granted, 0x5B rejected).
    unsigned char socks4Version = 0;
    unsigned char socks4Code = 0x5A;
    // SOCKS5: method chosen (0 none, 2 user name and password, 0xFF none
    // acceptable), status of the user/password check (0 accepted), connect
    // reply code (0 succeeded, 1 general failure) and the address type of
    // the bound address in that reply (1 IPv4, 3 name, 4 IPv6).
    unsigned char socks5Method = 0;
    unsigned char socks5AuthStatus = 0;
    unsigned char socks5Reply = 0;
    unsigned char socks5BoundType = 1;
    // Every reply is sent one byte at a time.
    bool splitReplies = false;
    // After a grant, relay to 127.0.0.1:relayPort; 0 closes instead.
    int relayPort = 0;
};

// What the proxy saw of one handshake.
struct SocksSession {
    std::string handshake;  // every byte the client sent before the relay
    int version = 0;        // 4 or 5
    int addressType = 0;    // SOCKS5: 1, 3 or 4; SOCKS4: 1; SOCKS4a: 3
    std::string host;       // dotted address or name asked for
    int port = 0;
    std::string userId;     // SOCKS4 user id
    std::string user;       // SOCKS5 user name and password
    std::string password;
    bool granted = false;
};

// A SOCKS4/4a/5 proxy on 127.0.0.1 that records the handshake and answers
// as scripted, then relays to a loopback port or closes.
class FakeSocksProxy {
public:
    FakeSocksProxy();
    ~FakeSocksProxy();

    bool Start(const SocksScript& script);
    void Stop();
    int Port() const { return m_server.Port(); }

    std::vector<SocksSession> Sessions() const;
    bool WaitForSessions(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;

private:
    void Serve(int fd);
    bool Socks4(int fd, SocksSession& session);
    bool Socks5(int fd, SocksSession& session);
    bool Reply(int fd, const std::string& bytes);
    bool ReadUntilNul(int fd, std::string& into, std::string& handshake);
    void Relay(int client);

    TcpServer m_server;
    SocksScript m_script;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SocksSession> m_sessions;
};

}  // namespace kivtest
