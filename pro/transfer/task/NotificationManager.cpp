#include "pro/transfer/task/NotificationManager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/ITaskManager.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

namespace {

const long long kProductionThrottleMs = 800;
std::atomic<long long> g_throttleMs{kProductionThrottleMs};
std::atomic<long long (*)()> g_clock{nullptr};
std::atomic<void (*)()> g_beforeWait{nullptr};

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

void NotificationManager::SetDelegate(ITaskDelegate* delegate) { m_pDelegate = delegate; }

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
    item.transferSize = task->GetTransferSize();
    item.speed = task->GetSpeed();
    item.flag = task->GetFlag();
    item.isFolder = task->IsFolder();
    item.errorCode = task->GetErrorCode();
    FolderTaskObj* folder = item.isFolder ? dynamic_cast<FolderTaskObj*>(task) : nullptr;
    // What the service holds of the chunks on their way shows as sent
    // already, as the speed counts it, so that the size grows with the
    // speed and not in steps of a chunk.
    long long inFlight = 0;
    // No task lock is held here: the manager's lock comes after ours.
    if (folder && m_pTaskManager) {
        item.speed = m_pTaskManager->GetFolderSpeed(folder->GetPath(), &inFlight);
    } else if (!folder) {
        long long from = 0;
        inFlight = task->GetChunkInFlight(from);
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
    {
        MutexLocker lock(m_mutex);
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
        m_queue.push_back(key);
    }
    m_cond.NotifyOne();
}

void NotificationManager::NotifyNow(ITaskObj* task, const CTaskItemEx& item, TaskStatus prevStatus)
{
    MutexLocker order(m_deliverMutex);
    AddNotify(task, true);
    Notify(item, prevStatus);
}

void NotificationManager::Notify(const CTaskItemEx& item, TaskStatus prevStatus)
{
    ITaskDelegate* delegate = m_pDelegate.load();
    if (!delegate) return;
    if (m_pTaskManager) m_pTaskManager->BeforeReport(item.key);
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
    ITaskDelegate* delegate = m_pDelegate.load();
    if (!delegate) return;
    if (m_pTaskManager) m_pTaskManager->BeforeReport(key);
    delegate->DelTask(key);
}

void NotificationManager::Clear()
{
    MutexLocker lock(m_mutex);
    m_mapItems.clear();
    m_queue.clear();
}

bool NotificationManager::_PopNotify(CTaskItemEx& item)
{
    MutexLocker lock(m_mutex);
    if (m_queue.empty()) return false;
    std::string key = std::move(m_queue.front());
    m_queue.pop_front();
    auto it = m_mapItems.find(key);
    if (it == m_mapItems.end()) return false;  // reported at once since
    item = it->second.item;
    return true;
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
    CTaskItemEx buffer;
    long long lastRunning = Utils::GetTickTime();
    for (;;) {
        // Running tasks are reported every while, also those that send
        // nothing, so a speed that falls because nothing moves is shown.
        const long long since = Utils::GetTickTime() - lastRunning;
        if (since >= kRunningReportMs || since < 0) {
            lastRunning = Utils::GetTickTime();
            notifier->_GetTaskManager()->NotifyRunning();
        }
        {
            MutexLocker order(notifier->m_deliverMutex);
            if (notifier->_PopNotify(buffer)) {
                if (buffer.status == TASK_TRANSFERRING) {
                    // The task's speed is measured over the last seconds;
                    // none means nothing moves, and then no time left is
                    // known.
                    long long left = buffer.totalSize - buffer.transferSize;
                    if (buffer.delta < 0) buffer.delta = 0;
                    long long seconds = buffer.speed > 0 && left > 0 ? left / buffer.speed : 0;
                    // A speed measured too briefly says nothing of the rest.
                    if (buffer.leftTime >= 0) buffer.leftTime = seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
                }
                notifier->Notify(buffer, static_cast<TaskStatus>(buffer.status));
                continue;
            }
        }
        if (void (*hook)() = g_beforeWait.load()) hook();
        notifier->_WaitNotify(kRunningReportMs - (Utils::GetTickTime() - lastRunning));
    }
}

void NotificationManager::SetThrottleForTest(long long milliseconds) { g_throttleMs = milliseconds; }

void NotificationManager::SetClockForTest(long long (*clock)()) { g_clock = clock; }

void NotificationManager::SetBeforeWaitHookForTest(void (*hook)()) { g_beforeWait = hook; }

}  // namespace transfer
