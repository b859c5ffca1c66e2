#include "pro/transfer/upload/UploadHandler.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pro/SessionManager.h"
#include "pro/UploadRequest.h"
#include "pro/UploadResponse.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace transfer {

namespace {

struct UploadJob {
    UploadHandler* handler;
    UploadManager* manager;
    UploadResumeManager* store;
    TaskPtr<UploadTaskObj> task;
};

std::atomic<void (*)(ITaskObj*)> g_beforeStartHook{nullptr};
std::atomic<void (*)(ITaskObj*)> g_netErrorHook{nullptr};
std::atomic<void (*)(ITaskObj*, bool)> g_dispatchHook{nullptr};

bool Negotiating(TaskStatus status) { return status == TASK_CONNECTING || status == TASK_TRANSFERRING; }

// The upload of one file, from its claim to its end, on its own thread.
class FileUpload {
public:
    FileUpload(UploadHandler* handler, UploadManager* manager, UploadResumeManager* store,
               TaskPtr<UploadTaskObj> task)
        : m_handler(handler), m_manager(manager), m_store(store), m_task(std::move(task))
    {
        m_path = m_task->GetPath();
        m_parent = m_task->GetParent();
    }

    void Run()
    {
        Utils::OutputDebugStringEx("_UploadFileThread Enter:" + m_path);
        if (auto hook = g_beforeStartHook.load()) hook(m_task.get());
        // Stopped or deleted between the claim and this thread: nothing is
        // sent and no record is written.
        const bool started = m_manager->UpdateStatusFrom(m_task.get(), TASK_ALLOCATED, TASK_VERIFYING);
        if (started) {
            for (int restarts = 0;; ++restarts) {
                m_changed = false;
                m_recordedSent = false;
                if (Work()) break;
                if (!m_changed || !StartOver(restarts < UploadHandler::kMaxRestarts)) {
                    FailureRoad();
                    break;
                }
            }
        }
        Close(started);
        Utils::OutputDebugStringEx("_UploadFileThread Leave:" + m_path);
    }

private:
    TaskStatus Status() const { return m_task->GetStatus(); }

    void SetError(int code, const std::string& tips = std::string())
    {
        m_task->SetErrorCode(code);
        m_task->SetErrorTips(tips);
    }

    // A request that came back with nothing: its step's code, unless the
    // request already said why (the service stayed out of reach).
    void SetNoReply(int code)
    {
        if (m_task->GetErrorCode() == 0) SetError(code);
    }

    // A negotiation request that a stop or a delete cuts short at once.
    pro::CHttpResponse* Send(pro::CHttpRequest& request)
    {
        auto token = std::make_shared<CCancelToken>();
        request.setCancelToken(token);
        UploadTaskObj* task = m_task.get();
        XPCancelWatch watch([task] { return Negotiating(task->GetStatus()); }, token);
        return request.sendSync(m_handler, task);
    }

    // Bytes this file has added to its folder's transferred size.
    void AddToFolder(long long delta)
    {
        if (!m_folder || delta == 0) return;
        m_folderAdded += delta;
        m_manager->UpdateTransferSize(m_folder.get(), delta);
    }

    // The service holds `offset` bytes of this file (a check's or a chunk's
    // reply): the folder counts as much of it, also after a stop and in its
    // record, so that a later run starts from there.
    void HeldAtService(long long offset)
    {
        if (!m_folder) return;
        // The whole file: it went up, whatever happens next.
        if (offset >= m_task->GetTotalSize() && m_task->GetTotalSize() > 0) RecordSent();
        // The entry first: a report of the folder's size finds its record
        // holding as much.
        FileInFlight flight;
        const long long held = std::max(offset, 0LL);
        if (m_folder->GetInFlight(m_path, flight) && flight.held != held) {
            flight.held = std::min(held, flight.size);
            m_folder->SetInFlight(m_path, flight);
        }
        AddToFolder(offset - m_folderAdded);
    }

