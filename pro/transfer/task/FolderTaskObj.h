#pragma once

#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "pro/common/XPZipFile.h"
#include "pro/transfer/task/FolderResume.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

// A folder upload: one task in the table whose work is done by the file
// tasks it feeds to the dispatcher. Keeps the files still to send, the
// counts that decide the folder's end, its files' errors, its record (see
// FolderResume), the remote folder id of every local sub-folder as the
// uploads learn them, and a zip packer. Everything is guarded by the task's
// own lock; the counts are atomics.
//
// The folder keeps its own books, and no one else writes its counts: each
// change of one of its files comes to FileChanged (from the task manager's
// UpdateStatus), which counts it, keeps the record and says what follows;
// the manager only carries that out. What the listing queued, refused, left
// out or left to another task comes to FilesPlaced.
class FolderTaskObj : public UploadTaskObj {
public:
    FolderTaskObj();

    // ---- the books: a file's change, and the end it may bring ----
    // A file of this folder moved from `prev` to `status`; for a failure
    // with its error code and text. The manager reads them from the file
    // before the folder's lock is taken.
    struct FileChange {
        std::string path;
        TaskStatus prev = TASK_NONE;
        TaskStatus status = TASK_NONE;
        int errorCode = 0;
        std::string errorTips;
    };
    // What follows for the folder.
    struct Outcome {
        // This call ended the folder (once): `status` is TASK_ERROR or
        // TASK_FINISHED, `prev` the status it left; a failed end carries
        // `errorCode`.
        bool ended = false;
        TaskStatus prev = TASK_NONE;
        TaskStatus status = TASK_NONE;
        int errorCode = 0;
        // No space is left at the service: the folder's other files cannot
        // go up either. The manager deletes the keys in `rest` (without the
        // folder's lock: a delete reports and comes back here), then calls
        // RestDropped, which ends the folder.
        bool dropRest = false;
        std::list<std::string> rest;
    };
    // A finish or a failure is counted (a failure's file enters the error
    // list) and may end the folder: TASK_FINISHED once every file went up,
    // TASK_ERROR with ErrorCode::kFolderPartlyFailed once each is accounted
    // for and one failed (a failure for want of space keeps its own code).
    // The record follows: the older version's one upload is left to the
    // files that started with it, and a file that failed on its way gives
    // its upload at the service up, unless the service was out of reach (it
    // goes on from the held offset next time). Any other status makes a
    // waiting or working folder TASK_TRANSFERRING.
    Outcome FileChanged(const FileChange& change);
    Outcome RestDropped();
    // The end test alone, for the listing after its queueing loop (the
    // last files may have been refused there).
    Outcome EndIfDone();

    bool IsFolder() override;
    // Listing (TASK_VERIFYING) or sending (TASK_TRANSFERRING): the folder must not be
    // started again.
    bool IsUploading() const;

    // ---- the listing's part of the books ----
    // What the listing did with files of the folder, told in one step under
    // the folder's lock. `texts`, where a kind takes them, holds one error
    // text per path.
    struct Placement {
        enum class Kind {
            // `paths` go up in this order: they replace the files still to
            // send, and the file count is theirs.
            Queued,
            // Left out by the listing (`texts`): failed files, never sent,
            // counted among the files and the failures.
            LeftOut,
            // Refused as they were queued (`texts`): taken off the files to
            // send and counted as failures.
            Refused,
            // Sent by a task of their own: taken off the files to send and
            // out of the file count. With `texts` they also stand in the
            // error list (the listing's refusal shows them there).
            LeftToOther,
        };
        Kind kind = Kind::Queued;
        std::vector<std::string> paths;
        std::vector<std::string> texts;
    };
    void FilesPlaced(const Placement& placement);
    // A listing begins: nothing counted as listed or sent yet. Under the
    // folder's lock, as a folder-size count sets the total only while the
    // folder is not listed.
    void ListingStarts();
    // One regular file listed, of `size` bytes (-1: not known).
    void FileListed(long long size);
    // Stopped or deleted while it was listed: as if never listed.
    void ListingForgotten();

    int GetFileCount() const;
    int GetFinishCount() const;
    int GetErrorCount() const;
    long long GetLoadFileCount() const;
    // Local path of the file most recently handed to an upload worker.
    std::string GetCurPath();
    void SetCurPath(const std::string& path);

    // ---- the record (FolderResume's rules, under the folder's lock) ----
    // The whole record, for the store to write; `whole` adds the files that
    // went up and the failed ones.
    FolderResume::State ReadRecord(bool whole);
    // What the store read back; its failed files below the folder also
    // stand in the error list, each with an empty text.
    void RestoreRecord(const FolderResume::State& state);
    // Files on their way, each with its own upload at the service.
    bool SetInFlight(const std::string& path, const FileInFlight& entry);
    bool GetInFlight(const std::string& path, FileInFlight& entry);
    void Dispatched(const std::string& path, const FileInFlight& entry);
    void RetainInFlight(const std::set<std::string>& paths);
    OlderUpload GetOlderUpload();
    // A folder's upload ids are its record's (GetOlderUpload): the task's
    // own fields stay unused, and no folder task reaches them.
    std::string GetFileId() = delete;
    void SetFileId(const std::string&) = delete;
    std::string GetQuickId() = delete;
    void SetQuickId(const std::string&) = delete;
    std::string GetPickCode() = delete;
    void SetPickCode(const std::string&) = delete;

