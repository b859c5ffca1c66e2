#include "pro/transfer/TransferManager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <list>
#include <new>

#include "pro/SessionManager.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/transfer/download/DownloadManager.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/UploadManager.h"

namespace transfer {

void ITaskObserver::StartAllFinish(int) {}
void ITaskObserver::StopAllFinish(int) {}
void ITaskObserver::DeleteAllFinish(int) {}

namespace {

bool Contains(const std::wstring& key, const std::wstring& filter)
{
    return filter.empty() || key.find(filter) != std::wstring::npos;
}

bool PathOrBelow(const std::wstring& key, const std::wstring& path)
{
    if (path.empty()) return false;
    if (key == path) return true;
    return key.size() > path.size() && key.compare(0, path.size(), path) == 0 && key[path.size()] == L'/';
}

// The report's own part of a snapshot (the fields observers see).
void CopyTaskItem(TaskItem& to, const TaskItem& from) { to = from; }

const long long kProductionPassWaitMs = 5000;
std::atomic<long long> g_passWaitMs{kProductionPassWaitMs};

}  // namespace

CTransferManager::CTransferManager(TransferType type)
    : m_pTaskManager(nullptr),
      m_type(type),
      m_nTaskCount(0),
      m_nWorkCount(0),
      m_bStartAll(false),
      m_bStopAll(false),
      m_bDeleteAll(false),
      m_passHook(nullptr)
{
    if (type == TRANSFER_UPLOAD) {
        m_pTaskManager = new UploadManager;
    } else if (type == TRANSFER_DOWNLOAD) {
        m_pTaskManager = new DownloadManager;
    }
}

CTransferManager::~CTransferManager()
{
    // A pass thread uses this object up to its very end: end its session
    // (it stops at its next step) and let it go first.
    m_passes.Close();
    m_passes.EndSession();
    m_passes.WaitForOthers();
}

// ---------------------------------------------------------------- life cycle

void CTransferManager::Init(TransferType type, const std::string& path)
{
    if (!m_pTaskManager) return;
    if (m_pTaskManager->Init(type, this, path)) _ResumeTaskFinishNotify();
}

void CTransferManager::UnInit()
{
    if (!m_pTaskManager) return;
    // An observer may sign out from inside one of this object's passes: the
    // gates' waits pass over the places this thread holds itself.
    m_passes.Close();
    // The passes on threads finish their work in this user's session when
    // they can do so within a few seconds.
    m_passes.WaitForOthersUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(g_passWaitMs.load()));
    // What is left belongs to the ended session: no next step, no end
    // report. A step under way (one key's local work, never the rest of its
    // pass) finishes first, so none runs into the next session.
    m_passes.EndSession();
    m_steps.WaitForOthers();
    // What this session did, the passes' ends among it, reaches the
    // observers before the session ends (a sign-out waits for the disk
    // anyway: the task file is written once more below).
    m_pTaskManager->GetNotificationManager()->Drain();
    m_pTaskManager->UnInitStopAll();
    {
        MutexLocker lock(m_mutex);
        m_mapItems.clear();
        m_nTaskCount = 0;
        m_nWorkCount = 0;
        m_bStartAll = m_bStopAll = m_bDeleteAll = false;
    }
    m_pTaskManager->SetDelegate(nullptr);
    m_pTaskManager->UnInit();
    m_passes.Reopen();
}

void CTransferManager::AddObserver(ITaskObserver* observer)
{
    if (!observer) return;
    MutexLocker lock(m_mutex);
    if (std::find(m_vecObservers.begin(), m_vecObservers.end(), observer) == m_vecObservers.end())
        m_vecObservers.push_back(observer);
}

void CTransferManager::RemoveObserver(ITaskObserver* observer)
{
    MutexLocker lock(m_mutex);
    m_vecObservers.erase(std::remove(m_vecObservers.begin(), m_vecObservers.end(), observer), m_vecObservers.end());
}

std::vector<ITaskObserver*> CTransferManager::CopyObservers()
{
    MutexLocker lock(m_mutex);
    return m_vecObservers;
}

// ---------------------------------------------------------------- one task

bool CTransferManager::Upload(const std::string& path, const std::string& target, const std::string& folderName,
                              long long flag, bool start, int* refusal)
{
    if (refusal) *refusal = 0;
    UploadManager* manager = dynamic_cast<UploadManager*>(m_pTaskManager);
    if (!manager) return false;
    return manager->UploadPicked(path, target, folderName, flag, start, GetWorkCount(), refusal);
}

