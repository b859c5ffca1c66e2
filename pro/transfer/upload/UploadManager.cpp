#include "pro/transfer/upload/UploadManager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "pro/SessionManager.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/XPIniFile.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace transfer {

namespace {

const char* const kZipFolderPrefix = "kivzip.";

struct DirSizeJob {
    UploadManager* manager;
    std::string path;
};

// One piece of an archive's name: a server's or a caller's text never
// becomes more than part of one path component.
std::string NamePiece(std::string text)
{
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    return text;
}

}  // namespace

class UploadManager::KeyGuard {
public:
    KeyGuard(UploadManager& manager, const std::string& key) : m_manager(manager), m_key(key)
    {
        m_entered = m_manager.EnterKey(key);
    }
    ~KeyGuard()
    {
        if (m_entered) m_manager.LeaveKey(m_key);
    }
    bool Entered() const { return m_entered; }

private:
    UploadManager& m_manager;
    std::string m_key;
    bool m_entered;
};

UploadManager::UploadManager() = default;

UploadManager::~UploadManager() = default;

ITaskRecordStore* UploadManager::CreateResumeManager(TransferType type)
{
    if (type == TRANSFER_UPLOAD) return new UploadResumeManager;
    return ITaskManager::CreateResumeManager(type);
}

IDispatchDelegate* UploadManager::CreateWorker(TransferType type, ITaskRecordStore* store)
{
    if (type != TRANSFER_UPLOAD) return nullptr;
    return new UploadHandler(this, dynamic_cast<UploadResumeManager*>(store));
}

UploadResumeManager* UploadManager::GetUploadResumeManager()
{
    return dynamic_cast<UploadResumeManager*>(GetResumeManager());
}

// ---------------------------------------------------------------- names

bool UploadManager::IsAcceptablePath(const std::string& path)
{
    // Any valid UTF-8 path: the task file holds every one (escaped where it
    // must be). Invalid UTF-8 converts to the empty text: every such task
    // would show, stop and delete as the same empty key.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return !Utils::StringS2W(path).empty();
}

bool UploadManager::IsAcceptableFolderName(const std::string& name)
{
    // A remote folder's name stands in the record as it is.
    return name.empty() || (IsAcceptablePath(name) && XPIniFile::CanStore("s", "path", name));
}

bool UploadManager::EnterKey(const std::string& key)
{
    MutexLocker lock(m_keyMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        auto it = m_keysInUpload.find(key);
        if (it == m_keysInUpload.end()) break;
        // The same thread again (an observer calling back): refused.
        if (it->second == self) return false;
        m_keyCond.Wait(m_keyMutex, [&] { return m_keysInUpload.find(key) == m_keysInUpload.end(); });
    }
    m_keysInUpload[key] = self;
    return true;
}

void UploadManager::LeaveKey(const std::string& key)
{
    {
        MutexLocker lock(m_keyMutex);
        m_keysInUpload.erase(key);
    }
    m_keyCond.NotifyAll();
}

// ---------------------------------------------------------------- Upload

namespace {

void NotePicked(UploadTaskObj* task)
{
    // What a task the user picked now is: a run reads only that folder or
    // that file, reached as it is reached now, every link on the way
    // resolved. A file picked through a link stays the file it led to; a
    // folder never is reached through one.
    if (!task || task->IsFolderFile()) return;
    const std::string path = task->GetPath();
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    const bool link = S_ISLNK(status.st_mode);
    if (link && task->IsFolder()) return;
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), free);
    if (!resolved) return;
    const std::string place = resolved.get();
    // The resolved path leads, without a link, to what the path leads to.
    struct stat named, reached;
    int error = 0;
    if (stat(path.c_str(), &named) != 0 || !Utils::LookWithoutLinks(place, reached, error) ||
        named.st_dev != reached.st_dev || named.st_ino != reached.st_ino)
        return;
    // Whatever it is, it is reached there (and refused there when it is
    // not what the task reads); only the right kind is known as picked.
    task->SetPickedPlace(place);
    if (task->IsFolder() ? S_ISDIR(reached.st_mode) : S_ISREG(reached.st_mode))
        task->SetPickedIdentity(Utils::IdentityOf(reached), link);
}

