#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pro/common/thread/WakeUp.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskRecord.h"

namespace transfer {

// The state of one block of a download.
enum BlockStatus : int {
    BLOCK_FREE = 0,         // not fetched; may be handed to a connection
    BLOCK_DOWNLOADING = 1,  // claimed by a connection (or waiting for its write)
    BLOCK_DONE = 2,         // on disk in the temporary file
};

class DownloadTaskObj;

// One block connection: the source URL it reads from, the task's open
// temporary file (shared by every connection of the task, owned by the
// worker) and the block it is at; the block download moves the index on
// as it reads into the blocks that follow.
struct DownloadObj {
    std::string m_strUrl;
    FILE* m_pFile = nullptr;
    int m_nBlockIndex = -1;
    // Borrowed: the connection's thread holds a reference for as long as
    // this record lives.
    DownloadTaskObj* m_pTask = nullptr;
    // What the connection came to: blocks it handed to the writer, and the
    // HTTP status of its reply (0 when none came).
    int m_nBlocksHanded = 0;
    int m_nHttpStatus = 0;
};

// A file fetched in fixed-size blocks over several connections at once.
// Its key is the link the caller gave. Besides the common task fields it
// keeps the block table, the source URLs with the connections reading
// from each (at most two), and the speed of every running connection; all
// of it under the task's lock. Offsets are 64-bit throughout.
class DownloadTaskObj : public ITaskObj {
public:
    static const int kMaxConnectionsPerUrl = 2;

    DownloadTaskObj();

    // The URL.
    std::string GetKey() override;
    // Puts a record read back onto the task (none: the task has no record,
    // so it is no resume).
    bool Restore(const TaskRecord* record) override;

    std::string GetReferer();
    void SetReferer(const std::string& referer);
    // Kept for the caller; nothing sends it.
    std::string GetCookie();
    void SetCookie(const std::string& cookie);
    int GetBlockSize() const;
    void SetBlockSize(int size);
    // A record of the URL existed when the task was made.
    bool IsResume() const;
    void SetIsResume(bool resume);
    // That record came from a run that had sized the download (it lists
    // its blocks): the path in it is the download's final name.
    bool HasBlockRecord() const;
    void SetHasBlockRecord(bool sized);
    // The device and inode of the temporary file a run of the task made
    // (both 0: none known). A later run writes only into that very file.
    void GetTemporaryIdentity(unsigned long long& device, unsigned long long& inode) const;
    void SetTemporaryIdentity(unsigned long long device, unsigned long long inode);

    // ---- block table ----
    // `count` free blocks (none for 0 or less); the finished count stays.
    void InitBlock(int count);
    int GetBlockCount() const;
    bool BlockIsInit(int index);     // valid and free
    bool BlockIsSucceed(int index);  // valid and done
    BlockStatus GetBlockStatus(int index);  // BLOCK_FREE for an invalid index
    // An invalid index changes nothing.
    void UpdateBlockStatus(int index, BlockStatus status);
    // Free -> downloading in one step; false when the block is not free
    // (or the index is invalid).
    bool ClaimBlock(int index);
    // Marks the block done and, when this call made it so, counts it
    // finished in the same step; answers whether it did.
    bool MarkBlockDone(int index);
    // Marks each listed block inside the table done (each once; indices
    // outside the table are ignored), in one step; answers how many changed.
    int MarkBlocksDone(const std::vector<int>& blocks);
    // Every block back to free, none finished (a fresh start).
    void ResetBlocks();
    void AddFinishBlockCount();
    int GetFinishBlockCount() const;
    // All blocks written (a task without blocks is finished at once).
    bool IsFinished();
    // Indices of the done blocks, ascending.
    std::vector<int> GetFinishBlockList();
    // Bytes the done blocks hold (the last block counts its real length).
    long long GetFinishedBytes();
    // First byte and length of a block (0 for an invalid index).
    long long BlockOffset(int index) const;
    long long BlockLength(int index) const;

    // ---- connections ----
    // The task's speed is what all its connections received over the last
    // seconds (the growth of its transferred size, which every connection's
    // progress adds to), so a stall reads 0 once the window has passed.
    // Adds the URL with no connection (one already present goes back to 0).
    void AddSourceUrl(const std::string& url);
    // The first URL in byte order with a free slot, its count raised;
    // false when every URL carries two connections (or there is none).
    bool AssignSourceUrl(std::string& url);
    void ReleaseSourceUrl(const std::string& url);
    int GetSourceUrlCount();
    // Connections now reading, over every URL.
    int GetConnectionCount();

    // ---- failing sources ----
    // A connection of the URL has ended. One that handed over a block
    // clears the URL's failures; one that did not ok counts a failure (a
    // 4xx reply fails the URL at once). A URL whose failures reach
    // `budget` is dropped: no connection is assigned to it any more.
    // `httpStatus` is the reply's status, 0 when no reply came.
    void SourceEnded(const std::string& url, bool ok, int blocksHanded, int httpStatus, int budget);
    // No URL is left to ask: every URL dropped (or none given) and none
    // still read from.
    bool AllSourcesDropped();
    // The HTTP status of the last failed reply of a dropped URL, 0 when the
    // last failure was the network's.
    int LastSourceStatus();

    // ---- the worker's wake-ups ----
    // The first failed write of a block (an errno value), 0 while none.
    int GetWriteError() const;
    void SetWriteError(int error);
    // Something the worker waits for happened: a slot came free, a block
    // was written, a write failed.
    void SignalChange();
    // Waits for the next SignalChange or `milliseconds`, whichever comes
    // first; a change signalled since the last wait ends it at once.
    void WaitForChange(long long milliseconds);

protected:
    // The record: the block list and the bytes it holds from one look at
    // the table.
    void MakeRecord(TaskRecord& record) override;
    ~DownloadTaskObj() override;

private:
    std::atomic<bool> m_bResume;
    std::atomic<bool> m_bHasBlockRecord;
    std::atomic<int> m_nBlockSize;
    std::atomic<int> m_nFinishBlockCount;
    std::string m_strReferer;
    std::string m_strCookie;
    std::map<std::string, int> m_mapSourceUrl;
    std::map<std::string, int> m_mapSourceFailures;  // failures since a block was handed over
    std::map<std::string, bool> m_mapSourceDropped;
    int m_nLastSourceStatus = 0;
    std::vector<BlockStatus> m_blocks;
    std::atomic<int> m_nBlockCount;
    std::atomic<int> m_nWriteError;
    unsigned long long m_nTemporaryDevice = 0;  // under m_mutex, as the inode
    unsigned long long m_nTemporaryInode = 0;

    WakeUp m_change;  // a leaf
};

// Sizes block tables and picks where a new connection starts.
class BlockManager {
public:
    BlockManager() = delete;

    // The largest table a download may have (32 TiB at 2 MiB blocks): a file
    // size from the network never drives an allocation past it.
    static const long long kMaxBlockCount = 1LL << 24;

    // The block size for a total size.
    static int BlockSizeFor(long long totalSize);
    // Sizes the task's table from its total size and sets its block size;
    // false (the table left alone) for a null task, a negative size or one
    // that would need more than kMaxBlockCount blocks.
    static bool InitBlock(DownloadTaskObj* task);
    // The block at which the next connection starts, -1 when none is free.
    // Call it under the task's lock and claim the block in the same step.
    static int AllocBlock(DownloadTaskObj* task);
};

}  // namespace transfer
