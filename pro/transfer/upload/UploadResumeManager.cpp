#include "pro/transfer/upload/UploadResumeManager.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <set>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/FolderJournal.h"

namespace transfer {

UploadResumeObj::UploadResumeObj() : m_bIsFolder(false), m_nFinishTime(-1) {}

UploadResumeObj::~UploadResumeObj() = default;

namespace {

std::atomic<void (*)(FolderTaskObj*)> g_beforeFolderWrite{nullptr};

std::string InFlightKey(int slot) { return "inflight" + Utils::StringI2S(slot); }
// The bytes the service held of that file at its last reply (a key of its
// own: readers of the in-flight entries take every "inflight" key for one).
std::string InFlightHeldKey(int slot) { return "heldbytes" + Utils::StringI2S(slot); }

// "<size>|<pick code>|<file id>|<quick id>|<path>": the path last, as it may
// hold "|" itself. Empty when the fields cannot stand in one value.
std::string InFlightText(const std::string& path, const FileInFlight& entry)
{
    for (const std::string* field : {&entry.pickCode, &entry.fileId, &entry.quickId})
        if (field->find('|') != std::string::npos) return std::string();
    if (path.empty() || entry.pickCode.empty() || entry.size < 0) return std::string();
    return Utils::StringI2S(entry.size) + "|" + entry.pickCode + "|" + entry.fileId + "|" + entry.quickId + "|" +
           record_text::StoredPath(path);
}

bool ParseInFlight(const std::string& text, std::string& path, FileInFlight& entry)
{
    std::string fields[4];
    size_t at = 0;
    for (std::string& field : fields) {
        size_t bar = text.find('|', at);
        if (bar == std::string::npos) return false;
        field = text.substr(at, bar - at);
        at = bar + 1;
    }
    if (!record_text::PathFromStored(text.substr(at), path)) return false;
    const std::string& size = fields[0];
    if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos) return false;
    entry.size = Utils::StringS2I(size);
    entry.pickCode = fields[1];
    entry.fileId = fields[2];
    entry.quickId = fields[3];
    return !path.empty() && !entry.pickCode.empty();
}

// Keys of a folder's record kept beside the Parts' own: "journal" names the
// file that says which files went up and which failed; "finishlist" is
// what an earlier version kept of them, read only.
const char* const kJournalKey = "journal";
const char* const kFinishListKey = "finishlist";
// Keys of a record kept beside the Parts' own: the device and inode of the
// file or folder the user picked, whether the picked path was a link to it,
// and the path it was reached by, every link resolved.
const char* const kPickedDeviceKey = "device";
const char* const kPickedInodeKey = "inode";
const char* const kPickedLinkKey = "picklink";
const char* const kPickedPlaceKey = "resolvedpath";

// Writes (or removes) the keys of how the task's file or folder was picked.
void WritePicked(XPIniFile& ini, const std::string& section, UploadTaskObj* task)
{
    bool throughLink = false;
    const FileIdentity picked = task->GetPickedIdentity(&throughLink);
    const std::string place = task->GetPickedPlace();
    if (picked.size >= 0) {
        ini.Update(section, kPickedDeviceKey, std::to_string(picked.device));
        ini.Update(section, kPickedInodeKey, std::to_string(picked.inode));
        ini.Update(section, kPickedLinkKey, throughLink ? "1" : "0");
    } else {
        for (const char* key : {kPickedDeviceKey, kPickedInodeKey, kPickedLinkKey}) ini.RemoveKey(section, key);
    }
    if (picked.size < 0 || place.empty() || !ini.Update(section, kPickedPlaceKey, record_text::StoredPath(place)))
        ini.RemoveKey(section, kPickedPlaceKey);
}


// The finish list of an earlier version: entries that do not read as
// written are left out (their files are sent again, which is safe).
std::map<std::string, FinishedFile> ParseFinishList(const std::string& text, const std::string& root)
{
    std::map<std::string, FinishedFile> files;
    for (const std::string& entry : Utils::StringSplit(text, "|")) {
        const std::vector<std::string> fields = Utils::StringSplit(entry, ",");
        FinishedFile file;
        std::string path;
        if (fields.size() != 4 || !record_text::ParseNumber(fields[0], false, file.size) ||
            !record_text::ParseNumber(fields[1], true, file.mtime) ||
            !record_text::ParseNumber(fields[2], true, file.ctime) ||
            !record_text::UnescapePath(fields[3], path) || !Utils::IsPathBelow(root, path))
            continue;
        files[path] = file;
    }
    return files;
}

bool IsJournalId(const std::string& id)
{
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string NewJournalId()
{
    static const char* const kHex = "0123456789abcdef";
    std::random_device random;
    std::string id;
    for (int i = 0; i < 16; ++i) id += kHex[random() & 15];
    return id;
}

// Puts back what a folder's record holds beyond the common fields.
void ApplyFolderRecord(FolderTaskObj* folder, const UploadResumeObj& record, const OlderUpload& older)
{
    FolderResume::State state;
    state.marker = record.m_strFinishPath;
    state.markerTime = record.m_nFinishTime;
    state.older = older;
    int slot = 0;
    for (const auto& entry : record.m_vecInFlight) state.inFlight[++slot] = entry;
    state.finished = record.m_mapFinished;
    // Failed files: an earlier version's error list, and the journal's.
    for (std::string& path : FolderResume::SplitErrorList(record.m_strErrorList, folder->GetPath()))
        state.failed.insert(std::move(path));
    state.failed.insert(record.m_setFailed.begin(), record.m_setFailed.end());
    folder->RestoreRecord(state);
}

}  // namespace

TaskPtr<UploadTaskObj> TaskFromRecord(const UploadResumeObj& record)
{
    TaskPtr<UploadTaskObj> task;
    if (record.m_bIsFolder) {
        TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
        folder->SetPath(record.m_strSection);  // its error list is read as paths below it
        // Of an older version's one upload, only its pick code is taken
        // over here.
        OlderUpload older;
        older.pickCode = record.m_strPickCode;
        ApplyFolderRecord(folder.get(), record, older);
        task = folder;
    } else {
        task = MakeTask<UploadTaskObj>();
        task->SetFileId(record.m_strFileId);
        task->SetQuickId(record.m_strQuickId);
        task->SetFolderName(record.m_strFolderName);
        task->SetPickCode(record.m_strPickCode);
    }
    task->SetPath(record.m_strSection);
    task->SetTarget(record.m_strTarget);
    task->SetTotalSize(record.m_nTotalSize);
    task->SetTransferSize(record.m_nTransferSize);
    task->SetFlag(record.m_nFlag);
    return task;
}

UploadResumeManager::UploadResumeManager() : m_nSession(0)
{
    // The user's file paths and the service's pick codes: for the user only.
    m_iniFile.SetFileMode(0600);
}

UploadResumeManager::~UploadResumeManager() = default;

std::string UploadResumeManager::SectionOf(const std::string& pathOrSection)
{
    // A stored form begins with "%", a path with "/".
    if (!pathOrSection.empty() && pathOrSection[0] == '%') return pathOrSection;
    return record_text::StoredPath(pathOrSection);
}

std::string UploadResumeManager::PathOfSection(const std::string& section)
{
    std::string path;
    if (!record_text::PathFromStored(section, path)) return std::string();
    return path;
}

void UploadResumeManager::SetSession(unsigned session)
{
    MutexLocker lock(m_sessionMutex);
    m_nSession = session;
}

unsigned UploadResumeManager::GetSession() const { return m_nSession.load(); }

bool UploadResumeManager::IsStale(const ITaskObj* task) const
{
    unsigned session = task->GetSession();
    unsigned current = m_nSession.load();
    return session != 0 && current != 0 && session != current;
}

void UploadResumeManager::Update(ITaskObj* task)
{
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (!upload) return;
    if (FolderTaskObj* folder = dynamic_cast<FolderTaskObj*>(task)) {
        // Finished or deleted, its record has gone for good.
        if (Gone(folder)) return;
        std::string known;
        const std::string section = SectionOf(task->GetPath());
        if (!m_iniFile.GetValue(section, "isfolder", known)) {
            // A new record is written at once: it takes its place among the others.
            MutexLocker lock(m_sessionMutex);
            if (IsStale(task) || Gone(folder)) return;
            WriteFolder(folder);
        } else {
            {
                MutexLocker lock(m_sessionMutex);
                if (IsStale(task)) return;
            }
            MutexLocker pending(m_pendingMutex);
            m_pending[section] = TaskPtr<FolderTaskObj>(folder);
        }
        NoteChange(true);
        return;
    }
    {
        MutexLocker lock(m_sessionMutex);
        if (IsStale(task)) return;
        // A folder's files are carried by the folder's record.
        if (upload->IsFolderFile()) return;
        const std::string section = SectionOf(task->GetPath());
        m_iniFile.Update(section, "isfolder", "0");
        m_iniFile.Update(section, "fileid", upload->GetFileId());
        m_iniFile.Update(section, "quickid", upload->GetQuickId());
        m_iniFile.Update(section, "pickcode", upload->GetPickCode());
        m_iniFile.Update(section, "target", upload->GetTarget());
        m_iniFile.Update(section, "path", upload->GetFolderName());
        m_iniFile.Update(section, "totalsize", Utils::StringI2S(upload->GetTotalSize()));
        m_iniFile.Update(section, "transfersize", Utils::StringI2S(upload->GetRecordedSize()));
        m_iniFile.Update(section, "flag", Utils::StringI2S(task->GetFlag()));
        WritePicked(m_iniFile, section, upload);
    }
    NoteChange(false);
}

void UploadResumeManager::UpdateNow(ITaskObj* task)
{
    FolderTaskObj* folder = dynamic_cast<FolderTaskObj*>(task);
    if (!folder) {
        Update(task);
        return;
    }
    const std::string section = SectionOf(folder->GetPath());
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.erase(section);
    }
    bool grew;
    {
        // Looked at under the lock its removal takes: a folder that ends
        // meanwhile is never written back after its record has gone.
        MutexLocker lock(m_sessionMutex);
        if (IsStale(folder) || Gone(folder)) return;
        if (auto hook = g_beforeFolderWrite.load()) hook(folder);
        grew = WriteFolder(folder);
    }
    NoteChange(grew);
}

