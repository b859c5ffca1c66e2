#include "pro/transfer/task/NotificationManager.h"

#include <algorithm>
#include <memory>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/common/IResumeManager.h"
#include "pro/transfer/task/ITaskManager.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

namespace {

const long long kProductionThrottleMs = 800;
std::atomic<long long> g_throttleMs{kProductionThrottleMs};
std::atomic<long long (*)()> g_clock{nullptr};
std::atomic<void (*)()> g_beforeWait{nullptr};
std::atomic<void (*)(ITaskObj*)> g_beforeLock{nullptr};
std::atomic<void (*)(ITaskObj*, int)> g_changeMade{nullptr};
std::atomic<void (*)(ITaskObj*)> g_lockWait{nullptr};

// Holds a lock for a scope; one that another thread holds is waited for
// after the test's hook has run.
class WaitingLocker {
public:
    WaitingLocker(Mutex& mutex, ITaskObj* task) : m_mutex(mutex)
    {
        if (m_mutex.TryLock()) return;
        if (void (*hook)(ITaskObj*) = g_lockWait.load()) hook(task);
        m_mutex.Lock();
    }
    ~WaitingLocker() { m_mutex.Unlock(); }
    WaitingLocker(const WaitingLocker&) = delete;
    WaitingLocker& operator=(const WaitingLocker&) = delete;

private:
    Mutex& m_mutex;
};

void BeforeLock(ITaskObj* task)
{
    if (void (*hook)(ITaskObj*) = g_beforeLock.load()) hook(task);
}

long long Now()
{
    long long (*clock)() = g_clock.load();
    return clock ? clock() : Utils::GetCurTime();
}

// The progress column holds at most 9 characters.
std::wstring ProgressText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring ProgressText(const char* format, ...)
{
    char buffer[10];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::wstring(buffer, buffer + strlen(buffer));  // ASCII digits only
}

bool IsFolderFile(ITaskObj* task)
{
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    return upload && upload->IsFolderFile();
}

}  // namespace

NotificationManager::NotificationManager(ITaskManager* manager)
    : m_bStarted(false), m_pDelegate(nullptr), m_pTaskManager(manager)
{
}

NotificationManager::~NotificationManager() = default;

void NotificationManager::Run(ITaskDelegate* delegate)
{
    m_pDelegate = delegate;
    if (m_bStarted.exchange(true)) return;
    if (Utils::CreateThreadEx(_NotifyThread, this) != 0) m_bStarted = false;
}

void NotificationManager::SetDelegate(ITaskDelegate* delegate)
{
    m_pDelegate = delegate;
    if (!delegate) {
        // A delivery under way ends first.
        MutexLocker order(m_deliverMutex);
    }
}

void NotificationManager::TaskObj2TaskItem(ITaskObj* task, CTaskItemEx& item)
{
    if (!task) return;
    std::string path = task->GetPath();
    item.key = Utils::StringS2W(task->GetKey());
    item.name = Utils::StringS2W(Utils::GetFileName(path));
    item.path = Utils::StringS2W(path);
    FillNumbers(task, item, nullptr);
}

