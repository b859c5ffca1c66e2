#include "facade/KivCore.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <new>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/login/CredentialProtector.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/UploadResumeManager.h"

CKivCore* CKivCore::m_hInstance = nullptr;
std::atomic<void (*)(int)> CKivCore::m_passStartHook{nullptr};

namespace {

// The user id names the task file: it must be one plain file-name part, so
// that a reply can never point the engine at a file elsewhere.
bool IsPlainNamePart(const std::string& text)
{
    return !text.empty() && text.find('/') == std::string::npos && !Utils::HoldsControlBytes(text);
}

}  // namespace

CKivCore* CKivCore::GetInstance()
{
    // The first call comes from the main window's constructor, before any
    // other thread exists.
    if (!m_hInstance) m_hInstance = new CKivCore;
    return m_hInstance;
}

CKivCore::CKivCore()
    : m_pLoginDelegate(nullptr),
      m_pTaskDelegate(nullptr),
      m_pActionDelegate(nullptr),
      m_pNoticeDelegate(nullptr),
      m_accountRelay(this, KivStoreProblem::File::Account),
      m_taskRelay(this, KivStoreProblem::File::Tasks),
      m_config(TakeConfigFolder()),
      m_loginManager(m_config.path),
      m_transferManager(transfer::TRANSFER_UPLOAD),
      m_bRemember(false),
      m_bAutoLogin(false),
      m_bStoredRemember(false),
      m_bStoredAutoLogin(false),
      m_bAccountWriteFailing(false),
      m_bEngineOpen(false)
{
    m_loginManager.AddObserver(this);
    m_transferManager.AddObserver(this);
    if (m_config.foreign) {
        // Told once, now; nothing there is read or written from here on.
        KivStoreProblem problem;
        problem.file = KivStoreProblem::File::Folder;
        problem.folder = Utils::GetConfigFolder();
        if (!problem.folder.empty() && problem.folder.back() != '/') problem.folder += '/';
        problem.reason = "不是当前用户的文件夹";
        Utils::OutputDebugStringEx("KivCore: the folder " + problem.folder + " is another user's: not used");
        Tell(problem);
    }
    std::string account, password;
    bool remember = false, autoLogin = false;
    m_loginManager.GetLoginInfo(account, password, remember, autoLogin);
    {
        MutexLocker lock(m_textMutex);
        m_strLocalAccount = account;
        m_strLocalPassword = password;
        m_bRemember = remember;
        m_bAutoLogin = autoLogin;
        m_strStoredAccount = account;
        m_bStoredRemember = remember;
        m_bStoredAutoLogin = autoLogin;
    }
    // The account was read as the sign-in manager was made: a failure of
    // that read (or of its rewrite) comes now, with what the file holds,
    // and waits for the window.
    m_loginManager.SetStoreFailureObserver(&m_accountRelay);
}

// ---------------------------------------------------------------- delegates

void CKivCore::SetLoginDelegate(IKivLoginDelegate* delegate)
{
    MutexLocker lock(m_delegateMutex);
    m_pLoginDelegate = delegate;
}

void CKivCore::SetTaskDelegate(IKivTaskDelegate* delegate)
{
    MutexLocker lock(m_delegateMutex);
    m_pTaskDelegate = delegate;
}

void CKivCore::SetActionDelegate(IKivActionDelegate* delegate)
{
    MutexLocker lock(m_delegateMutex);
    m_pActionDelegate = delegate;
}

void CKivCore::SetNoticeDelegate(IKivNoticeDelegate* delegate)
{
    MutexLocker lock(m_delegateMutex);
    m_pNoticeDelegate = delegate;
    if (!delegate) return;
    std::vector<KivStoreProblem> pending;
    pending.swap(m_pendingProblems);
    for (const KivStoreProblem& problem : pending) delegate->StoreFailed(problem);
}

// ---------------------------------------------------------------- stored files

CKivCore::ConfigFolder CKivCore::TakeConfigFolder()
{
    ConfigFolder config;
    const std::string folder = Utils::GetConfigFolder();
    // A folder that could not be made is named all the same: each file
    // there tells its own failure.
    config.foreign = Utils::TakePrivateFolder(folder) == Utils::PrivateFolder::Foreign;
    if (!config.foreign) config.path = folder;
    return config;
}

std::string CKivCore::StoreErrorReason(int error)
{
    if (error == ErrorCode::kNotRegularFile || error == ErrorCode::kNotOwnFile)
        return ErrorManager::GetErrorMessage(error);
    return ErrorManager::SystemErrorText(error);
}

