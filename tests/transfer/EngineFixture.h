#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/ITaskManager.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/common/FileFixture.h"

namespace kivtest {

using namespace transfer;

// One report as the facade would receive it.
struct Report {
    char kind;  // 'A' add, 'U' update, 'D' delete
    CTaskItemEx item;
};

// Records every report under its own lock; never blocks a reporting thread
// unless a test asks it to hold the updates of one key.
class RecordingDelegate : public ITaskDelegate {
public:
    void AddTask(const CTaskItemEx& item) override
    {
        Record('A', item);
        if (m_onAdd) m_onAdd(item);
    }
    // Runs inside every AddTask, on the reporting thread (set it before
    // reports can arrive).
    std::function<void(const CTaskItemEx&)> m_onAdd;
    void UpdateTask(const CTaskItemEx& item) override
    {
        Record('U', item);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (item.key == m_holdKey) {
            m_held = true;
            m_cond.notify_all();
            m_cond.wait(lock, [this] { return m_holdKey.empty(); });
        }
    }
    void DelTask(const std::wstring& key) override
    {
        CTaskItemEx item;
        item.key = key;
        Record('D', item);
    }

    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::vector<Report> ReportsOf(const std::string& key)
    {
        std::wstring wide = Utils::StringS2W(key);
        std::vector<Report> out;
        for (const Report& report : Reports()) {
            if (report.item.key == wide) out.push_back(report);
        }
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }
    // Waits (generously) until pred holds over the reports.
    bool WaitFor(std::function<bool(const std::vector<Report>&)> pred, int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(m_reports); });
    }
    bool WaitForCount(const std::string& key, size_t count)
    {
        std::wstring wide = Utils::StringS2W(key);
        return WaitFor([&](const std::vector<Report>& reports) {
            size_t n = 0;
            for (const Report& report : reports) n += report.item.key == wide;
            return n >= count;
        });
    }

    // The next update of key blocks its thread until ReleaseHold.
    void HoldUpdatesOf(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdKey = Utils::StringS2W(key);
        m_held = false;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_held; });
    }
    void ReleaseHold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdKey.clear();
        m_cond.notify_all();
    }

private:
    void Record(char kind, const CTaskItemEx& item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(Report{kind, item});
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Report> m_reports;
    std::wstring m_holdKey;
    bool m_held = false;
};

// A task manager of the upload kind whose loading rebuilds tasks the way the
// upload manager does.
class TestManager : public ITaskManager {
public:
    bool LoadFinish(IResumeObj* stored) override
    {
        if (!stored) return true;
        if (IsCancelLoadResume()) return false;
        auto* record = dynamic_cast<UploadResumeObj*>(stored);
        if (!record) return true;
        TaskPtr<UploadTaskObj> task = TaskFromRecord(*record);
        Add(task.get(), false, true);
        return true;
    }

    // Reports are recorded as the upload manager records them.
    unsigned long long RecordForReport(const std::wstring& key, bool deleted = false) override
    {
        return UploadManager::RecordUploadForReport(*this, key, deleted);
    }

    // Keys of the table that hold an object, and all keys.
    int ObjectCount()
    {
        std::list<std::string> keys;
        GetTaskList(keys);
        int count = 0;
        for (const std::string& key : keys) count += Get(key) ? 1 : 0;
        return count;
    }
    std::vector<std::string> Keys()
    {
        std::list<std::string> keys;
        GetTaskList(keys);
        return std::vector<std::string>(keys.begin(), keys.end());
    }

protected:
    // The upload manager's store.
    ITaskRecordStore* CreateResumeManager(TransferType type) override
    {
        return type == TRANSFER_UPLOAD ? new UploadResumeManager : nullptr;
    }
};

// Managers run threads that are never joined: they are never destroyed,
// and stay reachable for the leak checker.
inline TestManager* NewManager()
{
    static std::vector<TestManager*>* kept = new std::vector<TestManager*>;
    kept->push_back(new TestManager);
    return kept->back();
}

// Every report the manager queued so far has reached its delegate.
inline bool Delivered(ITaskManager* manager) { return manager->GetNotificationManager()->Drain(); }

// The record store's save thread looks every second instead of every 30.
struct SaveSeam : IResumeManager {
    using IResumeManager::SetSaveWaitForTest;
};
inline void ShortSavePasses() { SaveSeam::SetSaveWaitForTest(1000); }

inline RecordingDelegate* NewDelegate()
{
    static std::vector<RecordingDelegate*>* kept = new std::vector<RecordingDelegate*>;
    kept->push_back(new RecordingDelegate);
    return kept->back();
}