void NotificationManager::FillNumbers(ITaskObj* task, CTaskItemEx& item, std::string* curPath)
{
    TaskStatus status = task->GetStatus();
    item.status = static_cast<unsigned char>(status);
    item.totalSize = task->GetTotalSize();
    item.speed = task->GetSpeed();
    item.flag = task->GetFlag();
    item.isFolder = task->IsFolder();
    item.errorCode = task->GetErrorCode();
    FolderTaskObj* folder = item.isFolder ? dynamic_cast<FolderTaskObj*>(task) : nullptr;
    // What the service holds of the chunks on their way shows as sent
    // already, as the speed counts it, so that the size grows with the
    // speed and not in steps of a chunk.
    long long inFlight = 0;
    {
        // The size and the chunks on their way as one pair: a chunk
        // confirmed meanwhile is in one of them, never in neither. No task
        // lock is held here: the manager's lock comes after these.
        WaitingLocker figures(task->FiguresMutex(), task);
        item.transferSize = task->GetTransferSize();
        if (folder && m_pTaskManager) {
            item.speed = m_pTaskManager->GetFolderSpeed(folder->GetPath(), &inFlight);
        } else if (!folder) {
            long long from = 0;
            inFlight = task->GetChunkInFlight(from);
        }
    }
    // No figure (RateMeter::kNoFigure) is a running row's only.
    if (status != TASK_TRANSFERRING && item.speed < 0) item.speed = 0;
    if (status == TASK_TRANSFERRING && inFlight > 0)
        item.transferSize = std::min(item.transferSize + inFlight, std::max(item.totalSize, item.transferSize));
    if (status == TASK_TRANSFERRING) {
        task->NoteShownSize(item.transferSize);
    } else if (status == TASK_STOPPED || status == TASK_LOADED) {
        // Paused or restored: never less than the row last showed.
        item.transferSize = std::max(item.transferSize, std::min(task->GetShownSize(), item.totalSize));
    }
    // -1: no time left is known yet (the notification thread reckons one
    // from a sound speed only).
    item.leftTime = status == TASK_TRANSFERRING && !task->IsSpeedSound() ? -1 : 0;
    item.errorTips = status == TASK_ERROR ? Utils::StringS2W(task->GetErrorTips()) : std::wstring();
    item.progressText.clear();
    if (status == TASK_VERIFYING) {
        if (folder)
            item.progressText = ProgressText("%lld", folder->GetLoadFileCount());
        else
            item.progressText = ProgressText("%.2lf%%", task->GetVerifyPercent());
    }
    if (!folder) return;
    std::string current = folder->GetCurPath();
    if (!curPath || *curPath != current) {
        item.curPath = Utils::StringS2W(current);
        if (curPath) *curPath = current;
    }
    item.remainCount = folder->GetFileCount() - folder->GetFinishCount();
    long long listed = folder->GetLoadFileCount();
    item.loadCount = listed > INT_MAX ? INT_MAX : static_cast<int>(listed);
    item.flashUpload = folder->IsFlashUpload();
}

void NotificationManager::Refresh(ITaskObj* task, Snapshot& snapshot) { FillNumbers(task, snapshot.item, &snapshot.curPath); }

void NotificationManager::AddNotify(ITaskObj* task, bool immediate)
{
    // A file of a folder task is reported through its folder.
    if (!task || IsFolderFile(task)) return;
    if (m_pTaskManager && m_pTaskManager->IsStale(task)) return;
    std::string key = task->GetKey();
    BeforeLock(task);
    {
        MutexLocker lock(m_mutex);
        // Again under the lock: a sign-out moves the session on before it
        // clears the snapshots under it, so a task found current here has
        // what it places cleared, and one of an ended session places nothing.
        if (m_pTaskManager && m_pTaskManager->IsStale(task)) return;
        auto it = m_mapItems.find(key);
        if (immediate) {
            // The caller reports the change itself; a progress report still
            // queued for the key is dropped with the snapshot.
            if (it != m_mapItems.end()) m_mapItems.erase(it);
            return;
        }
        if (it == m_mapItems.end()) {
            // The key, name and path are converted once per snapshot.
            it = m_mapItems.emplace(key, Snapshot()).first;
            it->second.number = ++m_nSnapshots;
            std::string path = task->GetPath();
            it->second.item.key = Utils::StringS2W(key);
            it->second.item.name = Utils::StringS2W(Utils::GetFileName(path));
            it->second.item.path = Utils::StringS2W(path);
        }
        Refresh(task, it->second);
        CTaskItemEx& item = it->second.item;
        long long now = Now();
        if (item.lastSampleMs != 0 && now - item.lastSampleMs < g_throttleMs.load()) return;
        long long elapsed = item.lastSampleMs == 0 ? 0 : now - item.lastSampleMs;
        item.elapsedMs = elapsed > INT_MAX ? INT_MAX : static_cast<int>(elapsed);
        item.lastSampleMs = now;
        if (item.lastTransferred <= 0) item.lastTransferred = item.transferSize;
        item.delta = item.transferSize - item.lastTransferred;
        item.lastTransferred = item.transferSize;
        Queued entry;
        entry.kind = Queued::Kind::Progress;
        entry.key = key;
        entry.snapshot = it->second.number;
        entry.session = SessionOf(task);
        m_queue.push_back(std::move(entry));
    }
    m_cond.NotifyOne();
}

