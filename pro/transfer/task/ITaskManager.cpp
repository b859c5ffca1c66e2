#include "pro/transfer/task/ITaskManager.h"

#include <chrono>
#include <utility>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

namespace {

const long long kProductionUnInitWaitMs = 5000;
std::atomic<long long> g_unInitWaitMs{kProductionUnInitWaitMs};

std::string FolderPathOf(ITaskObj* task)
{
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    return upload ? upload->GetFolderPath() : std::string();
}

// A folder's files of one local folder share a lane: whether one may start
// depends on its folder and that local folder alone (the remote folder it
// goes into). Every other task stands in the common lane (""): it may start
// whenever it waits and no folder works.
std::string LaneOf(ITaskObj* task)
{
    const std::string folderPath = FolderPathOf(task);
    if (folderPath.empty()) return std::string();
    return folderPath + '\0' + task->GetParent();
}

}  // namespace

ITaskManager::ITaskManager()
    : m_pResumeManager(nullptr),
      m_notificationManager(this),
      m_type(TRANSFER_UPLOAD),
      m_pWorker(nullptr),
      m_nMaxWorkCount(3),
      m_nWorkingCount(0),
      m_nWorkingFolderCount(0),
      m_bCancelLoad(false),
      m_nSession(1)
{
}

ITaskManager::~ITaskManager() = default;

// ---------------------------------------------------------------- life cycle

bool ITaskManager::Init(TransferType type, ITaskDelegate* delegate, const std::string& resumePath)
{
    m_type = type;
    {
        MutexLocker lock(m_mutex);
        if (!m_pResumeManager.load()) m_pResumeManager = CreateResumeManager(type);
        if (!m_pWorker.load()) m_pWorker = CreateWorker(type, m_pResumeManager.load());
    }
    m_notificationManager.Run(delegate);
    if (IDispatchDelegate* worker = m_pWorker.load()) m_dispatchHandler.Run(this, worker);
    if (ITaskRecordStore* store = m_pResumeManager.load()) {
        SetSessionOfStore();
        store->SetPath(resumePath);
        store->SetDelegate(this);
        store->Run();
        store->Load();
    }
    return true;
}

bool ITaskManager::UnInit()
{
    // Running workers write their last progress into this user's file; give
    // them a few seconds to leave.
    m_workers.WaitForOthersUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(g_unInitWaitMs.load()));
    // From here on, whatever is still running belongs to an ended session
    // and writes nothing, reports nothing and touches no later table.
    m_nSession.fetch_add(1);
    SetSessionOfStore();
    m_notificationManager.Clear();
    if (ITaskRecordStore* store = m_pResumeManager.load()) {
        store->SetClearFlag(true);
        store->Flush();
    }
    std::unordered_map<std::string, Entry> table;
    std::map<std::string, TaskPtr<ITaskObj>> folders;
    std::map<ITaskObj*, TaskPtr<ITaskObj>> files;
    {
        MutexLocker lock(m_mutex);
        table.swap(m_mapTask);
        m_listKeys.clear();
        m_queue.Clear();
        folders.swap(m_mapWorkingFolder);
        files.swap(m_mapWorkingFile);
        m_bCancelLoad = false;
        m_nWorkingCount = 0;
        m_nWorkingFolderCount = 0;
        // What is still running belongs to the ended session and no longer
        // holds a place.
        m_workers.Leave(static_cast<int>(folders.size() + files.size()));
    }
    return true;
}

TransferType ITaskManager::Type() const { return m_type.load(); }

ITaskRecordStore* ITaskManager::CreateResumeManager(TransferType) { return nullptr; }

IDispatchDelegate* ITaskManager::CreateWorker(TransferType, ITaskRecordStore*) { return nullptr; }

void ITaskManager::SetSessionOfStore()
{
    if (ITaskRecordStore* store = m_pResumeManager.load()) store->SetSession(m_nSession.load());
}

unsigned ITaskManager::GetSession() const { return m_nSession.load(); }

bool ITaskManager::IsStale(const ITaskObj* task) const
{
    unsigned session = task ? task->GetSession() : 0;
    return session != 0 && session != m_nSession.load();
}

// ---------------------------------------------------------------- table

