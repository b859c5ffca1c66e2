#include "pro/common/thread/WakeUp.h"

void WakeUp::Notify()
{
    MutexLocker lock(m_mutex);
    ++m_nNotifies;
    if (m_nWaiting == 0) m_bKept = true;
    m_cond.NotifyAll();
}

bool WakeUp::WaitFor(std::chrono::milliseconds timeout)
{
    MutexLocker lock(m_mutex);
    if (m_bKept) {
        m_bKept = false;
        return true;
    }
    // Each waiter wakes for any Notify after it began: the first one woken
    // takes nothing from the others.
    const unsigned long long seen = m_nNotifies;
    ++m_nWaiting;
    const bool woken = m_cond.WaitFor(m_mutex, timeout, [&] { return m_nNotifies != seen; });
    --m_nWaiting;
    return woken;
}

int WakeUp::Waiting()
{
    MutexLocker lock(m_mutex);
    return m_nWaiting;
}
