/*
 * Wraps a pthread condition variable whose timed waits run on the monotonic clock. The predicate
 * loops in the header call WaitOnce again and again with the mutex held, so a true result only
 * means "check again".
 */
#include "pro/common/thread/Condition.h"

#include <cerrno>
#include <ctime>

Condition::Condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must name the same clock that WaitOnce reads for its absolute deadline.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition() { pthread_cond_destroy(&m_cond); }

void Condition::NotifyOne() { pthread_cond_signal(&m_cond); }

void Condition::NotifyAll() { pthread_cond_broadcast(&m_cond); }

bool Condition::WaitOnce(Mutex& held, const std::chrono::steady_clock::time_point* deadline)
{
    if (!deadline) {
        pthread_cond_wait(&m_cond, &held.m_mutex);
        return true;
    }
    // steady_clock is CLOCK_MONOTONIC here; the deadline is turned into that
    // clock's time through the distance from now.
    const auto left = *deadline - std::chrono::steady_clock::now();
    // Returns without ever releasing the mutex.
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec until{};
    until.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000LL);
    // Both parts are below one second, so a single carry is enough: 5.8 s plus 1.3 s gives 6 s and
    // 1100000000 ns, then 7.1 s.
    long long nsec = now.tv_nsec + ns % 1000000000LL;
    if (nsec >= 1000000000LL) {
        ++until.tv_sec;
        nsec -= 1000000000LL;
    }
    until.tv_nsec = static_cast<long>(nsec);
    return pthread_cond_timedwait(&m_cond, &held.m_mutex, &until) != ETIMEDOUT;
}
