#pragma once

// What the helper programs that tests kill and start again share: an
// observer of one task's end and a way out that leaves the engine running.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "pro/transfer/TransferManager.h"

namespace kivhelper {

// Notes one task's reports: whether it came back from the task file (it was
// reported with `restoredStatus`) and how it ended.
class EndObserver : public transfer::ITaskObserver {
public:
    EndObserver(const std::wstring& key, int restoredStatus) : m_key(key), m_restoredStatus(restoredStatus) {}
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loaded = true;
        m_cond.notify_all();
    }

    // TASK_FINISHED or TASK_ERROR, or 0 when time ran out.
    int WaitEnd(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, limit, [this] { return m_end != 0; });
        return m_end;
    }
    // Once the reports of what the task file restored have come.
    bool Restored()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(60), [this] { return m_loaded; });
        return m_restored;
    }

private:
    void Note(transfer::TaskItem* item)
    {
        if (item->key != m_key) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item->status == m_restoredStatus) m_restored = true;
        if (item->status == transfer::TASK_FINISHED || item->status == transfer::TASK_ERROR) m_end = item->status;
        m_cond.notify_all();
    }

    std::wstring m_key;
    int m_restoredStatus;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_restored = false;
    bool m_loaded = false;
    int m_end = 0;
};

[[noreturn]] inline void Finish(int code)
{
    std::fflush(stdout);
    // The engine's threads run on: leave without tearing anything down.
    _exit(code);
}

// Leaves once the task has ended as `end` says (8 → 0, 7 → 2, none → 3),
// after the worker's closing steps and with the task file as they left it.
[[noreturn]] inline void FinishWhenSettled(transfer::CTransferManager* facade, int end)
{
    transfer::ITaskManager* manager = facade->GetTaskManager();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager->GetWorkingCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    manager->GetResumeManager()->Flush();
    Finish(end == transfer::TASK_FINISHED ? 0 : end == transfer::TASK_ERROR ? 2 : 3);
}

}  // namespace kivhelper