void UploadResumeManager::SetBeforeFolderWriteHookForTest(void (*hook)(FolderTaskObj*)) { g_beforeFolderWrite = hook; }

bool UploadResumeManager::Gone(FolderTaskObj* folder)
{
    const TaskStatus status = folder->GetStatus();
    return status == TASK_FINISHED || status == TASK_DELETED;
}

std::string UploadResumeManager::JournalFile(const std::string& id)
{
    std::string ini = m_iniFile.GetIniPath();
    if (ini.empty() || !IsJournalId(id)) return std::string();
    if (ini.size() > 4 && ini.compare(ini.size() - 4, 4, ".ini") == 0) ini.resize(ini.size() - 4);
    return ini + "." + id + ".journal";
}

bool UploadResumeManager::WriteFolder(FolderTaskObj* folder)
{
    const std::string path = folder->GetPath();
    const std::string section = SectionOf(path);
    // An earlier object of the folder the journal kept goes after every
    // lock here is let go of (a folder's lock comes before the journals').
    TaskPtr<FolderTaskObj> previous;
    // One snapshot of the folder: writers of its record take turns.
    TaskLocker hold(*folder);
    m_iniFile.Update(section, "isfolder", "1");
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(folder->GetTotalSize()));
    m_iniFile.Update(section, "transfersize", Utils::StringI2S(folder->GetRecordedSize()));
    m_iniFile.Update(section, "target", folder->GetTarget());
    const FolderResume::State record = folder->ReadRecord(false);
    m_iniFile.Update(section, "path", record_text::StoredPath(record.marker));
    m_iniFile.Update(section, "fileid", record.older.fileId);
    m_iniFile.Update(section, "quickid", record.older.quickId);
    m_iniFile.Update(section, "pickcode", record.older.pickCode);
    // The failed and the finished files are in the journal.
    m_iniFile.Update(section, "errorlist", std::string());
    m_iniFile.RemoveKey(section, kFinishListKey);
    m_iniFile.Update(section, "flag", Utils::StringI2S(folder->GetFlag()));
    WritePicked(m_iniFile, section, folder);
    if (record.markerTime >= 0)
        m_iniFile.Update(section, "pathtime", Utils::StringI2S(record.markerTime));
    else
        m_iniFile.RemoveKey(section, "pathtime");
    const auto& slots = record.inFlight;
    for (int slot = 1; slot <= FolderResume::kMaxInFlight; ++slot) {
        auto it = slots.find(slot);
        const std::string text = it == slots.end() ? std::string() : InFlightText(it->second.first, it->second.second);
        if (text.empty() || !m_iniFile.Update(section, InFlightKey(slot), text)) {
            m_iniFile.RemoveKey(section, InFlightKey(slot));
            m_iniFile.RemoveKey(section, InFlightHeldKey(slot));
        } else if (it->second.second.held > 0) {
            m_iniFile.Update(section, InFlightHeldKey(slot), Utils::StringI2S(it->second.second.held));
        } else {
            m_iniFile.RemoveKey(section, InFlightHeldKey(slot));
        }
    }

    size_t live = 0;
    const std::vector<RecordChange> changes = folder->TakeRecordChanges(&live);
    MutexLocker journals(m_journalMutex);
    auto it = m_journals.find(section);
    bool grew = false;
    if (it == m_journals.end()) {
        // A record without a journal of its own yet (new, or of an earlier
        // version): its journal begins with everything the record holds.
        Journal fresh;
        fresh.root = path;
        std::string id;
        fresh.id = m_iniFile.GetValue(section, kJournalKey, id) && IsJournalId(id) ? id : NewJournalId();
        fresh.rewrite = true;
        it = m_journals.emplace(section, std::move(fresh)).first;
        grew = true;
    }
    Journal& journal = it->second;
    if (journal.owner.get() != folder) {
        previous = std::move(journal.owner);
        journal.owner = TaskPtr<FolderTaskObj>(folder);
    }
    m_iniFile.Update(section, kJournalKey, journal.id);
    grew = grew || !changes.empty();
    // Due to be written anew, the journal takes the folder's whole record
    // when it is written: the changes are in it.
    if (!journal.rewrite && !changes.empty()) {
        journal.lines += changes.size();
        journal.buffer += FolderJournal::Lines(changes);
        // Mostly history by now: written anew, whole, instead.
        if (journal.lines > FolderJournal::RewriteAbove(live)) {
            journal.rewrite = true;
            journal.buffer.clear();
        }
    }
    return grew;
}