    // The record of the task, or of its folder, into the store. A delete
    // that came meanwhile has removed it: it stays removed.
    void WriteRecord(bool save, bool force)
    {
        if (!m_store) return;
        ITaskObj* owner = m_folder ? static_cast<ITaskObj*>(m_folder.get()) : m_task.get();
        m_store->Update(owner);
        if (owner->GetStatus() == TASK_DELETED) m_store->RemoveTask(owner);
        if (save) m_store->Save(force);
    }

    // Progress: written by the save thread, a few seconds later at most.
    void Record() { WriteRecord(true, false); }

    // The record, written to the task file on this thread before it goes on.
    void WriteRecordNow()
    {
        WriteRecord(false, false);
        if (m_store && !m_manager->IsStale(m_task.get())) m_store->Flush();
    }

    // The file as hashed, looked at again on the open descriptor. A change
    // means the bytes on their way may not be those the ids describe.
    bool Unchanged()
    {
        if (Utils::IsFileUnchanged(fileno(m_upload->m_pFile), m_identity)) return true;
        Utils::OutputDebugStringEx("File changed while it uploads:" + m_path);
        m_changed = true;
        return false;
    }

    // After a change: back to hashing from the start, with nothing of this
    // file counted as sent; false (error 1001 when `again` is false) when
    // the task cannot go on.
    bool StartOver(bool again)
    {
        UploadTaskObj* task = m_task.get();
        if (!again) {
            SetError(UploadHandler::kErrorHashCancelled);
            return false;
        }
        const TaskStatus status = Status();
        if (status != TASK_CONNECTING && status != TASK_TRANSFERRING) return false;
        AddToFolder(-m_folderAdded);
        m_upload.reset();
        task->ResetSpeed();
        task->SetTransferSize(0);
        return m_manager->UpdateStatusFrom(task, status, TASK_VERIFYING);
    }