// A file or folder the user picked in an earlier run, taken up again as
// its record says it was picked: only through the folders it was picked
// through. Reached by the path its record keeps, every link resolved when
// it was picked, following no link (a record of an earlier version keeps
// none: its own path, which then must hold no link at all); a link met on
// the way fails it. A file whose device and inode changed since (a new
// version saved at its place) starts over, as a new file, when it is still
// a regular file reached that way; a folder must be the one picked.
// Answers 0, or the code the task fails with, what its record says kept
// (nothing is opened: a link is not even read).
int TakeUpPicked(UploadTaskObj* task, const PickedFile& picked)
{
    const std::string path = task->GetPath();
    const bool throughLink = picked.known && picked.throughLink;
    const std::string place = picked.known && !picked.place.empty() ? picked.place : path;
    // Until it is looked at, and when it fails, the task holds what its
    // record says (so that the record keeps saying it).
    FileIdentity recorded;
    if (picked.known) {
        recorded.size = 0;
        recorded.device = picked.device;
        recorded.inode = picked.inode;
    }
    task->SetPickedIdentity(recorded, throughLink);
    task->SetPickedPlace(picked.known ? picked.place : std::string());
    struct stat status;
    int error = 0;
    if (!Utils::LookWithoutLinks(place, status, error)) return error;
    const FileIdentity now = Utils::IdentityOf(status);
    const bool same = !picked.known || (now.device == picked.device && now.inode == picked.inode);
    if (task->IsFolder()) {
        if (!S_ISDIR(status.st_mode) || !same) return ErrorCode::kFolderGone;
    } else {
        if (!S_ISREG(status.st_mode)) return ErrorCode::kNotRegularFile;
        if (!same) {
            // Another file at the place: nothing of the old upload is its.
            task->SetFileId(std::string());
            task->SetQuickId(std::string());
            task->SetPickCode(std::string());
            task->SetTransferSize(0);
            task->SetTotalSize(now.size);
        }
    }
    task->SetPickedIdentity(now, throughLink);
    task->SetPickedPlace(place);
    return 0;
}

}  // namespace

bool UploadManager::RefusedName(const std::string& path, const std::string& folderName, int* refusal)
{
    if (refusal) *refusal = 0;
    if (IsAcceptablePath(path) && IsAcceptableFolderName(folderName)) return false;
    Utils::OutputDebugStringEx("UploadManager::Upload refused a bad name");
    if (refusal) *refusal = ErrorCode::kBadName;
    return true;
}

bool UploadManager::UploadPicked(const std::string& path, const std::string& target, const std::string& folderName,
                                 long long flag, bool start, int rowsAtWork, int* refusal)
{
    if (RefusedName(path, folderName, refusal)) return false;
    KeyGuard guard(*this, path);
    if (!guard.Entered()) return false;

    UploadResumeManager* store = GetUploadResumeManager();
    TaskPtr<UploadTaskObj> task;
    bool failed = false;       // the task stands failed
    bool kindChanged = false;  // skips owner, target and size
    PickedFile pickedFile;     // how it was picked, when its record says
    bool takenUp = false;      // taken up from its record
    bool countSize = false;    // a folder-size count once the folder stands in the table

    if (TaskPtr<ITaskObj> existing = Get(path)) {
        // A file that waits, is claimed or runs; a folder being worked on.
        TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(existing);
        if (!folder) return false;
        if (folder->IsUploading() || folder->GetStatus() == TASK_ALLOCATED) return false;
        task = folder;  // taken up as it is
    } else {
        if (Utils::IsDir(path))
            task = MakeTask<FolderTaskObj>();
        else
            task = MakeTask<UploadTaskObj>();
        task->SetSession(GetSession());
        task->SetPath(path);
        if (store) takenUp = store->GetPicked(path, task->IsFolder(), pickedFile);
        if (store && !store->LoadResumeObj(task.get())) {
            TaskPtr<FolderTaskObj> wrong = MakeTask<FolderTaskObj>();
            wrong->SetSession(GetSession());
            wrong->SetPath(path);
            // The stored record describes the other kind (a file where a folder now
            // is, or the reverse).
            wrong->SetErrorCode(ErrorCode::kFolderGone);
            task = wrong;
            failed = true;
            kindChanged = true;
        } else {
            if (flag != -1) task->SetFlag(flag);
            if (!target.empty()) task->SetTarget(target);
            if (!folderName.empty()) task->SetFolderName(folderName);
        }
    }

    if (!kindChanged) {
        // A file or folder with a record was picked before, when the
        // record was made: that choice stands, not what its name leads to
        // now.
        const int refused = takenUp ? TakeUpPicked(task.get(), pickedFile) : 0;
        if (!takenUp) NotePicked(task.get());
        if (refused != 0) {
            task->SetErrorCode(refused);
            failed = true;
        }
        // The observers already show this key: the new object's first
        // report is an update from TASK_STOPPED.
        if (_IsStopOrErrorTask(path)) task->SetStatus(TASK_STOPPED);
        if (task->GetTarget().empty()) task->SetTarget(pro::CSessionManager::GetTarget());
        if (task->GetTarget().empty()) {
            task->SetErrorCode(ErrorCode::kNoTarget);
            failed = true;
        }
        if (!failed && task->GetTotalSize() <= 0) {
            long long size = 0;
            if (task->IsFolder()) {
                countSize = start && rowsAtWork > 0;
            } else if (Utils::GetFileSize(path, size)) {
                task->SetTotalSize(size);
            } else {
                task->SetErrorCode(Utils::GetLastErrorEx());
                failed = true;
            }
        }
    }

    if (store) {
        store->Update(task.get());
        store->Save(task->GetFlag() == -1);
    }
    Add(task.get(), start && !failed, false);
    if (countSize) StartDirSize(path);
    return true;
}