void UploadResumeManager::ReadWholeRecords()
{
    std::vector<TaskPtr<FolderTaskObj>> owners;
    {
        MutexLocker journals(m_journalMutex);
        for (auto& entry : m_journals)
            if (entry.second.rewrite && entry.second.owner) owners.push_back(entry.second.owner);
    }
    for (const TaskPtr<FolderTaskObj>& folder : owners) {
        // The folder's lock first, as WriteFolder takes it: no change of
        // its record falls between the whole read and the buffer emptied.
        TaskLocker hold(*folder);
        folder->TakeRecordChanges();
        FolderResume::State whole = folder->ReadRecord(true);
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(SectionOf(folder->GetPath()));
        if (it == m_journals.end() || it->second.owner != folder || !it->second.rewrite) continue;
        it->second.sent = std::move(whole.finished);
        it->second.failed = std::move(whole.failed);
        it->second.buffer.clear();
    }
}

bool UploadResumeManager::UnnamedJournalDue()
{
    MutexLocker journals(m_journalMutex);
    for (const auto& entry : m_journals)
        if (!entry.second.named) return true;
    return false;
}

bool UploadResumeManager::WriteOne(JournalWrite& write, std::string& failedPath, int& error)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string file = JournalFile(write.id);
        if (file.empty()) return true;
        if (!write.rewrite) {
            // Synced with the others at the end of the pass.
            const FolderJournal::Appended appended =
                FolderJournal::Append(file, write.root, write.lines, error, false);
            if (appended == FolderJournal::Appended::Done) {
                write.appended = true;
                return true;
            }
            if (appended == FolderJournal::Appended::Failed) {
                failedPath = file;
                return false;
            }
            // What stands at the name is no journal to append to: the
            // folder's whole record goes there instead.
            Utils::OutputDebugStringEx("UploadResumeManager: journal written anew: " + file);
            return false;
        }
        if (FolderJournal::Rewrite(file, write.root, write.sent, write.failed, write.lines, error)) return true;
        if (error != EISDIR && error != ENOTEMPTY && error != EEXIST) {
            failedPath = file;
            return false;
        }
        // A folder stands at the name: the journal takes a name of its own.
        write.id = NewJournalId();
    }
    failedPath = JournalFile(write.id);
    return false;
}

