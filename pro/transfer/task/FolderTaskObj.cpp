#include "pro/transfer/task/FolderTaskObj.h"

#include <algorithm>

#include "pro/common/Utils.h"

namespace transfer {

FolderTaskObj::FolderTaskObj()
    : m_nFinishTime(-1),
      m_nRunTime(-1),
      m_nFileCount(0),
      m_nFinishCount(0),
      m_nErrorCount(0),
      m_nLoadFileCount(0),
      m_bFlashUpload(false),
      m_nRunCursor(0),
      m_nFinishedBytes(0)
{
}

FolderTaskObj::~FolderTaskObj() = default;

bool FolderTaskObj::IsFolder() { return true; }

bool FolderTaskObj::IsUploading() const
{
    TaskStatus status = GetStatus();
    return status == TASK_VERIFYING || status == TASK_TRANSFERRING;
}

int FolderTaskObj::GetFileCount() const { return m_nFileCount.load(); }

void FolderTaskObj::SetFileCount(int count) { m_nFileCount.store(count); }

int FolderTaskObj::GetFinishCount() const { return m_nFinishCount.load(); }

void FolderTaskObj::SetFinishCount(int count) { m_nFinishCount.store(count); }

int FolderTaskObj::GetErrorCount() const { return m_nErrorCount.load(); }

void FolderTaskObj::SetErrorCount(int count) { m_nErrorCount.store(count); }

long long FolderTaskObj::GetLoadFileCount() const { return m_nLoadFileCount.load(); }

void FolderTaskObj::SetLoadFileCount(long long count) { m_nLoadFileCount.store(count); }

std::string FolderTaskObj::GetCurPath() { return ReadGuarded(m_strCurPath); }

void FolderTaskObj::SetCurPath(const std::string& path) { WriteGuarded(m_strCurPath, path); }

std::string FolderTaskObj::GetFinishPath() { return ReadGuarded(m_strFinishPath); }

void FolderTaskObj::SetFinishPath(const std::string& path) { WriteGuarded(m_strFinishPath, path); }

long long FolderTaskObj::GetFinishTime() const { return m_nFinishTime.load(); }

void FolderTaskObj::SetFinishTime(long long time) { m_nFinishTime.store(time); }

// ---- files in flight ----

bool FolderTaskObj::SetInFlight(const std::string& path, const FileInFlight& entry)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapInFlight.find(path);
    if (it != m_mapInFlight.end()) {
        it->second.second = entry;
        return true;
    }
    std::set<int> used;
    for (const auto& e : m_mapInFlight) used.insert(e.second.first);
    for (int slot = 1; slot <= kMaxInFlight; ++slot) {
        if (used.count(slot)) continue;
        m_mapInFlight[path] = std::make_pair(slot, entry);
        return true;
    }
    return false;
}

bool FolderTaskObj::GetInFlight(const std::string& path, FileInFlight& entry)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapInFlight.find(path);
    if (it == m_mapInFlight.end()) return false;
    entry = it->second.second;
    return true;
}

void FolderTaskObj::RemoveInFlight(const std::string& path)
{
    MutexLocker lock(m_mutex);
    m_mapInFlight.erase(path);
}

void FolderTaskObj::ClearInFlight()
{
    MutexLocker lock(m_mutex);
    m_mapInFlight.clear();
}

void FolderTaskObj::RetainInFlight(const std::set<std::string>& paths)
{
    MutexLocker lock(m_mutex);
    for (auto it = m_mapInFlight.begin(); it != m_mapInFlight.end();) {
        if (paths.count(it->first))
            ++it;
        else
            it = m_mapInFlight.erase(it);
    }
}

std::map<int, std::pair<std::string, FileInFlight>> FolderTaskObj::GetInFlightSlots()
{
    MutexLocker lock(m_mutex);
    std::map<int, std::pair<std::string, FileInFlight>> out;
    for (const auto& e : m_mapInFlight) out[e.second.first] = std::make_pair(e.first, e.second.second);
    return out;
}

