#include "pro/transfer/upload/UploadResumeManager.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <variant>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "pro/transfer/upload/FolderJournal.h"

namespace transfer {

UploadResumeObj::UploadResumeObj() : m_bIsFolder(false), m_nFinishTime(-1) {}

UploadResumeObj::~UploadResumeObj() = default;

namespace {

std::atomic<unsigned long long> g_folderPuts{0};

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
// Writes (or removes) the keys of how a task's file or folder was picked.
void WritePicked(XPIniFile& ini, const std::string& section, const PickedRecord& picked)
{
    if (picked.identity.size >= 0) {
        ini.Update(section, kPickedDeviceKey, std::to_string(picked.identity.device));
        ini.Update(section, kPickedInodeKey, std::to_string(picked.identity.inode));
        ini.Update(section, kPickedLinkKey, picked.throughLink ? "1" : "0");
    } else {
        for (const char* key : {kPickedDeviceKey, kPickedInodeKey, kPickedLinkKey}) ini.RemoveKey(section, key);
    }
    if (picked.identity.size < 0 || picked.place.empty() ||
        !ini.Update(section, kPickedPlaceKey, record_text::StoredPath(picked.place)))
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
// A change of a folder's record, brought into what its journal holds.
void ApplyChange(const RecordChange& change, std::map<std::string, FinishedFile>& sent, std::set<std::string>& failed)
{
    switch (change.kind) {
    case RecordChange::kSent:
        sent[change.path] = change.file;
        break;
    case RecordChange::kUnsent:
        sent.erase(change.path);
        break;
    case RecordChange::kFailed:
        failed.insert(change.path);
        break;
    case RecordChange::kCleared:
        failed.erase(change.path);
        break;
    }
}

}  // namespace

TaskRecord UploadResumeManager::ValueOf(const UploadResumeObj& record)
{
    TaskRecord value;
    value.key = record.m_strSection;
    if (record.m_bIsFolder) {
        FolderRecord folder;
        folder.target = record.m_strTarget;
        folder.totalSize = record.m_nTotalSize;
        folder.transferSize = record.m_nTransferSize;
        folder.flag = record.m_nFlag;
        FolderResume::State& state = folder.header;
        state.marker = record.m_strFinishPath;
        state.markerTime = record.m_nFinishTime;
        state.older = OlderUpload{record.m_strPickCode, record.m_strFileId, record.m_strQuickId};
        int slot = 0;
        for (const auto& entry : record.m_vecInFlight) state.inFlight[++slot] = entry;
        state.finished = record.m_mapFinished;
        // Failed files: an earlier version's error list, and the journal's.
        for (std::string& path : FolderResume::SplitErrorList(record.m_strErrorList, record.m_strSection))
            state.failed.insert(std::move(path));
        state.failed.insert(record.m_setFailed.begin(), record.m_setFailed.end());
        value.value = std::move(folder);
    } else {
        FileRecord file;
        file.fileId = record.m_strFileId;
        file.quickId = record.m_strQuickId;
        file.pickCode = record.m_strPickCode;
        file.target = record.m_strTarget;
        file.folderName = record.m_strFolderName;
        file.totalSize = record.m_nTotalSize;
        file.transferSize = record.m_nTransferSize;
        file.flag = record.m_nFlag;
        value.value = std::move(file);
    }
    return value;
}

TaskPtr<UploadTaskObj> TaskFromRecord(const UploadResumeObj& record)
{
    TaskRecord value = UploadResumeManager::ValueOf(record);
    TaskPtr<UploadTaskObj> task;
    if (FolderRecord* folder = std::get_if<FolderRecord>(&value.value)) {
        // Of an older version's one upload, only its pick code is taken
        // over here.
        folder->header.older.fileId.clear();
        folder->header.older.quickId.clear();
        task = MakeTask<FolderTaskObj>();
    } else {
        task = MakeTask<UploadTaskObj>();
    }
    task->SetPath(record.m_strSection);  // a folder's error list is read as paths below it
    task->Restore(&value);
    return task;
}

UploadResumeManager::UploadResumeManager()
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

unsigned long long UploadResumeManager::FolderPutsForTest() { return g_folderPuts.load(); }

void UploadResumeManager::ApplyRecord(TaskRecord& record)
{
    const std::string section = SectionOf(record.key);
    if (const FileRecord* file = std::get_if<FileRecord>(&record.value)) {
        PutFile(section, *file);
    } else if (FolderRecord* folder = std::get_if<FolderRecord>(&record.value)) {
        ApplyFolder(section, record.key, *folder);
    }
}

void UploadResumeManager::PutFile(const std::string& section, const FileRecord& record)
{
    m_iniFile.Update(section, "isfolder", "0");
    m_iniFile.Update(section, "fileid", record.fileId);
    m_iniFile.Update(section, "quickid", record.quickId);
    m_iniFile.Update(section, "pickcode", record.pickCode);
    m_iniFile.Update(section, "target", record.target);
    m_iniFile.Update(section, "path", record.folderName);
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(record.totalSize));
    m_iniFile.Update(section, "transfersize", Utils::StringI2S(record.transferSize));
    m_iniFile.Update(section, "flag", Utils::StringI2S(record.flag));
    WritePicked(m_iniFile, section, record.picked);
}

std::string UploadResumeManager::JournalFile(const std::string& id)
{
    std::string ini = m_iniFile.GetIniPath();
    if (ini.empty() || !IsJournalId(id)) return std::string();
    if (ini.size() > 4 && ini.compare(ini.size() - 4, 4, ".ini") == 0) ini.resize(ini.size() - 4);
    return ini + "." + id + ".journal";
}

UploadResumeManager::Journal UploadResumeManager::NewJournal(const std::string& section, const std::string& path,
                                                             FolderRecord& record)
{
    // A record without a journal the store knows (new, of an earlier
    // version, or one no read has looked at): its journal begins with
    // everything the record holds, and is written anew, whole.
    Journal fresh;
    fresh.root = path;
    fresh.rewrite = true;
    std::string id, value;
    const bool named = m_iniFile.GetValue(section, kJournalKey, id) && IsJournalId(id);
    fresh.id = named ? id : NewJournalId();
    if (record.whole) {
        // The folder's own: it holds what the store holds of it, and more.
        fresh.sent.swap(record.header.finished);
        fresh.failed.swap(record.header.failed);
        return fresh;
    }
    if (named) {
        const std::string file = JournalFile(id);
        FolderJournal::Contents contents;
        int error = 0;
        if (!file.empty() && FolderJournal::Read(file, path, contents, error)) {
            fresh.sent.swap(contents.sent);
            fresh.failed.swap(contents.failed);
        }
        return fresh;
    }
    if (m_iniFile.GetValue(section, kFinishListKey, value)) fresh.sent = ParseFinishList(value, path);
    if (m_iniFile.GetValue(section, "errorlist", value))
        for (std::string& failed : FolderResume::SplitErrorList(value, path))
            if (Utils::IsPathBelow(path, failed)) fresh.failed.insert(std::move(failed));
    return fresh;
}

void UploadResumeManager::ApplyFolder(const std::string& section, const std::string& path, FolderRecord& record)
{
    std::string known;
    const bool held = m_iniFile.GetValue(section, "isfolder", known);
    bool fresh;
    {
        MutexLocker journals(m_journalMutex);
        fresh = m_journals.find(section) == m_journals.end();
    }
    if (fresh) {
        // The journal's file may be read: with the lock of journal files,
        // taken before the books' (nobody else makes this section's).
        Journal journal;
        {
            MutexLocker io(m_journalIoMutex);
            MutexLocker journals(m_journalMutex);
            journal = NewJournal(section, path, record);
        }
        MutexLocker journals(m_journalMutex);
        m_journals.emplace(section, std::move(journal));
    }
    {
        MutexLocker journals(m_journalMutex);
        Journal& journal = m_journals[section];
        for (const RecordChange& change : record.changes) ApplyChange(change, journal.sent, journal.failed);
        // Due to be written anew, the journal is written from its books:
        // the changes are in them.
        if (!journal.rewrite && !record.changes.empty()) {
            journal.lines += record.changes.size();
            journal.buffer += FolderJournal::Lines(record.changes);
            // Mostly history by now: written anew, whole, instead.
            if (journal.lines > FolderJournal::RewriteAbove(journal.sent.size() + journal.failed.size())) {
                journal.rewrite = true;
                journal.buffer.clear();
            }
        }
    }
    // The header alone waits: the journal's books hold the rest.
    record.changes.clear();
    record.header.finished.clear();
    record.header.failed.clear();
    Header header;
    header.path = path;
    header.record = std::move(record);
    MutexLocker pending(m_pendingMutex);
    if (!held || fresh) {
        // A new record is put at once: it takes its place among the others.
        m_pending.erase(section);
        PutFolder(section, header);
    } else {
        m_pending[section] = std::move(header);
    }
}

void UploadResumeManager::PutFolder(const std::string& section, const Header& header)
{
    g_folderPuts.fetch_add(1);
    const FolderRecord& folder = header.record;
    const FolderResume::State& record = folder.header;
    m_iniFile.Update(section, "isfolder", "1");
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(folder.totalSize));
    m_iniFile.Update(section, "transfersize", Utils::StringI2S(folder.transferSize));
    m_iniFile.Update(section, "target", folder.target);
    m_iniFile.Update(section, "path", record_text::StoredPath(record.marker));
    m_iniFile.Update(section, "fileid", record.older.fileId);
    m_iniFile.Update(section, "quickid", record.older.quickId);
    m_iniFile.Update(section, "pickcode", record.older.pickCode);
    // The failed and the finished files are in the journal.
    m_iniFile.Update(section, "errorlist", std::string());
    m_iniFile.RemoveKey(section, kFinishListKey);
    m_iniFile.Update(section, "flag", Utils::StringI2S(folder.flag));
    WritePicked(m_iniFile, section, folder.picked);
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
    MutexLocker journals(m_journalMutex);
    auto it = m_journals.find(section);
    if (it != m_journals.end()) m_iniFile.Update(section, kJournalKey, it->second.id);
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
                // The store keeps its copy: the journal is written from it,
                // and it holds every line waiting.
                write.lines.clear();
                write.sent = journal.sent;
                write.failed = journal.failed;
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
                // Written anew from the books, which hold what came meanwhile.
                journal.rewrite = true;
                journal.buffer.clear();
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

bool UploadResumeManager::WriteSentNow(ITaskObj* folder)
{
    bool taken = false;
    folder->HandRecord(*this, &taken);
    // A folder of an ended session, or one whose record has gone, writes
    // nothing and needs nothing written.
    if (!taken) return true;
    const std::string section = SectionOf(folder->GetKey());
    ApplyQueued();
    // The journals' lock for files first, as the writer takes it: one
    // write of a journal at a time, its lines in the order they were made.
    MutexLocker io(m_journalIoMutex);
    std::string lines;
    std::string file;
    std::string root;
    {
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(section);
        if (it == m_journals.end()) return true;  // removed meanwhile
        Journal& journal = it->second;
        if (journal.rewrite || !journal.named) return false;
        file = JournalFile(journal.id);
        if (file.empty()) return false;
        lines.swap(journal.buffer);
        root = journal.root;
    }
    if (lines.empty()) return true;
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
            journal.buffer.clear();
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
    // Under the lock of the headers waiting, so that an older header never
    // lands over a newer one.
    MutexLocker pending(m_pendingMutex);
    if (!section) {
        for (const auto& entry : m_pending) PutFolder(entry.first, entry.second);
        m_pending.clear();
        return;
    }
    auto it = m_pending.find(*section);
    if (it == m_pending.end()) return;
    PutFolder(it->first, it->second);
    m_pending.erase(it);
}

bool UploadResumeManager::BeforeWrite(std::string& failedPath, int& error)
{
    ApplyQueued();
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
    ApplyQueued();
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

void UploadResumeManager::ApplyRemoval(const std::string& section)
{
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.erase(section);
    }
    {
        MutexLocker journals(m_journalMutex);
        std::string id;
        auto it = m_journals.find(section);
        if (it != m_journals.end()) {
            id = it->second.id;
            m_journals.erase(it);
        } else if (!m_iniFile.GetValue(section, kJournalKey, id)) {
            id.clear();
        }
        const std::string file = JournalFile(id);
        if (!file.empty()) m_gone.push_back(file);
    }
    m_iniFile.RemoveSection(section);
}

void UploadResumeManager::SetPath(const std::string& path)
{
    ITaskRecordStore::SetPath(path);
    // What was waiting belongs to the file the store has left.
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.clear();
    }
    MutexLocker journals(m_journalMutex);
    m_journals.clear();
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

IResumeObj* UploadResumeManager::Get(const std::string& sectionOrPath)
{
    const std::string section = SectionOf(sectionOrPath);
    const std::string root = PathOfSection(section);
    if (root.empty()) return nullptr;
    ApplyQueued();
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
    {
        // The store's own copy holds the record as it is now, written or not.
        MutexLocker journals(m_journalMutex);
        auto it = m_journals.find(section);
        if (it != m_journals.end()) {
            record.m_mapFinished = it->second.sent;
            record.m_setFailed = it->second.failed;
            return;
        }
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
    record.m_mapFinished = contents.sent;
    record.m_setFailed = contents.failed;
    MutexLocker journals(m_journalMutex);
    if (m_journals.count(section)) return;
    Journal known;
    known.root = root;
    known.id = id;
    known.lines = contents.lines;
    known.named = true;
    known.rewrite = !contents.sound;
    known.sent.swap(contents.sent);
    known.failed.swap(contents.failed);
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

bool UploadResumeManager::RecordOf(const std::string& key, TaskRecord& record)
{
    std::unique_ptr<IResumeObj> stored(Get(key));
    if (!stored) return false;
    record = ValueOf(static_cast<const UploadResumeObj&>(*stored));
    return true;
}

}  // namespace transfer