    bool Work()
    {
        UploadTaskObj* task = m_task.get();
        // A file counts as a folder's only while its folder stands.
        const std::string folderPath = task->GetFolderPath();
        if (!folderPath.empty()) m_folder = TaskPtrCast<FolderTaskObj>(m_manager->Get(folderPath, true));
        long long heldSize = -1;  // the size the upload at the service was handed out for
        if (m_folder) {
            FileInFlight held;
            if (m_folder->GetInFlight(m_path, held)) {
                // This file's own upload of an earlier run. The folder
                // counts what the service held of it then.
                task->SetPickCode(held.pickCode);
                task->SetFileId(held.fileId);
                task->SetQuickId(held.quickId);
                heldSize = held.size;
                if (!m_inherited) m_folderAdded = held.held;
                m_inherited = true;
            } else {
                // A record of an older version kept one upload for the whole
                // folder: it is this file's only if the ids below match.
                const OlderUpload older = m_folder->GetOlderUpload();
                task->SetPickCode(older.pickCode);
                task->SetFileId(older.fileId);
                task->SetQuickId(older.quickId);
            }
        } else {
            WriteRecord(false, false);
        }
        // A code set when the task was queued belongs to no run.
        task->SetErrorCode(0);

        // One descriptor for the hashes and every chunk. Only a regular file
        // is read, and a file of a folder only below it, never through a
        // link on the way: nothing outside the folder the user picked goes
        // up, also when a subfolder became a link since it was listed. The
        // folder's archive is ours, made elsewhere. A file of a folder is
        // reached below the folder as its run opened it, never through the
        // folder's name, which may lead elsewhere now; a file the user picked
        // is followed through a link only when it was picked through one.
        int openError = 0;
        const std::shared_ptr<const PickedFolder> picked = task->GetPickedFolder();
        bool pickedLink = true;
        const FileIdentity listed = task->GetPickedIdentity(&pickedLink);
        if (listed.size < 0) pickedLink = true;
        const int fd = folderPath.empty()    ? Utils::OpenRegularFile(m_path, pickedLink, openError)
                       : task->IsZipFile() ? Utils::OpenRegularFile(m_path, false, openError)
                       : picked            ? Utils::OpenRegularFileBelow(*picked, m_path, openError)
                                           : Utils::OpenRegularFileBelow(folderPath, m_path, openError);
        if (fd < 0) {
            SetError(openError);
            return false;
        }
        m_upload.reset(new UploadObj);
        m_upload->m_pTask = task;
        m_upload->m_pFile = fdopen(fd, "rb");
        if (m_upload->m_pFile == nullptr) {
            close(fd);
            SetError(UploadHandler::kErrorNoMemory);
            return false;
        }
        if (!Utils::GetFileIdentity(fd, m_identity)) {
            SetError(Utils::GetLastErrorEx());
            return false;
        }
        // A file the user picked is sent only while it is the file listed.
        if (folderPath.empty() && listed.size >= 0 &&
            (listed.device != m_identity.device || listed.inode != m_identity.inode)) {
            SetError(UploadHandler::kErrorNotTheListedFile);
            return false;
        }

        const std::string oldFileId = task->GetFileId();
        const std::string oldQuickId = task->GetQuickId();
        const bool hadIds = !oldFileId.empty() || !oldQuickId.empty();
        if (hadIds) {
            task->SetFileId(std::string());
            task->SetQuickId(std::string());
        }
        if (!UploadHandler::_GetFileHash(m_manager, task, fd)) return false;
        if (Status() != TASK_VERIFYING) return false;

        // Content other than the record describes starts anew: new ids, a
        // new size, nothing sent.
        const long long size = m_identity.size;
        bool fresh = !hadIds || task->GetFileId() != oldFileId || task->GetQuickId() != oldQuickId;
        if (size != task->GetTotalSize() || (heldSize >= 0 && size != heldSize)) fresh = true;
        if (fresh) {
            // What the folder counted of an earlier run's upload is gone.
            AddToFolder(-m_folderAdded);
            task->SetPickCode(std::string());
            task->SetTransferSize(0);
            task->SetTotalSize(size);
        }

        const long long total = task->GetTotalSize();
        const long long blockSize = UploadObj::kDefaultBlockSize;
        m_upload->m_nBlockSize = std::min(blockSize, total);

        if (!m_manager->UpdateStatusFrom(task, TASK_VERIFYING, TASK_CONNECTING)) return false;
        if (!Pause()) return false;

        // The upload the record holds for this file, if any.
        const std::string heldPickCode = task->GetPickCode();
        pro::CUploadDispatchRequest dispatch(task->GetFileId(), task->GetQuickId(), Utils::GetFileName(m_path),
                                             task->GetTarget(), task->GetPickCode(), total, task->GetFolderName(),
                                             task->IsZipFile(), false);
        std::unique_ptr<pro::CUploadDispatchResponse> reply;
        {
            std::unique_ptr<MutexLocker> gate;
            if (MakesRemoteFolder()) {
                gate.reset(new MutexLocker(UploadHandler::DispatchMutex()));
                // Made by the dispatch this one waited for: no need to wait on.
                if (!MakesRemoteFolder()) gate.reset();
            }
            if (Status() != TASK_CONNECTING) return false;  // stopped while it waited
            // The time without a byte moving counts from here.
            task->MarkMoved();
            if (auto hook = g_dispatchHook.load()) hook(task, false);
            reply.reset(static_cast<pro::CUploadDispatchResponse*>(Send(dispatch)));
            if (auto hook = g_dispatchHook.load()) hook(task, true);
            // The remote folder it made is known before the gate opens: a
            // dispatch that waited for this one need not wait on.
            if (gate && m_folder && reply && !reply->isError() && !task->IsZipFile() && !reply->GetTarget().empty())
                m_folder->UpdateTarget(m_parent, reply->GetTarget());
        }
        if (!reply) {
            if (Status() == TASK_CONNECTING) SetNoReply(UploadHandler::kErrorNoDispatch);
            return false;
        }
        task->MarkMoved();
        if (reply->isError() && reply->errorCode() == UploadHandler::kCodeCollision) {
            // The quick id is not enough: the whole file's id, once more.
            reply.reset();
            if (!m_manager->UpdateStatusFrom(task, TASK_CONNECTING, TASK_VERIFYING)) return false;
            std::string id;
            int code = 0;
            if (!Utils::GetFileHash(fileno(m_upload->m_pFile), id, code, m_manager, task)) {
                if (Status() == TASK_VERIFYING || code != UploadHandler::kErrorHashCancelled) SetError(code);
                return false;
            }
            task->SetFileId(id);
            task->SetErrorCode(0);
            if (!m_manager->UpdateStatusFrom(task, TASK_VERIFYING, TASK_CONNECTING)) return false;
            dispatch.SetFileId(id);
            task->MarkMoved();
            reply.reset(static_cast<pro::CUploadDispatchResponse*>(Send(dispatch)));
            if (!reply) {
                if (Status() == TASK_CONNECTING) SetNoReply(UploadHandler::kErrorNoDispatch);
                return false;
            }
        }
        if (reply->isError()) {
            const int code = reply->errorCode();
            SetError(code, code == UploadHandler::kCodeNoSpace ? ErrorManager::GetErrorMessage(code)
                                                               : reply->errorMessage());
            return false;
        }

        const std::string replyTarget = reply->GetTarget();
        if (m_folder && !replyTarget.empty() && !task->IsZipFile()) {
            // The remote folder of this file's parent is known now: the
            // files that wait for it may start.
            m_folder->UpdateTarget(m_parent, replyTarget);
            m_manager->WakeDispatcher();
        }
        if (task->GetErrorCode() == UploadHandler::kErrorHashCancelled || Status() != TASK_CONNECTING) return false;

        if (reply->IsFlashUpload()) {
            if (!Unchanged()) return false;
            task->SetTransferSize(total);
            if (m_folder) m_folder->SetFlashUpload(true);
            return Finish(TASK_CONNECTING, total);
        }
        if (m_folder) {
            m_folder->SetFlashUpload(false);
            // The folder's record keeps this file's own upload, so that a
            // later run goes on with it from the offset the service holds;
            // the one upload an older version's record kept for the folder
            // is left to the files that started with it.
            FileInFlight flight;
            flight.size = total;
            flight.pickCode = reply->GetPickCode();
            flight.fileId = task->GetFileId();
            flight.quickId = task->GetQuickId();
            flight.held = m_folderAdded;
            m_folder->Dispatched(m_path, flight);
        }
        m_upload->m_strUploadUrl = reply->GetUploadUrl();
        m_upload->m_strUploadKey = reply->GetUploadKey();
        m_upload->m_strUploadTime = reply->GetUploadTime();
        task->SetPickCode(reply->GetPickCode());
        if (total > m_upload->m_nBlockSize && reply->GetPickCode() != heldPickCode) {
            // On disk before the check or the first chunk: a kill from here
            // on loses no more than the chunk on the wire, as the next run
            // goes on under this pick code. (A file of one chunk loses no
            // more than that without it.)
            WriteRecordNow();
        } else {
            Record();
        }
        return SendChunks(total);
    }

