/*
 * Wraps one socket descriptor and its receive buffer, turning system calls into results plus an
 * error code kept in the object. Initialize must open the descriptor before data can move; Close
 * or the destructor gives it up, and a copy starts without one. Receive, ReceiveStream and the
 * byte form of Send run their system call through RetryInterrupted, which repeats it after a
 * signal and has TranslateSocketError map errno. With a cancel token or deadline attached, stream
 * calls use MSG_DONTWAIT and WaitFor does the blocking in poll, so either can end the wait.
 * SendAll, Writev and Flush build on Send, while SendFile works only on the descriptors it is
 * given.
 */
#include "pro/http/sockets/SimpleSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "pro/http/sockets/CancelToken.h"
#include "pro/http/sockets/RequestDeadline.h"

namespace {

// Size of the stack block SendFile copies through, and so the most it reads from the file at once.
const int kSendFileBlock = 8192;

// Milliseconds on a clock that setting the system time does not move, so limits computed from it
// stay right. Only differences mean anything. 2 s and 345678901 ns give 2345.
long long MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Opens nothing: the object holds no descriptor until Initialize succeeds, and the error code says
// SocketInvalidSocket until then. The byte counts start at -1, which tells "no call yet" from a
// call that moved 0 bytes.
CSimpleSocket::CSimpleSocket(CSocketType type)
    : m_socket(-1),
      m_socketErrno(SocketInvalidSocket),
      m_pBuffer(nullptr),
      m_nBufferSize(0),
      m_nSocketDomain(AF_INET),
      m_nSocketTypeValue(0),
      m_nSocketType(type),
      m_nBytesReceived(-1),
      m_nBytesSent(-1),
      m_nFlags(0),
      m_bIsBlocking(true),
      m_bIsMulticast(false),
      m_pCancel(nullptr),
      m_pDeadline(nullptr)
{
    switch (type) {
    case SocketTypeTcp:
        m_nSocketTypeValue = SOCK_STREAM;
        break;
    case SocketTypeUdp:
        m_nSocketTypeValue = SOCK_DGRAM;
        break;
    case SocketTypeTcp6:
        m_nSocketDomain = AF_INET6;
        m_nSocketTypeValue = 3;
        break;
    case SocketTypeUdp6:
        m_nSocketDomain = AF_INET6;
        m_nSocketTypeValue = 4;
        break;
    // The type value stays 0 here, so Receive and the byte form of Send match neither their stream
    // nor their datagram branch and return 0.
    default:
        break;
    }
    m_stConnectTimeout.tv_sec = 1;
    m_stConnectTimeout.tv_usec = 0;
    // Zero means no limit for SO_RCVTIMEO and SO_SNDTIMEO, the kernel's own default, so a fresh
    // descriptor already agrees with these fields.
    m_stRecvTimeout.tv_sec = m_stRecvTimeout.tv_usec = 0;
    m_stSendTimeout.tv_sec = m_stSendTimeout.tv_usec = 0;
    memset(&m_stServerSockaddr, 0, sizeof(m_stServerSockaddr));
    memset(&m_stClientSockaddr, 0, sizeof(m_stClientSockaddr));
    memset(&m_stMulticastGroup, 0, sizeof(m_stMulticastGroup));
    m_stLinger.l_onoff = 0;
    m_stLinger.l_linger = 0;
    memset(&m_timeStart, 0, sizeof(m_timeStart));
    memset(&m_timeEnd, 0, sizeof(m_timeEnd));
}

// The buffer pointer has to be null before CopyFrom runs, because CopyFrom first frees whatever
// buffer the object holds.
CSimpleSocket::CSimpleSocket(const CSimpleSocket& other)
    : m_socket(-1), m_pBuffer(nullptr), m_nBufferSize(0), m_pCancel(nullptr), m_pDeadline(nullptr)
{
    CopyFrom(other);
}

CSimpleSocket& CSimpleSocket::operator=(const CSimpleSocket& other)
{
    // Assigning an object to itself must do nothing: Close would free the very buffer that is to
    // be copied and drop the descriptor.
    if (this != &other) {
        // CopyFrom overwrites m_socket without closing it, so the old descriptor has to go first.
        Close();
        CopyFrom(other);
    }
    return *this;
}

// Shared by the copy constructor and the assignment. It expects that the object holds no open
// descriptor, and leaves it needing Initialize before use.
void CSimpleSocket::CopyFrom(const CSimpleSocket& other)
{
    FreeBuffer();
    if (other.m_pBuffer && other.m_nBufferSize > 0) {
        // If memory runs out the copy simply has no buffer: pointer null and size 0 stay
        // consistent, and the remaining fields are still copied.
        m_pBuffer = new (std::nothrow) unsigned char[other.m_nBufferSize];
        if (m_pBuffer) {
            memcpy(m_pBuffer, other.m_pBuffer, other.m_nBufferSize);
            m_nBufferSize = other.m_nBufferSize;
        }
    }
    m_socket = -1;
    m_socketErrno = SocketInvalidSocket;
    m_nSocketDomain = other.m_nSocketDomain;
    m_nSocketTypeValue = other.m_nSocketTypeValue;
    m_nSocketType = other.m_nSocketType;
    m_nBytesReceived = other.m_nBytesReceived;
    m_nBytesSent = other.m_nBytesSent;
    m_nFlags = other.m_nFlags;
    // Not taken from the original: the mode belongs to a descriptor, and the one Initialize will
    // open starts out blocking.
    m_bIsBlocking = true;
    m_bIsMulticast = other.m_bIsMulticast;
    m_stConnectTimeout = other.m_stConnectTimeout;
    m_stRecvTimeout = other.m_stRecvTimeout;
    m_stSendTimeout = other.m_stSendTimeout;
    m_stServerSockaddr = other.m_stServerSockaddr;
    m_stClientSockaddr = other.m_stClientSockaddr;
    m_stMulticastGroup = other.m_stMulticastGroup;
    m_stLinger = other.m_stLinger;
    m_timeStart = other.m_timeStart;
    m_timeEnd = other.m_timeEnd;
    // The guard belongs to the request of the original.
    m_pCancel = nullptr;
    m_pDeadline = nullptr;
}

// The base also closes: a plain CSimpleSocket must not leak its descriptor.
CSimpleSocket::~CSimpleSocket()
{
    if (m_socket != -1) close(m_socket);
    FreeBuffer();
}

// Pointer and size are reset together, so a second call is harmless and ReceiveBuffer sees that it
// must allocate. Pointers handed out by GetData are invalid afterwards.
void CSimpleSocket::FreeBuffer()
{
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
}

// The call is passed as a lambda so that recv, recvfrom, send and sendto share one retry rule. The
// lambda runs again from its start after a signal, so it must set up anything the system call
// overwrites.
template <typename Call>
long CSimpleSocket::RetryInterrupted(Call call)
{
    // The stamps bracket the whole loop, so the time between them includes the interrupted
    // attempts.
    StampStart();
    long result;
    do {
        result = static_cast<long>(call());
        // errno is mapped straight after the call, before another library call can change it. The
        // loop condition looks at the code only when the result is negative, so it judges this
        // attempt and not an older one.
        if (result < 0) TranslateSocketError();
    } while (result < 0 && m_socketErrno == SocketInterrupted);
    StampEnd();
    // On a blocking socket "would block" means its time limit ran out.
    // (A guarded call never blocks: there it only means "wait again".)
    if (result < 0 && m_bIsBlocking && !IsGuarded() && m_socketErrno == SocketEwouldblock)
        m_socketErrno = SocketTimedout;
    return result;
}

void CSimpleSocket::StampStart() { gettimeofday(&m_timeStart, nullptr); }

void CSimpleSocket::StampEnd() { gettimeofday(&m_timeEnd, nullptr); }

// Opens a new descriptor of the domain and type chosen at construction. Options set on an earlier
// descriptor are not applied again, so they have to be set after this call.
bool CSimpleSocket::Initialize()
{
    // A descriptor still held would leak: a fresh attempt starts clean.
    if (m_socket != -1) Close();
    errno = 0;
    StampStart();
    // Close-on-exec: a program the window starts must not hold our sockets.
    m_socket = socket(m_nSocketDomain, m_nSocketTypeValue | SOCK_CLOEXEC, 0);
    StampEnd();
    // A new descriptor is blocking whatever the previous one was, and RetryInterrupted relies on
    // this flag to read "would block" correctly.
    m_bIsBlocking = true;
    if (m_socket == -1) {
        TranslateSocketError();
        return false;
    }
    m_socketErrno = SocketSuccess;
    return true;
}

bool CSimpleSocket::IsSocketValid() { return m_socket != -1; }

// The receive buffer goes even when no descriptor is open; the result is then false although
// nothing failed in the system.
bool CSimpleSocket::Close()
{
    FreeBuffer();
    if (m_socket == -1) return false;
    // The descriptor is gone after close() whatever it reports; keeping the
    // number would close someone else's descriptor later.
    int rc = close(m_socket);
    m_socket = -1;
    if (rc != 0) {
        TranslateSocketError();
        return false;
    }
    return true;
}

// Ends one or both directions of the connection but keeps the descriptor, which Close still has to
// release.
bool CSimpleSocket::Shutdown(CShutdownMode mode)
{
    if (m_socket == -1) return false;
    if (shutdown(m_socket, mode) != 0) {
        TranslateSocketError();
        return false;
    }
    return true;
}

bool CSimpleSocket::Select() { return Select(0, 0); }

// Waits until the socket is readable or writable, then reports whether it carries a pending error.
// Both arguments zero mean wait without limit, not poll once. Interrupted waits resume with the
// time that is left.
bool CSimpleSocket::Select(int seconds, int microseconds)
{
    if (m_socket == -1) {
        m_socketErrno = SocketInvalidSocket;
        return false;
    }
    // poll() in place of select(): an fd_set cannot hold descriptors past
    // FD_SETSIZE, and a busy process reaches those.
    bool limited = seconds > 0 || microseconds > 0;
    // Microseconds round up to whole milliseconds, so a short limit never becomes zero: 0 s and 1
    // us wait 1 ms, 2 s and 1500 us wait 2002 ms.
    long long waitMs = limited ? static_cast<long long>(seconds) * 1000 + (microseconds + 999) / 1000 : -1;
    long long deadline = MonotonicMs() + waitMs;
    struct pollfd pfd;
    int rc;
    for (;;) {
        pfd.fd = m_socket;
        pfd.events = POLLIN | POLLOUT;
        pfd.revents = 0;
        int timeout = -1;
        if (limited) {
            // Recomputed on each pass, so repeated signals cannot stretch the limit. Once it is
            // used up the timeout is 0 and poll takes one last look.
            long long left = deadline - MonotonicMs();
            timeout = left > 0 ? static_cast<int>(left > INT_MAX ? INT_MAX : left) : 0;
        }
        StampStart();
        rc = poll(&pfd, 1, timeout);
        StampEnd();
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc == 0) {
        m_socketErrno = SocketTimedout;
        return false;
    }
    if (rc < 0) {
        TranslateSocketError();
        return false;
    }
    // Errors and hang-ups pass this test too, because SO_ERROR below tells what happened.
    if ((pfd.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) return false;
    int pending = 0;
    socklen_t len = sizeof(pending);
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return false;
    // Reading SO_ERROR fetches and clears the socket's pending error, such as a refused connect.
    // It is put into errno because TranslateSocketError reads its input from there.
    errno = pending;
    if (pending != 0) {
        TranslateSocketError();
        return false;
    }
    return true;
}

// The check without a wait, used by Send before it tries the socket. Cancellation is tested first,
// so a request both cancelled and late reports SocketCancelled.
bool CSimpleSocket::GuardHolds()
{
    if (m_pCancel && m_pCancel->IsCancelled()) {
        m_socketErrno = SocketCancelled;
        return false;
    }
    if (m_pDeadline && m_pDeadline->Check() != CRequestDeadline::EXPIRY_NONE) {
        m_socketErrno = SocketTimedout;
        return false;
    }
    return true;
}

// Each pass looks at the token, the cap and the deadline, then polls for no longer than the
// tightest of them. Timeouts, signals and wake-ups by the token lead back to the top, where the
// reason is determined in one place.
CSimpleSocket::WaitResult CSimpleSocket::WaitFor(short events, long long capMs)
{
    if (m_socket == -1) {
        m_socketErrno = SocketInvalidSocket;
        return WaitFailed;
    }
    // Fixed once before the loop, so repeated wake-ups do not extend the cap. -1 marks that there
    // is none.
    const long long capEnd = capMs > 0 ? MonotonicMs() + capMs : -1;
    const int cancelFd = m_pCancel ? m_pCancel->WaitDescriptor() : -1;
    for (;;) {
        if (m_pCancel && m_pCancel->IsCancelled()) {
            m_socketErrno = SocketCancelled;
            return WaitCancelled;
        }
        long long budget = -1;
        if (capEnd >= 0) {
            budget = capEnd - MonotonicMs();
            if (budget <= 0) {
                m_socketErrno = SocketTimedout;
                return WaitTimedOut;
            }
        }
        if (m_pDeadline) {
            // The budget left from the cap goes in, and what comes back replaces it as the limit
            // for this pass.
            budget = m_pDeadline->WaitBudgetMs(budget);
            if (m_pDeadline->Check() != CRequestDeadline::EXPIRY_NONE) {
                m_socketErrno = SocketTimedout;
                return WaitTimedOut;
            }
        }
        // A token without a descriptor is looked at every few milliseconds.
        if (m_pCancel && cancelFd == -1 && (budget < 0 || budget > CCancelToken::kPollSliceMs))
            budget = CCancelToken::kPollSliceMs;
        struct pollfd fds[2];
        fds[0].fd = m_socket;
        fds[0].events = events;
        fds[0].revents = 0;
        fds[1].fd = cancelFd;
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        // poll takes an int and reads a negative timeout as endless. Clamping is harmless: if
        // INT_MAX milliseconds pass, the loop computes what is left and waits again.
        int timeout = budget < 0 ? -1 : static_cast<int>(budget > INT_MAX ? INT_MAX : budget);
        StampStart();
        // Without a token descriptor only the first entry is passed, and fds[1].revents keeps the
        // zero set above.
        int rc = poll(fds, cancelFd == -1 ? 1 : 2, timeout);
        StampEnd();
        if (rc < 0) {
            if (errno == EINTR) continue;
            TranslateSocketError();
            return WaitFailed;
        }
        if (rc == 0) continue;  // a limit may have run out: the loop looks
        if (cancelFd != -1 && (fds[1].revents & POLLIN)) continue;  // the flag says so first
        // Error and hang-up count as ready: the send or receive that follows then returns at once
        // with the real cause or the end of the stream.
        if (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)) return WaitReady;
    }
}

// The size must match exactly, so a smaller request also allocates anew. A reused buffer still
// holds the old bytes; only the count returned by Receive tells which are new.
bool CSimpleSocket::ReceiveBuffer(int size)
{
    if (size <= 0) {
        m_socketErrno = SocketInvalidPointer;
        return false;
    }
    if (m_pBuffer == nullptr || m_nBufferSize != size) {
        FreeBuffer();
        m_pBuffer = new (std::nothrow) unsigned char[size];
        if (m_pBuffer == nullptr) {
            m_socketErrno = SocketInvalidPointer;
            return false;
        }
        m_nBufferSize = size;
    }
    return true;
}

// Reads once, up to `size` bytes, into the object's buffer, which GetData exposes until the next
// call that replaces or frees it. Fewer bytes than asked for are normal on a stream. The result is
// 0 at the peer's close and also when no descriptor is open.
int CSimpleSocket::Receive(int size)
{
    m_nBytesReceived = 0;
    if (m_socket == -1) return 0;
    if (!ReceiveBuffer(size)) return -1;
    m_socketErrno = SocketSuccess;
    long got = 0;
    if (IsGuarded() && (m_nSocketTypeValue == SOCK_STREAM || m_nSocketTypeValue == SOCK_DGRAM)) {
        for (;;) {
            if (WaitFor(POLLIN, 0) != WaitReady) {
                got = -1;
                break;
            }
            if (m_nSocketTypeValue == SOCK_STREAM) {
                // MSG_DONTWAIT makes just this call non-blocking, so the descriptor's own mode
                // stays as it is and the waiting is left to WaitFor.
                got = RetryInterrupted([&] { return recv(m_socket, m_pBuffer, size, m_nFlags | MSG_DONTWAIT); });
            } else {
                sockaddr_in* from = m_bIsMulticast ? &m_stMulticastGroup : &m_stClientSockaddr;
                got = RetryInterrupted([&] {
                    // recvfrom overwrites the length with the size of the address it stored, so
                    // each retry needs a fresh one.
                    socklen_t len = sizeof(*from);
                    return recvfrom(m_socket, m_pBuffer, size, m_nFlags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from),
                                    &len);
                });
            }
            // Readable but nothing there after all: wait again.
            if (got < 0 && m_socketErrno == SocketEwouldblock) continue;
            break;
        }
        // Only bytes that really arrived are reported to the deadline; a close or a failure is not
        // progress.
        if (got > 0 && m_pDeadline) m_pDeadline->Progress(got);
    } else if (m_nSocketTypeValue == SOCK_STREAM) {
        got = RetryInterrupted([&] { return recv(m_socket, m_pBuffer, size, m_nFlags); });
    } else if (m_nSocketTypeValue == SOCK_DGRAM) {
        sockaddr_in* from = m_bIsMulticast ? &m_stMulticastGroup : &m_stClientSockaddr;
        got = RetryInterrupted([&] {
            socklen_t len = sizeof(*from);
            return recvfrom(m_socket, m_pBuffer, size, m_nFlags, reinterpret_cast<sockaddr*>(from), &len);
        });
    }
    if (got < 0) {
        // After a failure GetData returns null, so bytes of an earlier receive cannot be taken for
        // new ones.
        FreeBuffer();
        got = -1;
    }
    m_nBytesReceived = static_cast<int>(got);
    return m_nBytesReceived;
}

