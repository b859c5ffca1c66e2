#pragma once

#include <atomic>

#include "pro/common/thread/WakeUp.h"

#include "pro/transfer/task/ITaskObj.h"

namespace transfer {

// The worker a dispatcher hands each chosen task to.
class IDispatchDelegate {
public:
    virtual ~IDispatchDelegate();
    // True when the worker has taken the task over (it took a reference of
    // its own and a thread now works on it); false for a null task and for
    // a task it refused and disposed of itself. The task comes claimed
    // (TASK_ALLOCATED) and already counted as working: after true, the worker's
    // thread releases the count when it ends; after false the dispatcher
    // releases it and never touches the task again.
    virtual bool DoWork(ITaskObj* task) = 0;
};

// Owns the dispatch thread of one task manager: it takes the manager's
// choice and hands it to the worker. After a start it goes on at once;
// when nothing can start it waits until a task is added or a working
// count is released (Wake), or one second at most.
class DispatchHandler {
public:
    DispatchHandler();
    virtual ~DispatchHandler();
    DispatchHandler(const DispatchHandler&) = delete;
    DispatchHandler& operator=(const DispatchHandler&) = delete;

    // Stores both; the first call starts the thread, which reads them once.
    void Run(ITaskManager* manager, IDispatchDelegate* worker);
    bool IsStarted() const;
    // Asks for a new pass; remembered until the thread takes it.
    void Wake();

    static unsigned long _DispatchThread(void* handler);

private:
    // Waits for a Wake or the idle bound, whichever comes first.
    void WaitForWork();

    std::atomic<ITaskManager*> m_pManager;
    std::atomic<IDispatchDelegate*> m_pWorker;
    std::atomic<bool> m_bStarted;
    WakeUp m_wake;  // a leaf
};

}  // namespace transfer
