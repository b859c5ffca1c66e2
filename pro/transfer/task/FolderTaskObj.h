#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pro/common/XPZipFile.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

// A file of a folder whose upload the service has handed out: what a later
// run needs to go on with it from the offset the service holds.
struct FileInFlight {
    long long size = 0;
    std::string pickCode;
    std::string fileId;
    std::string quickId;
    long long held = 0;  // bytes the service held at its last reply, counted in the folder's size
};

// A file of a folder as it was when it finished: a later run counts it as
// sent only while it is still so. Times in nanoseconds since the epoch.
struct FinishedFile {
    long long size = 0;
    long long mtime = 0;
    long long ctime = 0;
};

// A folder upload: one task in the table whose work is done by the file
// tasks it feeds to the dispatcher. Keeps the files still to send, the
// counts that decide the folder's end, its files' errors, the remote folder
// id of every local sub-folder as the uploads learn them, and a zip packer.
// Everything is guarded by the task's own lock; the counts are atomics.
class FolderTaskObj : public UploadTaskObj {
public:
    FolderTaskObj();

    bool IsFolder() override;
    // Listing (2) or sending (4): the folder must not be started again.
    bool IsUploading() const;

    int GetFileCount() const;
    void SetFileCount(int count);
    int GetFinishCount() const;
    void SetFinishCount(int count);
    int GetErrorCount() const;
    void SetErrorCount(int count);
    long long GetLoadFileCount() const;
    void SetLoadFileCount(long long count);
    // Local path of the file most recently handed to an upload worker.
    std::string GetCurPath();
    void SetCurPath(const std::string& path);
    // Local path of the file that finished last: the folder's resume marker.
    std::string GetFinishPath();
    void SetFinishPath(const std::string& path);
    // When the listing whose order the marker follows began (nanoseconds
    // since the epoch, on the clock file change times are stamped with); -1
    // when not known (a record of an older version).
    long long GetFinishTime() const;
    void SetFinishTime(long long time);

    // ---- files in flight, each with its own upload at the service ----
    // Each entry stands in a numbered slot of the record (1..kMaxInFlight)
    // until its file ends. False when every slot is taken.
    static const int kMaxInFlight = 32;
    bool SetInFlight(const std::string& path, const FileInFlight& entry);
    bool GetInFlight(const std::string& path, FileInFlight& entry);
    void RemoveInFlight(const std::string& path);
    void ClearInFlight();
    // Drops the entries of files that are not among `paths` (gone from the
    // folder, or an archive of an earlier run).
    void RetainInFlight(const std::set<std::string>& paths);
    // slot -> (path, entry)
    std::map<int, std::pair<std::string, FileInFlight>> GetInFlightSlots();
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
    // The folder's own zip archive is never listed.
    void AddErrorList(const std::string& path, const std::string& text);
    std::map<std::string, std::string> GetErrorList();
    void ClearErrorList();
    // The paths joined by "|", no trailing separator.
    std::string GetErrorListToString();
    // Reads the "errorlist" text of the folder's record (GetRecordErrorList):
    // one entry with an empty text per path; a "|" starts a new path only
    // where the folder's path and "/" follow it, so names may hold "|".
    // What does not name an entry below the folder is dropped.
    void SetErrorListFromString(const std::string& text);
    // Queues the failed files of the last run again and clears the error
    // state, so a new run starts without an error. Until they finish, the
    // record still lists them (GetRecordErrorList).
    void LoadErrorList();
    // The "errorlist" text of the folder's record: the failed files and the
    // failed files of an earlier run that have not finished since, in byte
    // order, without the paths the task file cannot hold. A path that
    // SetErrorListFromString would not read back whole (a name ending in
    // "|" followed by names that spell the folder's own path) stands as the
    // nearest folder above it that reads back.
    std::string GetRecordErrorList();

    // ---- resume marker ----
    // The listing's order of the files it queued. The finish path moves
    // only over files of which every one before it in this order finished
    // (or failed, and so stands in the record's error list): files run side
    // by side and end in any order, and a later run counts what stood up to
    // the finish path, unchanged since the listing, as sent. `sent`: files
    // of the order already sent (they count as finished); `listedAt`: when
    // the listing began (the finish time the marker takes when it moves).
    void SetRunOrder(const std::list<std::string>& order, const std::set<std::string>& sent = {},
                     long long listedAt = -1);
    // A file of the folder finished: moves the finish path as far as the
    // order allows (to the file itself when no order is known). `sent`: the
    // file as it went up; when the finish path cannot pass it yet, it is
    // kept among the finished files.
    void AdvanceFinishPath(const std::string& path, const FinishedFile* sent = nullptr);

    // ---- files finished past the finish path ----
    // Files that finished while one before them in the order had not: the
    // finish path does not cover them, so the record names each until the
    // finish path has passed it (and keeps it after, when the file changed
    // after the listing began, which the finish path cannot vouch for).
    // Bounded: past kMaxFinished entries or kMaxFinishedBytes of paths, a
    // finished file is not kept (a later run sends it again).
    static constexpr size_t kMaxFinished = 4096;
    static constexpr size_t kMaxFinishedBytes = 1 << 20;
    std::map<std::string, FinishedFile> GetFinishedFiles();
    // Replaces every entry; what lies beyond the bounds is left out.
    void SetFinishedFiles(const std::map<std::string, FinishedFile>& entries);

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

protected:
    ~FolderTaskObj() override;

private:
    // The pieces of an "errorlist" text of a folder at root.
    static std::vector<std::string> SplitErrorList(const std::string& text, const std::string& root);
    // Whether path reads back as one entry whatever entry follows it.
    static bool ReadsBackWhole(const std::string& path, const std::string& root);
    // Ancestors of dir stop at the folder task's own path or at "".
    bool IsOwnPathOrOutside(const std::string& dir, const std::string& own) const;
    // Under the lock.
    void AddFinishedLocked(const std::string& path, const FinishedFile& entry);
    void EraseFinishedLocked(const std::string& path);

    std::string m_strCurPath;
    std::string m_strFinishPath;
    std::atomic<long long> m_nFinishTime;
    long long m_nRunTime;  // when the listing of the run order began
    std::map<std::string, std::pair<int, FileInFlight>> m_mapInFlight;  // path -> (slot, entry)
    std::atomic<int> m_nFileCount;
    std::atomic<int> m_nFinishCount;
    std::atomic<int> m_nErrorCount;
    std::atomic<long long> m_nLoadFileCount;
    std::atomic<bool> m_bFlashUpload;
    std::map<std::string, std::pair<std::string, bool>> m_mapTarget;
    std::list<std::string> m_listFile;
    std::map<std::string, std::string> m_mapError;
    std::set<std::string> m_setRetry;  // failed files of an earlier run, queued again
    std::vector<std::string> m_vecRunOrder;
    size_t m_nRunCursor;                      // entries of the order passed over
    std::map<std::string, int> m_mapRunDone;  // finished, not yet passed over
    std::map<std::string, FinishedFile> m_mapFinished;  // finished past the finish path
    size_t m_nFinishedBytes;                            // of the paths in m_mapFinished
    XPZipFile m_zipFile;
};

}  // namespace transfer
