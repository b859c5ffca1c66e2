#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivtest {

// A TCP listener on 127.0.0.1 with a port the system picks. Every accepted
// connection runs the handler on a thread of its own (one that finished
// another connection lately, or a new one); the descriptor is closed when
// the handler returns. Stop wakes every wait of the handlers,
// joins every thread and closes every descriptor.
class TcpServer {
public:
    using Handler = std::function<void(int fd)>;

    TcpServer();
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    bool Start(Handler handler);
    void Stop();
    int Port() const { return m_port; }
    bool Stopping() const { return m_stopping.load(); }

    // For handlers: every wait ends when the server stops.
    // Waits until `fd` is readable; false when the server stops first.
    bool WaitReadable(int fd) const;
    // Receives what is there, at most `max` bytes; 0 when the peer closed or
    // the server stops, -1 on error.
    long Receive(int fd, char* buffer, size_t max) const;
    // As Receive, but -1 also when nothing came for `idleMs` (0: no limit).
    long ReceiveWithin(int fd, char* buffer, size_t max, int idleMs) const;
    // Connections served at once (0: no cap). Set before Start. When a new
    // one comes at the cap, the connection idle longest (nothing received
    // or sent, see SetWaiting), whatever it is doing, is shut down to make
    // room: a peer that asked for a held answer keeps no place for ever.
    void SetMaxConnections(int count) { m_maxConnections = count; }
    // For handlers: called as bytes come for `fd`, it restarts the
    // connection's idle time (`waiting` tells whether it now waits for its
    // peer; every connection may be closed to make room all the same).
    void SetWaiting(int fd, bool waiting);
    // For handlers: `fd` is shut down at `deadline` (time_point::max(): no
    // longer), whatever its handler waits for then: a receive, a send, a
    // held reply.
    void SetDeadline(int fd, std::chrono::steady_clock::time_point deadline);
    // Connections open now (handlers running, or their descriptors not
    // closed yet).
    int OpenConnections() const;
    // A port to listen on when it is free (else one the system picks). Set
    // before Start.
    void SetPreferredPort(int port) { m_preferredPort = port; }
    // Called on the accept thread, without the server's lock, once no
    // connection has been open for `quiet` since the last one ended: once
    // per quiet spell, however many connections came and went before it.
    // Nothing is done per connection for it but noting the time. Set
    // before Start.
    void SetIdleHook(std::function<void()> hook, std::chrono::milliseconds quiet)
    {
        m_idleHook = std::move(hook);
        m_idleQuiet = quiet;
    }
    // The largest segment a client may send (0: the system's; on loopback
    // about 64 KiB, where a network link has about 1.4 KiB). Set before Start.
    void SetSegmentSize(int bytes) { m_segmentSize = bytes; }
    // Receives exactly `count` bytes, appended to `out`.
    bool ReceiveExact(int fd, size_t count, std::string& out) const
    {
        return ReceiveExactWith(count, out, [&](char* buffer, size_t max) { return Receive(fd, buffer, max); });
    }
    // The same through another receive (long receive(char*, size_t)).
    // Memory is taken as bytes come, never for what a peer only announces:
    // connections that announce large bodies and send little hold little.
    template <typename ReceiveSome>
    static bool ReceiveExactWith(size_t count, std::string& out, ReceiveSome receive)
    {
        const size_t start = out.size();
        const size_t end = start + count;
        char piece[kReceivePiece];
        while (out.size() < end) {
            long got = receive(piece, std::min(sizeof piece, end - out.size()));
            if (got <= 0) {
                out.resize(start);
                return false;
            }
            const size_t size = out.size() + static_cast<size_t>(got);
            if (size > out.capacity()) {
                // Doubling, but never past the whole: a large body is
                // copied a few times at most and ends in a buffer of its
                // own size (reserve would round up past it).
                std::string grown;
                grown.reserve(std::min(end, std::max(size, 2 * out.capacity())));
                grown.append(out);
                out.swap(grown);
            }
            out.append(piece, static_cast<size_t>(got));
        }
        return true;
    }
    // The most one receive takes.
    static constexpr size_t kReceivePiece = 64 * 1024;
    // Sends all of `data`; sent bytes restart the connection's idle time.
    bool SendAll(int fd, const char* data, size_t length) const;
    // Holds until the server stops or the peer closes `fd`.
    void Hold(int fd) const;
    // Holds without reading, so the peer's sends back up; ends when the
    // server stops or the peer's close reaches us.
    void HoldUnread(int fd) const;
    // Waits `milliseconds`; false at once when the server stops.
    bool Pause(int milliseconds) const;
    // Readable once the server stops (never drained), for handlers that
    // poll descriptors of their own.
    int WakeDescriptor() const { return m_wake[0]; }

private:
    void AcceptLoop();
    // A handler thread: serves queued connections until none came for a
    // while or the server stops.
    void Work();
    void ReapFinished();
    // Under m_mutex: whether a new connection may be served, after closing
    // the longest-idle one when the cap is reached.
    bool MakeRoom();
    // Under m_mutex: shuts down every connection past its deadline; the
    // milliseconds until the next deadline (-1: none).
    int CloseOverdue();
    // Under m_mutex, on the accept thread: whether the idle hook is due now;
    // else lowers `timeoutMs` to when it may be.
    bool IdleHookDue(int& timeoutMs);
    void Touch(int fd) const;
    // Has the accept loop look at the deadlines again.
    void WakeAcceptLoop();

    int m_listen;
    int m_wake[2];
    int m_kick[2] = {-1, -1};  // a new deadline for the accept loop; drained by it
    int m_port;
    std::atomic<bool> m_stopping;
    std::atomic<int> m_maxConnections{0};
    int m_preferredPort = 0;
    int m_segmentSize = 0;
    Handler m_handler;
    std::function<void()> m_idleHook;
    std::chrono::milliseconds m_idleQuiet{0};
    bool m_idlePending = false;  // accept thread only: a connection came since the hook ran
    std::chrono::steady_clock::time_point m_lastEnded;  // under m_mutex
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_finished;  // handler threads that ended
    std::deque<int> m_queue;                  // accepted, no thread on it yet
    size_t m_idleWorkers = 0;                 // handler threads waiting for one
    std::condition_variable m_work;
    struct Connection {
        std::chrono::steady_clock::time_point since;  // last bytes in or out
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        bool waiting = false;
        bool closing = false;  // shut down; its handler winds down
    };
    mutable std::map<int, Connection> m_connections;  // by descriptor, until it is closed
};

// 127.0.0.1:port as a socket address.
sockaddr_in LoopbackAddress(int port);

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);

// A loopback port that nothing listens on (bound, read, released).
int UnusedLoopbackPort();

}  // namespace kivtest
