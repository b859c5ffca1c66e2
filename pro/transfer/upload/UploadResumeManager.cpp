#include "pro/transfer/upload/UploadResumeManager.h"

#include <algorithm>
#include <set>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

UploadResumeObj::UploadResumeObj() : m_bIsFolder(false), m_nFinishTime(-1) {}

UploadResumeObj::~UploadResumeObj() = default;

namespace {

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
    return Utils::StringI2S(entry.size) + "|" + entry.pickCode + "|" + entry.fileId + "|" + entry.quickId + "|" + path;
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
    path = text.substr(at);
    const std::string& size = fields[0];
    if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos) return false;
    entry.size = Utils::StringS2I(size);
    entry.pickCode = fields[1];
    entry.fileId = fields[2];
    entry.quickId = fields[3];
    return !path.empty() && !entry.pickCode.empty();
}

const char* const kFinishListKey = "finishlist";

// A decimal number, negative only when `sign` allows; nothing else. Times
// in nanoseconds take 19 digits; one out of range saturates and so matches
// no file.
bool ParseNumber(const std::string& text, bool sign, long long& out)
{
    const size_t digits = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digits || text.size() - digits > 19) return false;
    if (text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    out = Utils::StringS2I(text);
    return true;
}

// A path as one field of the finish list: the bytes that would end a field
// or an entry, or not read back from the task file, as %XX.
std::string FinishListPath(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '|' || c == ',') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool ParseFinishListPath(const std::string& text, std::string& path)
{
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = Utils::HexDigitValue(text[i + 1]);
        const int low = Utils::HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !path.empty();
}

std::string FinishListText(const std::map<std::string, FinishedFile>& files)
{
    std::string text;
    for (const auto& file : files) {
        if (file.first.empty() || file.second.size < 0) continue;
        if (!text.empty()) text += "|";
        text += Utils::StringI2S(file.second.size) + "," + Utils::StringI2S(file.second.mtime) + "," +
                Utils::StringI2S(file.second.ctime) + "," + FinishListPath(file.first);
    }
    return text;
}

// Entries that do not read as written are left out: their files are sent
// again, which is safe.
std::map<std::string, FinishedFile> ParseFinishList(const std::string& text, const std::string& root)
{
    std::map<std::string, FinishedFile> files;
    for (const std::string& entry : Utils::StringSplit(text, "|")) {
        const std::vector<std::string> fields = Utils::StringSplit(entry, ",");
        FinishedFile file;
        std::string path;
        if (fields.size() != 4 || !ParseNumber(fields[0], false, file.size) ||
            !ParseNumber(fields[1], true, file.mtime) || !ParseNumber(fields[2], true, file.ctime) ||
            !ParseFinishListPath(fields[3], path) || !Utils::IsPathBelow(root, path))
            continue;
        if (files.size() >= FolderTaskObj::kMaxFinished) break;
        files[path] = file;
    }
    return files;
}

// Applies what a folder's record holds beyond the common fields.
void ApplyFolderRecord(FolderTaskObj* folder, const UploadResumeObj& record)
{
    folder->SetFinishPath(record.m_strFinishPath);
    folder->SetFinishTime(record.m_nFinishTime);
    folder->SetErrorListFromString(record.m_strErrorList);
    folder->ClearInFlight();
    for (const auto& entry : record.m_vecInFlight) folder->SetInFlight(entry.first, entry.second);
    folder->SetFinishedFiles(record.m_mapFinished);
}

}  // namespace

TaskPtr<UploadTaskObj> TaskFromRecord(const UploadResumeObj& record)
{
    TaskPtr<UploadTaskObj> task;
    if (record.m_bIsFolder) {
        TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
        folder->SetPath(record.m_strSection);  // its error list is read as paths below it
        ApplyFolderRecord(folder.get(), record);
        task = folder;
    } else {
        task = MakeTask<UploadTaskObj>();
        task->SetFileId(record.m_strFileId);
        task->SetQuickId(record.m_strQuickId);
        task->SetFolderName(record.m_strFolderName);
    }
    task->SetPath(record.m_strSection);
    task->SetTarget(record.m_strTarget);
    task->SetPickCode(record.m_strPickCode);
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

void UploadResumeManager::Update(void* record)
{
    ITaskObj* task = static_cast<ITaskObj*>(record);
    UploadTaskObj* upload = dynamic_cast<UploadTaskObj*>(task);
    if (!upload) return;
    if (FolderTaskObj* folder = dynamic_cast<FolderTaskObj*>(task)) {
        // Finished or deleted, its record has gone for good.
        if (Gone(folder)) return;
        std::string known;
        const std::string section = task->GetPath();
        if (!m_iniFile.GetValue(section, "isfolder", known)) {
            // A new record is written at once: it takes its place among the others.
            MutexLocker lock(m_sessionMutex);
            if (IsStale(task)) return;
            WriteFolder(folder);
        } else {
            {
                MutexLocker lock(m_sessionMutex);
                if (IsStale(task)) return;
            }
            MutexLocker pending(m_pendingMutex);
            m_pending[section] = TaskPtr<FolderTaskObj>(folder);
        }
        IResumeManager::Update(record);
        return;
    }
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    // A folder's files are carried by the folder's record.
    if (upload->IsFolderFile()) return;
    const std::string section = task->GetPath();
    m_iniFile.Update(section, "isfolder", "0");
    m_iniFile.Update(section, "fileid", upload->GetFileId());
    m_iniFile.Update(section, "quickid", upload->GetQuickId());
    m_iniFile.Update(section, "pickcode", upload->GetPickCode());
    m_iniFile.Update(section, "target", upload->GetTarget());
    m_iniFile.Update(section, "path", upload->GetFolderName());
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(upload->GetTotalSize()));
    m_iniFile.Update(section, "transfersize", Utils::StringI2S(upload->GetTransferSize()));
    m_iniFile.Update(section, "flag", Utils::StringI2S(task->GetFlag()));
    IResumeManager::Update(record);
}