void CKivCore::StoreRelay::ResumeFileFailed(const std::string& path, bool writing, int error)
{
    m_pCore->StoreFailed(m_file, path, writing, error);
}

void CKivCore::StoreRelay::ResumeFileWritten(const std::string&) { m_pCore->StoreWritten(m_file); }

void CKivCore::StoreRelay::ResumeBesideFileFailed(const std::string& path, int error)
{
    m_pCore->StoreFailed(KivStoreProblem::File::Journal, path, true, error);
}

void CKivCore::StoreWritten(KivStoreProblem::File file)
{
    MutexLocker lock(m_textMutex);
    if (file == KivStoreProblem::File::Account) {
        m_bAccountWriteFailing = false;
        m_strToldAccountConsequence.clear();
    } else if (file == KivStoreProblem::File::Tasks) {
        m_bTaskWriteFailing = false;
    }
}

bool CKivCore::IsNewAccountConsequenceLocked(const KivStoreProblem& problem, const std::string& chosen)
{
    const std::string consequence = std::to_string(static_cast<int>(problem.file)) + "\n" + chosen + "\n" +
                                    problem.keptAccount + "\n" + (problem.keptRemember ? "1" : "0") +
                                    (problem.keptAutoLogin ? "1" : "0");
    if (consequence == m_strToldAccountConsequence) return false;
    m_strToldAccountConsequence = consequence;
    return true;
}

void CKivCore::StoreFailed(KivStoreProblem::File file, const std::string& path, bool writing, int error)
{
    KivStoreProblem problem;
    problem.file = file;
    problem.writing = writing;
    problem.folder = Utils::GetParentDir(path, true);
    problem.path = path;
    problem.reason = StoreErrorReason(error);
    problem.keptAsItIs = !writing && transfer::IResumeManager::KeepsFileAfterReadError(error);
    // Each failed write of the account is heard: what it tried to keep.
    std::string chosen;
    if (file == KivStoreProblem::File::Account && writing) {
        std::string account, password;
        bool remember = false, autoLogin = false;
        m_loginManager.GetLoginInfo(account, password, remember, autoLogin);
        chosen = account + "\n" + (remember ? "1" : "0") + (autoLogin ? "1" : "0");
    }
    bool tell = true;
    {
        MutexLocker lock(m_textMutex);
        if (file == KivStoreProblem::File::Account && writing) {
            // The choices just made are not in the file: the next start
            // does what the file says.
            m_bAccountWriteFailing = true;
            problem.keptAccount = m_strStoredAccount;
            problem.keptRemember = m_bStoredRemember;
            problem.keptAutoLogin = m_bStoredAutoLogin;
            tell = IsNewAccountConsequenceLocked(problem, chosen);
        } else if (file == KivStoreProblem::File::Tasks) {
            if (writing) m_bTaskWriteFailing = true;
            m_strTaskFailFolder = problem.folder;
            m_strTaskFailReason = problem.reason;
            // A sign-out tells what its last write leaves out itself: the
            // tasks are not saved later.
            tell = !m_bSigningOut;
        }
    }
    Utils::OutputDebugStringEx("KivCore: cannot " + std::string(writing ? "write " : "read ") + path + ": " +
                               problem.reason);
    if (tell) Tell(problem);
}

void CKivCore::Tell(const KivStoreProblem& problem)
{
    MutexLocker lock(m_delegateMutex);
    if (m_pNoticeDelegate) {
        m_pNoticeDelegate->StoreFailed(problem);
        return;
    }
    const size_t kMaxPending = 8;
    if (m_pendingProblems.size() < kMaxPending) m_pendingProblems.push_back(problem);
}

// ---------------------------------------------------------------- sign-in

void CKivCore::Login(const std::string& account, const std::string& password, bool remember, bool autoLogin)
{
    m_loginManager.Login(account, password, remember, autoLogin);
}

void CKivCore::LoginCancel() { m_loginManager.Cancel(); }

bool CKivCore::IsLogin() { return m_loginManager.IsLogin(); }

