/*
 * Runs a loopback TCP server: an accept thread polls the listener and two pipes and queues each
 * connection, and worker threads pass the queued descriptors to the handler given to Start. Both
 * sides share the connection table, the queue and the thread lists under m_mutex. A queued
 * connection is closed by its worker alone; the accept thread only shuts it down, when it is
 * overdue or must make room. The wake pipe ends waits for good on Stop, while the kick pipe has
 * the accept loop recompute its timeout. Handlers should wait and send through the helpers here,
 * which notice a stop.
 */
#include "TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivtest {

TcpServer::TcpServer() : m_listen(-1), m_wake{-1, -1}, m_port(0), m_stopping(false) {}

TcpServer::~TcpServer() { Stop(); }

// m_listen is -1 while stopped, so Start on a running server returns false. A preferred port that
// can't be bound is no failure: the system picks another, and m_port tells which.
bool TcpServer::Start(Handler handler)
{
    if (m_listen != -1) return false;
    m_handler = std::move(handler);
    m_stopping = false;
    if (pipe2(m_wake, O_CLOEXEC) != 0) return false;
    // Non-blocking, so that the drain in AcceptLoop ends on an empty pipe and WakeAcceptLoop
    // doesn't stall on a full one.
    if (pipe2(m_kick, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(m_wake[0]);
        close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
        return false;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen == -1) return false;
    // The port can be taken again by a later run while connections of this
    // one wind down (a listener on it still keeps it).
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr = LoopbackAddress(0);
    if (m_preferredPort > 0) {
        sockaddr_in preferred = LoopbackAddress(m_preferredPort);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&preferred), sizeof(preferred)) == 0) {
            addr = preferred;
        } else {
            close(m_listen);
            m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_listen == -1) return false;
            setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        }
    }
    // Announced to each client as it connects.
    if (m_segmentSize > 0) setsockopt(m_listen, IPPROTO_TCP, TCP_MAXSEG, &m_segmentSize, sizeof(m_segmentSize));
    // A port still 0 means nothing is bound yet; after a successful preferred bind this one is
    // skipped.
    if ((addr.sin_port == 0 && bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ||
        listen(m_listen, 64) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t len = sizeof(addr);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: the accept thread is joined first, so no thread is added after m_threads is
// swapped out; workers are joined without m_mutex, which they need to finish; the pipes are closed
// last because the waits poll them. Called from a handler or the idle hook, it would have a thread
// join itself.
void TcpServer::Stop()
{
    if (m_listen == -1) return;
    m_stopping = true;
    char byte = 1;
    // The pipe is never drained: it stays readable and wakes every poll.
    if (write(m_wake[1], &byte, 1) < 0) {
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
        m_finished.clear();
    }
    // m_stopping was set before m_mutex was taken above, so a worker either sees it in its wait
    // condition or is already waiting and gets this call.
    m_work.notify_all();
    for (std::thread& t : threads) t.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.clear();
    }
    close(m_listen);
    m_listen = -1;
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    close(m_kick[0]);
    close(m_kick[1]);
    m_kick[0] = m_kick[1] = -1;
}

void TcpServer::AcceptLoop()
{
    for (;;) {
        int timeoutMs;
        bool idle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            timeoutMs = CloseOverdue();
            idle = IdleHookDue(timeoutMs);
        }
        if (idle) {
            // Cleared first, so the hook runs once per busy spell. It runs without m_mutex and may
            // call methods that lock it, such as OpenConnections.
            m_idlePending = false;
            m_idleHook();
            continue;
        }
        struct pollfd fds[3] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_kick[0], POLLIN, 0}};
        int rc = poll(fds, 3, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || m_stopping || (fds[1].revents & POLLIN)) return;
        if (fds[2].revents & POLLIN) {
            char drain[64];
            while (read(m_kick[0], drain, sizeof drain) > 0) {
            }
        }
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // A send that can place no byte for 10 seconds fails, and SendAll then gives up on a
        // client that doesn't read.
        struct timeval limit = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        // Done before the lock below, since ReapFinished takes m_mutex itself.
        ReapFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!MakeRoom()) {
            close(fd);
            continue;
        }
        m_connections[fd].since = std::chrono::steady_clock::now();
        m_queue.push_back(fd);
        m_idlePending = static_cast<bool>(m_idleHook);
        // A thread per connection, taken from those that finished one
        // lately: an upload opens a connection per chunk, and a thread
        // made and ended for each costs more than the chunk's bytes.
        if (m_queue.size() > m_idleWorkers)
            m_threads.emplace_back([this] { Work(); });
        else
            m_work.notify_one();
    }
}

