// A hop between the client and the loopback service, as a proxy or a VPN
// client on the same machine is: it accepts each connection on 127.0.0.1
// with a large receive buffer, opens its own to the service and forwards
// the client's bytes at a fixed rate over all connections (the service's
// replies go back at once). The client's socket sees its bytes
// acknowledged as soon as they are in the hop's buffer, long before the
// service has them: what the hop forwarded is what the link carried.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

class ForwardHop {
public:
    ForwardHop(int targetPort, long long rate, int receiveBuffer)
        : m_targetPort(targetPort), m_rate(rate), m_receiveBuffer(receiveBuffer)
    {
    }
    ~ForwardHop() { Stop(); }

    // Listens on 127.0.0.1, port 0.
    bool Start()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0) return false;
        // Set before listen: accepted sockets inherit it, and the window
        // the client is offered follows it.
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_start = std::chrono::steady_clock::now();
        m_acceptor = std::thread([this] { Accept(); });
        return true;
    }

    void Stop()
    {
        if (m_stopped.exchange(true)) return;
        if (m_listen >= 0) shutdown(m_listen, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        std::vector<std::unique_ptr<Pair>> pairs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pairs.swap(m_pairs);
        }
        for (auto& pair : pairs) {
            shutdown(pair->client, SHUT_RDWR);
            shutdown(pair->service, SHUT_RDWR);
            if (pair->up.joinable()) pair->up.join();
            if (pair->down.joinable()) pair->down.join();
            close(pair->client);
            close(pair->service);
        }
        if (m_listen >= 0) close(m_listen);
        m_listen = -1;
    }

    int Port() const { return m_port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Client bytes handed on to the service so far.
    long long ForwardedBytes() const { return m_forwarded.load(); }

private:
    struct Pair {
        int client = -1;
        int service = -1;
        std::thread up;
        std::thread down;
    };

    void Accept()
    {
        for (;;) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (m_stopped.load() || (errno != EINTR && errno != ECONNABORTED)) return;
                continue;
            }
            const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(m_targetPort));
            if (service < 0 || connect(service, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (service >= 0) close(service);
                close(client);
                continue;
            }
            const int one = 1;
            setsockopt(service, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::unique_ptr<Pair> pair(new Pair);
            pair->client = client;
            pair->service = service;
            Pair* raw = pair.get();
            raw->up = std::thread([this, raw] { Forward(raw->client, raw->service, true); });
            raw->down = std::thread([this, raw] { Forward(raw->service, raw->client, false); });
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pairs.push_back(std::move(pair));
        }
    }

    // Waits until the link may carry `want` more bytes; answers how many.
    long long Grant(long long want)
    {
        for (;;) {
            if (m_stopped.load()) return 0;
            {
                std::lock_guard<std::mutex> lock(m_paceMutex);
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
                // A burst of at most 4 KiB: the link has no buffer of its own.
                const long long burst = 4096;
                const long long due = static_cast<long long>(elapsed * double(m_rate));
                // An idle link saves up no more than the burst.
                if (due - m_granted > burst) m_granted = due - burst;
                const long long allowed = due - m_granted;
                if (allowed > 0) {
                    const long long granted = std::min({want, allowed, burst});
                    m_granted += granted;
                    return granted;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void Forward(int from, int to, bool paced)
    {
        char buffer[16384];
        for (;;) {
            long long want = sizeof buffer;
            if (paced) want = Grant(want);
            if (want <= 0) break;
            const ssize_t got = recv(from, buffer, static_cast<size_t>(want), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (paced) Refund(want);
                break;
            }
            if (paced && got < want) Refund(want - got);
            for (ssize_t at = 0; at < got;) {
                const ssize_t put = send(to, buffer + at, static_cast<size_t>(got - at), MSG_NOSIGNAL);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    shutdown(from, SHUT_RD);
                    return;
                }
                at += put;
            }
            if (paced) m_forwarded += got;
        }
        shutdown(to, SHUT_WR);
    }

    void Refund(long long bytes)
    {
        std::lock_guard<std::mutex> lock(m_paceMutex);
        m_granted -= bytes;
    }

    const int m_targetPort;
    const long long m_rate;
    int m_receiveBuffer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopped{false};
    std::atomic<long long> m_forwarded{0};
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_paceMutex;
    long long m_granted = 0;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    std::thread m_acceptor;
};

}  // namespace benchsupport