bool ITaskManager::Add(ITaskObj* task, bool run, bool loaded)
{
    if (!task) return false;
    TaskPtr<ITaskObj> keep(task);  // frees a task added without run
    bool folderFile = !FolderPathOf(task).empty();
    std::string key = task->GetKey();
    task->SetSession(m_nSession.load());
    {
        MutexLocker lock(m_mutex);
        auto it = m_mapTask.find(key);
        if (it == m_mapTask.end()) {
            m_listKeys.push_back(key);
            it = m_mapTask.emplace(key, Entry()).first;
            it->second.order = std::prev(m_listKeys.end());
        }
        // Not offered to the dispatcher before the observers know the task:
        // a fast worker's reports would otherwise overtake its first one.
        Unqueue(it->second);
        it->second.task = run ? keep : TaskPtr<ITaskObj>();
    }
    if (!run) {
        TaskStatus status = loaded ? TASK_LOADED : (task->GetErrorCode() != 0 ? TASK_ERROR : TASK_STOPPED);
        UpdateStatus(task, status, !folderFile);
        return true;
    }
    UpdateStatus(task, TASK_WAITING, !folderFile);
    {
        MutexLocker lock(m_mutex);
        auto it = m_mapTask.find(key);
        if (it != m_mapTask.end() && it->second.task.get() == task) Enqueue(key, it->second);
    }
    WakeDispatcher();
    return true;
}

bool ITaskManager::Stop(const std::string& key, bool notify)
{
    TaskPtr<ITaskObj> task;
    {
        MutexLocker lock(m_mutex);
        auto it = m_mapTask.find(key);
        if (it == m_mapTask.end() || !it->second.task) return false;
        task = it->second.task;
        // Whatever its status, it waits no more.
        Unqueue(it->second);
        // A file's key stays with no object; a folder keeps its object.
        if (!task->IsFolder()) it->second.task.reset();
    }
    TaskStatus prev;
    if (task->CompareAndSetStatus(kStoppableStatuses, TASK_STOPPED, &prev)) {
        ApplyStatusChange(task.get(), prev, TASK_STOPPED, notify);
    } else if (prev == TASK_STOPPED) {
        // Already stopped (a folder whose files were stopped first): the
        // report still goes out.
        ApplyStatusChange(task.get(), prev, TASK_STOPPED, notify);
    } else {
        return false;  // it ended (TASK_ERROR, TASK_FINISHED) or is being deleted: it keeps that
    }
    if (prev == TASK_WAITING)
        Utils::OutputDebugStringEx("Stop delete task:" + task->GetPath() + " status:" + Utils::StringI2S(prev));
    return true;
}

bool ITaskManager::Del(const std::string& key, bool save)
{
    TaskPtr<ITaskObj> task = Remove(key, true);
    bool found = false;
    if (task) {
        found = true;
        bool needFree = task->GetStatus() == TASK_WAITING;
        Utils::OutputDebugStringEx(std::string(needFree ? "ITaskManager::Del Remove NeedFree:"
                                                        : "ITaskManager::Del Remove Not Free:") + key);
        TaskStatus prev;
        if (task->CompareAndSetStatus(kDeletableStatuses, TASK_DELETED, &prev)) {
            ApplyStatusChange(task.get(), prev, TASK_DELETED, true);
        } else if (FolderPathOf(task.get()).empty() && !IsStale(task.get())) {
            // It ended (or was marked deleted) first; its row still goes.
            m_notificationManager.NotifyDel(Utils::StringS2W(key));
        }
        if (needFree) Utils::OutputDebugStringEx("Del delete task:" + task->GetPath());
    } else {
        Utils::OutputDebugStringEx("ITaskManager::Del Remove return NULL:" + key);
        m_notificationManager.NotifyDel(Utils::StringS2W(key));
    }
    if (ITaskRecordStore* store = m_pResumeManager.load()) {
        store->Remove(key);
        if (save) store->Save(true);
    }
    return found;
}

TaskPtr<ITaskObj> ITaskManager::Get(const std::string& key)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTask.find(key);
    return it == m_mapTask.end() ? TaskPtr<ITaskObj>() : it->second.task;
}

TaskPtr<ITaskObj> ITaskManager::Remove(const std::string& key, bool erase)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTask.find(key);
    if (it == m_mapTask.end()) return TaskPtr<ITaskObj>();
    Unqueue(it->second);
    TaskPtr<ITaskObj> task = std::move(it->second.task);
    if (erase) {
        m_listKeys.erase(it->second.order);
        m_mapTask.erase(it);
    }
    return task;
}

