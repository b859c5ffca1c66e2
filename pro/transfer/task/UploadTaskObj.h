#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "pro/TransferRequest.h"
#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskRecord.h"

namespace transfer {

// An upload of one file, and the base of the folder task.
class UploadTaskObj : public ITaskObj {
public:
    UploadTaskObj();

    // The local path.
    std::string GetKey() override;
    // A file of a folder whose target is still unknown asks its folder for
    // the remote folder of its parent directory first.
    bool CanAllocated(ITaskManager* manager) override;

    // Id of the remote folder that receives the file; empty = not known yet.
    std::string GetTarget();
    void SetTarget(const std::string& target);
    // The task uploads a temporary zip archive, removed afterwards.
    bool IsZipFile() const;
    void SetZipFile(bool zip);
    // Key of the owning folder task; empty for a task the user added.
    std::string GetFolderPath();
    void SetFolderPath(const std::string& path);
    // Remote sub-folder path sent with the dispatch request.
    std::string GetFolderName();
    void SetFolderName(const std::string& name);

    // A file of a folder task: never recorded or reported by itself.
    bool IsFolderFile();

    // The picked folder as its folder's run opened it, which a file of a
    // folder is sized and read below; null for any other task.
    std::shared_ptr<const PickedFolder> GetPickedFolder();
    void SetPickedFolder(const std::shared_ptr<const PickedFolder>& folder);
    // A file or folder the user picked as it was when it was listed (its
    // device and inode are what a run may read), and whether the user's path
    // reached it through a link. Size -1: not known.
    FileIdentity GetPickedIdentity(bool* throughLink = nullptr);
    void SetPickedIdentity(const FileIdentity& identity, bool throughLink);
    // The path the picked file or folder was reached by when it was picked,
    // every link on the way resolved: a run reaches it by that path alone,
    // following no link. Empty: not known (the task's path is walked so).
    std::string GetPickedPlace();
    void SetPickedPlace(const std::string& place);

    // The service was last heard from, or a byte of the file last went out,
    // now; IsIdleTooLong: longer ago than the retry rule's idle limit
    // allows.
    void MarkMoved();
    bool IsIdleTooLong() const;

    bool Restore(const TaskRecord* record) override;

protected:
    ~UploadTaskObj() override;
    // A single file's record; a folder's file has none of its own.
    void MakeRecord(TaskRecord& record) override;
    // How the task's file or folder was picked, with the task's lock held.
    PickedRecord PickedLocked() const;

private:
    std::string m_strTarget;
    std::atomic<bool> m_bZipFile;
    std::string m_strFolderPath;
    std::string m_strFolderName;
    std::atomic<long long> m_nLastMovedMs;
    std::shared_ptr<const PickedFolder> m_pickedFolder;
    FileIdentity m_pickedIdentity;
    bool m_bPickedThroughLink = false;
    std::string m_strPickedPlace;
};

// One upload session of one file, built by the upload worker once the
// file's hashes are known; each chunk of it goes out as NextChunk describes
// it, and the judge of the chunks' replies keeps its counts here. Owned by
// the worker; closes its file when destroyed.
class UploadObj {
public:
    static const long long kDefaultBlockSize = 1048576;

    UploadObj();
    ~UploadObj();
    UploadObj(const UploadObj&) = delete;
    UploadObj& operator=(const UploadObj&) = delete;

    // The chunk from m_nOffset, of the task's file as its ids describe it:
    // an attempt of it begins the task's chunk on its way, the bytes the
    // peer takes count as moved and go to `delegate` (may be null), and a
    // failed attempt stops the task's speed. m_pTask and m_pFile are set.
    XPHttpClientEx::Chunk NextChunk(ITransferProgressDelegate* delegate) const;

    std::string m_strUploadUrl;   // "uploadurl" of the dispatch reply
    std::string m_strUploadKey;   // "uploadkey"
    std::string m_strUploadTime;  // "uploadtime"
    FILE* m_pFile;                // the local file, opened "rb" by the worker
    long long m_nOffset;          // bytes the server holds; the next chunk starts here
    long long m_nBlockSize;       // chunk length, lowered to the file size for small files
    UploadTaskObj* m_pTask;       // not owned: the worker holds the task's reference
    pro::ChunkCounts m_counts;    // of the replies to this upload's chunks
};

}  // namespace transfer
