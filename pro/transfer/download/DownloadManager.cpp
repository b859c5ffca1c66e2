#include "pro/transfer/download/DownloadManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "pro/common/Utils.h"
#include "pro/transfer/download/DownloadHandler.h"
#include "pro/transfer/download/DownloadResumeManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {

namespace {

// Removes `path` only when it is the download's own temporary file: the
// user's regular file with one name, of the device and inode its record
// keeps. What else stands at that name (another user's file, a file of the
// user's put there, a link) is not the download's to remove.
void RemoveOwnTemporary(const std::string& path, unsigned long long device, unsigned long long inode)
{
    if (path.empty() || (device == 0 && inode == 0)) return;
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_uid != geteuid() || now.st_nlink != 1)
        return;
    if (static_cast<unsigned long long>(now.st_dev) != device || static_cast<unsigned long long>(now.st_ino) != inode)
        return;
    unlink(path.c_str());
}

}  // namespace

DownloadManager::DownloadManager() = default;

DownloadManager::~DownloadManager() = default;

ITaskRecordStore* DownloadManager::CreateResumeManager(TransferType type)
{
    if (type == TRANSFER_DOWNLOAD) return new DownloadResumeManager;
    return ITaskManager::CreateResumeManager(type);
}

IDispatchDelegate* DownloadManager::CreateWorker(TransferType type, ITaskRecordStore* store)
{
    if (type == TRANSFER_DOWNLOAD) return new DownloadHandler(this, store);
    return ITaskManager::CreateWorker(type, store);
}

DownloadResumeManager* DownloadManager::GetDownloadResumeManager()
{
    return dynamic_cast<DownloadResumeManager*>(GetResumeManager());
}

bool DownloadManager::Download(const std::string& url, const std::string& path, const std::string& referer,
                               const std::string&)
{
    if (Get(url)) return false;
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetUrl(url);
    task->SetPath(path);
    task->SetReferer(referer);
    task->SetPickCode(Utils::GetPickCode(url));
    task->SetSession(GetSession());
    // A stopped or failed entry of the URL: the new task is reported as
    // that entry's update, not as a new task.
    if (_IsStopOrErrorTask(url)) task->SetStatus(TASK_STOPPED);
    if (DownloadResumeManager* store = GetDownloadResumeManager()) {
        // Before the table has it: from then on a worker may own it.
        store->LoadResumeObj(task.get());
        store->Update(task.get());
        store->Save(true);
    }
    Add(task.get(), true, false);
    return true;
}

bool DownloadManager::Del(const std::string& key, bool save)
{
    // What the record names, and newer what a live task holds (its run may
    // have made its file since), taken before the task and record go.
    std::string path;
    unsigned long long device = 0, inode = 0;
    if (DownloadResumeManager* store = GetDownloadResumeManager()) {
        std::unique_ptr<IResumeObj> stored(store->Get(key));
        if (auto* record = dynamic_cast<DownloadResumeObj*>(stored.get())) {
            path = record->m_strPath;
            device = record->m_nTemporaryDevice;
            inode = record->m_nTemporaryInode;
        }
    }
    if (TaskPtr<ITaskObj> live = Get(key)) {
        if (auto* task = dynamic_cast<DownloadTaskObj*>(live.get())) {
            unsigned long long liveDevice = 0, liveInode = 0;
            task->GetTemporaryIdentity(liveDevice, liveInode);
            if (liveDevice != 0 || liveInode != 0) {
                path = task->GetPath();
                device = liveDevice;
                inode = liveInode;
            }
        }
    }
    const bool found = ITaskManager::Del(key, save);
    RemoveOwnTemporary(path.empty() ? path : path + ".tmp", device, inode);
    return found;
}

bool DownloadManager::LoadFinish(IResumeObj* stored)
{
    if (!stored) return true;
    if (IsCancelLoadResume()) return false;
    DownloadResumeObj* record = dynamic_cast<DownloadResumeObj*>(stored);
    if (!record) return true;
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetUrl(record->m_strSection);
    task->SetPath(record->m_strPath);
    task->SetReferer(record->m_strReferer);
    task->SetTotalSize(record->m_nTotalSize);
    task->SetTransferSize(record->m_nTransferSize);
    Add(task.get(), false, false);
    return true;
}

}  // namespace transfer