    // Whether this file's dispatch may make a remote folder that later files
    // need: it carries a folder path, and the remote folder of the file's
    // parent is not known yet. Such dispatches go one at a time, so that no
    // two make the same folder; the others go side by side.
    bool MakesRemoteFolder()
    {
        if (m_task->GetFolderName().empty()) return false;
        if (!m_folder) return true;
        std::string known;
        bool inProgress = false;
        return !m_folder->_GetFolderTarget(m_parent, known, inProgress) || known.empty();
    }

    // The session's pause before a dispatch, in whole seconds; false once
    // the task left status 3.
    bool Pause()
    {
        const long long ms = static_cast<long long>(pro::CSessionManager::GetUploadTimeLimit()) * 1000;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (Status() != TASK_CONNECTING) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Status() == TASK_CONNECTING;
    }

    bool SendChunks(long long total)
    {
        UploadTaskObj* task = m_task.get();
        const std::string pickCode = task->GetPickCode();
        bool first = true;
        for (;;) {
            if (!pickCode.empty()) {
                pro::CUploadCheckRequest check(m_upload->m_strUploadUrl, m_upload->m_strUploadKey,
                                               m_upload->m_strUploadTime, pickCode, total);
                std::unique_ptr<pro::CUploadCheckResponse> held(static_cast<pro::CUploadCheckResponse*>(Send(check)));
                if (!held) {
                    if (Negotiating(Status())) SetNoReply(UploadHandler::kErrorNoCheck);
                    return false;
                }
                task->MarkMoved();
                if (held->isError()) {
                    SetError(held->errorCode(), held->errorMessage());
                    return false;
                }
                const long long offset = held->GetOffset();
                HeldAtService(offset);
                m_upload->m_nOffset = offset;
                task->SetTransferSize(offset);
            }
            if (first) {
                if (!m_manager->UpdateStatusFrom(task, TASK_CONNECTING, TASK_TRANSFERRING)) return false;
                first = false;
            } else if (Status() != TASK_TRANSFERRING) {
                return false;
            }

            pro::CUploadBiguploadRequest chunks(m_upload->m_strUploadUrl, m_upload->m_strUploadKey,
                                                m_upload->m_strUploadTime, pickCode, total, task->IsZipFile());
            bool checkAgain = false;
            while (m_upload->m_nOffset < total) {
                if (Status() != TASK_TRANSFERRING) return false;
                if (!Unchanged()) return false;
                std::unique_ptr<pro::CUploadBiguploadResponse> reply(
                    static_cast<pro::CUploadBiguploadResponse*>(chunks.upload(m_upload.get(), m_handler)));
                if (!reply) {
                    task->AbortChunk();
                    // A refused TLS server or an unusable URL says so: trying
                    // later meets the same certificate or URL.
                    const int code = XPHttpClient::ErrorCodeOf(chunks.transferClient().GetLastFailure());
                    if (Status() == TASK_TRANSFERRING) {
                        if (code != 0)
                            SetError(code);
                        else
                            SetNoReply(UploadHandler::kErrorNoChunk);
                    }
                    return false;
                }
                task->MarkMoved();
                if (!reply->isError()) {
                    const long long offset = reply->GetOffset();
                    // Moved are the bytes the service confirms, not those
                    // the socket took: a hop on the way may hold them.
                    m_manager->ChunkConfirmed(task, offset - m_upload->m_nOffset);
                    m_upload->m_nOffset = offset;
                    task->SetTransferSize(offset);
                    HeldAtService(offset);
                    Record();
                    continue;
                }
                task->AbortChunk();
                if (reply->errorCode() == UploadHandler::kCodeRange) {
                    // The server holds something else than we thought: ask.
                    checkAgain = true;
                    break;
                }
                SetError(reply->errorCode(), reply->errorMessage());
                return false;
            }
            if (!checkAgain) break;
        }
        if (!Unchanged()) return false;
        return Finish(TASK_TRANSFERRING);
    }

