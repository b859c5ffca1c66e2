#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "pro/common/Utils.h"
#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/ThreadGate.h"
#include "pro/transfer/task/DispatchHandler.h"
#include "pro/transfer/task/DispatchQueue.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/ITaskRecordStore.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/NotificationManager.h"
#include "pro/transfer/task/RateMeter.h"

namespace transfer {

// The task table of one direction: every task in the order it arrived, the
// tasks being worked on, the record store that keeps them across restarts,
// the notifier that reports them and the dispatcher that starts them.
// Every change of a task's status goes through UpdateStatus (or its
// compare-and-set forms), which hands a folder file's change to its folder
// (FolderTaskObj::FileChanged) and carries out what the folder answers.
//
// Ownership: the table holds one reference per task object; a worker
// holds its own from DoWork to its end. Nothing is freed by hand: a task
// goes when its last reference does.
//
// Lock order: notifier, this manager, a file task, its folder task. Nothing
// here calls the notifier or a delegate while holding the manager's lock.
class ITaskManager : public IHashProgressDelegate, public IResumeLoadDelegate {
public:
    ITaskManager();

    // Hashing progress of a task in TASK_VERIFYING (param is the task); false
    // cancels the hash once the task left TASK_VERIFYING.
    bool HashProgressCallback(void* param, long long done) override;

    virtual ~ITaskManager();

    // Creates the record store and the worker when absent, starts the
    // notification and dispatch threads (once) and loads the task file on
    // the calling thread: each kept record reaches LoadFinish first.
    virtual bool Init(TransferType type, ITaskDelegate* delegate, const std::string& resumePath);
    // Sign-out: waits (a few seconds at most) for running workers to leave,
    // ends the session, writes the task file once more on the calling
    // thread and detaches the store from it, and empties the table.
    virtual bool UnInit();
    // Enters the task's key: with run the task waits (TASK_WAITING); without, the key
    // stands with no object as loaded (TASK_LOADED), failed (TASK_ERROR, error code set) or
    // stopped (TASK_STOPPED). False only for a null task.
    virtual bool Add(ITaskObj* task, bool run, bool loaded);
    // Moves a waiting, claimed, running or loaded task to TASK_STOPPED and reports it;
    // a file task's key stays with no object. A task already TASK_ERROR or TASK_FINISHED keeps
    // its end. True when a task was stopped.
    virtual bool Stop(const std::string& key, bool notify);
    // The key leaves the table and its record the store; the task moves to
    // 6 (one that already ended keeps its end) and the deletion is reported
    // either way. True when the key had a task object.
    virtual bool Del(const std::string& key, bool save);
    // Builds a task from a loaded record and adds it without run; false
    // stops the loading.
    bool LoadFinish(IResumeObj* record) override = 0;

    TransferType Type() const;

    // ---- status ----
    // Sets the status and applies it: error text or a cleared text, speed,
    // the folder's books for a folder file, the report (with notify) and the
    // end of a folder (a finished one leaves the table and the store).
    void UpdateStatus(ITaskObj* task, TaskStatus status, bool notify = true);
    // The same, only when the status is one of fromMask (StatusMask); false,
    // with nothing changed or reported, otherwise. prev receives the status
    // found. Workers hand their tasks on with these.
    bool UpdateStatusIf(ITaskObj* task, unsigned fromMask, TaskStatus status, bool notify = true,
                        TaskStatus* prev = nullptr);
    bool UpdateStatusFrom(ITaskObj* task, TaskStatus expected, TaskStatus status, bool notify = true);
    // Ends a folder whose files are all accounted for (FolderTaskObj::
    // EndIfDone), and carries the end out as a file's end would. For the
    // listing, after its queueing loop. True when this call ended it.
    bool EndFolderIfDone(FolderTaskObj* folder, bool notify = true);