// Bypasses the object's buffer and its byte count. Unlike Receive it returns -1 without a
// descriptor, so 0 means the peer's close and nothing else, which the TLS read callback depends
// on.
long CSimpleSocket::ReceiveStream(unsigned char* into, size_t size)
{
    if (m_socket == -1 || m_nSocketTypeValue != SOCK_STREAM) {
        m_socketErrno = SocketInvalidSocket;
        return -1;
    }
    if (into == nullptr || size == 0) {
        m_socketErrno = SocketInvalidPointer;
        return -1;
    }
    m_socketErrno = SocketSuccess;
    long got;
    if (IsGuarded()) {
        for (;;) {
            if (WaitFor(POLLIN, 0) != WaitReady) return -1;
            got = RetryInterrupted([&] { return recv(m_socket, into, size, m_nFlags | MSG_DONTWAIT); });
            if (got < 0 && m_socketErrno == SocketEwouldblock) continue;
            break;
        }
        if (got > 0 && m_pDeadline) m_pDeadline->Progress(got);
    } else {
        got = RetryInterrupted([&] { return recv(m_socket, into, size, m_nFlags); });
    }
    return got < 0 ? -1 : got;
}

// Makes one send and may take only part of the data; SendAll continues from there. Empty input
// returns 0 with the code at SocketSuccess.
int CSimpleSocket::Send(const unsigned char* data, size_t length)
{
    m_socketErrno = SocketSuccess;
    m_nBytesSent = 0;
    if (length == 0 || m_socket == -1 || data == nullptr) return 0;
    // The result is an int, so a longer block is cut to what it can express; the rest counts as a
    // short send.
    if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
    long sent = 0;
    if (IsGuarded() && m_nSocketTypeValue == SOCK_STREAM) {
        // The guard is looked at before every send; the wait for room only
        // comes when the socket is full: a send per piece of a chunk with a
        // poll before each took twice the system calls, and those were the
        // sender's main cost on a fast link.
        for (bool full = false;;) {
            // The first pass only checks the guard and sends. If that finds the socket full,
            // `full` becomes true and the next pass waits for POLLOUT before trying again. WaitFor
            // checks the guard itself, so neither path skips it.
            if (full ? WaitFor(POLLOUT, 0) != WaitReady : !GuardHolds()) {
                sent = -1;
                break;
            }
            sent = RetryInterrupted([&] { return send(m_socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT); });
            full = sent < 0 && m_socketErrno == SocketEwouldblock;
            if (!full) break;
        }
        if (sent > 0 && m_pDeadline) m_pDeadline->Progress(sent);
    } else if (m_nSocketTypeValue == SOCK_STREAM) {
        // A peer that has gone is a failed send, not a SIGPIPE.
        sent = RetryInterrupted([&] { return send(m_socket, data, length, MSG_NOSIGNAL); });
    } else if (m_nSocketTypeValue == SOCK_DGRAM) {
        sent = RetryInterrupted([&] {
            return sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_stServerSockaddr),
                          sizeof(m_stServerSockaddr));
        });
    }
    if (sent < 0) sent = -1;
    m_nBytesSent = static_cast<int>(sent);
    return m_nBytesSent;
}