void CTransferManager::Download(const std::string& url, const std::string& path, const std::string& referer,
                                const std::string& cookie)
{
    if (DownloadManager* manager = dynamic_cast<DownloadManager*>(m_pTaskManager))
        manager->Download(url, path, referer, cookie);
}

void CTransferManager::Stop(const std::string& key, bool notify)
{
    if (m_pTaskManager) m_pTaskManager->Stop(key, notify);
}

void CTransferManager::Delete(const std::string& key)
{
    if (m_pTaskManager) m_pTaskManager->Del(key, true);
}

void CTransferManager::SetMCode(const std::string& text)
{
    if (UploadManager* manager = dynamic_cast<UploadManager*>(m_pTaskManager)) manager->SetMCode(text);
}

void CTransferManager::SetChuanPiao(const std::string& text)
{
    if (UploadManager* manager = dynamic_cast<UploadManager*>(m_pTaskManager)) manager->SetChuanPiao(text);
}

void CTransferManager::SetMaxWorkCount(int count)
{
    if (m_pTaskManager) m_pTaskManager->SetMaxWorkCount(count);
}

void CTransferManager::CancelLoadResume()
{
    if (m_pTaskManager) m_pTaskManager->CancelLoadResume();
}

// ---------------------------------------------------------------- reports

void CTransferManager::AddTask(const CTaskItemEx& item)
{
    std::unique_ptr<CTaskItemEx> fresh(new CTaskItemEx);
    fresh->key = item.key;
    fresh->name = item.name;
    fresh->path = item.path;
    fresh->errorTips = item.errorTips;
    fresh->status = item.status;
    fresh->totalSize = item.totalSize;
    fresh->transferSize = item.transferSize;
    fresh->flag = item.flag;
    fresh->isFolder = item.isFolder;
    CTaskItemEx copy;
    {
        MutexLocker lock(m_mutex);
        CTaskItemEx* record = _GetTaskItem(item.key);
        if (record) {
            CopyTaskItem(*record, *fresh);
            Utils::OutputDebugStringEx("DELETE EXIST TASKITEM, PATH:" + Utils::StringW2S(record->path));
        } else {
            record = fresh.get();
            _AddTaskItem(item.key, std::move(fresh));
        }
        if (!record->countedInTasks) {
            ++m_nTaskCount;
            record->countedInTasks = true;
        }
        if (record->status == TASK_WAITING) {
            if (!record->countedInWork) {
                ++m_nWorkCount;
                record->countedInWork = true;
            }
            if (record->totalSize > 0 && record->transferSize == 0) record->countedInTotal = true;
        }
        copy = *record;
    }
    _AddTaskNotify(copy);
}

void CTransferManager::UpdateTask(const CTaskItemEx& item)
{
    if (item.errorCode == ErrorCode::kFileGone || item.errorCode == ErrorCode::kFolderGone) DeleteVanished(item);
    CTaskItemEx copy;
    {
        MutexLocker lock(m_mutex);
        CTaskItemEx* record = _GetTaskItem(item.key);
        if (!record) return;
        const int status = item.status;
        const int prev = item.prevStatus;
        if ((prev == TASK_STOPPED || prev == TASK_ERROR || prev == TASK_LOADED) && status == TASK_WAITING &&
            !record->countedInWork) {
            ++m_nWorkCount;
            record->countedInWork = true;
        }
        // A row's rest counts from its first transfer until it stops, fails
        // or ends; what it is comes from the row's size and bytes as they
        // stand (_LeftBytes), so a row that starts over or grows counts anew.
        if (status == TASK_TRANSFERRING) record->countedInTotal = true;
        if (status == TASK_STOPPED || status == TASK_ERROR || status == TASK_FINISHED) {
            if (record->countedInWork) {
                --m_nWorkCount;
                record->countedInWork = false;
            }
            record->countedInTotal = false;
        }
        if (status == TASK_FINISHED && record->countedInTasks) {
            --m_nTaskCount;
            record->countedInTasks = false;
        }

        record->status = item.status;
        record->totalSize = item.totalSize;
        record->transferSize = status == TASK_FINISHED ? item.totalSize : item.transferSize;
        record->flag = item.flag;
        record->isFolder = item.isFolder;
        const int testSpeed = pro::CSessionManager::GetTestSpeed();
        record->speed = item.flashUpload && testSpeed > 0 ? testSpeed : item.speed;
        record->flashUpload = item.flashUpload && testSpeed > 0;
        record->leftTime = item.leftTime;
        record->key = item.key;
        record->name = item.name;
        record->path = item.path;
        record->progressText = item.progressText;
        record->errorTips = item.errorTips;
        copy = *record;
        if (status == TASK_FINISHED) {
            Utils::OutputDebugStringEx("DELETE SUCCEED TASKITEM, PATH:" + Utils::StringW2S(record->path));
            _RemoveTaskItem(item.key);
        }
    }
    _UpdateTaskNotify(copy);
}

