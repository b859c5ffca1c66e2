/*
 * Takes filled blocks from the threads that receive them and puts them on disk from one background
 * thread. AddCacheObj moves a block into the queue and counts its bytes and its task under
 * m_mutex. _CacheThread swaps the whole queue out, and _WriteFile works through it without the
 * lock, telling each task how its block fared. Finished then takes the counts back, which releases
 * callers held in AddCacheObj or WaitForTask, so Init has to start the thread before either can be
 * relied on to return.
 */
#include "pro/transfer/download/DownloadCacheManager.h"

#include <unistd.h>

#include <cerrno>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

namespace transfer {

DownloadCacheManager& DownloadCacheManager::GetInstance()
{
    // Never destroyed: its thread runs until the process ends.
    static DownloadCacheManager* cache = new DownloadCacheManager;
    return *cache;
}

DownloadCacheManager::DownloadCacheManager() : m_nPendingBytes(0), m_bStarted(false) {}

DownloadCacheManager::~DownloadCacheManager() = default;

void DownloadCacheManager::Init()
{
    MutexLocker lock(m_mutex);
    if (m_bStarted) return;
    // Stays false when the thread could not be made, so a later Init tries again.
    m_bStarted = Utils::CreateThreadEx(_CacheThread, this) == 0;
}

void DownloadCacheManager::AddCacheObj(FILE* file, long long offset, long long size, BlockBytes& data,
                                       int blockIndex, DownloadTaskObj* task)
{
    CacheObj write;
    write.task = TaskPtr<DownloadTaskObj>(task);
    write.file = file;
    write.offset = offset;
    // Measured before the swap empties data. A size of 300 with 200 bytes held becomes 200, and a
    // negative one becomes 0.
    write.size = size < 0 ? 0 : (size > static_cast<long long>(data.size()) ? static_cast<long long>(data.size()) : size);
    write.data.swap(data);
    write.blockIndex = blockIndex;
    {
        MutexLocker lock(m_mutex);
        // The bound is tested before this block is added, so one block may overshoot it: with 15
        // MiB pending, a 2 MiB block enters and makes 17, and the next caller waits.
        m_room.Wait(m_mutex, [this] { return m_nPendingBytes < kMaxPendingBytes; });
        m_nPendingBytes += write.size;
        ++m_mapPendingPerTask[task];
        m_pending.push_back(std::move(write));
        if (!m_spare.empty()) {
            data.swap(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_wake.NotifyOne();
}

int DownloadCacheManager::PendingFor(DownloadTaskObj* task)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapPendingPerTask.find(task);
    return it == m_mapPendingPerTask.end() ? 0 : it->second;
}

void DownloadCacheManager::WaitForTask(DownloadTaskObj* task)
{
    MutexLocker lock(m_mutex);
    // Blocks being written count too, since an entry goes only in Finished, after the write.
    m_room.Wait(m_mutex, [&] { return m_mapPendingPerTask.find(task) == m_mapPendingPerTask.end(); });
}

void DownloadCacheManager::Finished(DownloadTaskObj* task, long long size, BlockBytes& buffer)
{
    {
        MutexLocker lock(m_mutex);
        // The cleared vector keeps its capacity, which is what makes it worth storing. With four
        // spares held, the buffer stays in the batch and is freed with it.
        if (m_spare.size() < kSpareBuffers) {
            m_spare.emplace_back();
            m_spare.back().swap(buffer);
        }
        m_nPendingBytes -= size;
        auto it = m_mapPendingPerTask.find(task);
        // Erased at zero because WaitForTask tests for a missing entry, not for a count of 0.
        if (it != m_mapPendingPerTask.end() && --it->second <= 0) m_mapPendingPerTask.erase(it);
    }
    // Callers waiting for room and callers waiting for a task share m_room, so waking just one
    // could pick a thread that still cannot go on.
    m_room.NotifyAll();
}

void DownloadCacheManager::_WriteFile(std::deque<CacheObj>& writes)
{
    for (CacheObj& write : writes) {
        const char* data = write.data.data();
        long long left = write.size;
        long long at = write.offset;
        int error = 0;
        // Positioned writes: no shared file position, no stdio buffer that
        // a reader of the file could miss.
        const int fd = write.file ? fileno(write.file) : -1;
        if (fd < 0) error = EBADF;
        // A short write resumes where it stopped. A 600 KiB block normally goes out as 256, 256
        // and 88 KiB; a block of size 0 skips the loop and counts as done.
        while (error == 0 && left > 0) {
            // In pieces: one write of a megabyte or more into a hole of the
            // file costs many times what the same bytes cost in pieces.
            const size_t piece = left < kWritePiece ? static_cast<size_t>(left) : static_cast<size_t>(kWritePiece);
            ssize_t n = pwrite(fd, data, piece, static_cast<off_t>(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                error = ErrorManager::FromErrno(errno);
            } else if (n == 0) {
                // Without an error here, a write that makes no progress would repeat forever.
                error = EIO;
            } else {
                data += n;
                at += n;
                left -= n;
            }
        }
        DownloadTaskObj* task = write.task.get();
        // The outcome reaches the task before Finished lowers its count, so whoever returns from
        // WaitForTask can read the final block states and write error.
        if (error == 0) {
            if (task) {
                task->MarkBlockDone(write.blockIndex);
                task->SignalChange();
            }
            Utils::OutputDebugStringEx("WriteFile Succeed !!! Offset:" + Utils::StringI2S(write.offset) +
                                       " Size:" + Utils::StringI2S(write.size) +
                                       " BlockIndex:" + Utils::StringI2S(write.blockIndex));
        } else {
            if (task) {
                task->UpdateBlockStatus(write.blockIndex, BLOCK_FREE);
                task->SetWriteError(error);
            }
            Utils::OutputDebugStringEx("WriteFile Error !!! \n");
        }
        // The bytes go before the count does: a worker that sees no write
        // for its task may close the file at once.
        const long long size = write.size;
        write.data.clear();
        // Holds the reference past Finished, which still uses the task's address as its map key.
        TaskPtr<DownloadTaskObj> keep = std::move(write.task);
        Finished(task, size, write.data);
    }
    writes.clear();
}

unsigned long DownloadCacheManager::_CacheThread(void* arg)
{
    DownloadCacheManager* cache = static_cast<DownloadCacheManager*>(arg);
    if (!cache) return static_cast<unsigned long>(-1);
    std::deque<CacheObj> batch;
    for (;;) {
        {
            MutexLocker lock(cache->m_mutex);
            // Looked at under the lock before waiting: a write queued while
            // the last batch was written is taken at once.
            cache->m_wake.WaitFor(cache->m_mutex, std::chrono::seconds(30),
                                  [cache] { return !cache->m_pending.empty(); });
            // The batch is empty here, so the swap leaves an empty queue and the lock is held only
            // briefly, however many blocks are pending.
            batch.swap(cache->m_pending);
        }
        if (!batch.empty()) cache->_WriteFile(batch);
    }
    return 0;
}

}  // namespace transfer