TaskPtr<ITaskObj> ITaskManager::RemoveTask(ITaskObj* task, bool erase)
{
    if (!task || IsStale(task)) return TaskPtr<ITaskObj>();
    std::string key = task->GetKey();
    MutexLocker lock(m_mutex);
    auto it = m_mapTask.find(key);
    if (it == m_mapTask.end()) return TaskPtr<ITaskObj>();
    if (it->second.task && it->second.task.get() != task) return TaskPtr<ITaskObj>();  // a newer task
    Unqueue(it->second);
    TaskPtr<ITaskObj> removed = std::move(it->second.task);
    if (erase) {
        m_listKeys.erase(it->second.order);
        m_mapTask.erase(it);
    }
    return removed;
}

bool ITaskManager::_IsStopOrErrorTask(const std::string& key)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTask.find(key);
    return it != m_mapTask.end() && !it->second.task;
}

void ITaskManager::GetTaskList(std::list<std::string>& out)
{
    MutexLocker lock(m_mutex);
    out = m_listKeys;
}

int ITaskManager::GetTaskCount()
{
    MutexLocker lock(m_mutex);
    return static_cast<int>(m_listKeys.size());
}

// ---------------------------------------------------------------- status

void ITaskManager::UpdateStatus(ITaskObj* task, TaskStatus status, bool notify)
{
    if (!task) return;
    TaskStatus prev = task->ExchangeStatus(status);
    ApplyStatusChange(task, prev, status, notify);
}

bool ITaskManager::UpdateStatusIf(ITaskObj* task, unsigned fromMask, TaskStatus status, bool notify,
                                  TaskStatus* prevOut)
{
    if (!task) return false;
    TaskStatus prev;
    bool moved = task->CompareAndSetStatus(fromMask, status, &prev);
    if (prevOut) *prevOut = prev;
    if (moved) ApplyStatusChange(task, prev, status, notify);
    return moved;
}

bool ITaskManager::UpdateStatusFrom(ITaskObj* task, TaskStatus expected, TaskStatus status, bool notify)
{
    return UpdateStatusIf(task, StatusBit(expected), status, notify);
}

void ITaskManager::ApplyStatusChange(ITaskObj* task, TaskStatus prev, TaskStatus status, bool notify)
{
    // A task of an ended session keeps its status (its stop signal) and
    // nothing else: the table, the reports and the task file are another
    // user's now.
    if (!task || IsStale(task)) return;
    if (status == TASK_ERROR) {
        if (task->GetErrorTips().empty()) task->SetErrorTips(ErrorManager::GetErrorMessage(task->GetErrorCode()));
    } else {
        task->SetErrorTips(std::string());
        if (status != TASK_TRANSFERRING) task->ResetSpeed();
    }

    if (TaskPtr<FolderTaskObj> folder = FolderOf(task)) {
        const FolderTaskObj::Outcome outcome = AccountFolderFile(folder.get(), task, prev, status);
        // A folder file's changes reach the observers as progress of its
        // folder, except the one that ends the folder.
        if (outcome.ended)
            FolderBooksEnded(folder.get(), outcome, notify);
        else if (notify)
            m_notificationManager.AddNotify(folder.get(), false);
        return;
    }

    if (notify) NotifyChange(task, prev);
    if (task->IsFolder() && (status == TASK_ERROR || status == TASK_FINISHED)) {
        if (auto* self = dynamic_cast<FolderTaskObj*>(task)) FolderEnded(self);
    }
}

TaskPtr<FolderTaskObj> ITaskManager::FolderOf(ITaskObj* task)
{
    if (m_type.load() != TRANSFER_UPLOAD) return TaskPtr<FolderTaskObj>();
    const std::string folderPath = FolderPathOf(task);
    if (folderPath.empty()) return TaskPtr<FolderTaskObj>();
    return TaskPtrCast<FolderTaskObj>(Get(folderPath));
}

FolderTaskObj::Outcome ITaskManager::AccountFolderFile(FolderTaskObj* folder, ITaskObj* task, TaskStatus prev,
                                                       TaskStatus status)
{
    // The file's texts are read before the folder's lock is taken: the
    // dispatcher holds a file's lock while it asks the folder.
    FolderTaskObj::FileChange change;
    change.path = task->GetPath();
    change.prev = prev;
    change.status = status;
    if (status == TASK_ERROR) {
        change.errorTips = task->GetErrorTips();
        change.errorCode = task->GetErrorCode();
    }
    const FolderTaskObj::Outcome outcome = folder->FileChanged(change);
    if (!outcome.dropRest) return outcome;
    // Without the folder's lock: deleting reports and re-enters here.
    for (const std::string& key : outcome.rest) Del(key, true);
    return folder->RestDropped();
}

