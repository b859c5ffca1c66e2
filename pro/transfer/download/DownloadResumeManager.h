#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/ITaskRecordStore.h"

namespace transfer {

class DownloadTaskObj;

// One download record as read back from the download task file.
class DownloadResumeObj : public IResumeObj {
public:
    DownloadResumeObj();
    ~DownloadResumeObj() override;

    std::string m_strSection;  // the task's URL
    std::string m_strPath;     // local path of the finished file
    std::string m_strReferer;
    std::vector<int> m_blockList;  // finished blocks, as listed
    // The record has a block list: the run that wrote it had sized the task.
    bool m_bHasBlockList;
    // The device and inode of the temporary file the run made (0, 0: the
    // record does not say).
    unsigned long long m_nTemporaryDevice = 0;
    unsigned long long m_nTemporaryInode = 0;
};

// The record store of downloads: one section per task, named by its URL,
// with "path", "referer", "totalsize" and, once the task has a block table,
// "transfersize" (bytes of the finished blocks) and "blocklist" (their
// indices joined by ";"), and once its temporary file is made "tmpdevice"
// and "tmpinode" (that file's device and inode).
//
// Like the upload store it belongs to the signed-in session: a task stamped
// with an older session (a worker that outlived sign-out) writes and
// removes nothing.
class DownloadResumeManager : public ITaskRecordStore {
public:
    DownloadResumeManager();
    ~DownloadResumeManager() override;

    // A new record the caller frees, or null when "path", "referer" or
    // "totalsize" is missing. A record of impossible sizes (a negative
    // total or transferred count, more transferred than the total) reads
    // as a fresh task of its path: no sizes, no block list.
    IResumeObj* Get(const std::string& section) override;
    // Writes a download task's section (a DownloadTaskObj*) and marks the
    // store changed.
    void Update(ITaskObj* task) override;
    // Fills a download task from the record of its URL; false for a task
    // that is not a download. Without a record the resume flag is cleared.
    bool LoadResumeObj(ITaskObj* task) override;
    // Marks the recorded blocks of a sized task written (each block once;
    // indices outside the table are ignored).
    void LoadBlockStatus(DownloadTaskObj* task);

    void RemoveTask(ITaskObj* task) override;
    void SetSession(unsigned session) override;

    // The "blocklist" text of a list of indices, and back. Pieces that are
    // not plain decimal numbers in the int range are dropped.
    static std::string BlockListToString(const std::vector<int>& blocks);
    static std::vector<int> BlockListFromString(const std::string& text);

private:
    bool IsStale(const ITaskObj* task) const;
    // Marks the listed blocks inside the table done; answers how many changed.
    static int ApplyBlockList(DownloadTaskObj* task, const std::vector<int>& blocks);

    // Held across the session test and the write, as for uploads; before a
    // task's lock and the store's and INI store's own.
    Mutex m_sessionMutex;
    std::atomic<unsigned> m_nSession;
};

}  // namespace transfer