void TcpServer::Work()
{
    // A thread idle this long ends, so that a burst leaves none behind.
    const auto linger = std::chrono::milliseconds(1000);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            // Looked at only when the queue is empty, so descriptors queued before a stop are
            // still taken and closed.
            if (m_stopping) break;
            ++m_idleWorkers;
            m_work.wait_for(lock, linger, [this] { return m_stopping || !m_queue.empty(); });
            --m_idleWorkers;
            if (m_queue.empty()) break;
        }
        const int fd = m_queue.front();
        m_queue.pop_front();
        // The handler runs unlocked, as it may take long and may call Touch, SetWaiting or
        // SetDeadline, which lock m_mutex.
        lock.unlock();
        m_handler(fd);
        lock.lock();
        // Closed under the lock, so that a descriptor MakeRoom shuts down
        // is never one the system has handed out again.
        m_connections.erase(fd);
        close(fd);
        if (m_connections.empty()) m_lastEnded = std::chrono::steady_clock::now();
    }
    m_finished.push_back(std::this_thread::get_id());
}

// Needs m_mutex held. True means the hook is to run now; otherwise timeoutMs may be lowered but
// not raised. With a quiet time of 500 ms and the last end 200.4 ms ago, the 299.6 ms left become
// 299 + 1 = 300.
bool TcpServer::IdleHookDue(int& timeoutMs)
{
    if (!m_idlePending) return false;
    // While connections are open, looked at again a quiet spell later
    // (their ends do not wake this thread).
    long long waitMs = m_idleQuiet.count();
    if (m_connections.empty() && m_queue.empty()) {
        const auto due = m_lastEnded + m_idleQuiet;
        const auto now = std::chrono::steady_clock::now();
        if (due <= now) return true;
        // Rounded up, so that the wake-up comes after it is due.
        waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
    }
    if (timeoutMs < 0 || waitMs < timeoutMs) timeoutMs = static_cast<int>(std::min<long long>(waitMs, 60000));
    return false;
}

// Needs m_mutex held; a cap of 0 or less means no limit. Closing connections aren't counted, so
// the table can pass the cap briefly: with a cap of 2 and two open, a third shuts down the oldest
// and is let in at once, giving three entries until a worker erases one.
bool TcpServer::MakeRoom()
{
    const int cap = m_maxConnections.load();
    if (cap <= 0) return true;
    size_t open = 0;
    auto oldest = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->second.closing) continue;
        ++open;
        if (oldest == m_connections.end() || it->second.since < oldest->second.since) oldest = it;
    }
    if (open < static_cast<size_t>(cap)) return true;
    // Slow, silent or held peers must not keep every place: the one idle
    // longest goes (its handler's wait or send ends with the shutdown).
    if (oldest == m_connections.end()) return false;
    oldest->second.closing = true;
    // Shut down but not closed: the worker still uses the descriptor, and a closed number could be
    // handed out again.
    shutdown(oldest->first, SHUT_RDWR);
    return true;
}

// Needs m_mutex held. Returns the poll timeout up to the nearest deadline, or -1 (no limit) when
// none is set: 2.4 ms left gives 3, and more than a minute gives 60000, after which the loop looks
// again.
int TcpServer::CloseOverdue()
{
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto& entry : m_connections) {
        Connection& c = entry.second;
        if (c.closing || c.deadline == std::chrono::steady_clock::time_point::max()) continue;
        if (c.deadline <= now) {
            c.closing = true;
            shutdown(entry.first, SHUT_RDWR);
        } else if (c.deadline < next) {
            next = c.deadline;
        }
    }
    if (next == std::chrono::steady_clock::time_point::max()) return -1;
    // Rounded up, so that the wake-up comes after the deadline, not before.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::min<long long>(left, 60000));
}

void TcpServer::SetWaiting(int fd, bool waiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(fd);
    if (it == m_connections.end()) return;
    it->second.waiting = waiting;
    it->second.since = std::chrono::steady_clock::now();
}

