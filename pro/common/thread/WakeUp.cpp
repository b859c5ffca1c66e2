#include "pro/common/thread/WakeUp.h"

void WakeUp::Notify()
{
    MutexLocker lock(m_mutex);
    m_bWoken = true;
    // Every waiter rechecks its own work: more than one may wait on one
    // wake-up (all of a task's threads), and the one that takes it is any.
    m_cond.NotifyAll();
}

bool WakeUp::WaitFor(std::chrono::milliseconds timeout)
{
    MutexLocker lock(m_mutex);
    const bool woken = m_cond.WaitFor(m_mutex, timeout, [this] { return m_bWoken; });
    m_bWoken = false;
    return woken;
}