inline TaskPtr<UploadTaskObj> NewFile(const std::string& path, const std::string& target = "T",
                                      const std::string& folderPath = "")
{
    TaskPtr<UploadTaskObj> task = MakeTask<UploadTaskObj>();
    task->SetPath(path);
    task->SetTarget(target);
    task->SetFolderPath(folderPath);
    task->SetTotalSize(1000);
    return task;
}

inline TaskPtr<FolderTaskObj> NewFolder(const std::string& path, const std::string& target = "T")
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    folder->SetPath(path);
    folder->SetTarget(target);
    return folder;
}

// What the store reads from the "errorlist" text of a folder's record of
// an older version: its failed files.
inline FolderResume::State ErrorListRecord(const std::string& text, const std::string& root)
{
    FolderResume::State record;
    for (const std::string& path : FolderResume::SplitErrorList(text, root)) record.failed.insert(path);
    return record;
}

// The folder's listing queued `count` files, f0, f1, ... below it; the
// file count is theirs.
inline std::vector<std::string> QueueFiles(FolderTaskObj* folder, int count)
{
    FolderTaskObj::Placement queued;
    for (int i = 0; i < count; ++i) queued.paths.push_back(folder->GetPath() + "/f" + std::to_string(i));
    folder->FilesPlaced(queued);
    return queued.paths;
}

// What an upload worker does at its end (its closing steps on the task
// table), for a task it holds: a finished or failed file leaves the table
// (a failed top-level file stays as a key), a stopped one stays as the stop
// left it; a folder whose last file this was leaves the table too.
inline void EndLikeWorker(ITaskManager* manager, ITaskObj* task)
{
    TaskStatus status = task->GetStatus();
    std::string folderPath = static_cast<UploadTaskObj*>(task)->GetFolderPath();
    manager->Lock();
    if (status == TASK_ERROR && folderPath.empty())
        manager->RemoveTask(task, false);
    else if (status != TASK_STOPPED)
        manager->RemoveTask(task, true);
    manager->ReleaseWorkingCount(task);
    manager->Unlock();
    if (!folderPath.empty()) {
        TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(manager->Get(folderPath));
        if (folder && folder->GetStatus() == TASK_FINISHED) manager->RemoveTask(folder.get(), true);
    }
}

// A worker for the dispatcher tests: takes every task, holds it (TASK_ALLOCATED)
// until the test ends it, and keeps the order in which tasks arrived.
class FakeWorker : public IDispatchDelegate {
public:
    explicit FakeWorker(ITaskManager* manager) : m_manager(manager) {}

    bool DoWork(ITaskObj* task) override
    {
        if (!task) return false;
        std::string key = task->GetKey();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_refuse.count(key)) {
            lock.unlock();
            task->SetErrorCode(1014);
            m_manager->UpdateStatusIf(task, StatusBit(TASK_ALLOCATED), TASK_ERROR);
            m_manager->RemoveTask(task, false);
            lock.lock();
            m_started.push_back(key);
            m_cond.notify_all();
            return false;
        }
        m_held[key] = TaskPtr<ITaskObj>(task);
        m_started.push_back(key);
        m_cond.notify_all();
        if (m_onWork) {
            auto hook = m_onWork;
            lock.unlock();
            hook(task);
        }
        return true;
    }

    // Ends a held task with status (TASK_FINISHED or TASK_ERROR) like a worker would.
    void End(const std::string& key, TaskStatus status, int code = 0)
    {
        TaskPtr<ITaskObj> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_held.find(key);
            ASSERT_NE(it, m_held.end()) << key;
            task = it->second;
            m_held.erase(it);
        }
        if (code) task->SetErrorCode(code);
        m_manager->UpdateStatusIf(task.get(), kWorkingStatuses, status);
        EndLikeWorker(m_manager, task.get());
    }

    bool WaitStarted(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_started.size() >= count; });
    }
    std::vector<std::string> Started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    TaskPtr<ITaskObj> Held(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_held.find(key);
        return it == m_held.end() ? TaskPtr<ITaskObj>() : it->second;
    }
    void Refuse(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse.insert(key);
    }
    // Runs on the dispatch thread for every accepted task.
    void OnWork(std::function<void(ITaskObj*)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onWork = std::move(hook);
    }

private:
    ITaskManager* m_manager;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<std::string, TaskPtr<ITaskObj>> m_held;
    std::vector<std::string> m_started;
    std::set<std::string> m_refuse;
    std::function<void(ITaskObj*)> m_onWork;
};

}  // namespace kivtest
