#pragma once

#include <chrono>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

// Wakes background loops without losing a wake-up to a loop that is busy:
// a Notify wakes every thread that waits at the time, and one that comes
// while none waits is kept for the next wait (which takes every Notify
// kept before it). A thread that was busy while another waited is not
// woken by that Notify: a loop that shares its WakeUp with other waiters
// rechecks its work at each timeout. Its lock is a leaf: nothing is called
// under it.
class WakeUp {
public:
    WakeUp() = default;
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    void Notify();
    // Until a Notify or the time is up; true when woken (a kept wake-up is
    // then taken, so the next wait sleeps again).
    bool WaitFor(std::chrono::milliseconds timeout);

    // Threads waiting now.
    int Waiting();

private:
    Mutex m_mutex;  // leaf
    Condition m_cond;
    unsigned long long m_nNotifies = 0;  // every Notify so far
    int m_nWaiting = 0;
    bool m_bKept = false;  // a Notify came while none waited
};
