#include "pro/transfer/task/DispatchHandler.h"

#include <chrono>

#include "pro/common/Utils.h"
#include "pro/transfer/task/ITaskManager.h"

namespace transfer {

namespace {

// The longest an idle dispatcher waits before it looks again.
const std::chrono::milliseconds kIdleWait(1000);

}  // namespace

IDispatchDelegate::~IDispatchDelegate() = default;

DispatchHandler::DispatchHandler() : m_pManager(nullptr), m_pWorker(nullptr), m_bStarted(false) {}

DispatchHandler::~DispatchHandler() = default;

void DispatchHandler::Run(ITaskManager* manager, IDispatchDelegate* worker)
{
    m_pManager = manager;
    m_pWorker = worker;
    if (m_bStarted.exchange(true)) return;
    if (Utils::CreateThreadEx(_DispatchThread, this) != 0) m_bStarted = false;
}

bool DispatchHandler::IsStarted() const { return m_bStarted.load(); }

void DispatchHandler::Wake()
{
    m_wake.Notify();
}

void DispatchHandler::WaitForWork()
{
    m_wake.WaitFor(kIdleWait);
}

unsigned long DispatchHandler::_DispatchThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _DispatchThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    DispatchHandler* handler = static_cast<DispatchHandler*>(arg);
    if (!handler) return 0;
    ITaskManager* manager = handler->m_pManager.load();
    IDispatchDelegate* worker = handler->m_pWorker.load();
    if (!manager || !worker) return 0;
    for (;;) {
        // The choice comes claimed and counted, so a worker that ends at
        // once never releases a count that is not there yet.
        TaskPtr<ITaskObj> task = manager->_Dispatch();
        bool accepted = worker->DoWork(task.get());
        if (!task) {
            handler->WaitForWork();
            continue;
        }
        if (!accepted) {
            // Refused and disposed of by the worker; the next one may start.
            manager->ReleaseWorkingCount(task.get());
            continue;
        }
        Utils::OutputDebugStringEx("DISPATCH NEW TASK:" + task->GetPath() +
                                   ", CURRENT WORK COUNT:" + Utils::StringI2S(manager->GetWorkingCount()));
    }
}

}  // namespace transfer
