#include "pro/common/thread/SideWork.h"

#include <sched.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace {

// Pieces of side work running now, process-wide.
std::atomic<int> g_running{0};

int CpusOfProcess()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned int cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

}  // namespace

int SideWork::Cores()
{
    static const int cores = CpusOfProcess() - 1;
    return cores;
}

SideWork::~SideWork()
{
    {
        MutexLocker lock(m_mutex);
        m_bStop = true;
        m_cond.NotifyAll();
    }
    if (m_thread.joinable()) m_thread.join();
}

bool SideWork::Start(std::function<void()> work)
{
    Wait();
    // A core of its own: the count is taken before the work is handed
    // over and given back when it is done.
    if (g_running.fetch_add(1) >= Cores()) {
        g_running.fetch_sub(1);
        return false;
    }
    MutexLocker lock(m_mutex);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            g_running.fetch_sub(1);
            return false;
        }
    }
    m_work = std::move(work);
    m_bPending = true;
    m_cond.NotifyAll();
    return true;
}

void SideWork::Wait()
{
    MutexLocker lock(m_mutex);
    m_cond.Wait(m_mutex, [this] { return !m_bPending; });
}

void SideWork::Run()
{
    MutexLocker lock(m_mutex);
    for (;;) {
        m_cond.Wait(m_mutex, [this] { return m_bPending || m_bStop; });
        // Work handed over before the end is still done: its caller waits.
        if (!m_bPending) return;
        std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        m_mutex.Unlock();
        // The work reports its own failures; one that escapes ends it.
        try {
            work();
        } catch (...) {
        }
        work = nullptr;
        g_running.fetch_sub(1);
        m_mutex.Lock();
        m_bPending = false;
        m_cond.NotifyAll();
    }
}