bool UploadResumeManager::WriteJournals(bool all, std::string& failedPath, int& error)
{
    MutexLocker io(m_journalIoMutex);
    ReadWholeRecords();
    std::vector<JournalWrite> writes;
    {
        MutexLocker journals(m_journalMutex);
        for (auto& entry : m_journals) {
            Journal& journal = entry.second;
            if ((!journal.rewrite && journal.buffer.empty()) || (!all && !journal.named)) continue;
            JournalWrite write;
            write.section = entry.first;
            write.id = journal.id;
            write.root = journal.root;
            write.rewrite = journal.rewrite;
            write.lines.swap(journal.buffer);
            if (journal.rewrite) {
                write.sent.swap(journal.sent);
                write.failed.swap(journal.failed);
                journal.rewrite = false;
            }
            writes.push_back(std::move(write));
        }
    }
    bool ok = true;
    for (JournalWrite& write : writes) {
        std::string path;
        int failure = 0;
        const bool written = WriteOne(write, path, failure);
        if (!written && !path.empty() && ok) {
            ok = false;
            failedPath = path;
            error = failure;
        }
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(write.section);
        if (it == m_journals.end()) continue;  // removed meanwhile
        Journal& journal = it->second;
        if (write.id != journal.id) {
            // Named anew: the task file names it once it is written.
            m_gone.push_back(JournalFile(journal.id));
            journal.id = write.id;
            journal.named = false;
            m_iniFile.Update(write.section, kJournalKey, journal.id);
        }
        if (written) {
            if (write.appended) journal.unsynced = true;
            if (write.rewrite)
                journal.lines = write.sent.size() + write.failed.size() +
                                static_cast<size_t>(std::count(write.lines.begin(), write.lines.end(), '\n'));
            continue;
        }
        if (path.empty()) {
            // Not a journal to append to: written anew, whole, next.
            journal.rewrite = true;
        } else if (!journal.rewrite) {
            // Still due, before what came meanwhile.
            if (write.rewrite) {
                journal.rewrite = true;
                journal.sent.swap(write.sent);
                journal.failed.swap(write.failed);
            } else {
                journal.buffer.insert(0, write.lines);
            }
        }
    }
    return ok;
}

