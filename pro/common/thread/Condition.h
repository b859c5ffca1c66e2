#pragma once

#include <pthread.h>

#include <chrono>

#include "pro/common/thread/Mutex.h"

// A condition variable that waits on a Mutex. The Mutex must be held once
// (not recursively) by the waiting thread: a wait lets go of one level only.
// Its clock is the monotonic one, so a stepped wall clock moves no wait.
class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Until `done()` holds; `held` is locked by the caller.
    template <typename Pred>
    void Wait(Mutex& held, Pred done)
    {
        while (!done()) WaitOnce(held, nullptr);
    }
    // Until `done()` holds or the time is up; answers done().
    template <typename Pred>
    bool WaitFor(Mutex& held, std::chrono::milliseconds timeout, Pred done)
    {
        return WaitUntil(held, std::chrono::steady_clock::now() + timeout, done);
    }
    template <typename Pred>
    bool WaitUntil(Mutex& held, std::chrono::steady_clock::time_point deadline, Pred done)
    {
        while (!done()) {
            if (!WaitOnce(held, &deadline)) return done();
        }
        return true;
    }
    void NotifyOne();
    void NotifyAll();

private:
    // One wait; false once the deadline (when given) has passed.
    bool WaitOnce(Mutex& held, const std::chrono::steady_clock::time_point* deadline);

    pthread_cond_t m_cond;
};
