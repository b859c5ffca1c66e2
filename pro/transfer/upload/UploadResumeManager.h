#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/ITaskRecordStore.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/FolderResume.h"

namespace transfer {

// How the user reached a single file's or a folder's task when it was
// picked, as its record keeps it ("device", "inode", "picklink", and
// "resolvedpath": the path it was reached by, every link resolved);
// records of earlier versions do not say (`known` false, or no place).
struct PickedFile {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool throughLink = false;  // the picked path was a link to the file
    std::string place;         // empty: not kept
};

// One upload record as read back from the task file.
class UploadResumeObj : public IResumeObj {
public:
    UploadResumeObj();
    ~UploadResumeObj() override;

    bool m_bIsFolder;
    std::string m_strSection;     // the local path
    std::string m_strFileId;
    std::string m_strQuickId;
    std::string m_strPickCode;
    std::string m_strTarget;
    std::string m_strFolderName;  // a file's "path"
    std::string m_strFinishPath;  // a folder's "path"
    std::string m_strErrorList;   // a folder's "errorlist"
    // A folder's "pathtime": when the listing its marker follows began; -1
    // when the record has none.
    long long m_nFinishTime;
    // A folder's "inflight<n>" entries: its files the service is receiving.
    std::vector<std::pair<std::string, FileInFlight>> m_vecInFlight;
    // A folder's files that went up, and those that failed, as its journal
    // (or an earlier version's "finishlist") says.
    std::map<std::string, FinishedFile> m_mapFinished;
    std::set<std::string> m_setFailed;
    // What it was when the user picked it.
    PickedFile m_picked;
};

class UploadTaskObj;

// The task a loaded record stands for (a folder task for a folder record),
// not yet in any table.
TaskPtr<UploadTaskObj> TaskFromRecord(const UploadResumeObj& record);

// The record store of the upload task file: one section per top-level
// task, named by its local path. Files of a folder task have no records of
// their own; the folder's record carries their progress, and for each file
// the service is receiving one key "inflight<n>" whose value holds that
// file's size, pick code, file id, quick id and path together, so that no
// write can pair the fields of two files. Which files of a folder went up
// (each with its size, times and inode as sent) and which failed is in a
// journal of its own beside the task file, "<task file less .ini>.<id>.journal",
// named by the record's key "journal": changes are appended and synced
// before the task file is written, so a save costs what changed, and a
// commit of the journals alone (a file that went up) costs one append and
// one sync for every folder that changed meanwhile. A path
// that would not read back from a line as it stands (a line break, a blank
// or tab at its end) is written escaped, beginning with "%" (see
// record_text). A record whose sizes are out of range (not 0 <=
// transferred <= total) reads as a fresh task of its path.
//
// The store keeps its own copy of what each folder's journal holds (the
// files that went up and the failed ones): a folder hands over only its
// header and its new changes, and a journal written anew is written from
// that copy.
class UploadResumeManager : public ITaskRecordStore {
public:
    UploadResumeManager();
    ~UploadResumeManager() override;

    // A new record the caller frees, or null when a key is missing.
    IResumeObj* Get(const std::string& section) override;
    std::string PathOfSection(const std::string& section) override;
    // The section of a task's path (a section given stays as it is).
    static std::string SectionOf(const std::string& pathOrSection);
    // The stored record of a path as a value: a folder's header whole.
    bool RecordOf(const std::string& key, TaskRecord& record) override;
    // A record read back as a value.
    static TaskRecord ValueOf(const UploadResumeObj& record);
    // What the record of a path says of how its file (or, `folder`, its
    // folder) was picked; false when there is no record of that kind.
    bool GetPicked(const std::string& path, bool folder, PickedFile& picked);
    void SetPath(const std::string& path) override;
    void Load() override;

    // A file of the folder went up whole: the folder hands its record over,
    // and its new journal lines are written now, on the calling thread, with
    // one append and no sync (the writer syncs them within kSyncDelayMs, or
    // at once with the next commit), so that a process killed from here on
    // sends it again never. False when the journal cannot take them as they
    // stand (new, due to be written anew, or not named by the task file on
    // the disk yet): the caller then has the writer write them.
    bool WriteSentNow(ITaskObj* folder);

