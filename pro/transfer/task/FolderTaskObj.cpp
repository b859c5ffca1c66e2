/*
 * Keeps the books of a folder upload: how many files it has, how many finished or failed, what its
 * record says and which remote folders exist. A run begins with LoadErrorList, the listing then
 * fills the list and counts through FilesPlaced, and FileChanged books each file's end until
 * EndLocked finds the counts complete and sets the folder's final status. The Outcome tells the
 * caller what to act on once the lock is released. Methods that hold m_mutex call others that take
 * it again, so it has to stay recursive.
 */
#include "pro/transfer/task/FolderTaskObj.h"

#include <algorithm>
#include <iterator>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

namespace transfer {

namespace {

// Statuses a folder leaves for TASK_TRANSFERRING when one of its files changes.
const unsigned kFolderBusyFrom =
    StatusMask(TASK_WAITING, TASK_ALLOCATED, TASK_VERIFYING, TASK_CONNECTING, TASK_TRANSFERRING);
// Statuses a folder may end from (a stopped folder whose last file still
// finished is complete all the same).
const unsigned kFolderEndFrom = kFolderBusyFrom | StatusBit(TASK_STOPPED);
// A file that fails from one of these failed on its way (its worker ran).
const unsigned kOnItsWay = StatusMask(TASK_VERIFYING, TASK_CONNECTING, TASK_TRANSFERRING);

}  // namespace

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
    // Read once, so both comparisons see the same status. A folder in TASK_CONNECTING does not
    // count as uploading.
    TaskStatus status = GetStatus();
    return status == TASK_VERIFYING || status == TASK_TRANSFERRING;
}

int FolderTaskObj::GetFileCount() const { return m_nFileCount.load(); }

int FolderTaskObj::GetFinishCount() const { return m_nFinishCount.load(); }

int FolderTaskObj::GetErrorCount() const { return m_nErrorCount.load(); }

long long FolderTaskObj::GetLoadFileCount() const { return m_nLoadFileCount.load(); }

std::string FolderTaskObj::GetCurPath() { return ReadGuarded(m_strCurPath); }

void FolderTaskObj::SetCurPath(const std::string& path) { WriteGuarded(m_strCurPath, path); }

FolderResume& FolderTaskObj::Resume()
{
    // Set on each access, so the checks for paths below the folder use its present path. The
    // caller holds m_mutex for as long as it uses the result.
    m_resume.SetRoot(GetPath());
    return m_resume;
}

// ---- the books ----

FolderTaskObj::Outcome FolderTaskObj::FileChanged(const FileChange& change)
{
    Outcome outcome;
    // A file that has not ended only marks the folder as transferring. A stopped or ended folder
    // is not in kFolderBusyFrom and keeps its status.
    if (change.status != TASK_ERROR && change.status != TASK_FINISHED) {
        TaskStatus found;
        CompareAndSetStatus(kFolderBusyFrom, TASK_TRANSFERRING, &found);
        return outcome;
    }
    MutexLocker lock(m_mutex);
    if (change.status == TASK_FINISHED) {
        Resume().FileEnded(change.path, false);
        RemoveFileList(change.path);
        m_nFinishCount.fetch_add(1);
        // True lets kFolderPartlyFailed replace a code set earlier, when the last file went up but
        // others failed.
        EndLocked(true, outcome);
        return outcome;
    }
    // A file that failed on its way starts over in a later run, unless the
    // service was out of reach: then it goes on from the offset held there.
    const bool giveUp = (kOnItsWay & StatusBit(change.prev)) && change.errorCode != ErrorCode::kNoNetwork;
    Resume().FileEnded(change.path, giveUp);
    AddErrorList(change.path, change.errorTips);
    m_nErrorCount.fetch_add(1);
    if (change.errorCode == ErrorCode::kNoSpace || change.errorCode == ErrorCode::kNoSpaceLeft) {
        // Every unfinished file now counts as failed: of 10 files with 4 finished, the count
        // becomes 6. The folder does not end here but in RestDropped, once the caller has dealt
        // with the copied list.
        m_nErrorCount.store(m_nFileCount.load() - m_nFinishCount.load());
        SetErrorCode(change.errorCode);
        SetErrorTips(change.errorTips);
        outcome.dropRest = true;
        outcome.rest = m_listFile;
        return outcome;
    }
    EndLocked(false, outcome);
    return outcome;
}

// ---- the listing's part ----