void CTransferManager::DelTask(const std::wstring& key)
{
    {
        MutexLocker lock(m_mutex);
        if (std::unique_ptr<CTaskItemEx> record = _RemoveTaskItem(key)) {
            if (record->countedInTasks) --m_nTaskCount;
            if (record->countedInWork) --m_nWorkCount;
            Utils::OutputDebugStringEx("DELETE REMOVE TASKITEM, PATH:" + Utils::StringW2S(record->path));
        }
    }
    _DelTaskNotify(key);
}

void CTransferManager::DeleteVanished(const CTaskItemEx& item)
{
    const std::string own = Utils::StringW2S(item.path);
    std::string gone = own;
    std::string parent = Utils::GetParentDir(gone, false);
    while (!parent.empty() && !Utils::IsExist(parent)) {
        gone = parent;
        parent = Utils::GetParentDir(gone, false);
    }
    // Only when the item's own folder went as well: its tasks go with it,
    // the folder's own key and the keys below it (never a sibling whose
    // name merely begins alike).
    if (gone != own) RunAsync(_DeleteAllThread, Utils::StringS2W(gone), 0, Match::PathOrBelow);
}

// ---------------------------------------------------------------- item table

CTaskItemEx* CTransferManager::_GetTaskItem(const std::wstring& key)
{
    auto it = m_mapItems.find(key);
    return it == m_mapItems.end() ? nullptr : it->second.get();
}

std::unique_ptr<CTaskItemEx> CTransferManager::_RemoveTaskItem(const std::wstring& key)
{
    std::unique_ptr<CTaskItemEx> record;
    auto it = m_mapItems.find(key);
    if (it != m_mapItems.end()) {
        record = std::move(it->second);
        m_mapItems.erase(it);
    }
    return record;
}

void CTransferManager::_AddTaskItem(const std::wstring& key, std::unique_ptr<CTaskItemEx> record)
{
    m_mapItems[key] = std::move(record);
}

// ---------------------------------------------------------------- observers

void CTransferManager::_ResumeTaskFinishNotify()
{
    // Behind the reports of the tasks the load restored.
    PostToObservers([](ITaskObserver* observer) { observer->ResumeTaskFinish(); });
}

void CTransferManager::PostToObservers(std::function<void(ITaskObserver*)> tell)
{
    auto deliver = [this, tell] {
        for (ITaskObserver* observer : CopyObservers()) tell(observer);
    };
    if (NotificationManager* notifier = m_pTaskManager ? m_pTaskManager->GetNotificationManager() : nullptr)
        notifier->Post(deliver);
    else
        deliver();
}

void CTransferManager::_AddTaskNotify(const CTaskItemEx& item)
{
    for (ITaskObserver* observer : CopyObservers()) {
        CTaskItemEx copy(item);
        observer->AddTask(&copy);
    }
}

void CTransferManager::_UpdateTaskNotify(const CTaskItemEx& item)
{
    for (ITaskObserver* observer : CopyObservers()) {
        CTaskItemEx copy(item);
        observer->UpdateTask(&copy);
    }
}

void CTransferManager::_DelTaskNotify(const std::wstring& key)
{
    for (ITaskObserver* observer : CopyObservers()) observer->DelTask(key);
}

// A pass's end reaches the observers behind the reports of what it did.
void CTransferManager::_StartAllFinishNotify(int tag)
{
    PostToObservers([tag](ITaskObserver* observer) { observer->StartAllFinish(tag); });
}

void CTransferManager::_StopAllFinishNotify(int tag)
{
    PostToObservers([tag](ITaskObserver* observer) { observer->StopAllFinish(tag); });
}

