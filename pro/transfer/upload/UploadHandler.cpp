/*
 * Starts the upload of a task and supplies the hashing, progress and retry rules the upload uses
 * while it runs. DoWork passes folders to the folder handler and gives a file a detached job,
 * which _UploadFileThread unpacks into a FileUpload and runs to its end. A file that cannot start
 * is failed and removed within DoWork itself. The handler, manager and store are held as plain
 * pointers, so they must outlive the threads started here.
 */
#include "pro/transfer/upload/UploadHandler.h"

#include <atomic>
#include <memory>

#include "pro/SessionManager.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/FileUpload.h"
#include "pro/transfer/upload/UploadManager.h"

namespace transfer {

namespace {

// Everything the new thread needs, since it takes a single pointer. The TaskPtr holds the task
// between DoWork returning and the thread picking it up.
struct UploadJob {
    UploadHandler* handler;
    UploadManager* manager;
    UploadResumeManager* store;
    TaskPtr<UploadTaskObj> task;
};

// Atomic because it is set from one thread and read on upload threads.
std::atomic<void (*)(ITaskObj*)> g_netErrorHook{nullptr};

}  // namespace

UploadHandler::UploadHandler(UploadManager* manager, UploadResumeManager* store)
    : m_folderHandler(manager, store), m_pManager(manager), m_pStore(store)
{
}

UploadHandler::~UploadHandler() = default;

void UploadHandler::SetBeforeStartHookForTest(void (*hook)(ITaskObj*)) { FileUpload::SetBeforeStartHook(hook); }

void UploadHandler::SetNetErrorHookForTest(void (*hook)(ITaskObj*)) { g_netErrorHook = hook; }

void UploadHandler::SetDispatchHookForTest(void (*hook)(ITaskObj*, bool)) { FileUpload::SetDispatchHook(hook); }

void UploadHandler::SetHeldWholeHookForTest(void (*hook)(ITaskObj*)) { FileUpload::SetHeldWholeHook(hook); }

void UploadHandler::SetChunkConfirmedHookForTest(void (*hook)(ITaskObj*)) { FileUpload::SetChunkConfirmedHook(hook); }

void UploadHandler::SetDurableWaitHookForTest(void (*hook)(bool)) { FileUpload::SetDurableWaitHook(hook); }

Mutex& UploadHandler::DispatchMutex()
{
    // The initialisation of a local static is thread-safe, so first uses that coincide still share
    // one mutex.
    static Mutex* mutex = new Mutex;
    return *mutex;
}

bool UploadHandler::DoWork(ITaskObj* task)
{
    if (!task || !m_pManager) return false;
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (!upload) return false;
    // Folders leave before the size check, which therefore applies to single files only.
    if (upload->IsFolder()) return m_folderHandler.Upload(static_cast<FolderTaskObj*>(upload));

    const std::string folderPath = upload->GetFolderPath();
    TaskPtr<FolderTaskObj> folder;
    if (!folderPath.empty()) folder = TaskPtrCast<FolderTaskObj>(m_pManager->Get(folderPath));
    // The error code is set before the status, so whoever sees TASK_ERROR finds the reason. The
    // status moves only from TASK_ALLOCATED, which leaves a stop or delete that came first in
    // place. The folder is told before the task is removed.
    auto refuse = [&](int code) {
        upload->SetErrorCode(code);
        m_pManager->UpdateStatusIf(upload, StatusBit(TASK_ALLOCATED), TASK_ERROR);
        if (folder) folder->UpdateTargetUnHandle(upload->GetParent());
        m_pManager->RemoveTask(upload, !folderPath.empty());
        return false;
    };
    // A file of exactly the maximum size still passes.
    if (upload->GetTotalSize() > pro::CSessionManager::GetUploadMaxSize()) return refuse(ErrorCode::kTooLarge);
    if (folder) folder->SetCurPath(upload->GetPath());
    UploadJob* job = new UploadJob{this, m_pManager, m_pStore, TaskPtr<UploadTaskObj>(upload)};
    // Once the thread has started it owns the job, so `job` is deleted here only when the start
    // failed.
    if (Utils::CreateThreadEx(_UploadFileThread, job) != 0) {
        delete job;
        return refuse(ErrorCode::kNoMemory);
    }
    return true;
}

unsigned long UploadHandler::_UploadFileThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _UploadFileThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    // Takes ownership at once, so the early return frees the job as well.
    std::unique_ptr<UploadJob> job(static_cast<UploadJob*>(arg));
    if (!job || !job->handler || !job->manager || !job->task) return 0;
    FileUpload upload(job->handler, job->manager, job->store, job->task);
    job.reset();
    upload.Run();
    return 0;
}

bool UploadHandler::_GetFileHash(UploadManager* manager, UploadTaskObj* task, int fd)
{
    if (!task) return false;
    // With only one hash present the work goes on, and the type decides whether the other is
    // needed. A small set of rules applies: a path that NeedHashAll names gets both, any other
    // goes by its size.
    if (!task->GetFileId().empty() && !task->GetQuickId().empty()) return true;
    const std::string path = task->GetPath();
    const pro::HashType type = pro::CSessionManager::NeedHashAll(path)
                                   ? pro::HASH_BOTH
                                   : pro::CSessionManager::GetHashType(task->GetTotalSize());
    if (task->GetFileId().empty() && (type == pro::HASH_FILEID || type == pro::HASH_BOTH)) {
        std::string id;
        int code = 0;
        // This hash is given the manager and the task, and can end early as cancelled; the true
        // returned then comes without a file id, so callers must check the status before using it.
        if (!Utils::GetFileHash(fd, id, code, manager, task)) {
            // Cancelled by a stop or delete: the caller sees the status. A
            // hash given up while the task still verifies is a failure.
            if (code == ErrorCode::kHashCancelled && task->GetStatus() != TASK_VERIFYING) return true;
            task->SetErrorCode(code);
            return false;
        }
        task->SetFileId(id);
    }
    if (task->GetQuickId().empty() && (type == pro::HASH_QUICKID || type == pro::HASH_BOTH)) {
        std::string id;
        int code = 0;
        if (!Utils::GetFileMDKiv(fd, id, code)) {
            task->SetErrorCode(code);
            return false;
        }
        task->SetQuickId(id);
    }
    return true;
}

void UploadHandler::TransferProgressCallback(ITaskObj* task, long long delta)
{
    // What the socket took is no more than an upper bound of what the
    // service holds: the chunk's reply counts it. A progress report still.
    if (task) task->TakeChunkBytes(delta);
    // The delta of zero leaves the transferred total unchanged.
    if (m_pManager) m_pManager->UpdateTransferSize(task, 0);
}

bool UploadHandler::RetryAfterNetError(UploadTaskObj* task)
{
    if (!task) return false;
    // Loaded once into a local, so clearing the hook meanwhile cannot turn the call into one
    // through null.
    if (auto hook = g_netErrorHook.load()) hook(task);
    task->ResetSpeed();
    if (m_pManager) m_pManager->UpdateTransferSize(task, 0);
    // A task that has left these states, for instance by a stop, is not retried, and no error code
    // is set for it. Its speed has been reset by then, so no stale rate remains on show.
    if (!FileUpload::Negotiating(task->GetStatus())) return false;
    // Retried while the task negotiates or sends, but not for ever.
    if (task->IsIdleTooLong()) {
        Utils::OutputDebugStringEx("Upload: no byte moved for too long");
        task->SetErrorCode(ErrorCode::kNoNetwork);
        return false;
    }
    return true;
}

}  // namespace transfer