unsigned long long NotificationManager::RecordFor(const std::wstring& key, bool deleted)
{
    return m_pTaskManager ? m_pTaskManager->RecordForReport(key, deleted) : 0;
}

unsigned NotificationManager::SessionOf(ITaskObj* task) const
{
    const unsigned own = task ? task->GetSession() : 0;
    if (own != 0) return own;
    return m_pTaskManager ? m_pTaskManager->GetSession() : 0;
}

void NotificationManager::Queue(Queued entry)
{
    entry.session = m_pTaskManager ? m_pTaskManager->GetSession() : 0;
    {
        MutexLocker lock(m_mutex);
        m_queue.push_back(std::move(entry));
    }
    m_cond.NotifyOne();
}

void NotificationManager::NotifyChange(ITaskObj* task, TaskStatus prevStatus)
{
    if (!task) return;
    // A folder's file has no snapshot of its own.
    const bool own = !IsFolderFile(task);
    const std::string key = task->GetKey();
    BeforeLock(task);
    {
        // Made and queued in one step: a change made on another thread
        // meanwhile (a Stop) is reported behind this one, never ahead of it
        // with this one, older, left to be heard last. The snapshot goes in
        // the same step (see NotifyNow).
        WaitingLocker lock(m_mutex, task);
        // An ended session's task reports nothing (a sign-out moves the
        // session on before it clears the queue under this lock).
        if (m_pTaskManager && m_pTaskManager->IsStale(task)) return;
        Queued entry;
        entry.kind = Queued::Kind::Status;
        TaskObj2TaskItem(task, entry.item);
        entry.item.prevStatus = prevStatus;
        entry.prev = prevStatus;
        // Its record as the task stands now: what it tells is what is written.
        entry.seq = RecordFor(entry.item.key, entry.item.status == TASK_DELETED);
        entry.session = SessionOf(task);
        if (void (*hook)(ITaskObj*, int) = g_changeMade.load()) hook(task, entry.item.status);
        if (own) m_mapItems.erase(key);
        m_queue.push_back(std::move(entry));
    }
    m_cond.NotifyOne();
}

void NotificationManager::NotifyNow(ITaskObj* task, const CTaskItemEx& item, TaskStatus prevStatus)
{
    Queued entry;
    entry.kind = Queued::Kind::Status;
    entry.item = item;
    entry.prev = prevStatus;
    entry.seq = RecordFor(item.key, item.status == TASK_DELETED);
    // Heard in the task's own session only.
    entry.session = SessionOf(task);
    // A folder's file has no snapshot.
    const bool own = task && !IsFolderFile(task);
    const std::string key = own ? task->GetKey() : std::string();
    {
        // The snapshot goes and the change is queued in one step: a
        // snapshot made meanwhile (a chunk's progress, the running
        // report) would otherwise be told ahead of the change, with
        // what came after it. One of an ended session's task is another
        // task's.
        MutexLocker lock(m_mutex);
        if (own && !(m_pTaskManager && m_pTaskManager->IsStale(task))) m_mapItems.erase(key);
        m_queue.push_back(std::move(entry));
    }
    m_cond.NotifyOne();
}

