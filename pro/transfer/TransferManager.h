#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/ThreadGate.h"
#include "pro/transfer/task/ITaskManager.h"
#include "pro/transfer/task/TaskItem.h"

namespace transfer {

// Told of every task the engine reports, on the engine's threads. The item
// lives for the call only; copy what is needed.
class ITaskObserver {
public:
    virtual void AddTask(TaskItem* item) = 0;
    virtual void UpdateTask(TaskItem* item) = 0;
    virtual void DelTask(const std::wstring& key) = 0;
    virtual void StartAllFinish(int tag);
    virtual void StopAllFinish(int tag);
    virtual void DeleteAllFinish(int tag);
    // Init has loaded the task file.
    virtual void ResumeTaskFinish() = 0;

protected:
    ~ITaskObserver() = default;
};

// The one object through which the rest of the system drives the transfer
// engine of one direction and learns what it does: single-task commands,
// the bulk passes (start, stop, delete all), and the totals the window
// shows (tasks, tasks waiting or running, bytes left, speed, time left),
// kept from the reports of its task manager.
//
// Observers are called on a copy of the list, outside this object's lock.
class CTransferManager final : public ITaskDelegate {
public:
    explicit CTransferManager(TransferType type);
    // Lets the passes on threads of their own go first (they stop at their
    // next key). The engine must be closed by UnInit before: its own threads
    // report to this object.
    ~CTransferManager();
    CTransferManager(const CTransferManager&) = delete;
    CTransferManager& operator=(const CTransferManager&) = delete;

    // Starts the engine on a task file (after sign-in): the stored tasks are
    // reported as loaded, then every observer's ResumeTaskFinish.
    void Init(TransferType type, const std::string& path);
    // Sign-out: no pass starts while it runs; the passes on threads of their
    // own get a few seconds to end, and whatever pass is left belongs to the
    // ended session (it touches nothing more and reports nothing). Then it
    // stops every task, forgets every item and detaches the engine's reports,
    // and the engine writes the task file once more.
    void UnInit();
    void AddObserver(ITaskObserver* observer);
    void RemoveObserver(ITaskObserver* observer);

    // ---- one task ----
    // True when a task was added (waiting, stopped or failed); false when
    // refused, and then `refusal`, when given, says why (ErrorCode::kBadName: a path the
    // engine cannot keep; 0: a task of that path already stands).
    bool Upload(const std::string& path, const std::string& target, const std::string& folderName, long long flag,
                bool start, int* refusal = nullptr);
    // A download of a share link to a local path (the download direction).
    void Download(const std::string& url, const std::string& path, const std::string& referer,
                  const std::string& cookie);
    void Stop(const std::string& key, bool notify);
    void Delete(const std::string& key);
    void SetMCode(const std::string& text);
    void SetChuanPiao(const std::string& text);
    void SetMaxWorkCount(int count);
    void CancelLoadResume();

    // ---- bulk passes (on the caller's thread, or on one of their own) ----
    // False when refused: UnInit is running, or (async) no thread could be
    // made. A pass belongs to the session it was asked in: once UnInit has
    // ended that session it does nothing more. UnInit waits only for the
    // passes on threads of their own; a synchronous one is its caller's to
    // keep apart from UnInit, and it too stops at its next key.
    bool StartAll(int tag, bool async);
    bool StopAll(int tag, bool async);
    // Deletes the keys that contain `filter` (every key when it is empty).
    bool DeleteAll(const std::wstring& filter, int tag, bool async);
    // Setting one flag clears the other two: a pass of another kind that is
    // running ends at its next key.
    void SetStartAll(bool on);
    void SetStopAll(bool on);
    void SetDeleteAll(bool on);
    bool IsStartAll();
    bool IsStopAll();
    bool IsDeleteAll();

    // ---- totals ----
    int GetTaskCount();
    int GetWorkCount();
    long long GetTotalSize();
    // The running rows' speeds, and never less than what all files moved
    // over the meter's window; -1 (no figure) while the running rows have
    // none yet, or while tasks run and nothing has moved within the window
    // (a file hashed, a connection made); 0 with nothing to do.
    long long GetCurrentSpeed();
    // -1 while a running row's speed is not yet sound.
    int GetLeftTime();