void CTransferManager::_DeleteAllFinishNotify(int tag)
{
    PostToObservers([tag](ITaskObserver* observer) { observer->DeleteAllFinish(tag); });
}

// ---------------------------------------------------------------- bulk passes

bool CTransferManager::StartAll(int tag, bool async)
{
    if (async) return RunAsync(_StartAllThread, std::wstring(), tag, Match::Contains);
    unsigned session = 0;
    if (!OpenPass(session)) return false;
    _StartAll(tag, session);
    return true;
}

bool CTransferManager::StopAll(int tag, bool async)
{
    if (async) return RunAsync(_StopAllThread, std::wstring(), tag, Match::Contains);
    unsigned session = 0;
    if (!OpenPass(session)) return false;
    _StopAll(tag, session);
    return true;
}

bool CTransferManager::DeleteAll(const std::wstring& filter, int tag, bool async)
{
    if (async) return RunAsync(_DeleteAllThread, filter, tag, Match::Contains);
    unsigned session = 0;
    if (!OpenPass(session)) return false;
    _DeleteAll(filter, tag, Match::Contains, session);
    return true;
}

bool CTransferManager::OpenPass(unsigned& session) { return m_passes.CurrentSession(session); }

bool CTransferManager::RunAsync(unsigned long (*body)(void*), const std::wstring& filter, int tag, Match match)
{
    // Counted before the thread exists, so an UnInit that comes next waits
    // for it whether or not it has begun.
    unsigned session = 0;
    if (!m_passes.Enter(&session)) return false;
    PassRecord* record = new (std::nothrow) PassRecord{this, tag, filter, match, session};
    if (!record || Utils::CreateThreadEx(body, record) != 0) {
        delete record;
        m_passes.Leave();
        return false;
    }
    return true;
}

unsigned long CTransferManager::_RunPassThread(void* arg, Pass pass)
{
    std::unique_ptr<PassRecord> record(static_cast<PassRecord*>(arg));
    if (!record || !record->manager) return 0;
    CTransferManager* manager = record->manager;
    const PassRecord what = *record;
    record.reset();
    // The place taken for this thread; its end is this thread's last use of
    // the manager.
    ThreadGate::Held place(&manager->m_passes);
    switch (pass) {
    case Pass::Start:
        manager->_StartAll(what.tag, what.session);
        break;
    case Pass::Stop:
        manager->_StopAll(what.tag, what.session);
        break;
    case Pass::Delete:
        manager->_DeleteAll(what.filter, what.tag, what.match, what.session);
        break;
    }
    return 0;
}

unsigned long CTransferManager::_StartAllThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _StartAllThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    return _RunPassThread(arg, Pass::Start);
}

unsigned long CTransferManager::_StopAllThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _StopAllThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    return _RunPassThread(arg, Pass::Stop);
}

unsigned long CTransferManager::_DeleteAllThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _DeleteAllThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    return _RunPassThread(arg, Pass::Delete);
}

ThreadGate* CTransferManager::BeginStep(unsigned session)
{
    // The place is taken before the session is looked at: UnInit ends the
    // session before it waits for the steps, so a step that its wait does
    // not count sees the ended session here and leaves at once.
    m_steps.Enter();
    if (m_passes.IsSession(session)) return &m_steps;
    m_steps.Leave();
    return nullptr;
}

bool CTransferManager::MayGoOn(Pass pass)
{
    MutexLocker lock(m_mutex);
    switch (pass) {
    case Pass::Start:
        return !m_bStopAll && !m_bDeleteAll;
    case Pass::Stop:
        return !m_bStartAll && !m_bDeleteAll;
    default:
        return !m_bStopAll && !m_bStartAll;
    }
}

void CTransferManager::_StartAll(int tag, unsigned session)
{
    if (!m_pTaskManager) return;
    std::list<std::string> keys;
    m_pTaskManager->GetTaskList(keys);
    if (void (*hook)(int) = m_passHook.load()) hook(tag);
    Utils::OutputDebugStringEx("StartAll Start");
    UploadManager* uploads = dynamic_cast<UploadManager*>(m_pTaskManager);
    DownloadManager* downloads = dynamic_cast<DownloadManager*>(m_pTaskManager);
    for (const std::string& key : keys) {
        if (!MayGoOn(Pass::Start)) break;
        ThreadGate::Held step(BeginStep(session));
        if (!step) return;
        if (downloads)
            downloads->Download(key, std::string(), std::string(), std::string());
        else if (uploads)
            uploads->UploadPicked(key, std::string(), std::string(), -1, true, GetWorkCount());
    }
    Utils::OutputDebugStringEx("StartAll Finished");
    ThreadGate::Held end(BeginStep(session));
    if (end) _StartAllFinishNotify(tag);
}