bool ITaskManager::EndFolderIfDone(FolderTaskObj* folder, bool notify)
{
    if (!folder || IsStale(folder)) return false;
    TaskPtr<FolderTaskObj> keep(folder);
    const FolderTaskObj::Outcome outcome = folder->EndIfDone();
    if (!outcome.ended) return false;
    FolderBooksEnded(folder, outcome, notify);
    return true;
}

void ITaskManager::NotifyChange(ITaskObj* task, TaskStatus prev) { m_notificationManager.NotifyChange(task, prev); }

void ITaskManager::FolderBooksEnded(FolderTaskObj* folder, const FolderTaskObj::Outcome& outcome, bool notify)
{
    if (notify) NotifyChange(folder, outcome.prev);
    if (outcome.status == TASK_FINISHED) {
        // No file of it is left to do this. Written off this user's file
        // only: a folder of an ended session takes nothing from the next.
        if (ITaskRecordStore* store = m_pResumeManager.load()) {
            store->RemoveTask(folder);
            store->Save(true);
        }
        RemoveTask(folder, true);
    }
    FolderEnded(folder);
}

void ITaskManager::FolderEnded(FolderTaskObj* folder)
{
    if (folder->GetStatus() == TASK_ERROR) {
        if (ITaskRecordStore* store = m_pResumeManager.load()) {
            store->Update(folder);
            store->Save(true);
        }
    }
    ReleaseWorkingCount(folder);
    // Its files' threads are gone; what they freed goes back to the system.
    Utils::GiveBackFreedMemory();
}

// ---------------------------------------------------------------- working counts

void ITaskManager::AddWorkingCount(ITaskObj* task)
{
    if (!task) return;
    MutexLocker lock(m_mutex);
    if (task->IsUpdateCount()) return;
    // A place in m_workers for every entry of the working sets.
    if (task->IsFolder()) {
        TaskPtr<ITaskObj>& slot = m_mapWorkingFolder[task->GetKey()];
        if (!slot) m_workers.Enter();
        slot = TaskPtr<ITaskObj>(task);
        m_nWorkingFolderCount = static_cast<int>(m_mapWorkingFolder.size());
    } else {
        if (m_mapWorkingFile.emplace(task, TaskPtr<ITaskObj>(task)).second) m_workers.Enter();
        m_nWorkingCount = static_cast<int>(m_mapWorkingFile.size());
    }
    task->SetUpdateCount(true);
}

void ITaskManager::ReleaseWorkingCount(ITaskObj* task)
{
    if (!task) return;
    TaskPtr<ITaskObj> released;  // let go of outside the lock
    {
        MutexLocker lock(m_mutex);
        if (!task->IsUpdateCount()) return;
        if (task->IsFolder()) {
            auto it = m_mapWorkingFolder.find(task->GetKey());
            if (it != m_mapWorkingFolder.end() && it->second.get() == task) {
                released = std::move(it->second);
                m_mapWorkingFolder.erase(it);
                m_workers.Leave();
            }
            m_nWorkingFolderCount = static_cast<int>(m_mapWorkingFolder.size());
        } else {
            auto it = m_mapWorkingFile.find(task);
            if (it != m_mapWorkingFile.end()) {
                released = std::move(it->second);
                m_mapWorkingFile.erase(it);
                m_workers.Leave();
            }
            m_nWorkingCount = static_cast<int>(m_mapWorkingFile.size());
        }
        task->SetUpdateCount(false);
    }
    WakeDispatcher();
}

int ITaskManager::GetWorkingCount()
{
    MutexLocker lock(m_mutex);
    return m_nWorkingCount;
}

int ITaskManager::GetWorkingFolderCount()
{
    MutexLocker lock(m_mutex);
    return m_nWorkingFolderCount;
}

int ITaskManager::GetMaxWorkCount()
{
    MutexLocker lock(m_mutex);
    return m_nMaxWorkCount;
}

