#include "pro/transfer/upload/FileUpload.h"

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
#include "pro/transfer/upload/UploadHandler.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace transfer {

namespace {

std::atomic<void (*)(ITaskObj*)> g_beforeStartHook{nullptr};
std::atomic<void (*)(ITaskObj*, bool)> g_dispatchHook{nullptr};
std::atomic<void (*)(ITaskObj*)> g_heldWholeHook{nullptr};
std::atomic<void (*)(bool)> g_durableWaitHook{nullptr};
std::atomic<void (*)(ITaskObj*)> g_chunkConfirmedHook{nullptr};

}  // namespace

bool FileUpload::Negotiating(TaskStatus status) { return status == TASK_CONNECTING || status == TASK_TRANSFERRING; }

void FileUpload::SetBeforeStartHook(void (*hook)(ITaskObj*)) { g_beforeStartHook = hook; }

void FileUpload::SetDispatchHook(void (*hook)(ITaskObj*, bool)) { g_dispatchHook = hook; }

void FileUpload::SetHeldWholeHook(void (*hook)(ITaskObj*)) { g_heldWholeHook = hook; }

void FileUpload::SetDurableWaitHook(void (*hook)(bool)) { g_durableWaitHook = hook; }

void FileUpload::SetChunkConfirmedHook(void (*hook)(ITaskObj*)) { g_chunkConfirmedHook = hook; }

FileUpload::FileUpload(UploadHandler* handler, UploadManager* manager, UploadResumeManager* store,
                       TaskPtr<UploadTaskObj> task)
    : m_handler(handler), m_manager(manager), m_store(store), m_task(std::move(task))
{
    m_path = m_task->GetPath();
    m_parent = m_task->GetParent();
}

void FileUpload::Run()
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

TaskStatus FileUpload::Status() const { return m_task->GetStatus(); }

void FileUpload::SetError(int code, const std::string& tips)
{
    m_task->SetErrorCode(code);
    m_task->SetErrorTips(tips);
}

// A request that came back with nothing: its step's code, unless the
// request already said why (the service stayed out of reach).
void FileUpload::SetNoReply(int code)
{
    if (m_task->GetErrorCode() == 0) SetError(code);
}

// A negotiation request that a stop or a delete cuts short at once.
pro::CHttpResponse* FileUpload::Send(pro::CHttpRequest& request)
{
    auto token = std::make_shared<CCancelToken>();
    request.setCancelToken(token);
    UploadTaskObj* task = m_task.get();
    XPCancelWatch watch([task] { return Negotiating(task->GetStatus()); }, token);
    UploadRetry policy(m_handler, task);
    return request.sendSync(&policy);
}

// Bytes this file has added to its folder's transferred size.
void FileUpload::AddToFolder(long long delta)
{
    if (!m_folder || delta == 0) return;
    m_folderAdded += delta;
    m_manager->UpdateTransferSize(m_folder.get(), delta);
}

// The service holds `offset` bytes of this file (a check's or a chunk's
// reply): the folder counts as much of it, also after a stop and in its
// record, so that a later run starts from there.
void FileUpload::HeldAtService(long long offset, const std::function<void()>& confirm)
{
    // The whole file: it went up, whatever happens next.
    if (m_folder && offset >= m_task->GetTotalSize() && m_task->GetTotalSize() > 0) {
        RecordSent();
        HeardHeldWhole();
    }
    long long delta = 0;
    {
        // One step for whoever reads a row: the confirmed bytes leave the
        // chunk's estimate and join the sizes together (see FiguresMutex).
        // Nothing that reports is called under it.
        ITaskObj* row = m_folder ? static_cast<ITaskObj*>(m_folder.get()) : m_task.get();
        MutexLocker figures(row->FiguresMutex());
        if (confirm) confirm();
        if (!m_folder) return;
        // The entry first: a report of the folder's size finds its record
        // holding as much.
        FileInFlight flight;
        const long long held = std::max(offset, 0LL);
        if (m_folder->GetInFlight(m_path, flight) && flight.held != held) {
            flight.held = std::min(held, flight.size);
            m_folder->SetInFlight(m_path, flight);
        }
        delta = offset - m_folderAdded;
        if (delta != 0) {
            m_folderAdded += delta;
            m_folder->AddTransferSize(delta);
        }
    }
    // Reported outside the step: the notifier reads the figures under it.
    if (delta != 0) m_manager->UpdateTransferSize(m_folder.get(), 0);
}

