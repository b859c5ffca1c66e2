#pragma once

#include <chrono>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

// Wakes a background loop without ever losing the wake-up: a Notify while
// nobody waits is kept for the next wait, and one wait takes every Notify
// that came before it. Its lock is a leaf: nothing is called under it.
class WakeUp {
public:
    WakeUp() = default;
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    void Notify();
    // Until a Notify or the time is up; true when woken (the wake-up is then
    // taken, so the next wait sleeps again).
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    Mutex m_mutex;  // leaf
    Condition m_cond;
    bool m_bWoken = false;
};