void ITaskManager::SetMaxWorkCount(int count)
{
    {
        MutexLocker lock(m_mutex);
        m_nMaxWorkCount = count;
    }
    WakeDispatcher();
}

void ITaskManager::Enqueue(const std::string& key, Entry& entry)
{
    Unqueue(entry);
    entry.lane = LaneOf(entry.task.get());
    entry.ticket = m_queue.Push(entry.lane, key);
}

void ITaskManager::Unqueue(Entry& entry)
{
    if (entry.ticket == 0) return;
    m_queue.Erase(entry.lane, entry.ticket);
    entry.ticket = 0;
}

TaskPtr<ITaskObj> ITaskManager::_Dispatch()
{
    using Verdict = DispatchQueue::Verdict;
    MutexLocker lock(m_mutex);
    if (m_nWorkingCount >= m_nMaxWorkCount) return TaskPtr<ITaskObj>();
    TaskPtr<ITaskObj> chosen;
    m_queue.Pass([&](const std::string& key, DispatchQueue::Ticket ticket) {
        auto it = m_mapTask.find(key);
        if (it == m_mapTask.end() || it->second.ticket != ticket) return Verdict::Drop;
        Entry& entry = it->second;
        ITaskObj* task = entry.task.get();
        if (!task || task->GetStatus() != TASK_WAITING) {
            entry.ticket = 0;
            return Verdict::Drop;
        }
        // While a folder works, only files of a working folder start.
        if (m_nWorkingFolderCount > 0 &&
            (entry.lane.empty() || m_mapWorkingFolder.find(FolderPathOf(task)) == m_mapWorkingFolder.end()))
            return Verdict::Wait;
        if (task->CanAllocated(this)) {
            entry.ticket = 0;
            AddWorkingCount(task);
            chosen = entry.task;
            return Verdict::Take;
        }
        if (task->GetStatus() != TASK_WAITING) {
            entry.ticket = 0;  // stopped or deleted meanwhile
            return Verdict::Drop;
        }
        return Verdict::Wait;  // its remote folder is not there yet
    });
    return chosen;
}

void ITaskManager::WakeDispatcher() { m_dispatchHandler.Wake(); }

// ---------------------------------------------------------------- progress