void NotificationManager::Notify(const CTaskItemEx& item, TaskStatus prevStatus)
{
    ITaskDelegate* delegate = m_pDelegate.load();
    if (!delegate) return;
    unsigned char status = item.status;
    if (prevStatus == TASK_NONE && (status == TASK_WAITING || status == TASK_STOPPED || status == TASK_ERROR ||
                                    status == TASK_LOADED)) {
        delegate->AddTask(item);
    } else if (status == TASK_DELETED) {
        delegate->DelTask(item.key);
    } else {
        delegate->UpdateTask(item);
    }
}

void NotificationManager::NotifyDel(const std::wstring& key)
{
    Queued entry;
    entry.kind = Queued::Kind::Delete;
    entry.deleted = key;
    entry.seq = RecordFor(key, true);
    Queue(std::move(entry));
}

void NotificationManager::Post(std::function<void()> call)
{
    Queued entry;
    entry.kind = Queued::Kind::Call;
    entry.call = std::move(call);
    // Behind whatever the store holds now.
    ITaskRecordStore* store = m_pTaskManager ? m_pTaskManager->GetResumeManager() : nullptr;
    entry.seq = store ? store->Changes() : 0;
    Queue(std::move(entry));
}

void NotificationManager::Clear()
{
    std::vector<std::function<void()>> marks;
    {
        MutexLocker lock(m_mutex);
        m_mapItems.clear();
        for (Queued& entry : m_queue)
            if (entry.kind == Queued::Kind::Mark) marks.push_back(std::move(entry.call));
        m_queue.clear();
    }
    // Whoever waits for what was queued has it: it is dropped.
    for (auto& mark : marks) mark();
}

bool NotificationManager::_TakeBatch(std::vector<Queued>& batch)
{
    batch.clear();
    {
        MutexLocker lock(m_mutex);
        if (m_queue.empty()) return false;
        batch.reserve(m_queue.size());
        while (!m_queue.empty()) {
            Queued entry = std::move(m_queue.front());
            m_queue.pop_front();
            if (entry.kind == Queued::Kind::Progress) {
                // Reported at once since: a snapshot of the key made after
                // the change is not this report's.
                auto it = m_mapItems.find(entry.key);
                if (it == m_mapItems.end() || it->second.number != entry.snapshot) continue;
                entry.item = it->second.item;
            }
            batch.push_back(std::move(entry));
        }
    }
    for (Queued& entry : batch) {
        if (entry.kind != Queued::Kind::Progress) continue;
        CTaskItemEx& item = entry.item;
        if (item.status == TASK_TRANSFERRING) {
            // The task's speed is measured over the last seconds; none
            // means nothing moves, and then no time left is known.
            long long left = item.totalSize - item.transferSize;
            if (item.delta < 0) item.delta = 0;
            long long seconds = item.speed > 0 && left > 0 ? left / item.speed : 0;
            // A speed measured too briefly says nothing of the rest.
            if (item.leftTime >= 0) item.leftTime = seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
        }
        // Its record as it is now holds at least what the snapshot tells.
        entry.seq = RecordFor(item.key);
    }
    return !batch.empty();
}

bool NotificationManager::Queued::WaitsForDisk() const
{
    switch (kind) {
    case Kind::Progress:
        return false;
    case Kind::Status:
        // A new task, and an end: heard only once the disk has them. A
        // state on the way is progress: a resume starts from the offset the
        // service tells, so its record can wait for the writer's next save.
        return prev == TASK_NONE || item.status == TASK_FINISHED || item.status == TASK_ERROR ||
               item.status == TASK_DELETED || item.status == TASK_STOPPED;
    case Kind::Delete:
    case Kind::Call:
    case Kind::Mark:
        return true;
    }
    return true;
}

void NotificationManager::_DeliverBatch(std::vector<Queued>& batch)
{
    // One wait covers the batch: the reports are delivered in order, so
    // the progress before an end waits with it.
    unsigned long long seq = 0;
    for (const Queued& entry : batch)
        if (entry.WaitsForDisk()) seq = std::max(seq, entry.seq);
    ITaskRecordStore* store = m_pTaskManager ? m_pTaskManager->GetResumeManager() : nullptr;
    if (store && seq > 0) {
        store->Commit(seq);
        store->WaitCommitted(seq);
    }
    MutexLocker order(m_deliverMutex);
    for (Queued& entry : batch) Deliver(entry);
}

