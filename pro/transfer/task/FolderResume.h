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

// A file of a folder as it was when it finished: a later run counts it as
// sent only while it is still so. Times in nanoseconds since the epoch.
struct FinishedFile {
    long long size = 0;
    long long mtime = 0;
    long long ctime = 0;
    bool operator==(const FinishedFile& other) const
    {
        return size == other.size && mtime == other.mtime && ctime == other.ctime;
    }
    static FinishedFile Of(const FileIdentity& file)
    {
        return FinishedFile{file.size, file.mtimeSec * 1000000000LL + file.mtimeNsec,
                            file.ctimeSec * 1000000000LL + file.ctimeNsec};
    }
};

// What a folder's record says of which of its files went up, and the rules
// that keep it true across runs, failures, stops and restarts:
//   - every regular file goes up once, unless it changed since;
//   - every failed file is remembered until it goes up or is gone.
//
// The record holds a marker (a file of the listing) with the time its
// listing began: every file up to the marker in listing order whose change
// time is older counts as sent, unless it is named by (or lies below) an
// entry of the error list. Files sent that the marker cannot vouch for are
// named with their size and times in the finish list. Failed files stand in
// the error list as themselves where the task file can hold them, else as
// the nearest folder above that it can; one that has neither keeps the
// marker in front of it.
//
// Not thread-safe: its folder task guards it with the task's lock.
class FolderResume {
public:
    // Bounds of the finish list: past them a sent file is not named (a run
    // after an interruption sends it again).
    static constexpr size_t kMaxFinished = 4096;
    static constexpr size_t kMaxFinishedBytes = 1 << 20;

    void SetRoot(const std::string& root) { m_root = root; }

    // ---- read back from the record ----
    void SetMarker(const std::string& path) { m_marker = path; }
    // -1 when not known (a record of an older version): then every file up
    // to the marker counts as sent, whatever its age.
    void SetMarkerTime(long long time) { m_markerTime = time; }
    // Failed files of an earlier run, to be tried again; entries not below
    // the folder are dropped.
    void SetRecordFailed(const std::set<std::string>& paths);
    // Replaces the finish list; entries not below the folder, and what lies
    // beyond the bounds, are left out.
    void SetRecordFinished(const std::map<std::string, FinishedFile>& files);

    // ---- a run ----
    // A run begins: this run's failures become the earlier run's, to be
    // tried again.
    void Started();
    // One regular file of the listing, in listing order; `stamp` null when
    // its size and times could not be read (it is sent).
    struct ListedFile {
        std::string path;
        bool known = false;
        FinishedFile stamp;
    };
    // The run's listing: its regular files in order and the entries it left
    // out (they fail). Returns the files to send, in listing order; `sent`
    // gets the bytes of those that count as sent.
    std::vector<std::string> Listed(const std::vector<ListedFile>& files, long long listedAt, long long& sent);
    // A file went up, as `stamp` says (null: not known).
    void Finished(const std::string& path, const FinishedFile* stamp);
    // A file of the folder failed or was left out.
    void Failed(const std::string& path);

    // ---- written to the record ----
    const std::string& Marker() const { return m_marker; }
    long long MarkerTime() const { return m_markerTime; }
    // The "errorlist" value: entries joined by "|", in byte order.
    std::string ErrorListText() const;
    std::map<std::string, FinishedFile> FinishList() const;

    // ---- the error list text ----
    // The pieces of an "errorlist" text of the folder at root: a "|" starts
    // a new entry only where the folder's path and "/" follow it.
    static std::vector<std::string> SplitErrorList(const std::string& text, const std::string& root);
    // What stands in the error list for a failed path: itself when it reads
    // back, else the nearest folder above it below root that does; "" when
    // neither.
    static std::string RecordedAs(const std::string& path, const std::string& root);
    // Whether the task file can hold the path as the marker.
    static bool CanMark(const std::string& path);

private:
    enum State : uint8_t { kPending, kSent, kFailed };

    // A file of the listing left the files to send.
    void Ended(const std::string& path);
    // The folders in the error list (or to be) that stand for failed files.
    std::set<std::string> FailedFolders() const;
    bool Covered(size_t index, const std::set<std::string>& folders) const;
    void Advance();
    void AddBounded(std::map<std::string, FinishedFile>& out, size_t& bytes, const std::string& path,
                    const FinishedFile& file) const;

    std::string m_root;
    std::string m_marker;
    long long m_markerTime = -1;
    std::map<std::string, FinishedFile> m_finished;  // read back, or sent outside the listing
    std::set<std::string> m_retry;                   // failed in an earlier run
    std::set<std::string> m_failed;                  // failed in this run
    // Folders of the earlier run's error list, each with its files still to send.
    std::map<std::string, size_t> m_folderPending;
    // The run's listing.
    bool m_listed = false;
    long long m_runTime = -1;
    std::vector<std::string> m_order;
    std::unordered_map<std::string, size_t> m_index;
    std::vector<State> m_state;
    std::vector<FinishedFile> m_stamp;
    std::vector<bool> m_known;
    size_t m_cursor = 0;
    long long m_markerIndex = -1;
    // A failure that can stand nowhere and has no place in the listing:
    // the marker stays where it is for the rest of the run.
    bool m_markerHeld = false;
};

}  // namespace transfer
