#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskItem.h"

namespace transfer {

// Reports a task manager's tasks to the facade as snapshots. A change of
// status goes out at once on the thread that made it (AddNotify(task,
// true), then Notify); progress (AddNotify(task, false)) refreshes the
// task's stored snapshot and, at most once per task every 800 ms, queues
// its key for the notification thread, which delivers the snapshot as it
// stands then, with its speed and time left.
//
// Lock order: the delivery lock, this object's lock, then the task
// manager's (a folder's snapshot asks the manager for the folder's speed).
// The delegate is called under the delivery lock only.
class NotificationManager {
public:
    explicit NotificationManager(ITaskManager* manager);
    virtual ~NotificationManager();
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // Stores the delegate; the first call starts the notification thread.
    void Run(ITaskDelegate* delegate);
    // Null drops every report from then on.
    void SetDelegate(ITaskDelegate* delegate);

    // Fills a snapshot (whose sampling fields and prevStatus stay) from a task.
    void TaskObj2TaskItem(ITaskObj* task, CTaskItemEx& item);
    // Records a change: immediate for a change of status that the caller
    // reports itself through Notify, else progress for the thread. A file of
    // a folder task has no snapshot of its own and is ignored, and so is a
    // task of an ended session.
    void AddNotify(ITaskObj* task, bool immediate);
    // A change of status reported now on the calling thread: the task's
    // queued progress is dropped and `item` delivered in one step against
    // the notification thread, so a progress report taken before the change
    // never reaches the observers after it.
    void NotifyNow(ITaskObj* task, const CTaskItemEx& item, TaskStatus prevStatus);
    // Classifies and delivers one report on the calling thread: prevStatus
    // TASK_NONE with TASK_WAITING, TASK_STOPPED, TASK_ERROR or TASK_LOADED is a
    // new task, TASK_DELETED a deletion, the rest updates.
    void Notify(const CTaskItemEx& item, TaskStatus prevStatus);
    void NotifyDel(const std::wstring& key);
    // Drops every snapshot and queued report (sign-out): nothing of one
    // session reaches the observers of the next.
    void Clear();

    // The notification thread's steps.
    bool _PopNotify(CTaskItemEx& item);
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

private:
    struct Snapshot {
        CTaskItemEx item;
        std::string curPath;  // the folder's current path as last converted
    };

    // Brings a stored snapshot up to date: numbers and the texts that can
    // change; key, name and path stay as first converted.
    void Refresh(ITaskObj* task, Snapshot& snapshot);
    void FillNumbers(ITaskObj* task, CTaskItemEx& item, std::string* curPath);

    std::atomic<bool> m_bStarted;
    std::atomic<ITaskDelegate*> m_pDelegate;
    ITaskManager* m_pTaskManager;
    std::map<std::string, Snapshot> m_mapItems;
    std::deque<std::string> m_queue;
    // Guards the snapshots and the queue; the thread tests the queue and
    // starts to wait under it, so no wake-up falls between the two. Held
    // once at the wait. After the delivery lock, before the manager's.
    Mutex m_mutex;
    Condition m_cond;
    // Held from taking a report to delivering it, by the notification
    // thread and by NotifyNow: reports reach the observers in the order the
    // changes were made. The first of the notifier's locks; recursive, as an
    // observer may make a change while it is told of one.
    Mutex m_deliverMutex;
};

}  // namespace transfer