void FolderTaskObj::FilesPlaced(const Placement& placement)
{
    using Kind = Placement::Kind;
    MutexLocker lock(m_mutex);
    const std::vector<std::string>& paths = placement.paths;
    const std::vector<std::string>& texts = placement.texts;
    const int count = static_cast<int>(paths.size());
    const bool entered = texts.size() == paths.size();
    // Each kind keeps the files still open equal to the file count less finished and failed ones.
    // Queued with 10 gives 10 files; LeftOut with 2 gives 12 files and 2 errors, as those were
    // never in the list; Refused with 3 gives 5 errors; LeftToOther with 1 gives 11 files. That
    // leaves 6 open, and 6 in the list.
    switch (placement.kind) {
    case Kind::Queued:
        ClearFileList();
        for (const std::string& path : paths) AddFileList(path);
        // Needed for an empty listing, where AddFileList does not run and the old count would
        // stand.
        m_nFileCount.store(static_cast<int>(m_listFile.size()));
        return;
    case Kind::LeftOut:
        m_nFileCount.fetch_add(count);
        m_nErrorCount.fetch_add(count);
        break;
    case Kind::Refused:
        for (const std::string& path : paths) RemoveFileList(path);
        m_nErrorCount.fetch_add(count);
        break;
    case Kind::LeftToOther:
        for (const std::string& path : paths) RemoveFileList(path);
        m_nFileCount.fetch_sub(count);
        break;
    }
    if (entered)
        for (int i = 0; i < count; ++i) AddErrorList(paths[i], texts[i]);
}

void FolderTaskObj::ListingStarts()
{
    // Has to come before ListedForRun, which adds the bytes already sent to the transfer size
    // zeroed here.
    MutexLocker lock(m_mutex);
    SetTransferSize(0);
    ResetShownSize();
    SetTotalSize(0);
    m_nLoadFileCount.store(0);
}

void FolderTaskObj::FileListed(long long size)
{
    MutexLocker lock(m_mutex);
    // Reading and adding happen under one lock, so concurrent calls lose no bytes. An empty file
    // still counts as listed below.
    if (size > 0) SetTotalSize(GetTotalSize() + size);
    m_nLoadFileCount.fetch_add(1);
}

void FolderTaskObj::ListingForgotten()
{
    MutexLocker lock(m_mutex);
    m_nFileCount.store(0);
    SetTotalSize(0);
    m_nLoadFileCount.store(0);
}

FolderTaskObj::Outcome FolderTaskObj::RestDropped()
{
    MutexLocker lock(m_mutex);
    // FileChanged has already counted these files as failed, so the list can go and the counts
    // still add up to an end.
    ClearFileList();
    m_nLoadFileCount.store(0);
    Outcome outcome;
    EndLocked(false, outcome);
    return outcome;
}

FolderTaskObj::Outcome FolderTaskObj::EndIfDone()
{
    // With no files and no error entries all counts are 0, and the folder ends as TASK_FINISHED.
    MutexLocker lock(m_mutex);
    Outcome outcome;
    EndLocked(false, outcome);
    return outcome;
}

void FolderTaskObj::EndLocked(bool replaceCode, Outcome& outcome)
{
    const int fileCount = m_nFileCount.load();
    const int finishCount = m_nFinishCount.load();
    const int errorCount = m_nErrorCount.load();
    // Of 5 files, 3 finished and 1 failed leave one open, and nothing happens; a second failure
    // makes 5 and the folder ends as TASK_ERROR.
    if (errorCount + finishCount < fileCount) return;
    // Checked before the error code is touched, so a folder that has ended keeps its own.
    if (!(kFolderEndFrom & StatusBit(GetStatus()))) return;  // ended already, or deleted
    // Every file refused at queueing leaves no count, only error entries.
    const bool failed = errorCount > 0 || (finishCount == 0 && !m_mapError.empty());
    if (failed) {
        if (replaceCode || GetErrorCode() == 0) SetErrorCode(ErrorCode::kFolderPartlyFailed);
        SetErrorTips(ErrorManager::GetErrorMessage(GetErrorCode()));
    }
    const TaskStatus end = failed ? TASK_ERROR : TASK_FINISHED;
    // The status can change without this lock, so the swap decides; if it fails, the outcome does
    // not report an end.
    if (!CompareAndSetStatus(kFolderEndFrom, end, &outcome.prev)) return;
    outcome.ended = true;
    outcome.status = end;
    outcome.errorCode = failed ? GetErrorCode() : 0;
}

// ---- the record ----

FolderResume::State FolderTaskObj::ReadRecord(bool whole)
{
    MutexLocker lock(m_mutex);
    return Resume().Read(whole);
}

void FolderTaskObj::MakeRecord(TaskRecord& record)
{
    // Called with m_mutex held, since it takes no lock itself. The early return comes before
    // TakeChanges, so no change is used up without a record.
    const TaskStatus status = GetStatus();
    if (status == TASK_FINISHED || status == TASK_DELETED) return;
    FolderRecord folder;
    folder.target = GetTarget();
    folder.totalSize = GetTotalSize();
    folder.transferSize = GetRecordedSize();
    folder.flag = GetFlag();
    folder.picked = PickedLocked();
    // The first record after a start or a restore carries the whole state, later ones only the
    // header and the changes since. The flag is read here before it is set below.
    folder.whole = !m_bHandedWhole;
    folder.header = Resume().Read(folder.whole);
    folder.changes = Resume().TakeChanges();
    m_bHandedWhole = true;
    record.value = std::move(folder);
}

bool FolderTaskObj::Restore(const TaskRecord* record)
{
    // No record is a success with nothing restored; a record of another kind is refused before
    // anything is changed.
    if (!record) return true;
    const FolderRecord* folder = std::get_if<FolderRecord>(&record->value);
    if (!folder) return false;
    RestoreRecord(folder->header);
    SetTotalSize(folder->totalSize);
    SetTransferSize(folder->transferSize);
    SetTarget(folder->target);
    SetFlag(folder->flag);
    return true;
}

