#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <vector>
#include <map>
#include <string>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskItem.h"

namespace transfer {

// Reports a task manager's tasks to the facade as snapshots, all of them
// from one queue on the notification thread, in the order they were made.
// What a report of an end (and of a new task) tells is on the disk before
// anyone hears it: the task's record is written into the store when the
// report is queued (or, for progress, when it is taken), and the thread
// delivers a batch holding such a report once the store's writer has made
// every change it needs durable (one write covers the whole batch).
// Progress is not held for the disk: its record goes with the writer's
// next save. Whoever makes a change goes on at once: no caller waits for
// the disk.
//
// A change of status is queued with its snapshot as it is then (NotifyNow);
// progress (AddNotify(task, false)) refreshes the task's stored snapshot and,
// at most once per task every 800 ms, queues its key, delivered as the
// snapshot stands when the thread takes it, with its speed and time left.
//
// Lock order: the delivery lock, this object's lock, a task's figures
// (ITaskObj::FiguresMutex), then the task manager's (a folder's snapshot
// asks the manager for the folder's speed) and the record store's.
// The delegate is called under the delivery lock only.
class NotificationManager {
public:
    explicit NotificationManager(ITaskManager* manager);
    virtual ~NotificationManager();
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // Stores the delegate; the first call starts the notification thread.
    void Run(ITaskDelegate* delegate);
    // Null drops every report from then on; a delivery under way ends
    // before this returns.
    void SetDelegate(ITaskDelegate* delegate);