    // ---- table ----
    // The key's object (null for an unknown key or a key with no object).
    // The manager's lock is recursive: a caller may hold it already.
    TaskPtr<ITaskObj> Get(const std::string& key);
    // Detaches the key's object and hands the table's reference over; with
    // erase the key leaves the table too.
    TaskPtr<ITaskObj> Remove(const std::string& key, bool erase);
    // Remove for a worker ending its own task: acts only when the key still
    // stands for this task (its object, or no object while the task belongs
    // to the current session), so a late worker never removes a newer entry.
    TaskPtr<ITaskObj> RemoveTask(ITaskObj* task, bool erase);
    // The key stands in the table with no object.
    bool _IsStopOrErrorTask(const std::string& key);
    void GetTaskList(std::list<std::string>& out);
    int GetTaskCount();

    // ---- working counts ----
    // The dispatcher counts each task it claims; the worker releases it when
    // it ends. A second release changes nothing.
    void AddWorkingCount(ITaskObj* task);
    void ReleaseWorkingCount(ITaskObj* task);
    int GetWorkingCount();
    int GetWorkingFolderCount();
    int GetMaxWorkCount();
    void SetMaxWorkCount(int count);
    // The dispatcher's choice: the first waiting task in the order the
    // tasks were queued that may start, claimed (TASK_ALLOCATED) and
    // counted; null when none. Its cost does not grow with the tasks that
    // must wait: a folder's files of one local folder are looked at as one
    // (see DispatchQueue). A task is queued by Add alone: one whose status
    // leaves TASK_WAITING in any other way leaves the queue for good.
    TaskPtr<ITaskObj> _Dispatch();
    // Asks the dispatcher for a new pass now (a remote folder became known).
    void WakeDispatcher();

    // ---- progress ----
    // Adds to the task's transferred size and reports it as progress (a
    // folder file's through its folder). What a file moves also counts for
    // its folder's speed.
    void UpdateTransferSize(ITaskObj* task, long long delta);
    // Reports every running file as progress (a folder file through its
    // folder); the notifier's throttle still holds.
    void NotifyRunning();
    // Called as a report of the task of `key` is queued (progress: as it
    // is taken), on the reporting thread, without the manager's lock: what
    // the report tells is written into the record store (the task's record,
    // and for a finished or `deleted` one its removal). Answers the store's
    // number that the report waits for before it reaches the observers, so
    // a process that ends the moment it hears a report starts again from
    // what it heard. A manager whose store keeps nothing for a report
    // answers 0 (the default).
    virtual unsigned long long RecordForReport(const std::wstring& key, bool deleted = false);
    // Bytes per second that the files of a folder moved over the last
    // seconds, files that have ended meanwhile and their chunks on the way
    // included (0 for a key that is no folder); `inFlight`, when given,
    // receives what the service is estimated to hold of those chunks. It is
    // the folder row's speed; the status bar sums the rows' speeds.
    long long GetFolderSpeed(const std::string& folderKey, long long* inFlight = nullptr);
    // The service confirmed `bytes` of the file's chunk on its way: they
    // count as moved, over the time the chunk took, for the file, its
    // folder and all the manager moved.
    void ChunkConfirmed(ITaskObj* file, long long bytes);
    // Bytes per second that every file moved over the meter's window, files
    // that have ended meanwhile included (chunks on their way are not);
    // RateMeter::kNoFigure before any bytes were confirmed.
    long long GetMovedSpeed() const { return m_moved.Rate(); }

    // ---- sign-out and loading ----
    // Stops every task without reporting and empties the table.
    void UnInitStopAll();
    void CancelLoadResume();
    bool IsCancelLoadResume();

    // The manager's lock, for a worker's compound steps.
    void Lock();
    void Unlock();

    void SetDelegate(ITaskDelegate* delegate);
    NotificationManager* GetNotificationManager();
    ITaskRecordStore* GetResumeManager();
    IDispatchDelegate* GetWorker();
    void SetResumePath(const std::string& path);
    void SaveResumeTask();