void CTransferManager::_StopAll(int tag, unsigned session)
{
    if (!m_pTaskManager) return;
    std::list<std::string> keys;
    m_pTaskManager->GetTaskList(keys);
    if (void (*hook)(int) = m_passHook.load()) hook(tag);
    Utils::OutputDebugStringEx("StopAll Start");
    for (const std::string& key : keys) {
        if (!MayGoOn(Pass::Stop)) break;
        ThreadGate::Held step(BeginStep(session));
        if (!step) return;
        m_pTaskManager->Stop(key, true);
    }
    Utils::OutputDebugStringEx("StopAll Finished");
    ThreadGate::Held end(BeginStep(session));
    if (end) _StopAllFinishNotify(tag);
}

void CTransferManager::_DeleteAll(const std::wstring& filter, int tag, Match match, unsigned session)
{
    if (!m_pTaskManager) return;
    std::list<std::string> keys;
    m_pTaskManager->GetTaskList(keys);
    if (void (*hook)(int) = m_passHook.load()) hook(tag);
    Utils::OutputDebugStringEx("DeleteAll Start");
    for (const std::string& key : keys) {
        if (!MayGoOn(Pass::Delete)) break;
        const std::wstring wide = Utils::StringS2W(key);
        const bool take = match == Match::Contains ? Contains(wide, filter) : PathOrBelow(wide, filter);
        if (!take) continue;
        ThreadGate::Held step(BeginStep(session));
        if (!step) return;
        m_pTaskManager->Del(key, false);
    }
    Utils::OutputDebugStringEx("DeleteAll Finished");
    ThreadGate::Held end(BeginStep(session));
    if (!end) return;
    if (!keys.empty()) m_pTaskManager->SaveResumeTask();
    _DeleteAllFinishNotify(tag);
}

void CTransferManager::SetStartAll(bool on)
{
    MutexLocker lock(m_mutex);
    if (on) m_bStopAll = m_bDeleteAll = false;
    m_bStartAll = on;
}

void CTransferManager::SetStopAll(bool on)
{
    MutexLocker lock(m_mutex);
    if (on) m_bStartAll = m_bDeleteAll = false;
    m_bStopAll = on;
}

void CTransferManager::SetDeleteAll(bool on)
{
    MutexLocker lock(m_mutex);
    if (on) m_bStartAll = m_bStopAll = false;
    m_bDeleteAll = on;
}

bool CTransferManager::IsStartAll()
{
    MutexLocker lock(m_mutex);
    return m_bStartAll;
}

bool CTransferManager::IsStopAll()
{
    MutexLocker lock(m_mutex);
    return m_bStopAll;
}

bool CTransferManager::IsDeleteAll()
{
    MutexLocker lock(m_mutex);
    return m_bDeleteAll;
}

// ---------------------------------------------------------------- test seams

void CTransferManager::SetPassHookForTest(void (*hook)(int)) { m_passHook = hook; }

int CTransferManager::GetLivePassCountForTest() { return m_passes.Count(); }

bool CTransferManager::IsClosingForTest() { return m_passes.IsClosed(); }

void CTransferManager::SetPassWaitForTest(long long milliseconds) { g_passWaitMs = milliseconds; }

// ---------------------------------------------------------------- totals

int CTransferManager::GetTaskCount()
{
    MutexLocker lock(m_mutex);
    if (m_nTaskCount < 0) m_nTaskCount = 0;
    return m_nTaskCount;
}

int CTransferManager::GetWorkCount()
{
    MutexLocker lock(m_mutex);
    if (m_nWorkCount < 0) m_nWorkCount = 0;
    return m_nWorkCount;
}

long long CTransferManager::GetTotalSize()
{
    MutexLocker lock(m_mutex);
    return _LeftBytes();
}