bool FolderTaskObj::IsFlashUpload() const { return m_bFlashUpload.load(); }

void FolderTaskObj::SetFlashUpload(bool flash) { m_bFlashUpload.store(flash); }

// ---- file list ----

void FolderTaskObj::AddFileList(const std::string& path)
{
    MutexLocker lock(m_mutex);
    m_listFile.push_back(path);
    m_nFileCount.store(static_cast<int>(m_listFile.size()));
}

void FolderTaskObj::RemoveFileList(const std::string& path)
{
    MutexLocker lock(m_mutex);
    Utils::ListRemoveFirst(m_listFile, path);
}

void FolderTaskObj::ClearFileList()
{
    MutexLocker lock(m_mutex);
    m_listFile.clear();
}

void FolderTaskObj::GetFileList(std::list<std::string>& out)
{
    MutexLocker lock(m_mutex);
    out = m_listFile;
}

// ---- error list ----

void FolderTaskObj::AddErrorList(const std::string& path, const std::string& text)
{
    MutexLocker lock(m_mutex);
    if (path == m_zipFile.GetZipPath()) return;
    m_mapError[path] = text;
}

std::map<std::string, std::string> FolderTaskObj::GetErrorList()
{
    MutexLocker lock(m_mutex);
    return m_mapError;
}

void FolderTaskObj::ClearErrorList()
{
    MutexLocker lock(m_mutex);
    m_mapError.clear();
}

std::string FolderTaskObj::GetErrorListToString()
{
    MutexLocker lock(m_mutex);
    std::string text;
    bool first = true;
    for (const auto& entry : m_mapError) {
        if (!first) text += "|";
        text += entry.first;
        first = false;
    }
    return text;
}

void FolderTaskObj::SetErrorListFromString(const std::string& text)
{
    const std::string root = GetPath();
    std::vector<std::string> paths = SplitErrorList(text, root);
    MutexLocker lock(m_mutex);
    for (const std::string& path : paths)
        if (Utils::IsPathBelow(root, path)) m_mapError[path] = std::string();
}

void FolderTaskObj::LoadErrorList()
{
    MutexLocker lock(m_mutex);
    if (!m_mapError.empty()) {
        for (const auto& entry : m_mapError) {
            if (std::find(m_listFile.begin(), m_listFile.end(), entry.first) == m_listFile.end())
                m_listFile.push_back(entry.first);
            m_setRetry.insert(entry.first);
        }
        m_nFileCount.store(static_cast<int>(m_listFile.size()));
        m_nFinishCount.store(0);
    }
    SetErrorCode(0);
    SetErrorTips(std::string());
    m_nErrorCount.store(0);
    m_mapError.clear();
}

std::string FolderTaskObj::GetRecordErrorList()
{
    const std::string root = GetPath();
    MutexLocker lock(m_mutex);
    std::set<std::string> paths(m_setRetry);
    for (const auto& entry : m_mapError) paths.insert(entry.first);
    std::set<std::string> written;
    for (const std::string& path : paths) {
        // A line break would split the task file; a blank at the end of the
        // value would not read back.
        if (path.empty() || Utils::HoldsControlBytes(path) || path.back() == ' ') continue;
        // A path whose "|" would read as a separator stands as the folder
        // that holds it: a later run lists that folder anew and counts none
        // of its files as sent.
        std::string entry = path;
        while (Utils::IsPathBelow(root, entry) && !ReadsBackWhole(entry, root))
            entry = Utils::GetParentDir(entry, false);
        if (Utils::IsPathBelow(root, entry) && entry.back() != ' ') written.insert(entry);
    }
    std::string text;
    for (const std::string& path : written) {
        if (!text.empty()) text += "|";
        text += path;
    }
    return text;
}

// Entries are joined by "|", which names may hold too. A "|" separates two
// entries only where the folder's path and "/" follow it: every entry
// starts so.
std::vector<std::string> FolderTaskObj::SplitErrorList(const std::string& text, const std::string& root)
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

