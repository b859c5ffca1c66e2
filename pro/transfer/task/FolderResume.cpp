#include "pro/transfer/task/FolderResume.h"

#include "pro/common/Utils.h"

namespace transfer {

namespace {

// Bytes the task file drops from the end of a value.
bool TrimmedAtEnd(char c) { return c == ' ' || c == '\t'; }

// Whether `path`, followed by any entry (which starts with `lead`), reads
// back as one entry: no "|" inside it is followed by `lead`.
bool ReadsBackWhole(const std::string& path, const std::string& lead)
{
    // The text as it stands in the list: the path, "|", then the next entry.
    auto at = [&](size_t i) -> char {
        if (i < path.size()) return path[i];
        if (i == path.size()) return '|';
        return lead[i - path.size() - 1];
    };
    for (size_t bar = path.find('|'); bar != std::string::npos; bar = path.find('|', bar + 1)) {
        bool splits = true;
        for (size_t j = 0; j < lead.size() && splits; ++j) splits = at(bar + 1 + j) == lead[j];
        if (splits) return false;
    }
    return true;
}

bool HoldsLineBreak(const std::string& text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (text[i] == '\r' || text[i] == '\n') return true;
    return false;
}

// Whether a folder above `path`, below the root, is one of `folders`.
bool UnderOneOf(const std::string& path, const std::string& root, const std::set<std::string>& folders)
{
    if (folders.empty()) return false;
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > root.size(); cut = path.rfind('/', cut - 1))
        if (folders.count(path.substr(0, cut))) return true;
    return false;
}

}  // namespace

bool FolderResume::CanMark(const std::string& path)
{
    return !path.empty() && !HoldsLineBreak(path, 0, path.size()) && !TrimmedAtEnd(path.back());
}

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

std::string FolderResume::RecordedAs(const std::string& path, const std::string& root)
{
    if (!Utils::IsPathBelow(root, path)) return std::string();
    const std::string lead = root + "/";
    // A line break cannot stand in the task file: the folder above the
    // first name that holds one is where the walk up starts.
    std::string cur = path;
    for (size_t start = lead.size(); start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (HoldsLineBreak(path, start, end)) {
            cur = path.substr(0, start - 1);
            break;
        }
        start = end + 1;
    }
    for (; Utils::IsPathBelow(root, cur); cur = Utils::GetParentDir(cur, false))
        if (ReadsBackWhole(cur, lead)) return cur;
    return std::string();
}

void FolderResume::SetRecordFailed(const std::set<std::string>& paths)
{
    m_retry.clear();
    for (const std::string& path : paths)
        if (Utils::IsPathBelow(m_root, path)) m_retry.insert(path);
}

void FolderResume::AddBounded(std::map<std::string, FinishedFile>& out, size_t& bytes, const std::string& path,
                              const FinishedFile& file) const
{
    if (!Utils::IsPathBelow(m_root, path) || file.size < 0) return;
    if (out.size() >= kMaxFinished || bytes + path.size() > kMaxFinishedBytes) {
        Utils::OutputDebugStringEx("FolderResume: finish list full, not kept:" + path);
        return;
    }
    if (out.emplace(path, file).second) bytes += path.size();
}

void FolderResume::SetRecordFinished(const std::map<std::string, FinishedFile>& files)
{
    m_finished.clear();
    size_t bytes = 0;
    for (const auto& file : files) AddBounded(m_finished, bytes, file.first, file.second);
}

void FolderResume::Started()
{
    m_retry.insert(m_failed.begin(), m_failed.end());
    m_failed.clear();
    m_markerHeld = false;
}

std::vector<std::string> FolderResume::Listed(const std::vector<ListedFile>& files, long long listedAt, long long& sent)
{
    // What the record vouches for beyond the marker, as this object knows it.
    const std::map<std::string, FinishedFile> finished = m_listed ? FinishList() : m_finished;
    const size_t count = files.size();
    m_listed = true;
    m_runTime = listedAt;
    m_order.assign(count, std::string());
    m_index.clear();
    m_index.reserve(count);
    m_state.assign(count, kPending);
    m_stamp.assign(count, FinishedFile());
    m_known.assign(count, false);
    m_cursor = 0;
    m_markerHeld = false;
    m_markerIndex = -1;
    for (size_t i = 0; i < count; ++i) {
        m_order[i] = files[i].path;
        m_index.emplace(files[i].path, i);
        if (m_markerIndex < 0 && !m_marker.empty() && files[i].path == m_marker) m_markerIndex = static_cast<long long>(i);
    }
    // A marker gone from the listing vouches for nothing from now on, also
    // when a file of its name comes back.
    if (m_markerIndex < 0) m_marker.clear();

    std::vector<std::string> send;
    std::set<std::string> retry;
    sent = 0;
    for (size_t i = 0; i < count; ++i) {
        const ListedFile& file = files[i];
        m_stamp[i] = file.stamp;
        m_known[i] = file.known;
        bool isSent = false;
        if (m_retry.count(file.path)) {
            retry.insert(file.path);  // failed last time: goes up again
        } else if (file.known) {
            // Below a folder that stands for a failed file, nothing was
            // vouched for by the marker.
            const bool marked = static_cast<long long>(i) <= m_markerIndex &&
                                (m_markerTime < 0 || file.stamp.ctime < m_markerTime) &&
                                !UnderOneOf(file.path, m_root, m_retry);
            auto it = finished.find(file.path);
            isSent = marked || (it != finished.end() && it->second == file.stamp);
        }
        if (isSent) {
            m_state[i] = kSent;
            sent += file.stamp.size;
        } else {
            send.push_back(file.path);
        }
    }
    // Failed files that are no longer there have nothing left to send;
    // those left out again fail again. A folder that stands for failed
    // files stays while a file below it is still to send: the marker may
    // stand past them.
    std::set<std::string> folders;
    for (const std::string& entry : m_retry)
        if (!m_index.count(entry)) folders.insert(entry);
    m_folderPending.clear();
    if (!folders.empty())
        for (const std::string& path : send)
            for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > m_root.size(); cut = path.rfind('/', cut - 1)) {
                auto it = folders.find(path.substr(0, cut));
                if (it == folders.end()) continue;
                retry.insert(*it);
                ++m_folderPending[*it];
            }
    m_retry.swap(retry);
    m_finished.clear();
    Advance();
    return send;
}