bool UploadResumeManager::WriteJournalsAndRewrites(bool all, std::string& failedPath, int& error)
{
    bool ok = WriteJournals(all, failedPath, error);
    // A journal found unfit to append to is written anew at once.
    std::string again;
    int againError = 0;
    if (!WriteJournals(all, again, againError) && ok) {
        ok = false;
        failedPath = again;
        error = againError;
    }
    // What the workers appended goes to the disk with it.
    if (!SyncJournals(again, againError) && ok) {
        ok = false;
        failedPath = again;
        error = againError;
    }
    return ok;
}

bool UploadResumeManager::SyncJournals(std::string& failedPath, int& error)
{
    std::vector<std::string> files;
    {
        // Taken before the syncs: an append made meanwhile is synced next.
        MutexLocker journals(m_journalMutex);
        for (auto& entry : m_journals) {
            if (!entry.second.unsynced) continue;
            entry.second.unsynced = false;
            const std::string file = JournalFile(entry.second.id);
            if (!file.empty()) files.push_back(file);
        }
    }
    bool ok = true;
    for (const std::string& file : files) {
        int failure = 0;
        if (FolderJournal::SyncFile(file, failure) || !ok) continue;
        ok = false;
        failedPath = file;
        error = failure;
    }
    return ok;
}

bool UploadResumeManager::SyncBeside(std::string& failedPath, int& error)
{
    return SyncJournals(failedPath, error);
}

bool UploadResumeManager::WriteSentNow(FolderTaskObj* folder)
{
    MutexLocker lock(m_sessionMutex);
    // A folder of an ended session, or one whose record has gone, writes
    // nothing and needs nothing written.
    if (IsStale(folder) || Gone(folder)) return true;
    const std::string section = SectionOf(folder->GetPath());
    // An earlier object of the folder the journal kept goes after every
    // lock here is let go of.
    TaskPtr<FolderTaskObj> previous;
    // The journals' lock for files first, as the writer takes it: one
    // write of a journal at a time, its lines in the order they were made.
    MutexLocker io(m_journalIoMutex);
    std::string lines;
    std::string file;
    std::string root;
    {
        TaskLocker hold(*folder);
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(section);
        if (it == m_journals.end()) return false;
        Journal& journal = it->second;
        if (journal.rewrite || !journal.named) return false;
        file = JournalFile(journal.id);
        if (file.empty()) return false;
        if (journal.owner.get() != folder) {
            previous = std::move(journal.owner);
            journal.owner = TaskPtr<FolderTaskObj>(folder);
        }
        size_t live = 0;
        const std::vector<RecordChange> changes = folder->TakeRecordChanges(&live);
        journal.lines += changes.size();
        lines.swap(journal.buffer);
        lines += FolderJournal::Lines(changes);
        if (journal.lines > FolderJournal::RewriteAbove(live)) {
            // Mostly history by now: the writer writes it anew, whole, with
            // these changes in it.
            journal.rewrite = true;
            return false;
        }
        root = journal.root;
    }
    int error = 0;
    const FolderJournal::Appended appended = FolderJournal::Append(file, root, lines, error, false);
    {
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(section);
        if (it == m_journals.end()) return appended == FolderJournal::Appended::Done;  // removed meanwhile
        Journal& journal = it->second;
        if (appended == FolderJournal::Appended::Unsound) {
            // What stands at its name is no journal to append to: the
            // writer puts the folder's whole record there.
            journal.rewrite = true;
            return false;
        }
        if (appended == FolderJournal::Appended::Failed) {
            // Still due, before what came meanwhile; the writer tells the
            // failure.
            journal.buffer.insert(0, lines);
            return false;
        }
        journal.unsynced = true;
    }
    NoteUnsynced();
    return true;
}