// The record of the task, or of its folder, into the store. A delete
// that came meanwhile has removed it: it stays removed.
void FileUpload::WriteRecord(bool save, bool force)
{
    if (!m_store) return;
    ITaskObj* owner = m_folder ? static_cast<ITaskObj*>(m_folder.get()) : m_task.get();
    m_store->Update(owner);
    if (owner->GetStatus() == TASK_DELETED) m_store->RemoveTask(owner);
    if (save) m_store->Save(force);
}

// Progress: written by the save thread, a few seconds later at most.
void FileUpload::Record() { WriteRecord(true, false); }

// Waits on this thread until the store has tried the changes up to `seq`.
void FileUpload::WaitCommitted(unsigned long long seq, IResumeManager::Durable level)
{
    void (*hook)(bool) = g_durableWaitHook.load();
    if (hook) hook(true);
    m_store->WaitCommitted(seq, level);
    if (hook) hook(false);
}

// The record as it is now, asked of the store's writer: `level` durable
// soon. Answers the number to wait for (0: nothing, a task of an ended
// session writes nothing).
unsigned long long FileUpload::CommitRecord(IResumeManager::Durable level)
{
    if (!m_store || m_manager->IsStale(m_task.get())) return 0;
    const unsigned long long seq = m_store->Changes();
    m_store->Commit(seq, level);
    return seq;
}

// The file as hashed, looked at again on the open descriptor. A change
// means the bytes on their way may not be those the ids describe.
bool FileUpload::Unchanged()
{
    if (Utils::IsFileUnchanged(fileno(m_upload->m_pFile), m_identity)) return true;
    Utils::OutputDebugStringEx("File changed while it uploads:" + m_path);
    m_changed = true;
    return false;
}

