#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pro/common/Utils.h"

namespace transfer {

// A file of a folder as it was when it went up: a later run counts it as
// sent only while it is still so. Times in nanoseconds since the epoch; an
// inode of 0 is not known (a record of an older version).
struct FinishedFile {
    long long size = 0;
    long long mtime = 0;
    long long ctime = 0;
    unsigned long long inode = 0;
    bool operator==(const FinishedFile& other) const
    {
        return size == other.size && mtime == other.mtime && ctime == other.ctime && inode == other.inode;
    }
    // Whether the file listed as `now` is still this one.
    bool Vouches(const FinishedFile& now) const
    {
        return size == now.size && mtime == now.mtime && ctime == now.ctime && (inode == 0 || inode == now.inode);
    }
    static FinishedFile Of(const FileIdentity& file)
    {
        return FinishedFile{file.size, file.mtimeSec * 1000000000LL + file.mtimeNsec,
                            file.ctimeSec * 1000000000LL + file.ctimeNsec, file.inode};
    }
};

// A file of a folder whose upload the service has handed out: what a later
// run needs to go on with it from the offset the service holds.
struct FileInFlight {
    long long size = 0;
    std::string pickCode;
    std::string fileId;
    std::string quickId;
    long long held = 0;  // bytes the service held at its last reply, counted in the folder's size
};

// The one upload a record of an older version kept for the whole folder: a
// file takes it over only when its ids are the file's own.
struct OlderUpload {
    std::string pickCode;
    std::string fileId;
    std::string quickId;
};

// One change of a folder's record, in the order it was made: what the
// record's journal appends.
struct RecordChange {
    enum Kind : char {
        kSent = 'S',     // went up as `file` says
        kUnsent = 'U',   // no longer counts as sent (changed or gone)
        kFailed = 'F',   // failed, to be tried again
        kCleared = 'C',  // no longer failed (went up, or gone)
    };
    Kind kind;
    std::string path;
    FinishedFile file;
};

// What a folder's record says for a later run: which of its files went up,
// which failed, the uploads the service holds of files on their way, and
// the one upload a record of an older version kept for the whole folder;
// and the rules that keep it true across runs, failures, stops and
// restarts:
//   - every regular file goes up once, unless it changed since;
//   - every failed file is remembered until it goes up or is gone;
//   - a file on its way keeps its upload at the service until it went up,
//     or failed in a way that starts it over.
//
// The record names every file that went up with the identity it was sent
// as; a listed file counts as sent only when the record names it as it is
// now. Nothing is vouched for by its place in a listing: a file moved in
// keeps its old times and may list anywhere. The marker (the last file that
// went up) is kept for the record's "path" key and vouches for nothing.
//
// The store reads it in one piece (Read) and puts back what it read
// (Restore); everything else changes it through the rules below.
//
// Not thread-safe: its folder task guards it with the task's lock.
class FolderResume {
public:
    // What the record holds, as the store writes it and reads it back.
    struct State {
        std::string marker;         // "path"
        long long markerTime = -1;  // "pathtime"
        OlderUpload older;          // "pickcode", "fileid", "quickid"
        // slot -> (path, entry): "inflight<slot>", "heldbytes<slot>"
        std::map<int, std::pair<std::string, FileInFlight>> inFlight;
        // In a whole read only (the journal's): the files that went up and
        // the failed ones.
        std::map<std::string, FinishedFile> finished;
        std::set<std::string> failed;
    };
    // `whole` adds the files that went up and the failed ones.
    State Read(bool whole) const;
    // What a record read back holds: the marker, the older upload, the files
    // in flight (in slot order, into the first free slots) and the files that
    // went up replace what is there; the failed files add to it. Entries
    // not below the folder are dropped from the failed and the sent files.
    void Restore(const State& state);

    void SetRoot(const std::string& root) { m_root = root; }