void CKivCore::Logout()
{
    // A sign-in cancelled (or failed) after the engine opened leaves the
    // engine open with the flag off: that still needs closing.
    if (!m_loginManager.IsLogin() && !m_bEngineOpen.load()) return;
    {
        // From here on the tasks are not saved later: a write that fails
        // meanwhile (the store's writer may be on its way with a change made
        // just before) is told with what the sign-out loses, once.
        MutexLocker lock(m_textMutex);
        m_bSigningOut = true;
    }

    // No new pass from here on; the running ones end before the engine is
    // closed under them.
    m_passes.Close();
    m_passes.WaitForOthers();
    KivStoreProblem lost;
    bool tellLost = false;
    {
        // One step with the sign-out itself, so that a sign-in report that
        // is on its way finds the user signed out and opens nothing.
        MutexLocker engine(m_engineMutex);
        if (m_bEngineOpen.load()) {
            m_bEngineOpen = false;
            // A file that could not be read is left as it was: the tasks
            // added since are in no file.
            transfer::ITaskManager* manager = m_transferManager.GetTaskManager();
            transfer::IResumeManager* store = manager ? manager->GetResumeManager() : nullptr;
            lost.keptAsItIs = store && store->IsFileUnread();
            // Its last write of the task list is the last one for this user.
            m_transferManager.UnInit();
            {
                MutexLocker lock(m_textMutex);
                m_bSigningOut = false;
                tellLost = m_bTaskWriteFailing;
                lost.folder = m_strTaskFailFolder;
                lost.reason = m_strTaskFailReason;
            }
            if (tellLost) {
                lost.file = KivStoreProblem::File::Tasks;
                lost.writing = !lost.keptAsItIs;
                lost.signingOut = true;
                if (lost.folder.empty()) lost.folder = Utils::GetParentDir(m_strTaskFilePath, true);
                NoteMissingTasks(lost);
            }
        }
        // Reports LogoutFinish through this facade on this thread.
        m_loginManager.Logout();
    }
    {
        MutexLocker lock(m_textMutex);
        m_bSigningOut = false;
        m_bRemember = false;
        m_bAutoLogin = false;
        m_strUserId.clear();
        m_strNickName.clear();
        m_strErrorMsg.clear();
        m_strTarget.clear();
        m_strFaceUrl.clear();
        m_strEmail.clear();
        m_strSpaceUsedPercent.clear();
        m_strLevelName.clear();
        m_taskKeys.clear();
        m_strTaskFailFolder.clear();
        m_strTaskFailReason.clear();
        m_bTaskWriteFailing = false;
    }
    if (tellLost) {
        // Told to the window that is there; a window that closes has told
        // its own last write already.
        MutexLocker lock(m_delegateMutex);
        if (m_pNoticeDelegate) m_pNoticeDelegate->StoreFailed(lost);
    }
    m_passes.Reopen();
}

void CKivCore::LoginFinish()
{
    if (!m_loginManager.IsLogin()) {
        {
            MutexLocker lock(m_textMutex);
            m_strErrorMsg = m_loginManager.GetErrorTips();
        }
        MutexLocker lock(m_delegateMutex);
        if (m_pLoginDelegate) m_pLoginDelegate->LoginFailed();
        return;
    }

    std::string account, password;
    bool remember = false, autoLogin = false;
    m_loginManager.GetLoginInfo(account, password, remember, autoLogin);
    // A password asked to be remembered that could not be kept: the account
    // went in without it, which the user hears now.
    const int notKept = m_loginManager.GetCredentialError();
    KivStoreProblem credential;
    bool tellCredential = false;
    {
        MutexLocker lock(m_textMutex);
        m_strLocalAccount = account;
        m_strLocalPassword = password;
        m_bRemember = remember;
        m_bAutoLogin = autoLogin;
        // The sign-in wrote the choices unless that write failed.
        if (!m_bAccountWriteFailing) {
            m_strStoredAccount = account;
            m_bStoredRemember = remember;
            m_bStoredAutoLogin = autoLogin;
        }
        m_strUserId = m_loginManager.GetUserId();
        m_strNickName = m_loginManager.GetKivUserName();
        m_strTarget = m_loginManager.GetTarget();
        m_strFaceUrl = m_loginManager.GetFaceUrl();
        m_strEmail = m_loginManager.GetEmail();
        m_strSpaceUsedPercent = m_loginManager.GetSpaceUsedPercent();
        m_strLevelName = m_loginManager.GetLevelName();
        if (notKept != 0) {
            credential.file = KivStoreProblem::File::Credential;
            credential.writing = true;
            credential.folder = Utils::GetParentDir(login::CredentialProtector::KeyFilePath(), true);
            credential.reason = StoreErrorReason(notKept);
            credential.keptAccount = m_strStoredAccount;
            credential.keptRemember = m_bStoredRemember;
            credential.keptAutoLogin = m_bStoredAutoLogin;
            tellCredential = IsNewAccountConsequenceLocked(credential, account);
        } else if (!m_bAccountWriteFailing) {
            // What was chosen is what the file holds.
            m_strToldAccountConsequence.clear();
        }
    }
    if (tellCredential) Tell(credential);

    // The engine is opened once per sign-in session: a second report (a
    // sign-in while signed in, or two overlapping sign-ins) finds it open.
    {
        MutexLocker engine(m_engineMutex);
        if (!m_bEngineOpen.load() && m_loginManager.IsLogin()) {
            const std::string userId = m_loginManager.GetUserId();
            if (!IsPlainNamePart(userId)) {
                Utils::OutputDebugStringEx("KivCore: user id cannot name a task file, engine left closed");
            } else {
                // No file at all in a folder that is not the user's: the
                // tasks live in memory only.
                const std::string path = BuildTaskFilePath(userId);
                m_strTaskFilePath = path;
                m_bEngineOpen = true;
                m_transferManager.Init(transfer::TRANSFER_UPLOAD, path);
                // The store exists from the first opening on; a failed read
                // of the task file is told as the observer is set.
                if (transfer::ITaskManager* manager = m_transferManager.GetTaskManager())
                    if (transfer::IResumeManager* store = manager->GetResumeManager())
                        store->SetFailureObserver(&m_taskRelay);
            }
        }
    }

    MutexLocker lock(m_delegateMutex);
    if (m_pLoginDelegate) m_pLoginDelegate->LoginSucceed();
}

