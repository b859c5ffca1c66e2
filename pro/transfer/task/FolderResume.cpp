/*
 * Decides which files of a folder a run has to send and keeps what a later run needs to know.
 * Restore fills the state, Started turns the last run's failures into retries, Listed compares the
 * listing with m_sent, and Finished, Failed and the in-flight calls then follow the single files.
 * Changes to sent and failed files wait in m_changes until TakeChanges hands them over; the marker
 * and the in-flight entries are not queued there and reach a record through Read. The root has to
 * be set first, since paths not below it are dropped.
 */
#include "pro/transfer/task/FolderResume.h"

#include <unordered_set>

#include "pro/common/Utils.h"

namespace transfer {

namespace {

// Whether `path` is one of `entries` or lies below one of them.
bool AtOrBelowOneOf(const std::string& path, const std::string& root, const std::unordered_set<std::string>& entries)
{
    if (entries.empty()) return false;
    if (entries.count(path)) return true;
    // Tries each parent below the root, nearest first: with root /a, the path /a/b/c.txt tests
    // /a/b and stops before /a itself.
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > root.size(); cut = path.rfind('/', cut - 1))
        if (entries.count(path.substr(0, cut))) return true;
    return false;
}

}  // namespace

// With root /a the text /a/x|y|/a/z gives /a/x|y and /a/z, because y does not begin with /a/. A
// bar at the very end stays in the last entry.
std::vector<std::string> FolderResume::SplitErrorList(const std::string& text, const std::string& root)
{
    std::vector<std::string> out;
    const std::string lead = root + "/";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while ((end = text.find('|', end)) != std::string::npos && text.compare(end + 1, lead.size(), lead) != 0)
            ++end;
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void FolderResume::Note(RecordChange::Kind kind, const std::string& path, const FinishedFile& file)
{
    m_changes.push_back(RecordChange{kind, path, file});
}

void FolderResume::SetRecordFailed(const std::set<std::string>& paths)
{
    for (const std::string& path : paths)
        if (Utils::IsPathBelow(m_root, path)) m_retry.insert(path);
}

void FolderResume::SetRecordFinished(const std::map<std::string, FinishedFile>& files)
{
    m_sent.clear();
    m_sent.reserve(files.size());
    // Entries with a negative size are dropped too, as Finished does not record them either.
    for (const auto& file : files)
        if (Utils::IsPathBelow(m_root, file.first) && file.second.size >= 0) m_sent.emplace(file.first, file.second);
}

void FolderResume::Started()
{
    // No change is noted, since these paths count as failed before and after the move.
    m_retry.insert(m_failed.begin(), m_failed.end());
    m_failed.clear();
}

std::vector<std::string> FolderResume::Listed(const std::vector<ListedFile>& files,
                                              const std::vector<std::string>& leftOut, long long listedAt,
                                              long long& sent)
{
    m_runTime = listedAt;
    const std::unordered_set<std::string> skipped(leftOut.begin(), leftOut.end());
    std::unordered_set<std::string> listed;
    listed.reserve(files.size());
    std::vector<std::string> send;
    sent = 0;
    for (const ListedFile& file : files) {
        listed.insert(file.path);
        auto it = m_sent.find(file.path);
        // A file whose size and times are unknown fails this test even when m_sent names it; it is
        // sent and its entry stays.
        if (it != m_sent.end() && file.known && it->second.Vouches(file.stamp)) {
            // The service holds it as it is now.
            sent += file.stamp.size;
            if (m_retry.erase(file.path)) Note(RecordChange::kCleared, file.path);
            continue;
        }
        if (it != m_sent.end() && file.known) {
            // Changed since it went up: it goes up again.
            Note(RecordChange::kUnsent, file.path);
            m_sent.erase(it);
        }
        send.push_back(file.path);
    }
    // What is gone has nothing left to send and nothing to vouch for; what
    // lies in or below an entry left out was not looked at and stays.
    for (auto it = m_sent.begin(); it != m_sent.end();) {
        if (listed.count(it->first) || AtOrBelowOneOf(it->first, m_root, skipped)) {
            ++it;
            continue;
        }
        Note(RecordChange::kUnsent, it->first);
        it = m_sent.erase(it);
    }
    for (auto it = m_retry.begin(); it != m_retry.end();) {
        if (listed.count(*it) || AtOrBelowOneOf(*it, m_root, skipped)) {
            ++it;
            continue;
        }
        // A path that also failed in this run still counts as failed, so nothing is cleared for
        // it.
        if (!m_failed.count(*it)) Note(RecordChange::kCleared, *it);
        it = m_retry.erase(it);
    }
    return send;
}

void FolderResume::Finished(const std::string& path, const FinishedFile* stamp)
{
    // Its upload is done (also the archive's, which lies outside the folder).
    m_inFlight.erase(path);
    if (!Utils::IsPathBelow(m_root, path)) return;
    // Read before the erasures below, which would hide that a kCleared change is due.
    const bool wasFailed = IsFailed(path);
    m_failed.erase(path);
    m_retry.erase(path);
    if (wasFailed) Note(RecordChange::kCleared, path);
    m_marker = path;
    m_markerTime = m_runTime;
    // The marker has moved even without a stamp, but only a stamp with a size of 0 or more enters
    // m_sent.
    if (!stamp || stamp->size < 0) return;
    m_sent[path] = *stamp;
    Note(RecordChange::kSent, path, *stamp);
}

void FolderResume::Failed(const std::string& path)
{
    if (!Utils::IsPathBelow(m_root, path)) return;
    const bool wasFailed = IsFailed(path);
    // The path moves from one set to the other, so LiveEntries counts it once. A repeated failure
    // notes no second kFailed.
    m_retry.erase(path);
    m_failed.insert(path);
    if (!wasFailed) Note(RecordChange::kFailed, path);
}

std::set<std::string> FolderResume::FailedPaths() const
{
    std::set<std::string> out(m_retry);
    out.insert(m_failed.begin(), m_failed.end());
    return out;
}

std::map<std::string, FinishedFile> FolderResume::FinishList() const
{
    return std::map<std::string, FinishedFile>(m_sent.begin(), m_sent.end());
}

std::vector<RecordChange> FolderResume::TakeChanges()
{
    // The swap leaves the queue empty: each change is handed out once, and the caller has to keep
    // it.
    std::vector<RecordChange> out;
    out.swap(m_changes);
    return out;
}

// ---- files on their way ----

bool FolderResume::SetInFlight(const std::string& path, const FileInFlight& entry)
{
    auto it = m_inFlight.find(path);
    if (it != m_inFlight.end()) {
        it->second.second = entry;
        return true;
    }
    // A path keeps its slot while it has an entry. A new one takes the lowest free number, so with
    // 1 and 3 in use it gets 2.
    std::set<int> used;
    for (const auto& e : m_inFlight) used.insert(e.second.first);
    for (int slot = 1; slot <= kMaxInFlight; ++slot) {
        if (used.count(slot)) continue;
        m_inFlight[path] = std::make_pair(slot, entry);
        return true;
    }
    return false;
}

bool FolderResume::GetInFlight(const std::string& path, FileInFlight& entry) const
{
    auto it = m_inFlight.find(path);
    if (it == m_inFlight.end()) return false;
    entry = it->second.second;
    return true;
}

void FolderResume::Dispatched(const std::string& path, const FileInFlight& entry)
{
    // An empty pick code never reaches SetInFlight, and the erase then removes an entry left from
    // an earlier upload of the path.
    if (entry.pickCode.empty() || !SetInFlight(path, entry)) m_inFlight.erase(path);
    m_older = OlderUpload();
}

void FolderResume::RetainInFlight(const std::set<std::string>& paths)
{
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (paths.count(it->first))
            ++it;
        else
            it = m_inFlight.erase(it);
    }
}

void FolderResume::FileEnded(const std::string& path, bool giveUp)
{
    m_older = OlderUpload();
    if (giveUp) m_inFlight.erase(path);
}

// ---- the record as a whole ----

FolderResume::State FolderResume::Read(bool whole) const
{
    State state;
    state.marker = m_marker;
    state.markerTime = m_markerTime;
    state.older = m_older;
    for (const auto& e : m_inFlight) state.inFlight[e.second.first] = std::make_pair(e.first, e.second.second);
    if (whole) {
        state.finished = FinishList();
        state.failed = FailedPaths();
    }
    return state;
}

void FolderResume::Restore(const State& state)
{
    m_marker = state.marker;
    m_markerTime = state.markerTime;
    m_older = state.older;
    SetRecordFailed(state.failed);
    SetRecordFinished(state.finished);
    // Cleared first, so that the entries are numbered anew in slot order: slots 2 and 5 come back
    // as 1 and 2.
    m_inFlight.clear();
    for (const auto& slot : state.inFlight) SetInFlight(slot.second.first, slot.second.second);
}

}  // namespace transfer
