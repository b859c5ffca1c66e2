#include "pro/transfer/task/FolderTaskObj.h"

#include <algorithm>
#include <iterator>

#include "pro/common/Utils.h"

namespace transfer {

FolderTaskObj::FolderTaskObj()
    : m_nFileCount(0),
      m_nFinishCount(0),
      m_nErrorCount(0),
      m_nLoadFileCount(0),
      m_bFlashUpload(false)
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

FolderResume& FolderTaskObj::Resume()
{
    m_resume.SetRoot(GetPath());
    return m_resume;
}

std::string FolderTaskObj::GetFinishPath()
{
    MutexLocker lock(m_mutex);
    return m_resume.Marker();
}

void FolderTaskObj::SetFinishPath(const std::string& path)
{
    MutexLocker lock(m_mutex);
    m_resume.SetMarker(path);
}

long long FolderTaskObj::GetFinishTime()
{
    MutexLocker lock(m_mutex);
    return m_resume.MarkerTime();
}

void FolderTaskObj::SetFinishTime(long long time)
{
    MutexLocker lock(m_mutex);
    m_resume.SetMarkerTime(time);
}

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
    m_fileIndex[path].push_back(std::prev(m_listFile.end()));
    m_nFileCount.store(static_cast<int>(m_listFile.size()));
}

void FolderTaskObj::RemoveFileList(const std::string& path)
{
    MutexLocker lock(m_mutex);
    auto it = m_fileIndex.find(path);
    if (it == m_fileIndex.end()) return;
    m_listFile.erase(it->second.front());
    it->second.erase(it->second.begin());
    if (it->second.empty()) m_fileIndex.erase(it);
}

void FolderTaskObj::ClearFileList()
{
    MutexLocker lock(m_mutex);
    m_listFile.clear();
    m_fileIndex.clear();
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
    Resume().Failed(path);
}

std::map<std::string, std::string> FolderTaskObj::GetErrorList()
{
    MutexLocker lock(m_mutex);
    return m_mapError;
}

bool FolderTaskObj::HasErrorList()
{
    MutexLocker lock(m_mutex);
    return !m_mapError.empty();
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
    std::set<std::string> paths;
    for (std::string& path : FolderResume::SplitErrorList(text, root))
        if (Utils::IsPathBelow(root, path)) paths.insert(std::move(path));
    SetRecordFailed(paths);
}

void FolderTaskObj::LoadErrorList()
{
    MutexLocker lock(m_mutex);
    Resume().Started();
    if (!m_mapError.empty()) m_nFinishCount.store(0);
    SetErrorCode(0);
    SetErrorTips(std::string());
    m_nErrorCount.store(0);
    m_mapError.clear();
}

void FolderTaskObj::SetRecordFailed(const std::set<std::string>& paths)
{
    const std::string root = GetPath();
    MutexLocker lock(m_mutex);
    for (const std::string& path : paths)
        if (Utils::IsPathBelow(root, path)) m_mapError[path] = std::string();
    Resume().SetRecordFailed(paths);
}

// ---- resume marker ----

std::vector<std::string> FolderTaskObj::ListedForRun(const std::vector<FolderResume::ListedFile>& files,
                                                     const std::vector<std::string>& leftOut, long long listedAt)
{
    MutexLocker lock(m_mutex);
    long long sent = 0;
    std::vector<std::string> send = Resume().Listed(files, leftOut, listedAt, sent);
    AddTransferSize(sent);
    return send;
}

void FolderTaskObj::AdvanceFinishPath(const std::string& path, const FinishedFile* sent)
{
    MutexLocker lock(m_mutex);
    Resume().Finished(path, sent);
}

std::map<std::string, FinishedFile> FolderTaskObj::GetFinishedFiles()
{
    MutexLocker lock(m_mutex);
    return Resume().FinishList();
}

void FolderTaskObj::SetFinishedFiles(const std::map<std::string, FinishedFile>& entries)
{
    MutexLocker lock(m_mutex);
    Resume().SetRecordFinished(entries);
}

std::set<std::string> FolderTaskObj::GetRecordFailed()
{
    MutexLocker lock(m_mutex);
    return Resume().FailedPaths();
}

std::vector<RecordChange> FolderTaskObj::TakeRecordChanges(size_t* liveEntries)
{
    MutexLocker lock(m_mutex);
    if (liveEntries) *liveEntries = Resume().LiveEntries();
    return Resume().TakeChanges();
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