// With 10 bytes and a first send of 4, the second call starts at offset 4 with 6 left.
// GetBytesSent afterwards shows just the last piece, so use the result for the total.
size_t CSimpleSocket::SendAll(const unsigned char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        int sent = Send(data + done, length - done);
        // Stopping at 0 as well as at -1 keeps the loop from spinning when nothing can be sent,
        // for example without a descriptor.
        if (sent <= 0) break;
        done += static_cast<size_t>(sent);
    }
    return done;
}

// A single sendmsg for all vectors. It neither continues a short send nor repeats an interrupted
// one, so the caller has to compare the result with the total length.
int CSimpleSocket::Send(const struct iovec* vectors, int count)
{
    m_socketErrno = SocketSuccess;
    m_nBytesSent = 0;
    if (m_socket == -1 || vectors == nullptr || count <= 0) return 0;
    // sendmsg rather than writev: only it takes MSG_NOSIGNAL.
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    // msg_iov is not const in the system's structure, but sendmsg only reads the vectors.
    msg.msg_iov = const_cast<struct iovec*>(vectors);
    msg.msg_iovlen = static_cast<size_t>(count);
    StampStart();
    ssize_t sent = sendmsg(m_socket, &msg, MSG_NOSIGNAL);
    StampEnd();
    if (sent < 0) {
        TranslateSocketError();
        sent = -1;
    }
    m_nBytesSent = sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
    return m_nBytesSent;
}

