#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/download/BlockBytes.h"
#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {

// One pending block write.
struct CacheObj {
    TaskPtr<DownloadTaskObj> task;  // may be null
    FILE* file = nullptr;           // the task's open temporary file
    long long offset = 0;
    long long size = 0;
    BlockBytes data;  // at least size bytes
    int blockIndex = -1;
};

// The one writer of downloaded blocks for the whole process: connections
// hand it each full block and go on receiving; its thread writes whole
// blocks (one positioned write each) in arrival order and marks each block
// done once it is on disk, or free again (with the task's write error set)
// when the write failed.
//
// A block is handed over, not copied: the bytes a connection received sit
// in memory once. The pending bytes are bounded; a connection that would go
// past the bound waits for the writer.
class DownloadCacheManager {
public:
    // Pending bytes a connection may add to before it waits.
    static const long long kMaxPendingBytes = 16LL << 20;
    // Written blocks' buffers kept for the next blocks: a fresh buffer of a
    // block costs a page fault per page.
    static const size_t kSpareBuffers = 4;
    // Bytes per write call.
    static const long long kWritePiece = 256 * 1024;

    // The process-wide cache (made on first use, never destroyed).
    static DownloadCacheManager& GetInstance();

    // Starts the writer thread once.
    void Init();
    // Queues a write; `data` is taken over, and gets an empty buffer kept
    // from an earlier write in exchange when there is one.
    void AddCacheObj(FILE* file, long long offset, long long size, BlockBytes& data, int blockIndex,
                     DownloadTaskObj* task);
    // Waits until the cache holds no write for the task (queued or being
    // written).
    void WaitForTask(DownloadTaskObj* task);
    // Writes queued or in progress for the task.
    int PendingFor(DownloadTaskObj* task);

    static unsigned long _CacheThread(void* cache);

    virtual ~DownloadCacheManager();

protected:
    DownloadCacheManager();

private:
    // Writes a batch in order; marks each block done or free again.
    void _WriteFile(std::deque<CacheObj>& writes);
    void Finished(DownloadTaskObj* task, long long size, BlockBytes& buffer);

    // A leaf: a task's block table is marked outside it. Held once at the
    // waits.
    Mutex m_mutex;
    Condition m_wake;  // the writer: something is pending
    Condition m_room;  // connections and workers: bytes were written
    std::deque<CacheObj> m_pending;
    long long m_nPendingBytes;
    std::map<DownloadTaskObj*, int> m_mapPendingPerTask;
    std::vector<BlockBytes> m_spare;
    bool m_bStarted;
};

}  // namespace transfer