void CKivCore::LogoutFinish()
{
    MutexLocker lock(m_delegateMutex);
    if (m_pLoginDelegate) m_pLoginDelegate->LogoutFinish();
}

std::string CKivCore::BuildTaskFilePath(const std::string& userId)
{
    if (m_config.path.empty()) return std::string();
    return m_config.path + userId + "_" + Utils::StringI2S(m_loginManager.IsTamsu() ? 1 : 0) +
           "_upload.ini";
}

// ---------------------------------------------------------------- cached texts

#define KIV_CACHED(type, getter, field)    \
    type CKivCore::getter()                \
    {                                      \
        MutexLocker lock(m_textMutex);     \
        return field;                      \
    }

KIV_CACHED(std::string, GetLocalAccount, m_strLocalAccount)
KIV_CACHED(std::string, GetLocalPassword, m_strLocalPassword)
KIV_CACHED(bool, IsRemember, m_bRemember)
KIV_CACHED(bool, IsAutoLogin, m_bAutoLogin)
KIV_CACHED(std::string, GetUserId, m_strUserId)
KIV_CACHED(std::string, GetNickName, m_strNickName)
KIV_CACHED(std::string, GetErrorMsg, m_strErrorMsg)
KIV_CACHED(std::string, GetTarget, m_strTarget)
KIV_CACHED(std::string, GetFaceUrl, m_strFaceUrl)
KIV_CACHED(std::string, GetEmail, m_strEmail)
KIV_CACHED(std::string, GetSpaceUsedPercent, m_strSpaceUsedPercent)
KIV_CACHED(std::string, GetLevelName, m_strLevelName)

#undef KIV_CACHED

int CKivCore::GetVipType() { return m_loginManager.GetVipType(); }
int CKivCore::GetLiangType() { return m_loginManager.GetLiangType(); }
int CKivCore::GetLevel() { return m_loginManager.GetLevel(); }
bool CKivCore::IsTamsu() { return m_loginManager.IsTamsu(); }
long long CKivCore::GetSpaceTotalSize() { return m_loginManager.GetSpaceTotalSize(); }
long long CKivCore::GetSpaceUsedSize() { return m_loginManager.GetSpaceUsedSize(); }
long long CKivCore::GetSpaceRemainSize() { return m_loginManager.GetSpaceRemainSize(); }

// ---------------------------------------------------------------- engine commands

bool CKivCore::IsEngineReady() { return m_bEngineOpen.load() && m_loginManager.IsLogin(); }

int CKivCore::Upload(const std::string& path, const std::string& target, const std::string& folderName,
                     long long flag, bool start)
{
    MutexLocker engine(m_engineMutex);
    if (!IsEngineReady()) return 0;
    int refusal = 0;
    m_transferManager.Upload(path, target, folderName, flag, start, &refusal);
    return refusal;
}

void CKivCore::Stop(const std::string& key)
{
    MutexLocker engine(m_engineMutex);
    if (!IsEngineReady()) return;
    m_transferManager.Stop(key, true);
}