    // ---- read back from the record ----
    void SetMarker(const std::string& path) { m_marker = path; }
    void SetMarkerTime(long long time) { m_markerTime = time; }
    // Failed files of an earlier run; entries not below the folder are
    // dropped. Adds to what is there.
    void SetRecordFailed(const std::set<std::string>& paths);
    // Replaces the files that went up; entries not below the folder are
    // dropped.
    void SetRecordFinished(const std::map<std::string, FinishedFile>& files);

    // ---- a run ----
    // A run begins: this run's failures become the earlier run's.
    void Started();
    // One regular file of the listing; `known` false when its size and
    // times could not be read (it is sent).
    struct ListedFile {
        std::string path;
        bool known = false;
        FinishedFile stamp;
    };
    // The run's whole listing: its regular files and the entries it left
    // out (what lies below those was not looked at, so its record stays).
    // Returns the files to send, in listing order; `sent` gets the bytes of
    // those that count as sent.
    std::vector<std::string> Listed(const std::vector<ListedFile>& files, const std::vector<std::string>& leftOut,
                                    long long listedAt, long long& sent);
    // A file went up, as `stamp` says (null: not known, so not recorded);
    // its upload is no longer on its way.
    void Finished(const std::string& path, const FinishedFile* stamp);
    // A file of the folder failed or was left out.
    void Failed(const std::string& path);

    // ---- files on their way, each with its own upload at the service ----
    // Each entry stands in a numbered slot of the record (1..kMaxInFlight)
    // until its file went up or gave its upload up. SetInFlight is false
    // when every slot is taken.
    static const int kMaxInFlight = 32;
    bool SetInFlight(const std::string& path, const FileInFlight& entry);
    bool GetInFlight(const std::string& path, FileInFlight& entry) const;
    // The service handed out an upload for path: it stands in the record,
    // or, without a pick code or a free slot, path has none. The older
    // version's one upload is left to the files that started with it.
    void Dispatched(const std::string& path, const FileInFlight& entry);
    // Drops the entries of files that are not among `paths` (gone from the
    // folder, or an archive of an earlier run).
    void RetainInFlight(const std::set<std::string>& paths);
    // A file's task ended (TASK_ERROR or TASK_FINISHED): the older
    // version's one upload is left to the files that started with it; with
    // `giveUp` the file's own upload goes too, so that a later run starts
    // the file over.
    void FileEnded(const std::string& path, bool giveUp);
    const OlderUpload& Older() const { return m_older; }

    // ---- written to the record ----
    const std::string& Marker() const { return m_marker; }
    long long MarkerTime() const { return m_markerTime; }
    // Failed files, of this run and the earlier one still standing.
    std::set<std::string> FailedPaths() const;
    // The files that went up, in byte order.
    std::map<std::string, FinishedFile> FinishList() const;
    // How many entries the whole record holds.
    size_t LiveEntries() const { return m_sent.size() + m_failed.size() + m_retry.size(); }
    // The changes made since the last call, oldest first.
    std::vector<RecordChange> TakeChanges();

    // ---- the error list text of older records ----
    // The pieces of an "errorlist" text of the folder at root: a "|" starts
    // a new entry only where the folder's path and "/" follow it.
    static std::vector<std::string> SplitErrorList(const std::string& text, const std::string& root);

private:
    bool IsFailed(const std::string& path) const { return m_failed.count(path) || m_retry.count(path); }
    void Note(RecordChange::Kind kind, const std::string& path, const FinishedFile& file = FinishedFile());

    std::string m_root;
    std::string m_marker;
    long long m_markerTime = -1;
    long long m_runTime = -1;
    std::unordered_map<std::string, FinishedFile> m_sent;
    std::set<std::string> m_retry;   // failed in an earlier run
    std::set<std::string> m_failed;  // failed in this run
    std::vector<RecordChange> m_changes;
    std::map<std::string, std::pair<int, FileInFlight>> m_inFlight;  // path -> (slot, entry)
    OlderUpload m_older;
};

}  // namespace transfer