// Sends the vectors one after another through SendAll and returns the bytes that went out. With
// lengths 5 and 7 and only 3 bytes of the second sent, the result is 8 and later vectors are not
// tried. An empty vector is passed over.
int CSimpleSocket::Writev(const struct iovec* vectors, int count)
{
    if (vectors == nullptr || count <= 0) return 0;
    int total = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        size_t length = vectors[i].iov_len;
        size_t sent = SendAll(static_cast<const unsigned char*>(vectors[i].iov_base), length);
        total += static_cast<int>(sent);
        if (sent > 0) any = true;
        // A short vector would shift every later byte: stop there.
        if (sent < length) break;
    }
    if (any) Flush();
    return total;
}

// Copies exactly `count` bytes of the file, from *offset on, to outDescriptor. Neither m_socket
// nor the error code is touched, so errno holds the cause of a failed system call. 20000 bytes go
// as blocks of 8192, 8192 and 3616.
int CSimpleSocket::SendFile(int outDescriptor, int inDescriptor, long long* offset, int count)
{
    if (offset == nullptr || count < 0) return -1;
    if (lseek(inDescriptor, static_cast<off_t>(*offset), SEEK_SET) == static_cast<off_t>(-1)) return -1;
    unsigned char block[kSendFileBlock];
    int left = count;
    while (left > 0) {
        int want = left < kSendFileBlock ? left : kSendFileBlock;
        ssize_t got = read(inDescriptor, block, static_cast<size_t>(want));
        // A file shorter than promised is a failure, since the receiver expects the full count.
        // Blocks sent before that have already left.
        if (got != want) return -1;
        int done = 0;
        while (done < want) {
            ssize_t sent = send(outDescriptor, block + done, static_cast<size_t>(want - done), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return -1;
            done += static_cast<int>(sent);
        }
        left -= want;
    }
    *offset += count;
    return count;
}

// Returns the raw setsockopt result, 0 or -1, and leaves the error code alone.
int CSimpleSocket::SetNoDelay(int value)
{
    return setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

// Switching TCP_NODELAY on makes the kernel send small segments it was holding back; the caller's
// setting is then restored. Fails on a socket that has no such option.
bool CSimpleSocket::Flush()
{
    int saved = 0;
    socklen_t len = sizeof(saved);
    if (getsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &saved, &len) != 0) return false;
    if (SetNoDelay(1) != 0) return false;
    // The cast selects the byte overload: a bare nullptr with 0 would match the vector overload.
    int rc = Send(static_cast<const unsigned char*>(nullptr), 0);
    SetNoDelay(saved);
    return rc != -1;
}

// Only stores the limit; unlike the receive and send limits, it is not handed to the kernel here.
void CSimpleSocket::SetConnectTimeout(int seconds, int microseconds)
{
    m_stConnectTimeout.tv_sec = seconds;
    m_stConnectTimeout.tv_usec = microseconds;
}

// Needs an open descriptor to take effect, though the fields change even when the call fails. An
// expired limit makes recv fail with EAGAIN, which RetryInterrupted reports as SocketTimedout.
// Guarded receives do not block in recv and follow the guard instead.
bool CSimpleSocket::SetReceiveTimeout(int seconds, int microseconds)
{
    m_stRecvTimeout.tv_sec = seconds;
    m_stRecvTimeout.tv_usec = microseconds;
    return setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &m_stRecvTimeout, sizeof(m_stRecvTimeout)) != -1;
}