void UploadResumeManager::WritePending(const std::string* section)
{
    std::map<std::string, TaskPtr<FolderTaskObj>> due;
    {
        MutexLocker pending(m_pendingMutex);
        if (!section) {
            due.swap(m_pending);
        } else {
            auto it = m_pending.find(*section);
            if (it == m_pending.end()) return;
            due.insert(*it);
            m_pending.erase(it);
        }
    }
    // Each was of this file's session when it changed (a change of file
    // drops what waits), also when a sign-out has ended that session since:
    // the last write of the file carries it.
    for (auto& entry : due) {
        MutexLocker lock(m_sessionMutex);
        // Finished or deleted meanwhile: its record has gone and stays gone.
        if (Gone(entry.second.get())) continue;
        WriteFolder(entry.second.get());
    }
}

bool UploadResumeManager::BeforeWrite(std::string& failedPath, int& error)
{
    WritePending();
    // The journals before the task file that names them: what a report
    // tells of a folder's files is on the disk before the report.
    const bool ok = WriteJournalsAndRewrites(true, failedPath, error);
    MutexLocker journals(m_journalMutex);
    m_naming.clear();
    for (const auto& entry : m_journals) m_naming.push_back(entry.first);
    return ok;
}

bool UploadResumeManager::WriteBeside(bool& ok, std::string& failedPath, int& error)
{
    WritePending();
    // A journal the task file on the disk does not name yet goes with it.
    if (UnnamedJournalDue()) return false;
    ok = WriteJournalsAndRewrites(false, failedPath, error);
    // Named anew meanwhile: the task file must be written with it.
    return !UnnamedJournalDue();
}

void UploadResumeManager::AfterWrite(bool written)
{
    if (!written) return;
    // The task file no longer names them, and names those it was written with.
    std::vector<std::string> gone;
    {
        MutexLocker journals(m_journalMutex);
        gone.swap(m_gone);
        for (const std::string& section : m_naming) {
            auto it = m_journals.find(section);
            if (it != m_journals.end()) it->second.named = true;
        }
        m_naming.clear();
    }
    for (const std::string& file : gone) Utils::UnlinkHeld(file);
}

void UploadResumeManager::Remove(const std::string& section)
{
    // Under the lock every write of a record takes: one in flight lands
    // before the record goes, never after.
    MutexLocker lock(m_sessionMutex);
    const std::string stored = SectionOf(section);
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.erase(stored);
    }
    // Its folder is let go of outside the journals' lock: a folder's lock
    // comes before it.
    TaskPtr<FolderTaskObj> owner;
    {
        MutexLocker journals(m_journalMutex);
        std::string id;
        auto it = m_journals.find(stored);
        if (it != m_journals.end()) {
            id = it->second.id;
            owner = std::move(it->second.owner);
            m_journals.erase(it);
        } else if (!m_iniFile.GetValue(stored, kJournalKey, id)) {
            id.clear();
        }
        const std::string file = JournalFile(id);
        if (!file.empty()) m_gone.push_back(file);
    }
    IResumeManager::Remove(stored);
}

void UploadResumeManager::SetPath(const std::string& path)
{
    IResumeManager::SetPath(path);
    // What was waiting belongs to the file the store has left.
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.clear();
    }
    // Their folders are let go of outside the journals' lock.
    std::map<std::string, Journal> left;
    MutexLocker journals(m_journalMutex);
    left.swap(m_journals);
    m_gone.clear();
}

void UploadResumeManager::Load()
{
    IResumeManager::Load();
    // A task file that could not be read names journals this store does
    // not know: they stay with it.
    if (!IsFileUnread()) RemoveOrphanJournals();
}