bool FolderTaskObj::ReadsBackWhole(const std::string& path, const std::string& root)
{
    // Whatever entry follows, it starts with the folder's path and "/".
    const std::string followed = path + "|" + root + "/";
    std::vector<std::string> pieces = SplitErrorList(followed, root);
    return !pieces.empty() && pieces.front() == path;
}

// ---- resume marker ----

void FolderTaskObj::SetRunOrder(const std::list<std::string>& order, const std::set<std::string>& sent,
                                long long listedAt)
{
    MutexLocker lock(m_mutex);
    m_vecRunOrder.assign(order.begin(), order.end());
    m_nRunCursor = 0;
    m_mapRunDone.clear();
    m_nRunTime = listedAt;
    for (const std::string& path : order)
        if (sent.count(path)) ++m_mapRunDone[path];
}

void FolderTaskObj::AdvanceFinishPath(const std::string& path, const FinishedFile* sent)
{
    MutexLocker lock(m_mutex);
    m_setRetry.erase(path);
    if (m_vecRunOrder.empty()) {
        m_strFinishPath = path;
        m_nFinishTime = m_nRunTime;
        return;
    }
    ++m_mapRunDone[path];
    while (m_nRunCursor < m_vecRunOrder.size()) {
        const std::string& next = m_vecRunOrder[m_nRunCursor];
        auto done = m_mapRunDone.find(next);
        if (done != m_mapRunDone.end()) {
            if (--done->second == 0) m_mapRunDone.erase(done);
            m_strFinishPath = next;
            m_nFinishTime = m_nRunTime;
            // From now on the finish path speaks for the file, as long as
            // it has not changed since the listing began.
            auto kept = m_mapFinished.find(next);
            if (kept != m_mapFinished.end() && (m_nRunTime < 0 || kept->second.ctime < m_nRunTime))
                EraseFinishedLocked(next);
        } else if (m_mapError.count(next) == 0 && m_setRetry.count(next) == 0) {
            break;  // still to send
        }
        ++m_nRunCursor;
    }
    // Past the finish path, or changed after the listing began: only its
    // own entry tells a later run that it went up.
    if (sent && (m_mapRunDone.count(path) || (m_nRunTime >= 0 && sent->ctime >= m_nRunTime)))
        AddFinishedLocked(path, *sent);
}

// ---- files finished past the finish path ----

void FolderTaskObj::AddFinishedLocked(const std::string& path, const FinishedFile& entry)
{
    auto it = m_mapFinished.find(path);
    if (it != m_mapFinished.end()) {
        it->second = entry;
        return;
    }
    if (m_mapFinished.size() >= kMaxFinished || m_nFinishedBytes + path.size() > kMaxFinishedBytes) {
        Utils::OutputDebugStringEx("FolderTaskObj: finished files full, not kept:" + path);
        return;
    }
    m_mapFinished[path] = entry;
    m_nFinishedBytes += path.size();
}

void FolderTaskObj::EraseFinishedLocked(const std::string& path)
{
    if (m_mapFinished.erase(path)) m_nFinishedBytes -= path.size();
}

std::map<std::string, FinishedFile> FolderTaskObj::GetFinishedFiles()
{
    MutexLocker lock(m_mutex);
    return m_mapFinished;
}

void FolderTaskObj::SetFinishedFiles(const std::map<std::string, FinishedFile>& entries)
{
    MutexLocker lock(m_mutex);
    m_mapFinished.clear();
    m_nFinishedBytes = 0;
    for (const auto& entry : entries) AddFinishedLocked(entry.first, entry.second);
}

// ---- remote folders ----

void FolderTaskObj::UpdateTarget(const std::string& dir, const std::string& target)
{
    MutexLocker lock(m_mutex);
    m_mapTarget[dir] = std::make_pair(target, !target.empty());
}

