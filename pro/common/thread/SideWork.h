#pragma once

#include <functional>
#include <thread>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

// One piece of work at a time on a thread of its own, for a caller that has
// something else to do meanwhile (reading and hashing what it will need
// next while it sends or hashes what it has). The work goes to the side
// only while the process has a core free for it: fewer pieces of side work
// run at once, process-wide, than the cores the process may run on. The
// thread is made at the first Start and ended by the destructor, which
// waits for the work handed over.
class SideWork {
public:
    SideWork() = default;
    ~SideWork();
    SideWork(const SideWork&) = delete;
    SideWork& operator=(const SideWork&) = delete;

    // Waits for the work before, then hands `work` to the side thread.
    // False when no core is free for it (or no thread could be made):
    // nothing runs, the caller does the work itself when it suits it.
    bool Start(std::function<void()> work);
    // Until the work handed over is done; at once when there is none.
    void Wait();

    // Pieces of side work that may run at once in the process: one less
    // than the cores it may run on.
    static int Cores();

private:
    void Run();

    Mutex m_mutex;  // leaf: the work runs outside it
    Condition m_cond;
    std::function<void()> m_work;
    bool m_bPending = false;  // handed over, not done yet
    bool m_bStop = false;
    std::thread m_thread;
};