void UploadResumeManager::RemoveOrphanJournals()
{
    std::string ini = m_iniFile.GetIniPath();
    if (ini.empty()) return;
    std::set<std::string> named;
    std::list<std::string> sections;
    m_iniFile.GetSections(sections);
    for (const std::string& section : sections) {
        std::string id;
        if (m_iniFile.GetValue(section, kJournalKey, id)) named.insert(id);
    }
    {
        MutexLocker journals(m_journalMutex);
        for (const auto& entry : m_journals) named.insert(entry.second.id);
    }
    const std::string folder = Utils::GetParentDir(ini, false);
    std::string stem = Utils::GetFileName(ini);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".ini") == 0) stem.resize(stem.size() - 4);
    const std::string lead = stem + ".";
    const std::string tail = ".journal";
    const int fd = Utils::OpenFolderHeld(folder);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> orphans, kept;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != lead.size() + 16 + tail.size() || name.compare(0, lead.size(), lead) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string id = name.substr(lead.size(), 16);
        if (IsJournalId(id)) (named.count(id) ? kept : orphans).push_back(JournalFile(id));
    }
    closedir(dir);
    for (const std::string& file : orphans) Utils::UnlinkHeld(file);
    // What a rewrite cut short left beside a journal, or beside one gone.
    for (const std::vector<std::string>* files : {&orphans, &kept})
        for (const std::string& file : *files) Utils::RemoveLeftoverTemporaries(file);
}

void UploadResumeManager::RemoveTask(ITaskObj* task)
{
    if (!task) return;
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    Remove(task->GetPath());
}

IResumeObj* UploadResumeManager::Get(const std::string& sectionOrPath)
{
    const std::string section = SectionOf(sectionOrPath);
    const std::string root = PathOfSection(section);
    if (root.empty()) return nullptr;
    WritePending(&section);
    UploadResumeObj* record = new UploadResumeObj;
    record->m_strSection = root;
    std::string value;
    auto read = [&](const char* key, std::string& out) { return m_iniFile.GetValue(section, key, out); };
    bool complete = read("isfolder", value);
    if (complete) {
        record->m_bIsFolder = Utils::StringS2I(value) != 0;
        if (record->m_bIsFolder)
            complete = read("path", value) && read("errorlist", record->m_strErrorList);
        else
            complete = read("path", record->m_strFolderName);
        if (complete && record->m_bIsFolder && !record_text::PathFromStored(value, record->m_strFinishPath))
            record->m_strFinishPath.clear();
    }
    complete = complete && read("fileid", record->m_strFileId) && read("quickid", record->m_strQuickId) &&
               read("pickcode", record->m_strPickCode) && read("target", record->m_strTarget);
    if (complete && (complete = read("totalsize", value))) record->m_nTotalSize = Utils::StringS2I(value);
    if (complete && (complete = read("transfersize", value))) record->m_nTransferSize = Utils::StringS2I(value);
    if (complete && (complete = read("flag", value))) record->m_nFlag = Utils::StringS2I(value);
    if (!complete) {
        delete record;
        return nullptr;
    }
    ReadPicked(section, record->m_picked);
    if (record->m_bIsFolder) {
        // A time that is not a number skips nothing; no time at all reads
        // as a record of an older version.
        if (read("pathtime", value)) record->m_nFinishTime = std::max(0LL, Utils::StringS2I(value));
        std::set<std::string> seen;
        for (int slot = 1; slot <= FolderResume::kMaxInFlight; ++slot) {
            std::string path;
            FileInFlight entry;
            // Only files of the folder: an entry elsewhere is never read.
            if (!read(InFlightKey(slot).c_str(), value) || !ParseInFlight(value, path, entry) ||
                !Utils::IsPathBelow(root, path) || !seen.insert(path).second)
                continue;
            long long held = 0;
            if (read(InFlightHeldKey(slot).c_str(), value) && record_text::ParseNumber(value, false, held) &&
                held <= entry.size)
                entry.held = held;
            record->m_vecInFlight.emplace_back(path, entry);
        }
        if (read(kJournalKey, value)) {
            ReadJournal(section, root, value, *record);
        } else if (read(kFinishListKey, value)) {
            // An earlier version's record: what its finish list names went
            // up as it says; what its marker stood for goes up again.
            record->m_mapFinished = ParseFinishList(value, root);
        }
    }
    if (record->m_nTransferSize < 0 || record->m_nTotalSize < 0 || record->m_nTransferSize > record->m_nTotalSize) {
        // Impossible numbers: nothing the record says of the progress can
        // be trusted. The task starts afresh where the user put it.
        Utils::OutputDebugStringEx("UploadResumeManager::Get sizes out of range: read as a fresh task");
        record->m_nTotalSize = 0;
        record->m_nTransferSize = 0;
        record->m_strFileId.clear();
        record->m_strQuickId.clear();
        record->m_strPickCode.clear();
        record->m_strFinishPath.clear();
        record->m_strErrorList.clear();
        record->m_nFinishTime = -1;
        record->m_vecInFlight.clear();
        record->m_mapFinished.clear();
        record->m_setFailed.clear();
    }
    return record;
}

