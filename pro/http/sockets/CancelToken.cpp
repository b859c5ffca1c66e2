#include "pro/http/sockets/CancelToken.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace {

long long NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

CCancelToken::CCancelToken() : m_bCancelled(false), m_fds{-1, -1}
{
    // Close-on-exec: a browser started by the window must not inherit it.
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) m_fds[0] = m_fds[1] = -1;
}

CCancelToken::~CCancelToken()
{
    if (m_fds[0] != -1) close(m_fds[0]);
    if (m_fds[1] != -1) close(m_fds[1]);
}

void CCancelToken::Cancel()
{
    if (m_bCancelled.exchange(true)) return;
    if (m_fds[1] == -1) return;
    const char byte = 1;
    // The one byte stays in the pipe: every later poll sees it readable.
    ssize_t rc;
    do {
        rc = write(m_fds[1], &byte, 1);
    } while (rc < 0 && errno == EINTR);
}

void CCancelToken::Reset()
{
    if (m_fds[0] != -1) {
        char buffer[64];
        while (read(m_fds[0], buffer, sizeof(buffer)) > 0) {
        }
    }
    m_bCancelled = false;
}

bool CCancelToken::SleepFor(long long milliseconds) const
{
    const long long end = NowMs() + (milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        if (IsCancelled()) return false;
        long long left = end - NowMs();
        if (left <= 0) return true;
        if (m_fds[0] == -1) {
            long long slice = left < kPollSliceMs ? left : kPollSliceMs;
            struct timespec pause = {static_cast<time_t>(slice / 1000), static_cast<long>((slice % 1000) * 1000000)};
            nanosleep(&pause, nullptr);
            continue;
        }
        struct pollfd pfd = {m_fds[0], POLLIN, 0};
        int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        int rc = poll(&pfd, 1, timeout);
        if (rc < 0 && errno != EINTR) return !IsCancelled();
    }
}
