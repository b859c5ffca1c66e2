/*
 * Keeps the state of one file's upload that several threads read and change, and describes the
 * next piece of the file to send. A waiting task is first claimed by CanAllocated, which needs a
 * remote target; the upload worker then fills an UploadObj and asks NextChunk for one chunk after
 * another as the offset advances. The callbacks in a chunk lead back to the task, feeding its idle
 * clock, its speed and its status check. MakeRecord and Restore carry the ids, sizes and target
 * from one run to a later one.
 */
#include "pro/transfer/task/UploadTaskObj.h"

#include <algorithm>

#include "pro/HttpRequest.h"
#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/ITaskManager.h"

namespace transfer {

// The idle clock starts at construction, so a task that has not moved a byte yet is measured from
// its creation and not from tick 0.
UploadTaskObj::UploadTaskObj() : m_bZipFile(false), m_nLastMovedMs(Utils::GetTickTime()) {}

UploadTaskObj::~UploadTaskObj() = default;

std::string UploadTaskObj::GetKey() { return GetPath(); }

bool UploadTaskObj::CanAllocated(ITaskManager* manager)
{
    MutexLocker lock(m_mutex);
    if (GetStatus() != TASK_WAITING) return false;
    // Without a manager, or when the folder has no answer yet, the target stays empty and the
    // claim is refused below; the task keeps waiting and can be asked again.
    if (GetTarget().empty() && manager) {
        std::string folderPath = GetFolderPath();
        TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(manager->Get(folderPath));
        std::string name;
        std::string target;
        // False (or an empty target) while another file of the folder is
        // creating the remote folder of this file's parent.
        if (folder && folder->GetFolderPathAndTarget(GetParent(), name, target)) {
            SetFolderName(name);
            SetTarget(target);
        }
    }
    if (GetTarget().empty()) return false;
    return CompareAndSetStatus(TASK_WAITING, TASK_ALLOCATED);
}

std::string UploadTaskObj::GetTarget() { return ReadGuarded(m_strTarget); }

void UploadTaskObj::SetTarget(const std::string& target) { WriteGuarded(m_strTarget, target); }

bool UploadTaskObj::IsZipFile() const { return m_bZipFile.load(); }

void UploadTaskObj::SetZipFile(bool zip) { m_bZipFile.store(zip); }

std::string UploadTaskObj::GetFolderPath() { return ReadGuarded(m_strFolderPath); }

void UploadTaskObj::SetFolderPath(const std::string& path) { WriteGuarded(m_strFolderPath, path); }

std::string UploadTaskObj::GetFolderName() { return ReadGuarded(m_strFolderName); }

void UploadTaskObj::SetFolderName(const std::string& name) { WriteGuarded(m_strFolderName, name); }

// Decided by the folder path alone: until SetFolderPath has been called, a folder's file would be
// recorded as a task of its own.
bool UploadTaskObj::IsFolderFile() { return !GetFolderPath().empty(); }

PickedRecord UploadTaskObj::PickedLocked() const
{
    PickedRecord picked;
    picked.identity = m_pickedIdentity;
    picked.throughLink = m_bPickedThroughLink;
    picked.place = m_strPickedPlace;
    return picked;
}

void UploadTaskObj::MakeRecord(TaskRecord& record)
{
    // A folder's files are carried by the folder's record.
    if (IsFolderFile()) return;
    FileRecord file;
    file.fileId = GetFileId();
    file.quickId = GetQuickId();
    file.pickCode = GetPickCode();
    file.target = m_strTarget;
    file.folderName = m_strFolderName;
    file.totalSize = GetTotalSize();
    file.transferSize = GetRecordedSize();
    file.flag = GetFlag();
    file.picked = PickedLocked();
    record.value = std::move(file);
}

bool UploadTaskObj::Restore(const TaskRecord* record)
{
    if (!record) return true;
    // A record of another kind is refused before a field is set, so a failed restore leaves the
    // task as it was; a null record is a success that changes nothing.
    const FileRecord* file = std::get_if<FileRecord>(&record->value);
    if (!file) return false;
    SetFolderName(file->folderName);
    SetFileId(file->fileId);
    SetQuickId(file->quickId);
    SetPickCode(file->pickCode);
    SetTotalSize(file->totalSize);
    SetTransferSize(file->transferSize);
    SetTarget(file->target);
    SetFlag(file->flag);
    return true;
}

std::shared_ptr<const PickedFolder> UploadTaskObj::GetPickedFolder() { return ReadGuarded(m_pickedFolder); }

void UploadTaskObj::SetPickedFolder(const std::shared_ptr<const PickedFolder>& folder)
{
    WriteGuarded(m_pickedFolder, folder);
}

FileIdentity UploadTaskObj::GetPickedIdentity(bool* throughLink)
{
    // One lock covers both values, so the link flag belongs to the identity returned with it.
    MutexLocker lock(m_mutex);
    if (throughLink) *throughLink = m_bPickedThroughLink;
    return m_pickedIdentity;
}

void UploadTaskObj::SetPickedIdentity(const FileIdentity& identity, bool throughLink)
{
    MutexLocker lock(m_mutex);
    m_pickedIdentity = identity;
    m_bPickedThroughLink = throughLink;
}

std::string UploadTaskObj::GetPickedPlace() { return ReadGuarded(m_strPickedPlace); }

void UploadTaskObj::SetPickedPlace(const std::string& place) { WriteGuarded(m_strPickedPlace, place); }

void UploadTaskObj::MarkMoved() { m_nLastMovedMs.store(Utils::GetTickTime()); }

bool UploadTaskObj::IsIdleTooLong() const { return pro::CRetryRule::IdleTooLong(m_nLastMovedMs.load()); }

UploadObj::UploadObj() : m_pFile(nullptr), m_nOffset(0), m_nBlockSize(kDefaultBlockSize), m_pTask(nullptr) {}

XPHttpClientEx::Chunk UploadObj::NextChunk(ITransferProgressDelegate* delegate) const
{
    UploadTaskObj* task = m_pTask;
    XPHttpClientEx::Chunk chunk;
    chunk.file = m_pFile;
    chunk.offset = m_nOffset;
    const long long total = task->GetTotalSize();
    // Needs an offset below the total. With 2500000 bytes and blocks of 1048576, offset 1048576
    // gives length 1048576 and nextLength 402848; offset 2097152 gives length 402848 and
    // nextLength 0, the last chunk.
    chunk.length = m_nOffset + m_nBlockSize <= total ? m_nBlockSize : total - m_nOffset;
    const long long next = chunk.offset + chunk.length;
    chunk.nextLength = next < total ? std::min(m_nBlockSize, total - next) : 0;
    chunk.fileId = task->GetFileId();
    chunk.quickId = task->GetQuickId();
    chunk.pickCode = task->GetPickCode();
    // The callbacks hold a bare task pointer, so the chunk must not outlive the worker's reference
    // to the task. The status is read at each call, which lets a stop show while the chunk is
    // under way.
    chunk.transferring = [task] { return task->GetStatus() == TASK_TRANSFERRING; };
    // Each attempt is a chunk on its way from then on.
    const long long length = chunk.length;
    chunk.starting = [task, length] { task->BeginChunk(length); };
    chunk.progress = [task, delegate](long long delta) {
        // A zero or negative delta does not renew the idle clock, yet it still reaches the
        // delegate.
        if (delta > 0) task->MarkMoved();
        if (delegate) delegate->TransferProgressCallback(task, delta);
    };
    chunk.stopped = [task] { task->ResetSpeed(); };
    return chunk;
}

UploadObj::~UploadObj()
{
    // Also closes the descriptor that fdopen took over, so one obtained through fileno is invalid
    // from here. The pointer is null when the open failed before the stream was made.
    if (m_pFile) fclose(m_pFile);
}

}  // namespace transfer