void UploadResumeManager::ReadJournal(const std::string& section, const std::string& root, const std::string& id,
                                      UploadResumeObj& record)
{
    TaskPtr<FolderTaskObj> owner;
    {
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(section);
        if (it != m_journals.end()) owner = it->second.owner;
    }
    if (owner) {
        // Its folder holds the record as it is now, written or not.
        FolderResume::State whole = owner->ReadRecord(true);
        record.m_mapFinished.swap(whole.finished);
        record.m_setFailed.swap(whole.failed);
        return;
    }
    const std::string file = JournalFile(id);
    if (file.empty()) return;
    FolderJournal::Contents contents;
    int error = 0;
    {
        // Never half a write.
        MutexLocker io(m_journalIoMutex);
        FolderJournal::Read(file, root, contents, error);
    }
    // What it could not vouch for goes up again; what stands at its name
    // is replaced by a journal written whole at the next write.
    record.m_mapFinished.swap(contents.sent);
    record.m_setFailed.swap(contents.failed);
    MutexLocker journals(m_journalMutex);
    if (m_journals.count(section)) return;
    Journal known;
    known.root = root;
    known.id = id;
    known.lines = contents.lines;
    known.named = true;
    known.rewrite = !contents.sound;
    m_journals.emplace(section, std::move(known));
}

void UploadResumeManager::ReadPicked(const std::string& section, PickedFile& picked)
{
    picked = PickedFile();
    std::string device, inode, link;
    // All three or none: a record of an earlier version, or one whose
    // values do not read, says nothing of how its file was picked.
    if (!m_iniFile.GetValue(section, kPickedDeviceKey, device) || !m_iniFile.GetValue(section, kPickedInodeKey, inode) ||
        !m_iniFile.GetValue(section, kPickedLinkKey, link) || (link != "0" && link != "1") ||
        !record_text::ParseUnsigned(device, picked.device) || !record_text::ParseUnsigned(inode, picked.inode)) {
        picked = PickedFile();
        return;
    }
    picked.known = true;
    picked.throughLink = link == "1";
    // Only a whole path: one that does not read back is not kept.
    std::string stored, place;
    if (m_iniFile.GetValue(section, kPickedPlaceKey, stored) && record_text::PathFromStored(stored, place) &&
        !place.empty() && place[0] == '/')
        picked.place = place;
}

bool UploadResumeManager::GetPicked(const std::string& path, bool folder, PickedFile& picked)
{
    picked = PickedFile();
    const std::string section = SectionOf(path);
    std::string kind;
    if (!m_iniFile.GetValue(section, "isfolder", kind) || (Utils::StringS2I(kind) != 0) != folder) return false;
    ReadPicked(section, picked);
    return true;
}

bool UploadResumeManager::LoadResumeObj(ITaskObj* task)
{
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (!upload) return false;
    IResumeObj* stored = Get(task->GetPath());
    if (!stored) return true;  // nothing to restore
    UploadResumeObj* record = static_cast<UploadResumeObj*>(stored);
    bool sameKind = task->IsFolder() == record->m_bIsFolder;
    if (sameKind) {
        if (FolderTaskObj* folder = dynamic_cast<FolderTaskObj*>(task)) {
            ApplyFolderRecord(folder, *record, OlderUpload{record->m_strPickCode, record->m_strFileId,
                                                           record->m_strQuickId});
        } else {
            upload->SetFolderName(record->m_strFolderName);
            task->SetFileId(record->m_strFileId);
            task->SetQuickId(record->m_strQuickId);
            task->SetPickCode(record->m_strPickCode);
        }
        task->SetTotalSize(record->m_nTotalSize);
        task->SetTransferSize(record->m_nTransferSize);
        upload->SetTarget(record->m_strTarget);
        task->SetFlag(record->m_nFlag);
    }
    delete record;
    return sameKind;
}

}  // namespace transfer