void CKivCore::Delete(const std::string& key)
{
    MutexLocker engine(m_engineMutex);
    if (!IsEngineReady()) return;
    m_transferManager.Delete(key);
}

void CKivCore::StartAll(int tag) { StartPass(Pass::Start, std::string(), tag); }
void CKivCore::StopAll(int tag) { StartPass(Pass::Stop, std::string(), tag); }
void CKivCore::DeleteAll(const std::string& key, int tag) { StartPass(Pass::Delete, key, tag); }

void CKivCore::StartPass(Pass pass, const std::string& key, int tag)
{
    // Counted before the thread exists, so a Logout that comes next waits
    // for it whether or not it has begun; the engine is looked at once the
    // place is taken.
    if (!m_passes.Enter()) return;
    AllPassRecord* record = IsEngineReady() ? new (std::nothrow) AllPassRecord{this, tag, key} : nullptr;
    unsigned long (*body)(void*) = pass == Pass::Start  ? _StartAllThread
                                   : pass == Pass::Stop ? _StopAllThread
                                                        : _DeleteAllThread;
    if (!record || Utils::CreateThreadEx(body, record) != 0) {
        delete record;
        m_passes.Leave();
    }
}

unsigned long CKivCore::_StartAllThread(void* arg) { return RunPassRecord(arg, Pass::Start); }
unsigned long CKivCore::_StopAllThread(void* arg) { return RunPassRecord(arg, Pass::Stop); }
unsigned long CKivCore::_DeleteAllThread(void* arg) { return RunPassRecord(arg, Pass::Delete); }

unsigned long CKivCore::RunPassRecord(void* arg, Pass pass)
{
    if (!arg) return 0;
    AllPassRecord* record = static_cast<AllPassRecord*>(arg);
    CKivCore* core = record->core;
    const int tag = static_cast<int>(record->tag);
    const std::string key = record->key;
    delete record;
    // The place taken for this thread; its end is the thread's last use of
    // the facade.
    ThreadGate::Held place(&core->m_passes);
    core->RunPass(pass, key, tag);
    return 0;
}

