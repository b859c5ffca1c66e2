#include "pro/common/thread/ThreadGate.h"

#include <algorithm>
#include <vector>

namespace {
// The gates whose places this thread holds, innermost last.
thread_local std::vector<const ThreadGate*> t_held;
}  // namespace

bool ThreadGate::Enter(unsigned* session)
{
    MutexLocker lock(m_mutex);
    if (m_bClosed) return false;
    ++m_nInside;
    if (session) *session = m_nSession;
    return true;
}

bool ThreadGate::CurrentSession(unsigned& session)
{
    MutexLocker lock(m_mutex);
    if (m_bClosed) return false;
    session = m_nSession;
    return true;
}

bool ThreadGate::IsSession(unsigned session)
{
    MutexLocker lock(m_mutex);
    return session == m_nSession;
}

void ThreadGate::Leave(int places)
{
    MutexLocker lock(m_mutex);
    m_nInside -= places;
    // Under the lock: once the waiter has seen the count, this thread no
    // longer touches the gate.
    m_left.NotifyAll();
}

void ThreadGate::Close()
{
    MutexLocker lock(m_mutex);
    m_bClosed = true;
}

void ThreadGate::Reopen()
{
    MutexLocker lock(m_mutex);
    m_bClosed = false;
}

void ThreadGate::EndSession()
{
    MutexLocker lock(m_mutex);
    ++m_nSession;
}

void ThreadGate::WaitForOthers()
{
    const int own = HeldHere();
    MutexLocker lock(m_mutex);
    m_left.Wait(m_mutex, [&] { return m_nInside <= own; });
}

bool ThreadGate::WaitForOthersUntil(std::chrono::steady_clock::time_point deadline)
{
    const int own = HeldHere();
    MutexLocker lock(m_mutex);
    return m_left.WaitUntil(m_mutex, deadline, [&] { return m_nInside <= own; });
}

bool ThreadGate::IsClosed()
{
    MutexLocker lock(m_mutex);
    return m_bClosed;
}

int ThreadGate::Count()
{
    MutexLocker lock(m_mutex);
    return m_nInside;
}

int ThreadGate::HeldHere() const { return static_cast<int>(std::count(t_held.begin(), t_held.end(), this)); }

ThreadGate::Held::Held(ThreadGate* entered) : m_gate(entered)
{
    if (m_gate) t_held.push_back(m_gate);
}

ThreadGate::Held::~Held()
{
    if (!m_gate) return;
    // Off this thread's list before the place goes: after Leave the gate
    // may be gone.
    auto it = std::find(t_held.rbegin(), t_held.rend(), m_gate);
    if (it != t_held.rend()) t_held.erase(std::next(it).base());
    m_gate->Leave();
}