    // The current session: changes at each UnInit. Tasks are stamped with it
    // when added; a task of an ended session is stale.
    unsigned GetSession() const;
    bool IsStale(const ITaskObj* task) const;

    // ---- test seams ----
    // Installs the worker that Init would create; call before Init. Not owned.
    void SetWorkerForTest(IDispatchDelegate* worker);
    // How long UnInit waits for running workers (5000 ms unless changed).
    static void SetUnInitWaitForTest(long long milliseconds);

protected:
    // The record store and the worker of a direction, made by the first
    // Init. The defaults: nothing (each direction's manager makes its own).
    virtual ITaskRecordStore* CreateResumeManager(TransferType type);
    virtual IDispatchDelegate* CreateWorker(TransferType type, ITaskRecordStore* store);

    // The rest of a status change already made (prev -> status).
    void ApplyStatusChange(ITaskObj* task, TaskStatus prev, TaskStatus status, bool notify);

private:
    struct Entry {
        TaskPtr<ITaskObj> task;
        std::list<std::string>::iterator order;  // the key's place in m_listKeys
        // Its place in m_queue, 0 when not queued: a task is offered to the
        // dispatcher once its first report went out.
        DispatchQueue::Ticket ticket = 0;
        std::string lane;  // its lane in m_queue
    };

    // Under m_mutex: the entry's task joins the end of its lane, or leaves
    // the queue.
    void Enqueue(const std::string& key, Entry& entry);
    void Unqueue(Entry& entry);

    // The folder of a folder file (an upload's), or null.
    TaskPtr<FolderTaskObj> FolderOf(ITaskObj* task);
    // Hands a file's change to its folder and carries out the answer's
    // deletes; the answer says whether the folder ended.
    FolderTaskObj::Outcome AccountFolderFile(FolderTaskObj* folder, ITaskObj* task, TaskStatus prev,
                                             TaskStatus status);
    // Reports a task's status change at once, from `prev`.
    void NotifyChange(ITaskObj* task, TaskStatus prev);
    // The folder's books ended it: the end is reported (with notify); a
    // finished folder leaves the store and the table before it stops
    // counting as working, so a sign-out's wait covers it.
    void FolderBooksEnded(FolderTaskObj* folder, const FolderTaskObj::Outcome& outcome, bool notify);
    // A folder has ended: a failed one's record is saved, its count released.
    void FolderEnded(FolderTaskObj* folder);
    // The store belongs to the current session: it writes nothing for a
    // task of an ended one.
    void SetSessionOfStore();

    std::atomic<ITaskRecordStore*> m_pResumeManager;  // owned, never destroyed
    NotificationManager m_notificationManager;
    // What all the files moved (its lock is a leaf).
    RateMeter m_moved;
    std::atomic<TransferType> m_type;
    DispatchHandler m_dispatchHandler;
    std::atomic<IDispatchDelegate*> m_pWorker;
    // Looked up several times for each file a folder sends: a hash, so
    // that a lookup costs the same in a folder of 20,000 files as in one of
    // 1,000 (m_listKeys holds the order).
    std::unordered_map<std::string, Entry> m_mapTask;
    std::list<std::string> m_listKeys;
    DispatchQueue m_queue;  // the waiting tasks of m_mapTask
    // After the notifier's locks, before a task's (see the lock order above).
    Mutex m_mutex;
    int m_nMaxWorkCount;
    int m_nWorkingCount;
    int m_nWorkingFolderCount;
    bool m_bCancelLoad;
    std::map<std::string, TaskPtr<ITaskObj>> m_mapWorkingFolder;
    std::map<ITaskObj*, TaskPtr<ITaskObj>> m_mapWorkingFile;
    std::atomic<unsigned> m_nSession;
    // A place for each task of the working sets, for UnInit's wait. A leaf
    // (taken under m_mutex).
    ThreadGate m_workers;
};

}  // namespace transfer