// After a change: back to hashing from the start, with nothing of this
// file counted as sent; false (ErrorCode::kHashCancelled when `again` is
// false) when the task cannot go on.
bool FileUpload::StartOver(bool again)
{
    UploadTaskObj* task = m_task.get();
    if (!again) {
        SetError(ErrorCode::kHashCancelled);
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

// One attempt at the file, from its record to its end: true once it
// finished. Any other end leaves its reason in the task's status and error
// code, and in m_changed.
bool FileUpload::Work()
{
    const long long heldSize = AdoptRecord();
    std::unique_ptr<pro::CUploadDispatchResponse> reply;
    Step step = OpenFile();
    if (step == Step::Next) step = HashFile(heldSize);
    if (step == Step::Next) step = Negotiate(reply);
    if (step == Step::Next && reply->IsFlashUpload()) step = FinishFlashUpload();
    if (step == Step::Next) step = SendChunks(*reply);
    return step == Step::Finished;
}

// What the record says of this file: a file of a folder takes over the
// upload its folder's record keeps for it; a file of its own is recorded.
// Answers the size the held upload was handed out for, -1 for none.
long long FileUpload::AdoptRecord()
{
    UploadTaskObj* task = m_task.get();
    // A file counts as a folder's only while its folder stands.
    const std::string folderPath = task->GetFolderPath();
    if (!folderPath.empty()) m_folder = TaskPtrCast<FolderTaskObj>(m_manager->Get(folderPath));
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
    return heldSize;
}

// One descriptor for the hashes and every chunk, of the file as it was
// listed or picked.
FileUpload::Step FileUpload::OpenFile()
{
    UploadTaskObj* task = m_task.get();
    const std::string folderPath = task->GetFolderPath();
    const FileIdentity listed = task->GetPickedIdentity();
    int openError = 0;
    const int fd = OpenRegular(folderPath, openError);
    if (fd < 0) {
        SetError(openError);
        return Step::Failed;
    }
    m_upload.reset(new UploadObj);
    m_upload->m_pTask = task;
    m_upload->m_pFile = fdopen(fd, "rb");
    if (m_upload->m_pFile == nullptr) {
        close(fd);
        SetError(ErrorCode::kNoMemory);
        return Step::Failed;
    }
    if (!Utils::GetFileIdentity(fd, m_identity)) {
        SetError(Utils::GetLastErrorEx());
        return Step::Failed;
    }
    // A file the user picked is sent only while it is the file listed.
    if (folderPath.empty() && listed.size >= 0 &&
        (listed.device != m_identity.device || listed.inode != m_identity.inode)) {
        SetError(ErrorCode::kFileCheckFailed);
        return Step::Failed;
    }
    return Step::Next;
}

// Only a regular file is read, and a file of a folder only below it, never
// through a link on the way: nothing outside the folder the user picked goes
// up, also when a subfolder became a link since it was listed. The folder's
// archive is ours, made elsewhere. A file of a folder is reached below the
// folder as its run opened it, never through the folder's name, which may
// lead elsewhere now; a file the user picked is reached by the path it was
// reached by when picked, every link resolved then, following none now.
int FileUpload::OpenRegular(const std::string& folderPath, int& error)
{
    UploadTaskObj* task = m_task.get();
    const std::shared_ptr<const PickedFolder> picked = task->GetPickedFolder();
    const std::string place = folderPath.empty() ? task->GetPickedPlace() : std::string();
    return folderPath.empty()    ? Utils::OpenPickedFile(place.empty() ? m_path : place, error)
           : task->IsZipFile() ? Utils::OpenRegularFile(m_path, false, error)
           : picked            ? Utils::OpenRegularFileBelow(*picked, m_path, error)
                               : Utils::OpenRegularFileBelow(folderPath, m_path, error);
}

// The upload ids of the file as it is now. Content other than the record
// describes (other ids, another size than the record's or the held
// upload's) starts anew: new ids, a new size, nothing sent.
FileUpload::Step FileUpload::HashFile(long long heldSize)
{
    UploadTaskObj* task = m_task.get();
    const std::string oldFileId = task->GetFileId();
    const std::string oldQuickId = task->GetQuickId();
    const bool hadIds = !oldFileId.empty() || !oldQuickId.empty();
    if (hadIds) {
        task->SetFileId(std::string());
        task->SetQuickId(std::string());
    }
    if (!UploadHandler::_GetFileHash(m_manager, task, fileno(m_upload->m_pFile))) return Step::Failed;
    if (Status() != TASK_VERIFYING) return Step::Failed;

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

    m_total = task->GetTotalSize();
    const long long blockSize = UploadObj::kDefaultBlockSize;
    m_upload->m_nBlockSize = std::min(blockSize, m_total);
    return Step::Next;
}

// After the session's pause, the dispatch: the service hands out an upload
// for this file, or says that it holds the content already. A quick id it
// knows for other content collides: the whole file's id is hashed, and the
// same dispatch goes once more with it. A second collision is the service's
// error as any other.
FileUpload::Step FileUpload::Negotiate(std::unique_ptr<pro::CUploadDispatchResponse>& reply)
{
    UploadTaskObj* task = m_task.get();
    if (!m_manager->UpdateStatusFrom(task, TASK_VERIFYING, TASK_CONNECTING)) return Step::Failed;
    if (!Pause()) return Step::Failed;

    // The upload the record holds for this file, if any.
    m_heldPickCode = task->GetPickCode();
    pro::CUploadDispatchRequest dispatch(task->GetFileId(), task->GetQuickId(), Utils::GetFileName(m_path),
                                         task->GetTarget(), task->GetPickCode(), m_total, task->GetFolderName(),
                                         task->IsZipFile(), false);
    for (bool first = true;; first = false) {
        if (SendDispatch(dispatch, first, reply) != Step::Next) return Step::Failed;
        const bool collision = reply->isError() && reply->errorCode() == ErrorCode::kHashCollision;
        if (!first || !collision) break;
        // The quick id is not enough: the whole file's id, once more.
        reply.reset();
        if (HashWholeFile(dispatch) != Step::Next) return Step::Failed;
    }
    return TakeDispatchReply(*reply);
}

// One dispatch; Failed when it came back with nothing. The first goes
// through the dispatch gate when it may make a remote folder, after a last
// look at the status, between the calls of the test hook, and its reply
// counts as a byte moved. The one after a collision follows the new hash
// straight.
FileUpload::Step FileUpload::SendDispatch(pro::CUploadDispatchRequest& dispatch, bool first,
                                          std::unique_ptr<pro::CUploadDispatchResponse>& reply)
{
    UploadTaskObj* task = m_task.get();
    {
        std::unique_ptr<MutexLocker> gate;
        if (first) {
            gate = EnterDispatchGate();
            if (Status() != TASK_CONNECTING) return Step::Failed;  // stopped while it waited
        }
        // The time without a byte moving counts from here.
        task->MarkMoved();
        if (auto hook = first ? g_dispatchHook.load() : nullptr) hook(task, false);
        reply.reset(static_cast<pro::CUploadDispatchResponse*>(Send(dispatch)));
        if (auto hook = first ? g_dispatchHook.load() : nullptr) hook(task, true);
        // The remote folder it made is known before the gate opens: a
        // dispatch that waited for this one need not wait on.
        if (gate && m_folder && reply && !reply->isError() && !task->IsZipFile() && !reply->GetTarget().empty())
            m_folder->UpdateTarget(m_parent, reply->GetTarget());
    }
    if (!reply) {
        if (Status() == TASK_CONNECTING) SetNoReply(ErrorCode::kNoDispatch);
        return Step::Failed;
    }
    if (first) task->MarkMoved();
    return Step::Next;
}

// Held for a dispatch that may make a remote folder; null for one that
// need not wait for the others.
std::unique_ptr<MutexLocker> FileUpload::EnterDispatchGate()
{
    std::unique_ptr<MutexLocker> gate;
    if (MakesRemoteFolder()) {
        gate.reset(new MutexLocker(UploadHandler::DispatchMutex()));
        // Made by the dispatch this one waited for: no need to wait on.
        if (!MakesRemoteFolder()) gate.reset();
    }
    return gate;
}

// Whether this file's dispatch may make a remote folder that later files
// need: it carries a folder path, and the remote folder of the file's
// parent is not known yet. Such dispatches go one at a time, so that no
// two make the same folder; the others go side by side.
bool FileUpload::MakesRemoteFolder()
{
    if (m_task->GetFolderName().empty()) return false;
    if (!m_folder) return true;
    std::string known;
    bool inProgress = false;
    return !m_folder->_GetFolderTarget(m_parent, known, inProgress) || known.empty();
}

// The session's pause before a dispatch, in whole seconds; false once
// the task left TASK_CONNECTING.
bool FileUpload::Pause()
{
    const long long ms = static_cast<long long>(pro::CSessionManager::GetUploadTimeLimit()) * 1000;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Status() != TASK_CONNECTING) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Status() == TASK_CONNECTING;
}

// After a collision: the whole file's id, hashed while the task verifies
// again, goes into the dispatch.
FileUpload::Step FileUpload::HashWholeFile(pro::CUploadDispatchRequest& dispatch)
{
    UploadTaskObj* task = m_task.get();
    if (!m_manager->UpdateStatusFrom(task, TASK_CONNECTING, TASK_VERIFYING)) return Step::Failed;
    std::string id;
    int code = 0;
    if (!Utils::GetFileHash(fileno(m_upload->m_pFile), id, code, m_manager, task)) {
        if (Status() == TASK_VERIFYING || code != ErrorCode::kHashCancelled) SetError(code);
        return Step::Failed;
    }
    task->SetFileId(id);
    task->SetErrorCode(0);
    if (!m_manager->UpdateStatusFrom(task, TASK_VERIFYING, TASK_CONNECTING)) return Step::Failed;
    dispatch.SetFileId(id);
    return Step::Next;
}

// The dispatch's answer. An error ends the attempt with the service's text
// (the table's for no space); a remote folder it names lets the files that
// wait for it start.
FileUpload::Step FileUpload::TakeDispatchReply(pro::CUploadDispatchResponse& reply)
{
    UploadTaskObj* task = m_task.get();
    if (reply.isError()) {
        const int code = reply.errorCode();
        SetError(code, code == ErrorCode::kNoSpace ? ErrorManager::GetErrorMessage(code)
                                                           : reply.errorMessage());
        return Step::Failed;
    }
    const std::string replyTarget = reply.GetTarget();
    if (m_folder && !replyTarget.empty() && !task->IsZipFile()) {
        // The remote folder of this file's parent is known now: the
        // files that wait for it may start.
        m_folder->UpdateTarget(m_parent, replyTarget);
        m_manager->WakeDispatcher();
    }
    if (task->GetErrorCode() == ErrorCode::kHashCancelled || Status() != TASK_CONNECTING)
        return Step::Failed;
    return Step::Next;
}

// The service holds the content already: nothing is sent, the file is done.
FileUpload::Step FileUpload::FinishFlashUpload()
{
    if (!Unchanged()) return Step::Failed;
    m_task->SetTransferSize(m_total);
    if (m_folder) {
        m_folder->SetFlashUpload(true);
        // The reply says the service holds it: on the record from here.
        RecordSent();
        HeardHeldWhole();
    }
    return Finish(TASK_CONNECTING, m_total);
}

// The upload the service handed out, in chunks from the offset it holds. A
// chunk it refuses because it holds something else: it is asked again, and
// the chunks go on from there.
FileUpload::Step FileUpload::SendChunks(pro::CUploadDispatchResponse& reply)
{
    KeepUpload(reply);
    UploadTaskObj* task = m_task.get();
    const std::string pickCode = task->GetPickCode();
    Step sent = Step::Recheck;
    for (bool first = true; sent == Step::Recheck; first = false) {
        if (!pickCode.empty() && AskHeld(pickCode) != Step::Next) return Step::Failed;
        if (first) {
            if (!m_manager->UpdateStatusFrom(task, TASK_CONNECTING, TASK_TRANSFERRING)) return Step::Failed;
        } else if (Status() != TASK_TRANSFERRING) {
            return Step::Failed;
        }
        sent = SendRest(pickCode);
    }
    if (sent == Step::Failed || !Unchanged()) return Step::Failed;
    return Finish(TASK_TRANSFERRING);
}

// The upload the service handed out is this file's from now on: the task
// holds it, and its record, so that a later run goes on with it.
void FileUpload::KeepUpload(pro::CUploadDispatchResponse& reply)
{
    UploadTaskObj* task = m_task.get();
    if (m_folder) KeepInFolder(reply.GetPickCode());
    m_upload->m_strUploadUrl = reply.GetUploadUrl();
    m_upload->m_strUploadKey = reply.GetUploadKey();
    m_upload->m_strUploadTime = reply.GetUploadTime();
    task->SetPickCode(reply.GetPickCode());
    Record();
    // Asked of the writer now, and written with its next group while the
    // first chunk goes: a kill from then on loses no more than the chunks
    // on the wire, as the next run goes on under this pick code. This
    // thread does not wait for it. (A file of one chunk loses no more than
    // that without it.)
    if (m_total > m_upload->m_nBlockSize && reply.GetPickCode() != m_heldPickCode) CommitRecord(IResumeManager::Durable::All);
}

// The folder's record keeps this file's own upload, so that a later run
// goes on with it from the offset the service holds; the one upload an
// older version's record kept for the folder is left to the files that
// started with it.
void FileUpload::KeepInFolder(const std::string& pickCode)
{
    m_folder->SetFlashUpload(false);
    FileInFlight flight;
    flight.size = m_total;
    flight.pickCode = pickCode;
    flight.fileId = m_task->GetFileId();
    flight.quickId = m_task->GetQuickId();
    flight.held = m_folderAdded;
    m_folder->Dispatched(m_path, flight);
}

// What the service holds of the upload: the chunks go on from there.
FileUpload::Step FileUpload::AskHeld(const std::string& pickCode)
{
    UploadTaskObj* task = m_task.get();
    pro::CUploadCheckRequest check(m_upload->m_strUploadUrl, m_upload->m_strUploadKey, m_upload->m_strUploadTime,
                                   pickCode, m_total);
    std::unique_ptr<pro::CUploadCheckResponse> held(static_cast<pro::CUploadCheckResponse*>(Send(check)));
    if (!held) {
        if (Negotiating(Status())) SetNoReply(ErrorCode::kNoCheck);
        return Step::Failed;
    }
    task->MarkMoved();
    if (held->isError()) {
        SetError(held->errorCode(), held->errorMessage());
        return Step::Failed;
    }
    const long long offset = held->GetOffset();
    HeldAtService(offset);
    m_upload->m_nOffset = offset;
    task->SetTransferSize(offset);
    return Step::Next;
}

// The chunks from the offset the service holds to the end; Recheck when it
// turns out to hold something else.
FileUpload::Step FileUpload::SendRest(const std::string& pickCode)
{
    pro::CUploadBiguploadRequest chunks(m_upload->m_strUploadUrl, m_upload->m_strUploadKey,
                                        m_upload->m_strUploadTime, pickCode, m_total, m_task->IsZipFile());
    while (m_upload->m_nOffset < m_total) {
        if (Status() != TASK_TRANSFERRING) return Step::Failed;
        if (!Unchanged()) return Step::Failed;
        const Step sent = SendChunk(chunks);
        if (sent != Step::Next) return sent;
    }
    return Step::Next;
}

// One chunk from the offset the service holds, counted once the service
// confirms it; what its reply came to is the chunk request's judgement.
FileUpload::Step FileUpload::SendChunk(pro::CUploadBiguploadRequest& chunks)
{
    UploadTaskObj* task = m_task.get();
    UploadRetry policy(m_handler, task);
    const pro::ChunkReply reply = chunks.upload(m_upload->NextChunk(m_handler), m_upload->m_counts, &policy);
    switch (reply.outcome) {
    case pro::ChunkOutcome::Progress:
    case pro::ChunkOutcome::NoProgress:
        task->MarkMoved();
        // Moved are the bytes the service confirms, not those the socket
        // took: a hop on the way may hold them. They leave the chunk's
        // estimate in the step in which the sizes take them.
        HeldAtService(reply.offset, [&] {
            m_manager->ChunkConfirmed(task, reply.offset - m_upload->m_nOffset);
            if (void (*hook)(ITaskObj*) = g_chunkConfirmedHook.load()) hook(task);
            m_upload->m_nOffset = reply.offset;
            task->SetTransferSize(reply.offset);
        });
        Record();
        return Step::Next;
    case pro::ChunkOutcome::RangeRefused:
        // The server holds something else than we thought: ask.
        task->MarkMoved();
        task->AbortChunk();
        return Step::Recheck;
    case pro::ChunkOutcome::Refused:
        task->MarkMoved();
        task->AbortChunk();
        SetError(reply.code, reply.message);
        return Step::Failed;
    case pro::ChunkOutcome::NoReply:
    case pro::ChunkOutcome::Stalled:
    case pro::ChunkOutcome::OverBudget:
        break;
    }
    NoChunkReply(reply.code);
    return Step::Failed;
}

// A chunk step that ended without a reply to go on with, while the task
// still transfers: a refused TLS server or an unusable URL says so (its
// `failureCode`), as trying later meets the same certificate or URL;
// anything else is a chunk without a reply (unless the retry rule's policy
// already said why: the service stayed out of reach).
void FileUpload::NoChunkReply(int failureCode)
{
    m_task->AbortChunk();
    if (Status() != TASK_TRANSFERRING) return;
    if (failureCode != 0)
        SetError(failureCode);
    else
        SetNoReply(ErrorCode::kNoChunk);
}

// A folder's file the service holds whole: its record says so before its
// bytes count in the folder's size (which observers hear), once, also when
// a stop comes meanwhile; and its journal line is written before this
// worker takes another file, so that a kill at any moment sends again no
// more than the files on the wire. The worker writes the line itself and
// goes on; the store's writer syncs it soon after, with every other line
// written meanwhile.
void FileUpload::RecordSent()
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
    if (m_store && !m_manager->IsStale(m_task.get())) {
        // The folder hands its record over and its new lines are written
        // now; the rest goes with the writer's next save.
        const bool written = m_store->WriteSentNow(m_folder.get());
        // A journal not written yet, or to be written anew: the writer
        // writes it, and this worker waits for that.
        if (!written)
            if (const unsigned long long seq = CommitRecord(IResumeManager::Durable::Journals))
                WaitCommitted(seq, IResumeManager::Durable::Journals);
    }
}