    // Test seam: how many times a folder's record was put into the INI
    // store, in the process.
    static unsigned long long FolderPutsForTest();

protected:
    bool BeforeWrite(std::string& failedPath, int& error) override;
    void AfterWrite(bool written) override;
    bool WriteBeside(bool& ok, std::string& failedPath, int& error) override;
    bool SyncBeside(std::string& failedPath, int& error) override;

private:
    // A folder record's journal as this store knows it; under m_journalMutex.
    struct Journal {
        std::string root;
        std::string id;
        size_t lines = 0;    // change lines in the file and the buffer
        std::string buffer;  // lines not written yet
        // Written anew, whole, from `sent` and `failed` at the next write.
        bool rewrite = false;
        // The task file on the disk names it: a commit of the journals
        // alone may write it (one the task file does not name would go as
        // an orphan at the next start).
        bool named = false;
        // Appended to without a sync since the last sync of it.
        bool unsynced = false;
        // What the journal holds, with every change handed over so far:
        // the store's own copy of the folder's record.
        std::map<std::string, FinishedFile> sent;
        std::set<std::string> failed;
    };
    // A journal's write, taken out of the map for the time of the write.
    struct JournalWrite {
        std::string section;
        std::string id;
        std::string root;
        bool rewrite = false;
        std::map<std::string, FinishedFile> sent;
        std::set<std::string> failed;
        std::string lines;
        bool appended = false;  // went as an append, not synced yet
    };
    // A folder's header waiting to be put into the INI store.
    struct Header {
        std::string path;
        FolderRecord record;  // its changes are in the journal's books
    };

    void ApplyRecord(TaskRecord& record) override;
    void ApplyRemoval(const std::string& section) override;
    std::string SectionOfKey(const std::string& key) override { return SectionOf(key); }
    void PutFile(const std::string& section, const FileRecord& record);
    // Takes a folder's changes into its journal's books (the journal
    // begins with what the record holds when the store has none), and its
    // header into the INI store, at once for a record the store does not
    // hold yet, else with the next write or read.
    void ApplyFolder(const std::string& section, const std::string& path, FolderRecord& record);
    // The journal of a record the store knows no journal of yet, begun
    // with a whole record's files (taken out of it); under m_journalMutex,
    // with m_journalIoMutex held (it may read the file).
    Journal NewJournal(const std::string& section, const std::string& path, FolderRecord& record);
    void PutFolder(const std::string& section, const Header& header);
    // The journal file of an id, beside the task file; "" when none.
    std::string JournalFile(const std::string& id);
    // Writes what the journals hold back (on the writer's thread, under
    // m_journalIoMutex); false with the first file that could not be
    // written. `all` false: only journals the task file names.
    bool WriteJournals(bool all, std::string& failedPath, int& error);
    // WriteJournals, then again for what it found had to be written anew,
    // then SyncJournals.
    bool WriteJournalsAndRewrites(bool all, std::string& failedPath, int& error);
    // Syncs every journal appended to without a sync; false with the first
    // that could not be synced.
    bool SyncJournals(std::string& failedPath, int& error);
    // Whether a journal stands that the task file on the disk does not name.
    bool UnnamedJournalDue();
    // One journal's write; true when it went (false with `failedPath`).
    bool WriteOne(JournalWrite& write, std::string& failedPath, int& error);
    void ReadJournal(const std::string& section, const std::string& root, const std::string& id,
                     UploadResumeObj& record);
    // A record's keys of how its file or folder was picked.
    void ReadPicked(const std::string& section, PickedFile& picked);
    // Journals of no record in the task file (left by a crash) go.
    void RemoveOrphanJournals();
    // Puts the headers waiting (or the one of `section`) into the INI store.
    void WritePending(const std::string* section = nullptr);

    // The store's locks, outer to inner; a thread takes them only in this
    // order, and none of them while it holds a lock further down:
    //   1. the save lock (IResumeManager::m_saveMutex): the writer's, around
    //      a write of the task file and of the journals;
    //   2. the lock that brings the queued values in, in order
    //      (ITaskRecordStore's);
    //   3. m_journalIoMutex: around a write or a read of a journal file;
    //   4. m_pendingMutex: the headers waiting, and their puts;
    //   5. m_journalMutex: the journals' books;
    //   6. leaves, nothing taken under them: the queue's lock, the flags'
    //      lock (IResumeManager::m_mutex) with the writer's wake-up, and the
    //      INI store's own.
    // A task's lock comes before all of them, and meets only the leaves:
    // a task hands its record over under it (ITaskObj::HandRecord).

    // Headers of folders whose records changed since they were last put.
    Mutex m_pendingMutex;
    std::map<std::string, Header> m_pending;
    // The journals by section, and those of removed records, unlinked once
    // the task file no longer names them.
    Mutex m_journalMutex;
    std::map<std::string, Journal> m_journals;
    std::vector<std::string> m_gone;
    // The journals a write of the task file in progress names.
    std::vector<std::string> m_naming;
    // Held by whoever writes a journal file (the writer, a worker writing
    // its file's line), and by a read of one, so that a read never meets
    // half a write and lines land in the order they were made.
    Mutex m_journalIoMutex;
};

}  // namespace transfer
