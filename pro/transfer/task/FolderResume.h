#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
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

// What a folder's record says of which of its files went up, and the rules
// that keep it true across runs, failures, stops and restarts:
//   - every regular file goes up once, unless it changed since;
//   - every failed file is remembered until it goes up or is gone.
//
// The record names every file that went up with the identity it was sent
// as; a listed file counts as sent only when the record names it as it is
// now. Nothing is vouched for by its place in a listing: a file moved in
// keeps its old times and may list anywhere. The marker (the last file that
// went up) is kept for the record's "path" key and vouches for nothing.
//
// Not thread-safe: its folder task guards it with the task's lock.
class FolderResume {
public:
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
    // A file went up, as `stamp` says (null: not known, so not recorded).
    void Finished(const std::string& path, const FinishedFile* stamp);
    // A file of the folder failed or was left out.
    void Failed(const std::string& path);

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
};

}  // namespace transfer