void FileUpload::HeardHeldWhole()
{
    if (!m_folder) return;
    if (auto hook = g_heldWholeHook.load()) hook(m_task.get());
}

FileUpload::Step FileUpload::Finish(TaskStatus from, long long folderTotal)
{
    UploadTaskObj* task = m_task.get();
    if (m_folder) {
        RecordSent();
        // Its bytes count in the folder's size once the record has it.
        if (folderTotal >= 0) AddToFolder(folderTotal - m_folderAdded);
    } else if (m_store) {
        m_store->RemoveTask(task);
    }
    return m_manager->UpdateStatusFrom(task, from, TASK_FINISHED) ? Step::Finished : Step::Failed;
}

// Every end but a finish: a failure is reported; a deleted upload the
// service handed out is abandoned there.
void FileUpload::FailureRoad()
{
    UploadTaskObj* task = m_task.get();
    if (m_folder) m_folder->UpdateTargetUnHandle(m_parent);
    for (;;) {
        const TaskStatus status = Status();
        if (status == TASK_DELETED) {
            if (!task->GetPickCode().empty()) CancelAtService();
            return;
        }
        if (!(kWorkingStatuses & StatusBit(status))) return;  // TASK_STOPPED, or it ended
        if (m_manager->UpdateStatusIf(task, kWorkingStatuses, TASK_ERROR)) return;
    }
}

void FileUpload::CancelAtService()
{
    UploadTaskObj* task = m_task.get();
    // One attempt: the policy refuses retries of a deleted task.
    pro::CUploadDispatchRequest cancel(task->GetFileId(), task->GetQuickId(), Utils::GetFileName(m_path),
                                       task->GetTarget(), task->GetPickCode(), task->GetTotalSize(),
                                       task->GetFolderName(), task->IsZipFile(), true);
    UploadRetry policy(m_handler, task);
    delete cancel.sendSync(&policy);
}

void FileUpload::Close(bool started)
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
        m_manager->RemoveTask(task, !topLevel);
    else if (status == TASK_FINISHED)
        m_manager->RemoveTask(task, true);
    m_manager->ReleaseWorkingCount(task);
    m_manager->Unlock();

    if (task->IsZipFile() && status != TASK_STOPPED) UploadManager::RemoveZipArchive(m_path);
}

}  // namespace transfer