    // The service holds the whole file: the record says so before anyone
    // hears of it, also when a stop comes meanwhile.
    // A folder's file the service holds whole: its record says so before its
    // bytes count in the folder's size (which observers hear), once.
    void RecordSent()
    {
        if (!m_folder || m_recordedSent) return;
        m_recordedSent = true;
        // The record drops the file's upload with it.
        if (m_task->IsZipFile()) {
            m_folder->AdvanceFinishPath(m_path);
        } else {
            // The file as it went up: a later run skips it while it is
            // still so.
            const FinishedFile sent = FinishedFile::Of(m_identity);
            m_folder->AdvanceFinishPath(m_path, &sent);
        }
        if (m_store) m_store->Update(m_folder.get());
    }

    bool Finish(TaskStatus from, long long folderTotal = -1)
    {
        UploadTaskObj* task = m_task.get();
        if (m_folder) {
            RecordSent();
            // Its bytes count in the folder's size once the record has it.
            if (folderTotal >= 0) AddToFolder(folderTotal - m_folderAdded);
        } else if (m_store) {
            m_store->RemoveTask(task);
        }
        return m_manager->UpdateStatusFrom(task, from, TASK_FINISHED);
    }

    // Every end but a finish: a failure is reported; a deleted upload the
    // service handed out is abandoned there.
    void FailureRoad()
    {
        UploadTaskObj* task = m_task.get();
        if (m_folder) m_folder->UpdateTargetUnHandle(m_parent);
        for (;;) {
            const TaskStatus status = Status();
            if (status == TASK_DELETED) {
                if (!task->GetPickCode().empty()) CancelAtService();
                return;
            }
            if (!(kWorkingStatuses & StatusBit(status))) return;  // stopped (5), or it ended
            if (m_manager->UpdateStatusIf(task, kWorkingStatuses, TASK_ERROR)) return;
        }
    }