bool ITaskManager::HashProgressCallback(void* param, long long done)
{
    ITaskObj* task = static_cast<ITaskObj*>(param);
    if (!task || task->GetStatus() != TASK_VERIFYING) return false;
    long long total = task->GetTotalSize();
    if (total <= 0) return false;
    task->SetVerifyPercent(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    if (!IsStale(task)) m_notificationManager.AddNotify(task, false);
    return true;
}

void ITaskManager::UpdateTransferSize(ITaskObj* task, long long delta)
{
    if (!task) return;
    const long long moved = task->AddTransferSize(delta);
    if (IsStale(task)) return;
    // A folder's own size follows its files' chunk replies: only the files'
    // bytes are speed.
    const bool file = !task->IsFolder();
    std::string folderPath = m_type.load() == TRANSFER_UPLOAD ? FolderPathOf(task) : std::string();
    if (folderPath.empty()) {
        m_notificationManager.AddNotify(task, false);
        return;
    }
    if (TaskPtr<ITaskObj> folder = Get(folderPath)) {
        if (file && folder->IsFolder()) folder->AddMovedBytes(moved);
        m_notificationManager.AddNotify(folder.get(), false);
    }
}

void ITaskManager::NotifyRunning()
{
    std::vector<TaskPtr<ITaskObj>> running;
    {
        MutexLocker lock(m_mutex);
        for (const auto& entry : m_mapWorkingFile)
            if (entry.second->GetStatus() == TASK_TRANSFERRING) running.push_back(entry.second);
        // A folder between its files too: its row and the status bar read
        // its speed from its reports.
        for (const auto& entry : m_mapWorkingFolder)
            if (entry.second && entry.second->GetStatus() == TASK_TRANSFERRING) running.push_back(entry.second);
    }
    // Outside the manager's lock: the notifier's lock comes first.
    for (const TaskPtr<ITaskObj>& task : running) UpdateTransferSize(task.get(), 0);
}

long long ITaskManager::GetFolderSpeed(const std::string& folderKey, long long* inFlight)
{
    if (inFlight) *inFlight = 0;
    TaskPtr<ITaskObj> folder = Get(folderKey);
    if (!folder || !folder->IsFolder()) return 0;
    std::vector<TaskPtr<ITaskObj>> files;
    {
        MutexLocker lock(m_mutex);
        for (const auto& entry : m_mapWorkingFile)
            if (entry.second->GetStatus() == TASK_TRANSFERRING) files.push_back(entry.second);
    }
    // Outside the manager's lock: a file's lock comes after it.
    std::vector<std::pair<long long, long long>> moving;
    for (const TaskPtr<ITaskObj>& file : files) {
        if (FolderPathOf(file.get()) != folderKey) continue;
        long long from = 0;
        const long long held = file->GetChunkInFlight(from);
        // A first chunk counts as on its way with nothing estimated.
        if (held <= 0 && file->FirstChunkOnItsWay() && from >= 0) moving.emplace_back(0, from);
        if (held <= 0) continue;
        moving.emplace_back(held, from);
        if (inFlight) *inFlight += held;
    }
    return folder->GetSpeed(moving);
}

void ITaskManager::ChunkConfirmed(ITaskObj* file, long long bytes)
{
    if (!file) return;
    long long from = 0, to = 0;
    if (!file->EndChunk(bytes, from, to) || bytes <= 0 || IsStale(file)) return;
    m_moved.AddSpan(bytes, from, to);
    const std::string folderPath = m_type.load() == TRANSFER_UPLOAD ? FolderPathOf(file) : std::string();
    if (folderPath.empty()) return;
    if (TaskPtr<ITaskObj> folder = Get(folderPath))
        if (folder->IsFolder()) folder->AddMovedSpan(bytes, from, to);
}

// ---------------------------------------------------------------- sign-out and loading

void ITaskManager::UnInitStopAll()
{
    long long start = Utils::GetCurTime();
    std::unordered_map<std::string, Entry> table;
    size_t count;
    {
        MutexLocker lock(m_mutex);
        for (const std::string& key : m_listKeys) {
            auto it = m_mapTask.find(key);
            if (it == m_mapTask.end() || !it->second.task) continue;
            ITaskObj* task = it->second.task.get();
            TaskStatus prev;
            task->CompareAndSetStatus(kStoppableStatuses, TASK_STOPPED, &prev);
            if (prev == TASK_WAITING)
                Utils::OutputDebugStringEx("StopAll delete task:" + task->GetPath() + " status:" +
                                           Utils::StringI2S(prev));
            // A folder's own count has no thread to release it.
            if (task->IsFolder()) ReleaseWorkingCount(task);
        }
        count = m_listKeys.size();
        table.swap(m_mapTask);
        m_listKeys.clear();
        m_queue.Clear();
    }
    table.clear();  // waiting tasks go here; running ones stay with their threads
    Utils::OutputDebugStringEx("UnInitStopAll Finish Count:" + Utils::StringI2S(static_cast<long long>(count)) +
                               " Time:" + Utils::StringI2S(Utils::GetCurTime() - start) + " ms");
}

void ITaskManager::CancelLoadResume()
{
    MutexLocker lock(m_mutex);
    m_bCancelLoad = true;
}

bool ITaskManager::IsCancelLoadResume()
{
    MutexLocker lock(m_mutex);
    return m_bCancelLoad;
}

void ITaskManager::Lock() { m_mutex.Lock(); }

void ITaskManager::Unlock() { m_mutex.Unlock(); }

void ITaskManager::SetDelegate(ITaskDelegate* delegate) { m_notificationManager.SetDelegate(delegate); }

NotificationManager* ITaskManager::GetNotificationManager() { return &m_notificationManager; }

ITaskRecordStore* ITaskManager::GetResumeManager() { return m_pResumeManager.load(); }

IDispatchDelegate* ITaskManager::GetWorker() { return m_pWorker.load(); }

void ITaskManager::SetResumePath(const std::string& path)
{
    if (ITaskRecordStore* store = m_pResumeManager.load()) store->SetPath(path);
}

unsigned long long ITaskManager::RecordForReport(const std::wstring&, bool) { return 0; }

void ITaskManager::SaveResumeTask()
{
    if (ITaskRecordStore* store = m_pResumeManager.load()) store->Save(true);
}

void ITaskManager::SetWorkerForTest(IDispatchDelegate* worker) { m_pWorker = worker; }

void ITaskManager::SetUnInitWaitForTest(long long milliseconds) { g_unInitWaitMs = milliseconds; }

}  // namespace transfer
