#pragma once

#include <string>
#include <vector>

#include "pro/transfer/task/ITaskRecordStore.h"

namespace transfer {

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
class DownloadResumeManager : public ITaskRecordStore {
public:
    DownloadResumeManager();
    ~DownloadResumeManager() override;

    // A new record the caller frees, or null when "path", "referer" or
    // "totalsize" is missing. A record of impossible sizes (a negative
    // total or transferred count, more transferred than the total) reads
    // as a fresh task of its path: no sizes, no block list.
    IResumeObj* Get(const std::string& section) override;
    // The stored record of a URL as a value.
    bool RecordOf(const std::string& url, TaskRecord& record) override;
    // The blocks the record of a URL lists as written (none without one).
    std::vector<int> RecordedBlocks(const std::string& url);

    // The "blocklist" text of a list of indices, and back. Pieces that are
    // not plain decimal numbers in the int range are dropped.
    static std::string BlockListToString(const std::vector<int>& blocks);
    static std::vector<int> BlockListFromString(const std::string& text);

private:
    void ApplyRecord(TaskRecord& record) override;
};

}  // namespace transfer
