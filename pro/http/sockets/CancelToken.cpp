#include "pro/http/sockets/CancelToken.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <utility>

#include "pro/common/Utils.h"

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

// ---------------------------------------------------------------- cancel watch

struct XPCancelWatch::Entry {
    std::function<bool()> holds;
    std::shared_ptr<CCancelToken> token;
    bool cancelled = false;
};

namespace {

// The watch thread and its list. Never destroyed: the thread runs until the
// process ends.
struct WatchList {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<XPCancelWatch::Entry*> entries;
    bool threadStarted = false;
};

WatchList& Watches()
{
    static WatchList* list = new WatchList;
    return *list;
}

unsigned long _WatchThread(void*)
{
    WatchList& list = Watches();
    std::unique_lock<std::mutex> lock(list.mutex);
    for (;;) {
        if (list.entries.empty()) {
            list.changed.wait(lock);
            continue;
        }
        // Conditions are asked under the lock, so a watch being destroyed
        // waits for the pass to end and is never asked afterwards.
        for (XPCancelWatch::Entry* entry : list.entries) {
            if (!entry->cancelled && !entry->holds()) {
                entry->cancelled = true;
                entry->token->Cancel();
            }
        }
        list.changed.wait_for(lock, std::chrono::milliseconds(XPCancelWatch::kIntervalMs));
    }
    return 0;
}

}  // namespace

XPCancelWatch::XPCancelWatch(std::function<bool()> holds, std::shared_ptr<CCancelToken> token)
    : m_pEntry(new Entry{std::move(holds), std::move(token)})
{
    WatchList& list = Watches();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!list.threadStarted) list.threadStarted = Utils::CreateThreadEx(_WatchThread, nullptr) == 0;
    // Only an empty list puts the thread to sleep for good; otherwise it
    // comes round within the interval anyway.
    const bool wake = list.entries.empty();
    list.entries.push_back(m_pEntry);
    if (wake) list.changed.notify_all();
}

XPCancelWatch::~XPCancelWatch()
{
    WatchList& list = Watches();
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        list.entries.remove(m_pEntry);
    }
    delete m_pEntry;
}