void CKivCore::RunPass(Pass pass, const std::string& key, int tag)
{
    if (void (*hook)(int) = m_passStartHook.load()) hook(tag);
    switch (pass) {
    case Pass::Start:
        m_transferManager.SetStartAll(true);
        m_transferManager.StartAll(tag, false);
        m_transferManager.SetStartAll(false);
        break;
    case Pass::Stop:
        m_transferManager.SetStopAll(true);
        m_transferManager.StopAll(tag, false);
        m_transferManager.SetStopAll(false);
        break;
    case Pass::Delete:
        m_transferManager.SetDeleteAll(true);
        m_transferManager.DeleteAll(Utils::StringS2W(key), tag, false);
        m_transferManager.SetDeleteAll(false);
        break;
    }
    {
        MutexLocker lock(m_delegateMutex);
        if (m_pActionDelegate) {
            switch (pass) {
            case Pass::Start:
                m_pActionDelegate->StartAllFinish(tag);
                break;
            case Pass::Stop:
                m_pActionDelegate->StopAllFinish(tag);
                break;
            case Pass::Delete:
                m_pActionDelegate->DeleteAllFinish(tag);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- totals and queries

int CKivCore::GetTaskCount() { return IsEngineReady() ? m_transferManager.GetTaskCount() : 0; }
int CKivCore::GetWorkCount() { return IsEngineReady() ? m_transferManager.GetWorkCount() : 0; }
long long CKivCore::GetTotalSize() { return m_transferManager.GetTotalSize(); }
long long CKivCore::GetCurrentSpeed() { return m_transferManager.GetCurrentSpeed(); }
int CKivCore::GetLeftTime() { return m_transferManager.GetLeftTime(); }

std::map<std::string, std::string> CKivCore::GetErrorList(const std::string& folderKey)
{
    std::map<std::string, std::string> errors = m_transferManager.GetErrorList(folderKey);
    if (!errors.empty() || !IsEngineReady()) return errors;
    // A folder loaded from the task file and not started has no live task:
    // its failed files are those its record names.
    transfer::ITaskManager* manager = m_transferManager.GetTaskManager();
    transfer::IResumeManager* store = manager ? manager->GetResumeManager() : nullptr;
    std::unique_ptr<transfer::IResumeObj> record(store ? store->Get(folderKey) : nullptr);
    const auto* upload = dynamic_cast<const transfer::UploadResumeObj*>(record.get());
    if (!upload || !upload->m_bIsFolder || (upload->m_strErrorList.empty() && upload->m_setFailed.empty()))
        return errors;
    transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::TaskFromRecord(*upload);
    if (auto* folder = dynamic_cast<transfer::FolderTaskObj*>(task.get())) errors = folder->GetErrorList();
    return errors;
}

bool CKivCore::SaveTasksBeforeClose(KivStoreProblem& problem)
{
    MutexLocker engine(m_engineMutex);
    // A folder that is not the user's was told of at start: nothing is
    // kept there.
    if (!m_bEngineOpen.load() || m_config.foreign) return true;
    transfer::ITaskManager* manager = m_transferManager.GetTaskManager();
    transfer::IResumeManager* store = manager ? manager->GetResumeManager() : nullptr;
    if (!store || store->Flush()) return true;
    problem = KivStoreProblem();
    problem.file = KivStoreProblem::File::Tasks;
    // A file that could not be read is left as it was: the tasks added
    // since are in no file.
    problem.keptAsItIs = store->IsFileUnread();
    problem.writing = !problem.keptAsItIs;
    problem.closing = true;
    {
        MutexLocker lock(m_textMutex);
        problem.folder = m_strTaskFailFolder;
        problem.reason = m_strTaskFailReason;
    }
    if (problem.folder.empty()) problem.folder = Utils::GetParentDir(m_strTaskFilePath, true);
    NoteMissingTasks(problem);
    {
        // Told here, in the window's last message; not again once it is gone.
        MutexLocker lock(m_delegateMutex);
        m_pendingProblems.erase(std::remove_if(m_pendingProblems.begin(), m_pendingProblems.end(),
                                               [](const KivStoreProblem& pending) {
                                                   return pending.file == KivStoreProblem::File::Tasks;
                                               }),
                                m_pendingProblems.end());
    }
    return false;
}

void CKivCore::NoteMissingTasks(KivStoreProblem& problem)
{
    std::set<std::string> keys;
    {
        MutexLocker lock(m_textMutex);
        keys = m_taskKeys;
    }
    // The tasks the file as it stands on the disk lacks.
    XPIniFile disk;
    std::list<std::string> sections;
    if (disk.Load(m_strTaskFilePath)) disk.GetSections(sections);
    const std::set<std::string> held(sections.begin(), sections.end());
    problem.missingTasks.clear();
    for (const std::string& key : keys)
        if (!held.count(key)) problem.missingTasks.push_back(key);
}

// ---------------------------------------------------------------- engine reports

void CKivCore::NoteTask(const transfer::TaskItem& item, bool added)
{
    // Only an add lists a task: a progress report may come after its
    // deletion.
    const std::string key = Utils::StringW2S(item.key);
    MutexLocker lock(m_textMutex);
    if (added && item.status != transfer::TASK_FINISHED)
        m_taskKeys.insert(key);
    else if (!added && (item.status == transfer::TASK_FINISHED || item.status == transfer::TASK_NONE))
        m_taskKeys.erase(key);
}

void CKivCore::AddTask(transfer::TaskItem* item)
{
    if (!item) return;
    NoteTask(*item, true);
    MutexLocker lock(m_delegateMutex);
    if (m_pTaskDelegate) m_pTaskDelegate->AddTask(item);
}

void CKivCore::UpdateTask(transfer::TaskItem* item)
{
    if (!item) return;
    NoteTask(*item, false);
    MutexLocker lock(m_delegateMutex);
    if (m_pTaskDelegate) m_pTaskDelegate->UpdateTask(item);
}

void CKivCore::DelTask(const std::wstring& key)
{
    {
        transfer::TaskItem gone;  // status TASK_NONE
        gone.key = key;
        NoteTask(gone, false);
    }
    MutexLocker lock(m_delegateMutex);
    if (m_pTaskDelegate) m_pTaskDelegate->DelTask(key);
}

void CKivCore::ResumeTaskFinish()
{
    MutexLocker lock(m_delegateMutex);
    if (m_pActionDelegate) m_pActionDelegate->ResumeTaskFinish();
}

// ---------------------------------------------------------------- test seams

int CKivCore::GetLivePassCountForTest() { return m_passes.Count(); }

bool CKivCore::IsSigningOutForTest() { return m_passes.IsClosed(); }

void CKivCore::SetPassStartHookForTest(void (*hook)(int)) { m_passStartHook = hook; }

std::string CKivCore::GetTaskFilePathForTest()
{
    MutexLocker engine(m_engineMutex);
    return m_strTaskFilePath;
}
