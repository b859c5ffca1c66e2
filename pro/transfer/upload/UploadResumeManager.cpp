#include "pro/transfer/upload/UploadResumeManager.h"

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace transfer {

UploadResumeObj::UploadResumeObj() : m_bIsFolder(false) {}

UploadResumeObj::~UploadResumeObj() = default;

TaskPtr<UploadTaskObj> TaskFromRecord(const UploadResumeObj& record)
{
    TaskPtr<UploadTaskObj> task;
    if (record.m_bIsFolder) {
        TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
        folder->SetFinishPath(record.m_strFinishPath);
        folder->SetErrorListFromString(record.m_strErrorList);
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
    MutexLocker lock(m_sessionMutex);
    if (IsStale(task)) return;
    const std::string section = task->GetPath();
    auto flag = [task] { return Utils::StringI2S(task->GetFlag()); };
    if (FolderTaskObj* folder = dynamic_cast<FolderTaskObj*>(task)) {
        m_iniFile.Update(section, "isfolder", "1");
        m_iniFile.Update(section, "totalsize", Utils::StringI2S(folder->GetTotalSize()));
        m_iniFile.Update(section, "transfersize", Utils::StringI2S(folder->GetTransferSize()));
        m_iniFile.Update(section, "target", folder->GetTarget());
        m_iniFile.Update(section, "path", folder->GetFinishPath());
        m_iniFile.Update(section, "fileid", folder->GetFileId());
        m_iniFile.Update(section, "quickid", folder->GetQuickId());
        m_iniFile.Update(section, "pickcode", folder->GetPickCode());
        m_iniFile.Update(section, "errorlist", folder->GetRecordErrorList());
        m_iniFile.Update(section, "flag", flag());
    } else {
        // A folder's files are carried by the folder's record.
        if (upload->IsFolderFile()) return;
        m_iniFile.Update(section, "isfolder", "0");
        m_iniFile.Update(section, "fileid", upload->GetFileId());
        m_iniFile.Update(section, "quickid", upload->GetQuickId());
        m_iniFile.Update(section, "pickcode", upload->GetPickCode());
        m_iniFile.Update(section, "target", upload->GetTarget());
        m_iniFile.Update(section, "path", upload->GetFolderName());
        m_iniFile.Update(section, "totalsize", Utils::StringI2S(upload->GetTotalSize()));
        m_iniFile.Update(section, "transfersize", Utils::StringI2S(upload->GetTransferSize()));
        m_iniFile.Update(section, "flag", flag());
    }
    IResumeManager::Update(record);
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
            folder->SetFinishPath(record->m_strFinishPath);
            folder->SetErrorListFromString(record->m_strErrorList);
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