// Keeps a connection that makes progress from being the one MakeRoom picks.
void TcpServer::Touch(int fd) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(fd);
    if (it != m_connections.end()) it->second.since = std::chrono::steady_clock::now();
}

void TcpServer::SetDeadline(int fd, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_connections.find(fd);
        if (it == m_connections.end()) return;
        const bool sooner = deadline < it->second.deadline;
        it->second.deadline = deadline;
        // A later deadline needs no wake-up: the loop wakes at the old time, finds nothing due and
        // computes anew.
        if (!sooner) return;
    }
    // The accept loop computes its next wake-up from the deadlines: a
    // sooner one has it look again.
    WakeAcceptLoop();
}

void TcpServer::WakeAcceptLoop()
{
    char byte = 1;
    // Full means a wake-up is pending already.
    if (write(m_kick[1], &byte, 1) < 0) {
    }
}

int TcpServer::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

void TcpServer::ReapFinished()
{
    // A long run (hundreds of chunk connections) keeps only the threads of
    // connections still open.
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::thread::id& id : m_finished) {
            for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
                if (it->get_id() == id) {
                    finished.push_back(std::move(*it));
                    // The erase invalidates `it`, so the search must end here.
                    m_threads.erase(it);
                    break;
                }
            }
        }
        m_finished.clear();
    }
    // Each of these let go of m_mutex after listing itself, so the join waits only for its return.
    for (std::thread& t : finished) t.join();
}

// True means recv won't block, also at the peer's end or an error, which recv then reports. The
// wake pipe is looked at first, so a stop wins over pending data.
bool TcpServer::WaitReadable(int fd) const
{
    for (;;) {
        if (m_stopping) return false;
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
    }
}

// Returns the bytes read, 0 when the peer closed or the server stops, and a negative value on an
// error.
long TcpServer::Receive(int fd, char* buffer, size_t max) const
{
    if (!WaitReadable(fd)) return 0;
    ssize_t got;
    do {
        got = recv(fd, buffer, max, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

// Silence for idleMs gives -1, the same as a failed recv; an idleMs of 0 or less waits without
// limit. A signal starts the wait over.
long TcpServer::ReceiveWithin(int fd, char* buffer, size_t max, int idleMs) const
{
    if (idleMs <= 0) return Receive(fd, buffer, max);
    for (;;) {
        if (m_stopping) return 0;
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int rc = poll(fds, 2, idleMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) return -1;
        if (rc < 0 || (fds[1].revents & POLLIN)) return 0;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
    }
    ssize_t got;
    do {
        got = recv(fd, buffer, max, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

// send may take only a part: if 4000 of 10000 bytes go, the next round sends the other 6000. On
// false, some of the data may already be out.
bool TcpServer::SendAll(int fd, const char* data, size_t length) const
{
    while (length > 0) {
        if (m_stopping) return false;
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error; SIGPIPE would by default
        // end the process.
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        Touch(fd);
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

void TcpServer::Hold(int fd) const
{
    char buffer[4096];
    // What arrives is thrown away, so the peer can keep sending until it closes or the server
    // stops.
    while (Receive(fd, buffer, sizeof(buffer)) > 0) {
    }
}

void TcpServer::HoldUnread(int fd) const
{
    for (;;) {
        if (m_stopping) return;
        // POLLIN isn't asked for on fd: unread bytes would wake the poll at once and make this
        // loop spin. They stay queued, so a peer that keeps sending stalls once the buffers are
        // full.
        struct pollfd fds[2] = {{fd, POLLRDHUP, 0}, {m_wake[0], POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
    }
}

// True after the full time, false as soon as the server stops.
bool TcpServer::Pause(int milliseconds) const
{
    struct pollfd wake = {m_wake[0], POLLIN, 0};
    for (;;) {
        if (m_stopping) return false;
        int rc = poll(&wake, 1, milliseconds);
        if (rc < 0 && errno == EINTR) continue;
        return rc == 0 && !m_stopping;
    }
}

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    return addr;
}

// The caller owns the returned descriptor and must close it; -1 means no connection.
int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    sockaddr_in addr = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binding port 0 has the system choose a free port. Closing the socket gives it up again, so
// nothing reserves the number for the caller.
int UnusedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return -1;
    sockaddr_in addr = LoopbackAddress(0);
    socklen_t len = sizeof(addr);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

}  // namespace kivtest