void FolderTaskObj::UpdateTargetHandle(const std::string& dir)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTarget.find(dir);
    if (it != m_mapTarget.end()) it->second.second = true;
}

void FolderTaskObj::UpdateTargetUnHandle(const std::string& dir)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTarget.find(dir);
    if (it != m_mapTarget.end() && it->second.first.empty() && it->second.second) it->second.second = false;
}

bool FolderTaskObj::_GetFolderTarget(const std::string& dir, std::string& target, bool& inProgress)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapTarget.find(dir);
    if (it == m_mapTarget.end()) return false;
    target = it->second.first;
    inProgress = it->second.second;
    return true;
}

bool FolderTaskObj::IsOwnPathOrOutside(const std::string& dir, const std::string& own) const
{
    return dir.empty() || dir == own;
}

bool FolderTaskObj::_IsParentFolderReady(const std::string& dir)
{
    std::string own = GetPath();
    MutexLocker lock(m_mutex);
    for (std::string cur = Utils::GetParentDir(dir, false); !IsOwnPathOrOutside(cur, own);
         cur = Utils::GetParentDir(cur, false)) {
        auto it = m_mapTarget.find(cur);
        if (it != m_mapTarget.end() && it->second.first.empty() && it->second.second) return false;
    }
    return true;
}

bool FolderTaskObj::GetFolderPathAndTarget(const std::string& dir, std::string& path, std::string& target)
{
    std::string own = GetPath();
    MutexLocker lock(m_mutex);
    if (dir == own) {
        path = Utils::GetFileName(own);
        target = GetTarget();
        return true;
    }
    auto entry = m_mapTarget.find(dir);
    if (entry == m_mapTarget.end()) return false;
    target = entry->second.first;
    if (!target.empty() || entry->second.second) return true;  // known, or being created
    if (!_IsParentFolderReady(dir)) return true;               // an ancestor is being created

    // Walk up to the nearest folder whose remote id is known; every folder
    // on the way is missing and goes into the path.
    std::vector<std::string> names{Utils::GetFileName(dir)};
    std::string cur = Utils::GetParentDir(dir, false);
    while (!IsOwnPathOrOutside(cur, own)) {
        auto it = m_mapTarget.find(cur);
        if (it != m_mapTarget.end() && !it->second.first.empty()) break;
        names.push_back(Utils::GetFileName(cur));
        cur = Utils::GetParentDir(cur, false);
    }
    if (cur.empty()) return false;  // dir lies outside the folder
    if (cur == own) {
        names.push_back(Utils::GetFileName(own));
        target = GetTarget();
    } else {
        target = m_mapTarget[cur].first;
    }
    if (!target.empty()) {
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!path.empty()) path += "/";
            path += *it;
        }
    }
    if (!path.empty() && !target.empty()) UpdateTargetHandle(dir);
    return true;
}

// ---- zip packer ----

void FolderTaskObj::SetZipDelegate(IXPZipFileDelegate* delegate, void* data) { m_zipFile.SetDelegate(delegate, data); }

bool FolderTaskObj::InitZip(const std::string& path, int level) { return m_zipFile.InitZip(path, level); }

void FolderTaskObj::AddFileToZip(const std::string& path, const std::string& name) { m_zipFile.AddFile(path, name); }

bool FolderTaskObj::ZipFile() { return m_zipFile.ZipFile(); }

int FolderTaskObj::GetZipFileCount() { return m_zipFile.GetFileCount(); }

long long FolderTaskObj::GetZipFileUsedTime() { return m_zipFile.GetUsedTime(); }

std::string FolderTaskObj::GetZipFilePath() { return m_zipFile.GetZipPath(); }

bool FolderTaskObj::ClearZipFileList()
{
    m_zipFile.ClearZipFileList();
    return true;
}

bool FolderTaskObj::GetZipFileList(std::vector<std::string>& out)
{
    m_zipFile.GetZipFileList(out);
    return true;
}

}  // namespace transfer