    // Fills a snapshot (whose sampling fields and prevStatus stay) from a task.
    void TaskObj2TaskItem(ITaskObj* task, CTaskItemEx& item);
    // Records a change: immediate for a change of status that the caller
    // reports itself through Notify, else progress for the thread. A file of
    // a folder task has no snapshot of its own and is ignored, and so is a
    // task of an ended session.
    void AddNotify(ITaskObj* task, bool immediate);
    // A change of status of `task` (from `prevStatus`): its report is made
    // from the task as it stands and queued as NotifyNow queues one, all in
    // one step under this object's lock, so the reports of one task are
    // queued in the order of its changes (a Stop on another thread never
    // overtakes a worker's change it followed). A task of an ended session
    // reports nothing. Returns at once.
    void NotifyChange(ITaskObj* task, TaskStatus prevStatus);
    // A change of status: the task's queued progress is dropped, its record
    // written into the store, and `item` queued behind every report made
    // before, so a progress report taken before the change never reaches
    // the observers after it, and one queued before it never tells what
    // came after it. Returns at once.
    void NotifyNow(ITaskObj* task, const CTaskItemEx& item, TaskStatus prevStatus);
    // Classifies and delivers one report on the calling thread: prevStatus
    // TASK_NONE with TASK_WAITING, TASK_STOPPED, TASK_ERROR or TASK_LOADED is a
    // new task, TASK_DELETED a deletion, the rest updates.
    void Notify(const CTaskItemEx& item, TaskStatus prevStatus);
    // A deletion, queued as NotifyNow queues a change.
    void NotifyDel(const std::wstring& key);
    // Runs `call` on the notification thread once every report queued
    // before it has been delivered, with the delivery lock held; dropped
    // when the session ends first.
    void Post(std::function<void()> call);
    // Waits (at most `limit`) until every report queued before the call has
    // reached the observers or been dropped; false when the time ran out.
    // For callers that may wait for the disk (never the window's thread);
    // on the notification thread itself (an observer) it returns at once.
    bool Drain(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Drops every snapshot and queued report (sign-out): nothing of one
    // session reaches the observers of the next.
    void Clear();

    // The notification thread's steps. _TakeBatch takes every queued
    // report (false when none); _DeliverBatch waits for the store to have
    // written what they need, then delivers them in order.
    struct Queued;
    bool _TakeBatch(std::vector<Queued>& batch);
    void _DeliverBatch(std::vector<Queued>& batch);
    // Waits at most this long for a report to be queued.
    void _WaitNotify(long long milliseconds);
    // How often the thread reports the running tasks itself (as often as
    // the throttle lets a task's progress through).
    static constexpr long long kRunningReportMs = 800;
    ITaskManager* _GetTaskManager();
    static unsigned long _NotifyThread(void* manager);

    // ---- test seams ----
    // The throttle interval (800 ms) and the clock the throttle reads
    // (Utils::GetCurTime). A null clock puts the wall clock back.
    static void SetThrottleForTest(long long milliseconds);
    static void SetClockForTest(long long (*clock)());
    // Runs on the notification thread each time it found the queue empty,
    // just before it goes to wait.
    static void SetBeforeWaitHookForTest(void (*hook)());
    // Runs in AddNotify and NotifyChange just before this object's lock is
    // taken.
    static void SetBeforeLockHookForTest(void (*hook)(ITaskObj* task));
    // Runs in NotifyChange once the report is made, before it is queued.
    static void SetChangeMadeHookForTest(void (*hook)(ITaskObj* task, int status));
    // Runs on a thread whose change (NotifyChange) or reading of a row's
    // figures finds its lock held by another thread, just before it waits.
    static void SetLockWaitHookForTest(void (*hook)(ITaskObj* task));

    // One queued report.
    struct Queued {
        enum class Kind { Progress, Status, Delete, Call, Mark } kind = Kind::Progress;
        std::string key;           // Progress: the snapshot's key
        unsigned long long snapshot = 0;  // Progress: the snapshot it was queued for
        CTaskItemEx item;          // Progress (once taken) and Status
        TaskStatus prev = TASK_NONE;
        std::wstring deleted;      // Delete
        std::function<void()> call;  // Call, and Mark (run whatever becomes of the session)
        unsigned long long seq = 0;  // the store's change it waits for
        unsigned session = 0;
        // Whether it is heard only once the store has `seq` on the disk:
        // not progress.
        bool WaitsForDisk() const;
    };

private:
    // The store's number for what a report of `key` tells, once its record
    // is written into it (0: nothing to wait for).
    unsigned long long RecordFor(const std::wstring& key, bool deleted = false);
    void Queue(Queued entry);
    // The session a report of `task` belongs to: the task's own.
    unsigned SessionOf(ITaskObj* task) const;
    // Delivers one report; the caller holds the delivery lock.
    void Deliver(Queued& entry);

    struct Snapshot {
        CTaskItemEx item;
        std::string curPath;  // the folder's current path as last converted
        // Which snapshot of the key this is: a change of status drops the
        // key's snapshot, and a progress report queued before the change
        // never carries the one made after it.
        unsigned long long number = 0;
    };

    // Brings a stored snapshot up to date: numbers and the texts that can
    // change; key, name and path stay as first converted.
    void Refresh(ITaskObj* task, Snapshot& snapshot);
    void FillNumbers(ITaskObj* task, CTaskItemEx& item, std::string* curPath);

    std::atomic<bool> m_bStarted;
    std::atomic<pthread_t> m_thread{};  // the notification thread, once it runs
    std::atomic<ITaskDelegate*> m_pDelegate;
    ITaskManager* m_pTaskManager;
    std::map<std::string, Snapshot> m_mapItems;
    unsigned long long m_nSnapshots = 0;  // snapshots made so far (under m_mutex)
    std::deque<Queued> m_queue;
    // Guards the snapshots and the queue; the thread tests the queue and
    // starts to wait under it, so no wake-up falls between the two. Held
    // once at the wait. After the delivery lock, before the manager's.
    Mutex m_mutex;
    Condition m_cond;
    // Held while reports are delivered: one delivery at a time, and none
    // once SetDelegate(null) has returned. The first of the notifier's
    // locks; recursive, as an observer may make a change while it is told
    // of one.
    Mutex m_deliverMutex;
};

}  // namespace transfer