long long CTransferManager::_LeftBytes()
{
    // Bytes sent leave the rest in whatever status they are reported: a
    // download's last bytes often come with the first report of its check.
    long long left = 0;
    for (const auto& entry : m_mapItems)
        if (entry.second && entry.second->countedInTotal)
            left += std::max(entry.second->totalSize - entry.second->transferSize, 0LL);
    return left;
}

long long CTransferManager::_SumSpeeds()
{
    // The rows' own speeds, as last reported: the status bar and the rows
    // read one source, never two measures taken at different moments.
    long long speed = 0;
    bool unknown = false;
    bool moving = false;
    if (m_nWorkCount > 0)
        for (const auto& entry : m_mapItems) {
            // The session's test speed of a flash upload is the row's alone:
            // no byte moves.
            if (!entry.second || entry.second->status != TASK_TRANSFERRING || entry.second->flashUpload) continue;
            moving = true;
            if (entry.second->speed > 0) speed += entry.second->speed;
            if (entry.second->speed < 0) unknown = true;
        }
    // Rows without a figure yet and none with one: no figure either (-1),
    // never a 0 while their first chunks move.
    if (speed == 0 && unknown) speed = -1;
    // Small files end between two reports, most of them never reported as
    // moving: what all the files moved over the meter's window counts too.
    const long long window = m_nWorkCount > 0 && m_pTaskManager ? m_pTaskManager->GetMovedSpeed() : 0;
    if (moving)
        speed = std::max(speed, window);
    else if (m_nWorkCount > 0)
        // Nothing moving (a file hashed, a connection made): no figure
        // unless bytes moved within the window, never a 0 that reads as a
        // stall.
        speed = window > 0 ? window : -1;
    return speed;
}

long long CTransferManager::GetCurrentSpeed()
{
    MutexLocker lock(m_mutex);
    return _SumSpeeds();
}

int CTransferManager::GetLeftTime()
{
    MutexLocker lock(m_mutex);
    const long long speed = _SumSpeeds();
    if (speed < 0) return -1;
    if (speed == 0) return 0;
    // A running row whose speed is not sound yet leaves the whole unknown:
    // its bytes would be reckoned at the others' speed, or at a guess.
    for (const auto& entry : m_mapItems)
        if (entry.second && entry.second->status == TASK_TRANSFERRING && entry.second->leftTime < 0 &&
            !entry.second->flashUpload)
            return -1;
    return static_cast<int>(std::min<long long>(_LeftBytes() / speed, INT_MAX));
}

// ---------------------------------------------------------------- queries

// The facade's own direction (its manager learns its own only at Init).
TransferType CTransferManager::GetTransferType() { return m_type; }

std::map<std::string, std::string> CTransferManager::GetErrorList(const std::string& key)
{
    if (!m_pTaskManager) return std::map<std::string, std::string>();
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(m_pTaskManager->Get(key));
    return folder ? folder->GetErrorList() : std::map<std::string, std::string>();
}

bool CTransferManager::GetTaskItem(const std::wstring& key, CTaskItemEx& out)
{
    MutexLocker lock(m_mutex);
    CTaskItemEx* record = _GetTaskItem(key);
    if (!record) return false;
    out = *record;
    return true;
}

std::string CTransferManager::ObjectToString(TaskItem* item)
{
    if (!item) return std::string();
    char percent[64];
    double value = item->totalSize < 1 ? 0.0
                                       : static_cast<double>(item->transferSize) /
                                             static_cast<double>(item->totalSize) * 100.0;
    snprintf(percent, sizeof percent, "%.2lf%%", value);
    auto escaped = [](const std::wstring& text) {
        std::string narrow = Utils::StringW2S(text);
        Utils::StringReplace(narrow, "|", "=1_k-1-c_5=");
        return narrow;
    };
    std::string text = escaped(item->key) + "|" + (item->isFolder ? "1" : "0") + "|" +
                       Utils::StringI2S(item->status) + "|" + Utils::StringI2S(item->totalSize) + "|" +
                       Utils::StringI2S(item->transferSize) + "|" + escaped(item->name) + "|" +
                       escaped(item->path) + "|" + Utils::StringI2S(item->speed) + "|" +
                       Utils::SecondToHour(std::max(item->leftTime, 0)) + "|" + percent + "|" +
                       Utils::StringW2S(item->progressText) + "|" + Utils::StringW2S(item->errorTips);
    return Utils::UnicodeEncode(Utils::StringS2W(text));
}

}  // namespace transfer