void FolderTaskObj::RestoreRecord(const FolderResume::State& state)
{
    const std::string root = GetPath();
    MutexLocker lock(m_mutex);
    for (const std::string& path : state.failed)
        if (Utils::IsPathBelow(root, path)) m_mapError[path] = std::string();
    Resume().Restore(state);
    // The next MakeRecord has to write the whole state again.
    m_bHandedWhole = false;
}

bool FolderTaskObj::SetInFlight(const std::string& path, const FileInFlight& entry)
{
    MutexLocker lock(m_mutex);
    return Resume().SetInFlight(path, entry);
}

bool FolderTaskObj::GetInFlight(const std::string& path, FileInFlight& entry)
{
    MutexLocker lock(m_mutex);
    return Resume().GetInFlight(path, entry);
}

void FolderTaskObj::Dispatched(const std::string& path, const FileInFlight& entry)
{
    MutexLocker lock(m_mutex);
    Resume().Dispatched(path, entry);
}

void FolderTaskObj::RetainInFlight(const std::set<std::string>& paths)
{
    MutexLocker lock(m_mutex);
    Resume().RetainInFlight(paths);
}

OlderUpload FolderTaskObj::GetOlderUpload()
{
    MutexLocker lock(m_mutex);
    return Resume().Older();
}

bool FolderTaskObj::IsFlashUpload() const { return m_bFlashUpload.load(); }

void FolderTaskObj::SetFlashUpload(bool flash) { m_bFlashUpload.store(flash); }

// ---- file list ----

void FolderTaskObj::AddFileList(const std::string& path)
{
    MutexLocker lock(m_mutex);
    m_listFile.push_back(path);
    m_fileIndex[path].push_back(std::prev(m_listFile.end()));
    // Overwrites the count with the list's size, so files booked as LeftOut have to be added after
    // the list is filled.
    m_nFileCount.store(static_cast<int>(m_listFile.size()));
}

void FolderTaskObj::RemoveFileList(const std::string& path)
{
    MutexLocker lock(m_mutex);
    auto it = m_fileIndex.find(path);
    if (it == m_fileIndex.end()) return;
    // Takes out one occurrence, the oldest, so a path queued twice stays once. std::list keeps the
    // other stored iterators valid. The file count is left alone, because EndLocked compares
    // against the full number.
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
    // The archive is not a file of the folder, so its failure gets no entry, though FileChanged
    // still counts it.
    if (path == m_zipFile.GetZipPath()) return;
    m_mapError[path] = text;
    Resume().Failed(path);
}

std::map<std::string, std::string> FolderTaskObj::GetErrorList()
{
    MutexLocker lock(m_mutex);
    return m_mapError;
}

// Begins a run with empty books. The earlier failures are not lost: Started keeps them as retries
// before m_mapError is cleared. The error code has to go back to 0, because EndLocked may
// otherwise keep the old one.
void FolderTaskObj::LoadErrorList()
{
    MutexLocker lock(m_mutex);
    Resume().Started();
    m_nFileCount.store(0);
    m_nFinishCount.store(0);
    SetErrorCode(0);
    SetErrorTips(std::string());
    m_nErrorCount.store(0);
    m_mapError.clear();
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

std::vector<RecordChange> FolderTaskObj::TakeRecordChanges(size_t* liveEntries)
{
    MutexLocker lock(m_mutex);
    // MakeRecord draws on the same queue, so each change goes to whichever of the two asks first.
    if (liveEntries) *liveEntries = Resume().LiveEntries();
    return Resume().TakeChanges();
}

// ---- remote folders ----

void FolderTaskObj::UpdateTarget(const std::string& dir, const std::string& target)
{
    MutexLocker lock(m_mutex);
    // The flag and the id together give three states: an id means known, no id with true means
    // being created, and no id with false means missing.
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
    // Only a folder still without an id goes back to missing, so a known one is not disturbed.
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
    // Starts at the parent, so dir's own state does not count. Folders without an entry do not
    // hold it up.
    for (std::string cur = Utils::GetParentDir(dir, false); !IsOwnPathOrOutside(cur, own);
         cur = Utils::GetParentDir(cur, false)) {
        auto it = m_mapTarget.find(cur);
        if (it != m_mapTarget.end() && it->second.first.empty() && it->second.second) return false;
    }
    return true;
}

// False means dir has no entry or lies outside the folder. True with an empty target means wait;
// true with both filled means path is to be created below target. The path is appended to, so the
// caller passes it in empty.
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
    // With the folder at /a and dir /a/b/c, a known /a/b gives its id and the path c. If /a/b is
    // missing, the walk reaches /a and gives the folder's own target and the path a/b/c.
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
    // Marks dir as being created, so the next call waits instead of asking for it twice.
    // UpdateTarget or UpdateTargetUnHandle has to follow, or dir and everything below it keeps
    // waiting.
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

// The result is true in every case and tells nothing about the list.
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