// Works like the receive limit, for sends that block because the socket's buffer is full.
bool CSimpleSocket::SetSendTimeout(int seconds, int microseconds)
{
    m_stSendTimeout.tv_sec = seconds;
    m_stSendTimeout.tv_usec = microseconds;
    return setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &m_stSendTimeout, sizeof(m_stSendTimeout)) != -1;
}

bool CSimpleSocket::SetOptionReuseAddr()
{
    int value = 16;  // any non-zero value turns the option on
    return setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0;
}

// With `on` and 0 seconds, closing a TCP connection discards unsent data and resets it. With more,
// close waits up to that long for the data to go out.
bool CSimpleSocket::SetOptionLinger(bool on, unsigned short seconds)
{
    m_stLinger.l_onoff = on ? 1 : 0;
    m_stLinger.l_linger = seconds;
    return setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &m_stLinger, sizeof(m_stLinger)) == 0;
}

bool CSimpleSocket::DisableNagleAlgoritm() { return SetNoDelay(1) == 0; }

bool CSimpleSocket::EnableNagleAlgoritm() { return SetNoDelay(0) == 0; }

bool CSimpleSocket::SetNonblocking()
{
    // The present flags are read first so that the others survive the change. m_bIsBlocking
    // follows only after the kernel has agreed, which keeps it true to the descriptor.
    int flags = fcntl(m_socket, F_GETFL);
    if (flags < 0) return false;
    if (fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    m_bIsBlocking = false;
    return true;
}

bool CSimpleSocket::SetBlocking()
{
    int flags = fcntl(m_socket, F_GETFL);
    if (flags < 0) return false;
    if (fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    m_bIsBlocking = true;
    return true;
}

// Succeeds without doing anything when no descriptor is open, and the value is not remembered for
// a later one.
bool CSimpleSocket::SetSocketDscp(int dscp)
{
    // The two shifts together move the value up by two bits, since DSCP sits in the upper six bits
    // of the TOS byte: 46 becomes 736, then 184.
    int tos = static_cast<int>(static_cast<unsigned int>(dscp) << 4) >> 2;
    if (m_socket == -1) return true;
    return setsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != -1;
}

int CSimpleSocket::GetSocketDscp()
{
    if (m_socket == -1) return 0;
    int tos = 0;
    socklen_t len = sizeof(tos);
    if (getsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, &len) != 0) return 0;
    // Drops the two ECN bits below the DSCP: 184 gives 46 again. A result of 0 can also mean that
    // the value could not be read.
    return tos >> 2;
}

// A result of 0 means the peer has acknowledged everything, so callers must keep it apart from -1.
long long CSimpleSocket::GetUnacknowledgedBytes() const
{
    if (m_socket == -1 || m_nSocketTypeValue != SOCK_STREAM) return -1;
    int queued = 0;
    if (ioctl(m_socket, SIOCOUTQ, &queued) != 0 || queued < 0) return -1;
    return queued;
}

// `option` is passed on as a SOL_SOCKET option name. Only the low 16 bits of the value are
// returned: 70000 comes back as 4464.
unsigned short CSimpleSocket::GetWindowSize(unsigned int option)
{
    if (m_socket == -1) {
        m_socketErrno = SocketInvalidSocket;
        return 0;
    }
    int value = 0;
    socklen_t len = sizeof(value);
    if (getsockopt(m_socket, SOL_SOCKET, static_cast<int>(option), &value, &len) != 0) return 0;
    return static_cast<unsigned short>(value & 0xFFFF);
}

// Returns the low 16 bits of the size asked for, not what the kernel granted, so the result does
// not show whether the option was set.
unsigned short CSimpleSocket::SetWindowSize(unsigned int option, unsigned int size)
{
    if (m_socket == -1) {
        m_socketErrno = SocketInvalidSocket;
    } else {
        int value = static_cast<int>(size);
        setsockopt(m_socket, SOL_SOCKET, static_cast<int>(option), &value, sizeof(value));
    }
    return static_cast<unsigned short>(size & 0xFFFF);
}

// The flag it sets is what BindInterface requires and what Receive uses to choose where a
// datagram's sender address is stored, so this call has to come first.
bool CSimpleSocket::SetMulticast(bool on, unsigned char ttl)
{
    if (m_nSocketType != SocketTypeUdp) {
        m_socketErrno = SocketProtocolError;
        return false;
    }
    m_bIsMulticast = on;
    return setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != -1;
}

// Takes the interface's address as dotted text, despite the parameter's type, and sends multicast
// datagrams out through that interface.
bool CSimpleSocket::BindInterface(const unsigned char* address)
{
    if (!m_bIsMulticast) {
        m_socketErrno = SocketProtocolError;
        return false;
    }
    if (address == nullptr) return false;
    in_addr addr;
    if (!ParseIPv4(reinterpret_cast<const char*>(address), addr)) {
        m_socketErrno = SocketInvalidAddress;
        return false;
    }
    return setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof(addr)) == 0;
}