    void CancelAtService()
    {
        UploadTaskObj* task = m_task.get();
        // One attempt: the policy refuses retries of a deleted task.
        pro::CUploadDispatchRequest cancel(task->GetFileId(), task->GetQuickId(), Utils::GetFileName(m_path),
                                           task->GetTarget(), task->GetPickCode(), task->GetTotalSize(),
                                           task->GetFolderName(), task->IsZipFile(), true);
        delete cancel.sendSync(m_handler, task);
    }

    void Close(bool started)
    {
        UploadTaskObj* task = m_task.get();
        const TaskStatus status = Status();
        if (started && m_store) {
            if (status == TASK_STOPPED) {
                // The folder keeps counting what the service holds of this
                // file: its record has it in flight.
                WriteRecord(true, true);
            } else if (status == TASK_FINISHED) {
                // Recorded as it finished; written with what comes with it
                // (a report of it waits for the write).
                if (m_folder)
                    m_store->Update(m_folder.get());
                else
                    m_store->RemoveTask(task);
                m_store->Save(false);
            } else if (status == TASK_ERROR && m_folder) {
                // The folder's books kept this file's upload at the service
                // only when it can go on from its held offset.
                WriteRecord(true, false);
            }
        }
        m_upload.reset();  // closes the file

        // A folder this file finished has left the table and the store with
        // its end (in the status change).
        const bool topLevel = task->GetFolderPath().empty();
        m_manager->Lock();
        // A failed top-level file stays listed (its key, no object); a
        // stopped one stands as the stop left it; a deleted one's key is
        // gone already, and may stand for a newer task now.
        if (status == TASK_ERROR)
            m_manager->RemoveTask(task, !topLevel, false);
        else if (status == TASK_FINISHED)
            m_manager->RemoveTask(task, true, false);
        m_manager->ReleaseWorkingCount(task, false);
        m_manager->Unlock();

        if (task->IsZipFile() && status != TASK_STOPPED) UploadManager::RemoveZipArchive(m_path);
    }

    UploadHandler* m_handler;
    UploadManager* m_manager;
    UploadResumeManager* m_store;
    TaskPtr<UploadTaskObj> m_task;
    TaskPtr<FolderTaskObj> m_folder;
    std::string m_path;
    std::string m_parent;
    std::unique_ptr<UploadObj> m_upload;
    long long m_folderAdded = 0;
    bool m_inherited = false;  // the folder's count of an earlier run is taken over
    bool m_recordedSent = false;  // the folder's record says this file went up
    FileIdentity m_identity;  // the file as it was hashed
    bool m_changed = false;   // the last attempt ended on a change of the file
};

}  // namespace