    // ---- queries ----
    TransferType GetTransferType();
    // The failed files of a folder task: local path to error text.
    std::map<std::string, std::string> GetErrorList(const std::string& key);
    // A copy of the item of key, taken under the lock; false when there is
    // none (the item itself may go with the next report).
    bool GetTaskItem(const std::wstring& key, CTaskItemEx& out);
    std::string ObjectToString(TaskItem* item);

    ITaskManager* GetTaskManager() { return m_pTaskManager; }

    // ---- the engine's reports ----
    void AddTask(const CTaskItemEx& item) override;
    void UpdateTask(const CTaskItemEx& item) override;
    void DelTask(const std::wstring& key) override;

    static unsigned long _StartAllThread(void* record);
    static unsigned long _StopAllThread(void* record);
    static unsigned long _DeleteAllThread(void* record);

    // ---- test seams ----
    // Runs on each pass's thread once it took its keys, before the first.
    void SetPassHookForTest(void (*hook)(int tag));
    // Passes on threads of their own, counted from before the thread exists.
    int GetLivePassCountForTest();
    bool IsClosingForTest();
    // How long UnInit waits for passes on threads (5000 ms unless changed).
    static void SetPassWaitForTest(long long milliseconds);

private:
    enum class Pass { Start, Stop, Delete };
    // Which keys a delete pass takes: those containing the filter, or the
    // filter's path itself and the paths below it.
    enum class Match { Contains, PathOrBelow };
    struct PassRecord {
        CTransferManager* manager;
        int tag;
        std::wstring filter;
        Match match;
        unsigned session;
    };

    void _ResumeTaskFinishNotify();
    void _AddTaskNotify(const CTaskItemEx& item);
    void _UpdateTaskNotify(const CTaskItemEx& item);
    void _DelTaskNotify(const std::wstring& key);
    void _StartAllFinishNotify(int tag);
    void _StopAllFinishNotify(int tag);
    void _DeleteAllFinishNotify(int tag);
    // Tells every observer on the engine's notification thread, behind the
    // reports queued before.
    void PostToObservers(std::function<void(ITaskObserver*)> tell);
    // The item table's own calls; the caller holds m_mutex.
    CTaskItemEx* _GetTaskItem(const std::wstring& key);
    std::unique_ptr<CTaskItemEx> _RemoveTaskItem(const std::wstring& key);
    void _AddTaskItem(const std::wstring& key, std::unique_ptr<CTaskItemEx> record);

    void _StartAll(int tag, unsigned session);
    void _StopAll(int tag, unsigned session);
    void _DeleteAll(const std::wstring& filter, int tag, Match match, unsigned session);
    bool RunAsync(unsigned long (*body)(void*), const std::wstring& filter, int tag, Match match);
    // The session a synchronous pass starts in; false while UnInit runs.
    bool OpenPass(unsigned& session);
    // The body of a pass thread; the end of its place in m_passes is its
    // last use of this object.
    static unsigned long _RunPassThread(void* record, Pass pass);
    // Every key of a pass, and its end report, is one step: begun only while
    // the pass's session stands (then the step's place in m_steps, for a
    // Held; else nullptr). UnInit ends the session only between steps.
    ThreadGate* BeginStep(unsigned session);
    // True while no pass of another kind has been asked for.
    bool MayGoOn(Pass pass);
    // A file or folder that is gone: when its folder has gone as well, the
    // tasks of the top-most vanished folder are deleted.
    void DeleteVanished(const CTaskItemEx& item);
    // The speed GetCurrentSpeed tells, under m_mutex.
    long long _SumSpeeds();
    // The bytes the counted rows have left as they stand now, under m_mutex.
    long long _LeftBytes();

    std::vector<ITaskObserver*> CopyObservers();

    ITaskManager* m_pTaskManager;
    TransferType m_type;
    std::vector<ITaskObserver*> m_vecObservers;
    std::map<std::wstring, std::unique_ptr<CTaskItemEx>> m_mapItems;
    int m_nTaskCount;
    int m_nWorkCount;
    // Only the session store's lock is taken under it: the task manager and
    // the observers are called outside it.
    Mutex m_mutex;
    bool m_bStartAll;
    bool m_bStopAll;
    bool m_bDeleteAll;

    // Passes on threads of their own, closed while UnInit runs; its session
    // is the one a pass belongs to. A leaf.
    ThreadGate m_passes;
    // Steps under way (never closed: a step checks its pass's session). A leaf.
    ThreadGate m_steps;
    std::atomic<void (*)(int)> m_passHook;
};

}  // namespace transfer