bool NotificationManager::Drain(std::chrono::milliseconds limit)
{
    // Asked from inside a delivery: what is queued waits for this one.
    if (!m_bStarted.load() || pthread_equal(pthread_self(), m_thread.load())) return true;
    struct Reached {
        Mutex mutex;  // a leaf
        Condition cond;
        bool done = false;
    };
    auto reached = std::make_shared<Reached>();
    Queued mark;
    mark.kind = Queued::Kind::Mark;
    mark.call = [reached] {
        MutexLocker lock(reached->mutex);
        reached->done = true;
        reached->cond.NotifyAll();
    };
    Queue(std::move(mark));
    MutexLocker lock(reached->mutex);
    return reached->cond.WaitFor(reached->mutex, limit, [&] { return reached->done; });
}

void NotificationManager::Deliver(Queued& entry)
{
    if (entry.kind == Queued::Kind::Mark) {
        entry.call();
        return;
    }
    // Nothing of an ended session reaches the observers of the next.
    if (m_pTaskManager && entry.session != m_pTaskManager->GetSession()) return;
    if (entry.kind == Queued::Kind::Call) {
        entry.call();
        return;
    }
    ITaskDelegate* delegate = m_pDelegate.load();
    if (!delegate) return;
    if (entry.kind == Queued::Kind::Delete)
        delegate->DelTask(entry.deleted);
    else
        Notify(entry.item, entry.kind == Queued::Kind::Status ? entry.prev
                                                               : static_cast<TaskStatus>(entry.item.status));
}

void NotificationManager::_WaitNotify(long long milliseconds)
{
    // The queue is tested and the wait begun under one lock: a key queued
    // in between is never left for a later report to carry out.
    MutexLocker lock(m_mutex);
    m_cond.WaitFor(m_mutex, std::chrono::milliseconds(milliseconds), [this] { return !m_queue.empty(); });
}

ITaskManager* NotificationManager::_GetTaskManager() { return m_pTaskManager; }

unsigned long NotificationManager::_NotifyThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _NotifyThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    NotificationManager* notifier = static_cast<NotificationManager*>(arg);
    if (!notifier || !notifier->_GetTaskManager()) return 0;
    notifier->m_thread = pthread_self();
    std::vector<Queued> batch;
    long long lastRunning = Utils::GetTickTime();
    for (;;) {
        // Running tasks are reported every while, also those that send
        // nothing, so a speed that falls because nothing moves is shown.
        const long long since = Utils::GetTickTime() - lastRunning;
        if (since >= kRunningReportMs || since < 0) {
            lastRunning = Utils::GetTickTime();
            notifier->_GetTaskManager()->NotifyRunning();
        }
        if (notifier->_TakeBatch(batch)) {
            notifier->_DeliverBatch(batch);
            continue;
        }
        if (void (*hook)() = g_beforeWait.load()) hook();
        notifier->_WaitNotify(kRunningReportMs - (Utils::GetTickTime() - lastRunning));
    }
}

void NotificationManager::SetThrottleForTest(long long milliseconds) { g_throttleMs = milliseconds; }

void NotificationManager::SetClockForTest(long long (*clock)()) { g_clock = clock; }

void NotificationManager::SetBeforeWaitHookForTest(void (*hook)()) { g_beforeWait = hook; }

void NotificationManager::SetBeforeLockHookForTest(void (*hook)(ITaskObj*)) { g_beforeLock = hook; }

void NotificationManager::SetChangeMadeHookForTest(void (*hook)(ITaskObj*, int)) { g_changeMade = hook; }

void NotificationManager::SetLockWaitHookForTest(void (*hook)(ITaskObj*)) { g_lockWait = hook; }

}  // namespace transfer