UploadHandler::UploadHandler(UploadManager* manager, UploadResumeManager* store)
    : m_folderHandler(manager, store), m_pManager(manager), m_pStore(store)
{
}

UploadHandler::~UploadHandler() { DetachNetErrorPolicy(); }

void UploadHandler::SetBeforeStartHookForTest(void (*hook)(ITaskObj*)) { g_beforeStartHook = hook; }

void UploadHandler::SetNetErrorHookForTest(void (*hook)(ITaskObj*)) { g_netErrorHook = hook; }

void UploadHandler::SetDispatchHookForTest(void (*hook)(ITaskObj*, bool)) { g_dispatchHook = hook; }

Mutex& UploadHandler::DispatchMutex()
{
    static Mutex* mutex = new Mutex;
    return *mutex;
}

bool UploadHandler::DoWork(ITaskObj* task)
{
    if (!task || !m_pManager) return false;
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (!upload) return false;
    if (upload->IsFolder()) return m_folderHandler.Upload(static_cast<FolderTaskObj*>(upload));

    const std::string folderPath = upload->GetFolderPath();
    TaskPtr<FolderTaskObj> folder;
    if (!folderPath.empty()) folder = TaskPtrCast<FolderTaskObj>(m_pManager->Get(folderPath, true));
    auto refuse = [&](int code) {
        upload->SetErrorCode(code);
        m_pManager->UpdateStatusIf(upload, StatusBit(TASK_ALLOCATED), TASK_ERROR);
        if (folder) folder->UpdateTargetUnHandle(upload->GetParent());
        m_pManager->RemoveTask(upload, !folderPath.empty(), true);
        return false;
    };
    if (upload->GetTotalSize() > pro::CSessionManager::GetUploadMaxSize()) return refuse(kErrorTooLarge);
    if (folder) folder->SetCurPath(upload->GetPath());
    UploadJob* job = new UploadJob{this, m_pManager, m_pStore, TaskPtr<UploadTaskObj>(upload)};
    if (Utils::CreateThreadEx(_UploadFileThread, job) != 0) {
        delete job;
        return refuse(kErrorNoMemory);
    }
    return true;
}

unsigned long UploadHandler::_UploadFileThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _UploadFileThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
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
    if (!task->GetFileId().empty() && !task->GetQuickId().empty()) return true;
    const std::string path = task->GetPath();
    const pro::HashType type = pro::CSessionManager::NeedHashAll(path)
                                   ? pro::HASH_BOTH
                                   : pro::CSessionManager::GetHashType(task->GetTotalSize());
    if (task->GetFileId().empty() && (type == pro::HASH_FILEID || type == pro::HASH_BOTH)) {
        std::string id;
        int code = 0;
        if (!Utils::GetFileHash(fd, id, code, manager, task)) {
            // Cancelled by a stop or delete: the caller sees the status. A
            // hash given up while the task still verifies is a failure.
            if (code == kErrorHashCancelled && task->GetStatus() != TASK_VERIFYING) return true;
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
    if (m_pManager) m_pManager->UpdateTransferSize(task, 0);
}

bool UploadHandler::NetError(void* userData)
{
    ITaskObj* task = static_cast<ITaskObj*>(userData);
    if (!task) return false;
    if (auto hook = g_netErrorHook.load()) hook(task);
    task->ResetSpeed();
    if (m_pManager) m_pManager->UpdateTransferSize(task, 0);
    if (!Negotiating(task->GetStatus())) return false;
    // Retried while the task negotiates, but not for ever.
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (upload && upload->IsIdleTooLong()) {
        upload->SetErrorCode(kErrorNoNetwork);
        return false;
    }
    return true;
}

}  // namespace transfer