void FolderResume::Advance()
{
    long long lastSent = -1;
    while (m_cursor < m_order.size()) {
        const State state = m_state[m_cursor];
        if (state == kPending) break;
        if (state == kFailed && RecordedAs(m_order[m_cursor], m_root).empty()) break;  // it must stay in front
        if (state == kSent && CanMark(m_order[m_cursor])) lastSent = static_cast<long long>(m_cursor);
        ++m_cursor;
    }
    // On a file that went up, and never back: what stood up to the marker
    // still does.
    if (!m_markerHeld && lastSent > m_markerIndex) {
        m_markerIndex = lastSent;
        m_marker = m_order[static_cast<size_t>(lastSent)];
        m_markerTime = m_runTime;
    }
}

void FolderResume::Ended(const std::string& path)
{
    for (size_t cut = path.rfind('/'); !m_folderPending.empty() && cut != std::string::npos && cut > m_root.size();
         cut = path.rfind('/', cut - 1)) {
        auto it = m_folderPending.find(path.substr(0, cut));
        if (it == m_folderPending.end() || --it->second > 0) continue;
        m_retry.erase(it->first);
        m_folderPending.erase(it);
    }
}

std::set<std::string> FolderResume::FailedFolders() const
{
    std::set<std::string> folders;
    for (const auto& entry : m_folderPending) folders.insert(entry.first);
    for (const std::set<std::string>* paths : {&m_failed, &m_retry})
        for (const std::string& path : *paths) {
            std::string entry = RecordedAs(path, m_root);
            if (!entry.empty() && entry != path) folders.insert(entry);
        }
    return folders;
}

void FolderResume::Finished(const std::string& path, const FinishedFile* stamp)
{
    m_failed.erase(path);
    m_retry.erase(path);
    auto it = m_listed ? m_index.find(path) : m_index.end();
    if (it == m_index.end()) {
        if (stamp) {
            size_t bytes = 0;
            for (const auto& file : m_finished) bytes += file.first.size();
            m_finished.erase(path);
            AddBounded(m_finished, bytes, path, *stamp);
        }
        return;
    }
    const size_t i = it->second;
    if (m_state[i] == kPending) Ended(path);
    m_state[i] = kSent;
    m_known[i] = stamp != nullptr;
    if (stamp) m_stamp[i] = *stamp;
    Advance();
}

void FolderResume::Failed(const std::string& path)
{
    if (!Utils::IsPathBelow(m_root, path)) return;
    m_failed.insert(path);
    auto it = m_listed ? m_index.find(path) : m_index.end();
    if (it == m_index.end()) {
        if (RecordedAs(path, m_root).empty()) m_markerHeld = true;
        return;
    }
    const size_t i = it->second;
    if (m_state[i] == kPending) Ended(path);
    if (m_state[i] != kSent) m_state[i] = kFailed;
    if (static_cast<long long>(i) <= m_markerIndex && RecordedAs(path, m_root).empty()) {
        // It can stand nowhere but in front of the marker: the marker goes
        // back before it, and the files it passes are named instead.
        long long j = static_cast<long long>(i) - 1;
        while (j >= 0 && !CanMark(m_order[static_cast<size_t>(j)])) --j;
        m_markerIndex = j;
        m_marker = j >= 0 ? m_order[static_cast<size_t>(j)] : std::string();
    }
    Advance();
}

std::string FolderResume::ErrorListText() const
{
    std::set<std::string> written;
    for (const std::set<std::string>* paths : {&m_failed, &m_retry})
        for (const std::string& path : *paths) {
            std::string entry = RecordedAs(path, m_root);
            if (!entry.empty()) written.insert(entry);
        }
    std::string text;
    for (const std::string& path : written) {
        if (!text.empty()) text += "|";
        text += path;
    }
    // The task file drops blanks at the end of a value: an entry that names
    // nothing (the folder's own path and "/") keeps the last one whole.
    if (!text.empty() && TrimmedAtEnd(text.back())) text += "|" + m_root + "/";
    return text;
}

bool FolderResume::Covered(size_t i, const std::set<std::string>& folders) const
{
    if (static_cast<long long>(i) > m_markerIndex) return false;
    if (m_markerTime >= 0 && m_known[i] && m_stamp[i].ctime >= m_markerTime) return false;
    return !UnderOneOf(m_order[i], m_root, folders);
}

std::map<std::string, FinishedFile> FolderResume::FinishList() const
{
    if (!m_listed) return m_finished;
    // Folders that stand for failed files: the marker vouches for nothing
    // below them.
    const std::set<std::string> folders = FailedFolders();
    std::map<std::string, FinishedFile> out;
    size_t bytes = 0;
    for (const auto& file : m_finished) AddBounded(out, bytes, file.first, file.second);
    for (size_t i = 0; i < m_order.size(); ++i)
        if (m_state[i] == kSent && m_known[i] && !Covered(i, folders)) AddBounded(out, bytes, m_order[i], m_stamp[i]);
    return out;
}

}  // namespace transfer
