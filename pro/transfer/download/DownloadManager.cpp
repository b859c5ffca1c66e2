/*
 * Fits downloads into the general task manager, which gets its record store and its worker through
 * the two factory overrides here. A new download is keyed by its URL, filled in, matched with its
 * stored record, saved, and then added to the table. Deletion also clears the temporary file, and
 * stored records of finished downloads are turned back into table entries at load time. Task and
 * record share the path and the device and inode of the temporary file, which decide what deletion
 * may remove.
 */
#include "pro/transfer/download/DownloadManager.h"

#include <variant>

#include "pro/common/Utils.h"
#include "pro/transfer/download/DownloadHandler.h"
#include "pro/transfer/download/DownloadResumeManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {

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
    // Null when the current store is of another type; Download then skips the record steps and
    // still adds the task.
    return dynamic_cast<DownloadResumeManager*>(GetResumeManager());
}

bool DownloadManager::Download(const std::string& url, const std::string& path, const std::string& referer,
                               const std::string&)
{
    // A URL that Get still finds is refused before anything is built, so the existing task and its
    // record stay untouched.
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
    TaskRecord stored;
    if (ITaskRecordStore* store = GetResumeManager(); store && store->RecordOf(key, stored)) {
        if (const auto* record = std::get_if<DownloadRecord>(&stored.value)) {
            path = record->path;
            device = record->temporaryDevice;
            inode = record->temporaryInode;
        }
    }
    if (TaskPtr<ITaskObj> live = Get(key)) {
        if (auto* task = dynamic_cast<DownloadTaskObj*>(live.get())) {
            unsigned long long liveDevice = 0, liveInode = 0;
            task->GetTemporaryIdentity(liveDevice, liveInode);
            // Path, device and inode are replaced together, so they describe one file. A live task
            // reporting 0 and 0 leaves the record's three values in place.
            if (liveDevice != 0 || liveInode != 0) {
                path = task->GetPath();
                device = liveDevice;
                inode = liveInode;
            }
        }
    }
    // The result is the base class's alone; the temporary file is handled whether or not the key
    // was found.
    const bool found = ITaskManager::Del(key, save);
    DownloadHandler::RemoveOwnTemporary(path, device, inode);
    return found;
}

bool DownloadManager::LoadFinish(IResumeObj* stored)
{
    // A null record, or one of another type, is passed over with true; false is returned only when
    // the load is cancelled.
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