bool UploadManager::UploadFolderFile(const FolderFile& file, int* refusal)
{
    const std::string& path = file.path;
    if (RefusedName(path, std::string(), refusal)) return false;
    KeyGuard guard(*this, path);
    if (!guard.Entered()) return false;
    // A task of the path stands already (waiting, running, stopped or
    // failed): that one sends it.
    if (Get(path) || _IsStopOrErrorTask(path)) return false;

    // Files of a folder have no records of their own.
    TaskPtr<UploadTaskObj> task = MakeTask<UploadTaskObj>();
    task->SetSession(GetSession());
    task->SetPath(path);
    task->SetZipFile(file.archive);
    if (!file.target.empty()) task->SetTarget(file.target);
    task->SetFolderPath(file.folderPath);
    task->SetPickedFolder(file.picked);
    long long size = 0;
    int error = 0;
    if (file.archive) {
        // The folder's archive is ours, made elsewhere.
        if (Utils::GetFileSize(path, size))
            task->SetTotalSize(size);
        else
            task->SetErrorCode(Utils::GetLastErrorEx());
    } else {
        // Sized as its worker reads it, below the folder: never through a
        // link, never outside the folder. It is queued all the same when
        // that fails, and fails in its worker.
        if (file.picked ? Utils::GetFileSizeBelow(*file.picked, path, size, error)
                        : Utils::GetFileSizeBelow(file.folderPath, path, size, error))
            task->SetTotalSize(size);
        else
            task->SetErrorCode(error);
    }
    Add(task.get(), true, false);
    return true;
}

// ---------------------------------------------------------------- stop and delete

bool UploadManager::Stop(const std::string& key, bool notify)
{
    _HandleCancelFolder(key, TASK_STOPPED);
    return ITaskManager::Stop(key, notify);
}

bool UploadManager::Del(const std::string& key, bool save)
{
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(Get(key));
    _HandleCancelFolder(key, TASK_DELETED);
    if (folder) {
        // An archive the folder's zip branch made.
        std::string archive = folder->GetZipFilePath();
        if (!archive.empty()) RemoveZipArchive(archive);
    }
    return ITaskManager::Del(key, save);
}

void UploadManager::_HandleCancelFolder(const std::string& key, TaskStatus status)
{
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(Get(key));
    if (!folder) return;
    const unsigned from = status == TASK_STOPPED ? kStoppableStatuses : kDeletableStatuses;
    std::vector<TaskPtr<UploadTaskObj>> leaving;  // let go of outside the lock
    {
        // Under the manager's lock: the dispatcher claims none of the files
        // while they go, not even in the slot a file that ends here frees.
        struct Held {
            ITaskManager& manager;
            explicit Held(ITaskManager& m) : manager(m) { manager.Lock(); }
            ~Held() { manager.Unlock(); }
        } lock(*this);
        // Set first, so that the listing queues nothing more; the base Stop
        // or Del that follows reports it.
        folder->CompareAndSetStatus(from, status);
        std::list<std::string> files;
        folder->GetFileList(files);
        for (const std::string& path : files) {
            TaskPtr<UploadTaskObj> child = TaskPtrCast<UploadTaskObj>(Get(path));
            if (!child) continue;
            const std::string owner = child->GetFolderPath();
            if (owner == key) {
                // A waiting file goes with the table's reference; a running
                // one is left to its worker, which sees the status and ends.
                if (child->CompareAndSetStatus(from, status)) child->ResetSpeed();
                RemoveTask(child.get(), true);
                leaving.push_back(child);
            } else if (owner.empty()) {
                // The user also added that file as a task of its own.
                folder->FilesPlaced({FolderTaskObj::Placement::Kind::LeftToOther, {path}, {}});
            }
        }
    }
    leaving.clear();
    ReleaseWorkingCount(folder.get());
}

// ---------------------------------------------------------------- archives

std::string UploadManager::GenZipName(const std::string& path)
{
    return NamePiece("kivtemp_" + Utils::GetFileName(path) + "_" + pro::CSessionManager::GetUserId() + "_" +
                     (pro::CSessionManager::GetIsTamsu() ? "1" : "0") + "_" + GetChuanPiao() + "_" +
                     pro::CSessionManager::GetMeId() + ".zip");
}