bool CSimpleSocket::ParseIPv4(const char* text, in_addr& out)
{
    if (text == nullptr) return false;
    // inet_pton accepts only the full four-part form, so "10.1" is refused. `out` is meaningful
    // only when the result is true.
    return inet_pton(AF_INET, text, &out) == 1;
}

// Reads errno as it stands, so it must follow the failed call before anything else can change it.
// Several system errors share one code where callers need no difference.
void CSimpleSocket::TranslateSocketError()
{
    switch (errno) {
    case 0:
        m_socketErrno = SocketSuccess;
        break;
    case EBADF:
    case ENOTSOCK:
        m_socketErrno = SocketInvalidSocket;
        break;
    // On Linux both names have the same value, and a second case label for it would not compile,
    // hence the condition around the next one.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        m_socketErrno = SocketEwouldblock;
        break;
    case EINPROGRESS:
    case EALREADY:
        m_socketErrno = SocketEinprogress;
        break;
    // RetryInterrupted repeats its call on this code alone, so mapping EINTR elsewhere would turn
    // signals into failures.
    case EINTR:
        m_socketErrno = SocketInterrupted;
        break;
    case ECONNREFUSED:
        m_socketErrno = SocketConnectionRefused;
        break;
    case ETIMEDOUT:
        m_socketErrno = SocketTimedout;
        break;
    case ENOTCONN:
        m_socketErrno = SocketNotconnected;
        break;
    case ECONNABORTED:
        m_socketErrno = SocketConnectionAborted;
        break;
    case EPROTONOSUPPORT:
    case EOPNOTSUPP:
    case EPROTOTYPE:
    case EAFNOSUPPORT:
        m_socketErrno = SocketProtocolError;
        break;
    case ECONNRESET:
    // A send to a peer that has gone ends here, because MSG_NOSIGNAL turns the signal into EPIPE.
    case EPIPE:
        m_socketErrno = SocketConnectionReset;
        break;
    case EADDRINUSE:
        m_socketErrno = SocketAddressInUse;
        break;
    case EADDRNOTAVAIL:
        m_socketErrno = SocketInvalidAddress;
        break;
    case EFAULT:
        m_socketErrno = SocketInvalidPointer;
        break;
    default:
        m_socketErrno = SocketEunknown;
        break;
    }
}