bool UploadResumeManager::Gone(FolderTaskObj* folder)
{
    const TaskStatus status = folder->GetStatus();
    return status == TASK_FINISHED || status == TASK_DELETED;
}

void UploadResumeManager::WriteFolder(FolderTaskObj* folder)
{
    const std::string section = folder->GetPath();
    // One snapshot of the folder: writers of its record take turns.
    TaskLocker hold(*folder);
    m_iniFile.Update(section, "isfolder", "1");
    m_iniFile.Update(section, "totalsize", Utils::StringI2S(folder->GetTotalSize()));
    m_iniFile.Update(section, "transfersize", Utils::StringI2S(folder->GetTransferSize()));
    m_iniFile.Update(section, "target", folder->GetTarget());
    m_iniFile.Update(section, "path", folder->GetFinishPath());
    m_iniFile.Update(section, "fileid", folder->GetFileId());
    m_iniFile.Update(section, "quickid", folder->GetQuickId());
    m_iniFile.Update(section, "pickcode", folder->GetPickCode());
    m_iniFile.Update(section, "errorlist", folder->GetRecordErrorList());
    m_iniFile.Update(section, "flag", Utils::StringI2S(folder->GetFlag()));
    const long long finishTime = folder->GetFinishTime();
    if (finishTime >= 0)
        m_iniFile.Update(section, "pathtime", Utils::StringI2S(finishTime));
    else
        m_iniFile.RemoveKey(section, "pathtime");
    const auto slots = folder->GetInFlightSlots();
    for (int slot = 1; slot <= FolderTaskObj::kMaxInFlight; ++slot) {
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
    const std::string finished = FinishListText(folder->GetFinishedFiles());
    if (finished.empty() || !m_iniFile.Update(section, kFinishListKey, finished))
        m_iniFile.RemoveKey(section, kFinishListKey);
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

void UploadResumeManager::BeforeWrite() { WritePending(); }

void UploadResumeManager::Remove(const std::string& section)
{
    {
        MutexLocker pending(m_pendingMutex);
        m_pending.erase(section);
    }
    IResumeManager::Remove(section);
}

void UploadResumeManager::SetPath(const std::string& path)
{
    IResumeManager::SetPath(path);
    // What was waiting belongs to the file the store has left.
    MutexLocker pending(m_pendingMutex);
    m_pending.clear();
}

void UploadResumeManager::RemoveTask(ITaskObj* task)
{
    if (!task) return;
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    Remove(task->GetPath());
}

IResumeObj* UploadResumeManager::Get(const std::string& section)
{
    WritePending(&section);
    UploadResumeObj* record = new UploadResumeObj;
    record->m_strSection = section;
    std::string value;
    auto read = [&](const char* key, std::string& out) { return m_iniFile.GetValue(section, key, out); };
    bool complete = read("isfolder", value);
    if (complete) {
        record->m_bIsFolder = Utils::StringS2I(value) != 0;
        if (record->m_bIsFolder)
            complete = read("path", record->m_strFinishPath) && read("errorlist", record->m_strErrorList);
        else
            complete = read("path", record->m_strFolderName);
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
    if (record->m_bIsFolder) {
        // A time that is not a number skips nothing; no time at all reads
        // as a record of an older version.
        if (read("pathtime", value)) record->m_nFinishTime = std::max(0LL, Utils::StringS2I(value));
        std::set<std::string> seen;
        for (int slot = 1; slot <= FolderTaskObj::kMaxInFlight; ++slot) {
            std::string path;
            FileInFlight entry;
            // Only files of the folder: an entry elsewhere is never read.
            if (!read(InFlightKey(slot).c_str(), value) || !ParseInFlight(value, path, entry) ||
                !Utils::IsPathBelow(section, path) || !seen.insert(path).second)
                continue;
            long long held = 0;
            if (read(InFlightHeldKey(slot).c_str(), value) && ParseNumber(value, false, held) && held <= entry.size)
                entry.held = held;
            record->m_vecInFlight.emplace_back(path, entry);
        }
        if (read(kFinishListKey, value)) record->m_mapFinished = ParseFinishList(value, section);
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
    }
    return record;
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
            ApplyFolderRecord(folder, *record);
        } else {
            upload->SetFolderName(record->m_strFolderName);
        }
        task->SetFileId(record->m_strFileId);
        task->SetQuickId(record->m_strQuickId);
        task->SetPickCode(record->m_strPickCode);
        task->SetTotalSize(record->m_nTotalSize);
        task->SetTransferSize(record->m_nTransferSize);
        upload->SetTarget(record->m_strTarget);
        task->SetFlag(record->m_nFlag);
    }
    delete record;
    return sameKind;
}

}  // namespace transfer