std::string UploadManager::GenZipPath(const std::string& path)
{
    // Never a predictable name in the shared temporary folder: a folder of
    // our own, made fresh (mkdtemp gives it mode 0700).
    std::string pattern = Utils::GetTempPathEx() + kZipFolderPrefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return std::string();
    return std::string(buffer.data()) + "/" + GenZipName(path);
}

void UploadManager::RemoveZipArchive(const std::string& archive)
{
    if (archive.empty()) return;
    unlink(archive.c_str());
    std::string folder = Utils::GetParentDir(archive, false);
    if (Utils::GetFileName(folder).compare(0, strlen(kZipFolderPrefix), kZipFolderPrefix) == 0)
        rmdir(folder.c_str());
}

// ---------------------------------------------------------------- folder size

void UploadManager::StartDirSize(const std::string& path)
{
    DirSizeJob* job = new DirSizeJob{this, path};
    if (Utils::CreateThreadEx(_GetDirSizeThread, job) != 0) delete job;
}

unsigned long UploadManager::_GetDirSizeThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _GetDirSizeThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    std::unique_ptr<DirSizeJob> job(static_cast<DirSizeJob*>(arg));
    if (!job || !job->manager) return 0;
    UploadManager* manager = job->manager;
    long long total = 0;
    std::vector<std::string> files;
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(manager->Get(job->path));
    if (!folder) return 0;
    // Counted in the folder the user picked, as a run lists it: never in
    // what took its name since.
    const FileIdentity picked = folder->GetPickedIdentity();
    int error = 0;
    std::shared_ptr<const PickedFolder> held =
        Utils::OpenPickedFolder(job->path, folder->GetPickedPlace(), picked.size >= 0 ? &picked : nullptr, error);
    if (!held || !Utils::ListDir(*held, files, manager, &total)) return 0;
    if (manager->IsStale(folder.get())) return 0;
    {
        // A listing counts its own total from 0 once it runs (TASK_VERIFYING) or
        // ran (TASK_TRANSFERRING).
        TaskLocker lock(*folder);
        TaskStatus status = folder->GetStatus();
        if (status == TASK_VERIFYING || status == TASK_TRANSFERRING) return 0;
        folder->SetTotalSize(total);
    }
    manager->GetNotificationManager()->NotifyChange(folder.get(), folder->GetStatus());
    return 0;
}

int UploadManager::ListDirProgressCallback(const std::wstring&, const FileIdentity& found, void* param)
{
    if (!param) return -1;
    if (found.size > 0) *static_cast<long long*>(param) += found.size;
    return 0;
}

// ---------------------------------------------------------------- loading

bool UploadManager::LoadFinish(IResumeObj* stored)
{
    if (!stored) return true;
    if (IsCancelLoadResume()) return false;
    UploadResumeObj* record = dynamic_cast<UploadResumeObj*>(stored);
    if (!record) return true;
    TaskPtr<UploadTaskObj> task = TaskFromRecord(*record);
    // Each start takes it up again (Upload): here only what it is.
    TakeUpPicked(task.get(), record->m_picked);
    Add(task.get(), false, true);
    return true;
}

// ---------------------------------------------------------------- texts

std::string UploadManager::GetMCode()
{
    MutexLocker lock(m_textMutex);
    return m_strMCode;
}

void UploadManager::SetMCode(const std::string& text)
{
    MutexLocker lock(m_textMutex);
    m_strMCode = text;
}

std::string UploadManager::GetChuanPiao()
{
    MutexLocker lock(m_textMutex);
    return m_strChuanPiao;
}

void UploadManager::SetChuanPiao(const std::string& text)
{
    MutexLocker lock(m_textMutex);
    m_strChuanPiao = text;
}

unsigned long long UploadManager::RecordForReport(const std::wstring& key, bool deleted)
{
    return RecordUploadForReport(*this, key, deleted);
}

unsigned long long UploadManager::RecordUploadForReport(ITaskManager& manager, const std::wstring& key, bool deleted)
{
    ITaskRecordStore* store = manager.GetResumeManager();
    if (!store) return 0;
    if (deleted) {
        // Heard deleted, it is gone from the next start too.
        store->Remove(Utils::StringW2S(key));
    } else if (TaskPtr<ITaskObj> task = manager.Get(Utils::StringW2S(key))) {
        if (manager.IsStale(task.get())) return 0;
        const TaskStatus status = task->GetStatus();
        if (status == TASK_FINISHED)
            store->Remove(task->GetPath());
        else if (status != TASK_DELETED)
            return store->Update(task.get());
    }
    return store->Changes();
}

}  // namespace transfer