    bool IsFlashUpload() const;
    void SetFlashUpload(bool flash);

    // ---- files still to send, in queue order (a path may stand twice) ----
    // Appends, then file count := the list's length.
    void AddFileList(const std::string& path);
    // Removes the first equal entry; the counts stay.
    void RemoveFileList(const std::string& path);
    void ClearFileList();
    void GetFileList(std::list<std::string>& out);

    // ---- failed files: local path to error text, in byte order ----
    // The folder's own zip archive is never listed. A failed file is also
    // remembered for the record until it goes up or is gone.
    void AddErrorList(const std::string& path, const std::string& text);
    std::map<std::string, std::string> GetErrorList();
    // A new run begins: no file counted yet, the failed files of the last
    // run are tried again and the error state is cleared, so the run starts
    // without an error. Until they go up, the record still names them.
    void LoadErrorList();

    // ---- what went up ----
    // The run's listing (its regular files in order, with their sizes and
    // times as listed, and the entries it left out): answers the files to
    // send; the bytes of the others, which count as sent, are added to the
    // transferred size.
    std::vector<std::string> ListedForRun(const std::vector<FolderResume::ListedFile>& files,
                                          const std::vector<std::string>& leftOut, long long listedAt);
    // A file of the folder went up, as `sent` says (null: not known).
    void AdvanceFinishPath(const std::string& path, const FinishedFile* sent = nullptr);
    // The record's changes since the last call, oldest first, and how many
    // entries the whole record holds.
    std::vector<RecordChange> TakeRecordChanges(size_t* liveEntries = nullptr);

    // ---- remote folders: local sub-folder -> (remote id, in progress) ----
    // The flag means the id is known or a file's upload is creating it now.
    void UpdateTarget(const std::string& dir, const std::string& target);
    void UpdateTargetHandle(const std::string& dir);
    // A file that failed gives up its claim on a folder still unknown.
    void UpdateTargetUnHandle(const std::string& dir);
    bool _GetFolderTarget(const std::string& dir, std::string& target, bool& inProgress);
    // False while some file is creating an ancestor of dir.
    bool _IsParentFolderReady(const std::string& dir);
    // Where a file of dir goes: path gets the folders the dispatch must
    // create (when target is known and they are missing), target the remote
    // folder id; true with an empty target means "wait"; false means the
    // file cannot be placed.
    bool GetFolderPathAndTarget(const std::string& dir, std::string& path, std::string& target);

    // ---- zip packer ----
    void SetZipDelegate(IXPZipFileDelegate* delegate, void* data);
    bool InitZip(const std::string& path, int level);
    void AddFileToZip(const std::string& path, const std::string& name);
    bool ZipFile();
    int GetZipFileCount();
    long long GetZipFileUsedTime();
    std::string GetZipFilePath();
    bool ClearZipFileList();
    bool GetZipFileList(std::vector<std::string>& out);

    // A folder's record read back: its header whole, its sizes, target and
    // flag.
    bool Restore(const TaskRecord* record) override;

protected:
    ~FolderTaskObj() override;
    // The folder's header and the changes of its record since the last
    // call; none once the folder finished or was deleted (its record has
    // gone for good).
    void MakeRecord(TaskRecord& record) override;

private:
    // The resume state, rooted at the folder's path; under the lock.
    FolderResume& Resume();
    // The end test, under the lock: moves the folder to TASK_ERROR or
    // TASK_FINISHED once every file is accounted for. replaceCode: a failed
    // end always carries ErrorCode::kFolderPartlyFailed.
    void EndLocked(bool replaceCode, Outcome& outcome);
    // Ancestors of dir stop at the folder task's own path or at "".
    bool IsOwnPathOrOutside(const std::string& dir, const std::string& own) const;

    std::string m_strCurPath;
    std::atomic<int> m_nFileCount;
    std::atomic<int> m_nFinishCount;
    std::atomic<int> m_nErrorCount;
    std::atomic<long long> m_nLoadFileCount;
    std::atomic<bool> m_bFlashUpload;
    std::map<std::string, std::pair<std::string, bool>> m_mapTarget;
    std::list<std::string> m_listFile;
    // Where each path stands in m_listFile, in queue order.
    std::unordered_map<std::string, std::vector<std::list<std::string>::iterator>> m_fileIndex;
    std::map<std::string, std::string> m_mapError;
    FolderResume m_resume;
    // The folder's record went to a store whole since it was made or
    // restored; under the lock.
    bool m_bHandedWhole = false;
    XPZipFile m_zipFile;
};

}  // namespace transfer
