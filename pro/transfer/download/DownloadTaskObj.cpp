/*
 * Holds the shared state of one download that several connections fetch in blocks, and decides
 * where each new connection starts. BlockManager sizes the table from the total size; blocks then
 * go from free to downloading to done, while source URLs lend out a limited number of connection
 * slots. Restore brings back sizes and flags but not the finished blocks, which can be marked only
 * once the table exists. Methods call each other with m_mutex held, so it must allow the same
 * thread to lock it again. Some counters are atomic as well, for reading without the lock.
 */
#include "pro/transfer/download/DownloadTaskObj.h"

#include <chrono>

namespace transfer {

DownloadTaskObj::DownloadTaskObj()
    : m_bResume(false),
      m_bHasBlockRecord(false),
      m_nBlockSize(0),
      m_nFinishBlockCount(0),
      m_nBlockCount(0),
      m_nWriteError(0)
{
}

DownloadTaskObj::~DownloadTaskObj() = default;

std::string DownloadTaskObj::GetKey() { return GetUrl(); }

std::string DownloadTaskObj::GetReferer() { return ReadGuarded(m_strReferer); }

void DownloadTaskObj::SetReferer(const std::string& referer) { WriteGuarded(m_strReferer, referer); }

std::string DownloadTaskObj::GetCookie() { return ReadGuarded(m_strCookie); }

void DownloadTaskObj::SetCookie(const std::string& cookie) { WriteGuarded(m_strCookie, cookie); }

int DownloadTaskObj::GetBlockSize() const { return m_nBlockSize.load(); }

void DownloadTaskObj::SetBlockSize(int size)
{
    // The value is atomic, yet the lock is taken so that a sum over the table, as in
    // GetFinishedBytes, does not see the size change halfway.
    MutexLocker lock(m_mutex);
    m_nBlockSize = size;
}

bool DownloadTaskObj::IsResume() const { return m_bResume.load(); }

void DownloadTaskObj::SetIsResume(bool resume) { m_bResume = resume; }

bool DownloadTaskObj::HasBlockRecord() const { return m_bHasBlockRecord.load(); }

void DownloadTaskObj::SetHasBlockRecord(bool sized) { m_bHasBlockRecord = sized; }

void DownloadTaskObj::GetTemporaryIdentity(unsigned long long& device, unsigned long long& inode) const
{
    // Both numbers are copied under one lock, so a reader never gets the device of one file with
    // the inode of another.
    MutexLocker lock(m_mutex);
    device = m_nTemporaryDevice;
    inode = m_nTemporaryInode;
}

void DownloadTaskObj::SetTemporaryIdentity(unsigned long long device, unsigned long long inode)
{
    MutexLocker lock(m_mutex);
    m_nTemporaryDevice = device;
    m_nTemporaryInode = inode;
}

// ---------------------------------------------------------------- block table

void DownloadTaskObj::InitBlock(int count)
{
    MutexLocker lock(m_mutex);
    m_blocks.assign(count > 0 ? static_cast<size_t>(count) : 0, BLOCK_FREE);
    // Mirrors the table's length for readers without the lock. The table is resized nowhere else,
    // so the two stay in step.
    m_nBlockCount = static_cast<int>(m_blocks.size());
}

int DownloadTaskObj::GetBlockCount() const { return m_nBlockCount.load(); }

bool DownloadTaskObj::BlockIsInit(int index)
{
    // Checks the range itself, because GetBlockStatus answers BLOCK_FREE for an invalid index and
    // would make it look available.
    MutexLocker lock(m_mutex);
    return index >= 0 && static_cast<size_t>(index) < m_blocks.size() &&
           m_blocks[static_cast<size_t>(index)] == BLOCK_FREE;
}

bool DownloadTaskObj::BlockIsSucceed(int index) { return GetBlockStatus(index) == BLOCK_DONE; }

BlockStatus DownloadTaskObj::GetBlockStatus(int index)
{
    MutexLocker lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_blocks.size()) return BLOCK_FREE;
    return m_blocks[static_cast<size_t>(index)];
}

// Changes the status alone. The finished count does not follow, so a block is completed through
// MarkBlockDone instead.
void DownloadTaskObj::UpdateBlockStatus(int index, BlockStatus status)
{
    MutexLocker lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_blocks.size()) return;
    m_blocks[static_cast<size_t>(index)] = status;
}

bool DownloadTaskObj::ClaimBlock(int index)
{
    MutexLocker lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_blocks.size()) return false;
    BlockStatus& block = m_blocks[static_cast<size_t>(index)];
    // Test and change share one lock, so of two connections after the same block one wins and the
    // other gets false.
    if (block != BLOCK_FREE) return false;
    block = BLOCK_DOWNLOADING;
    return true;
}

bool DownloadTaskObj::MarkBlockDone(int index)
{
    MutexLocker lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_blocks.size()) return false;
    BlockStatus& block = m_blocks[static_cast<size_t>(index)];
    // A repeated call must not count the block twice. A free block may go straight to done, which
    // is how blocks of an earlier run are marked.
    if (block == BLOCK_DONE) return false;
    block = BLOCK_DONE;
    AddFinishBlockCount();
    return true;
}

void DownloadTaskObj::ResetBlocks()
{
    MutexLocker lock(m_mutex);
    for (BlockStatus& block : m_blocks) block = BLOCK_FREE;
    m_nFinishBlockCount = 0;
}

void DownloadTaskObj::AddFinishBlockCount()
{
    MutexLocker lock(m_mutex);
    // The cap keeps the count from passing the table's length, also when this is called directly.
    if (m_nFinishBlockCount.load() < static_cast<int>(m_blocks.size())) m_nFinishBlockCount.fetch_add(1);
}

int DownloadTaskObj::GetFinishBlockCount() const { return m_nFinishBlockCount.load(); }

bool DownloadTaskObj::IsFinished()
{
    MutexLocker lock(m_mutex);
    return m_nFinishBlockCount.load() >= static_cast<int>(m_blocks.size());
}

int DownloadTaskObj::MarkBlocksDone(const std::vector<int>& blocks)
{
    MutexLocker lock(m_mutex);
    int changed = 0;
    // Negative indices are refused inside MarkBlockDone. With four free blocks, the list 1, 1, 7
    // marks block 1 and returns 1.
    for (int index : blocks)
        if (index < GetBlockCount() && MarkBlockDone(index)) ++changed;
    return changed;
}

void DownloadTaskObj::MakeRecord(TaskRecord& record)
{
    DownloadRecord download;
    download.path = GetPath();
    download.referer = GetReferer();
    download.totalSize = GetTotalSize();
    // Without a table the record stays unsized, which tells ApplyRecord to leave a stored block
    // list alone.
    if (GetBlockCount() > 0) {
        download.sized = true;
        download.blocks = GetFinishBlockList();
        // Summed from done blocks rather than taken from the running transferred size, so bytes of
        // half-read blocks, which a later run must fetch again, are not recorded.
        download.transferSize = GetFinishedBytes();
    }
    GetTemporaryIdentity(download.temporaryDevice, download.temporaryInode);
    record.value = std::move(download);
}

bool DownloadTaskObj::Restore(const TaskRecord* record)
{
    if (!record) {
        SetIsResume(false);
        SetHasBlockRecord(false);
        return true;
    }
    const DownloadRecord* download = std::get_if<DownloadRecord>(&record->value);
    // A record of another kind is refused before any field is changed.
    if (!download) return false;
    SetPath(download->path);
    SetReferer(download->referer);
    SetTotalSize(download->totalSize);
    SetTransferSize(download->transferSize);
    SetIsResume(true);
    // Only the fact that a block list exists is kept here; the list itself has no table to go into
    // yet.
    SetHasBlockRecord(download->sized);
    SetTemporaryIdentity(download->temporaryDevice, download->temporaryInode);
    return true;
}

std::vector<int> DownloadTaskObj::GetFinishBlockList()
{
    MutexLocker lock(m_mutex);
    std::vector<int> done;
    for (size_t i = 0; i < m_blocks.size(); ++i)
        if (m_blocks[i] == BLOCK_DONE) done.push_back(static_cast<int>(i));
    return done;
}

long long DownloadTaskObj::GetFinishedBytes()
{
    MutexLocker lock(m_mutex);
    long long bytes = 0;
    for (size_t i = 0; i < m_blocks.size(); ++i)
        if (m_blocks[i] == BLOCK_DONE) bytes += BlockLength(static_cast<int>(i));
    return bytes;
}

long long DownloadTaskObj::BlockOffset(int index) const
{
    if (index < 0 || index >= GetBlockCount()) return 0;
    // Widened before multiplying: block 1024 at 2097152 bytes starts at 2147483648, one more than
    // an int holds.
    return static_cast<long long>(index) * static_cast<long long>(GetBlockSize());
}

long long DownloadTaskObj::BlockLength(int index) const
{
    if (index < 0 || index >= GetBlockCount()) return 0;
    const long long start = BlockOffset(index);
    const long long left = GetTotalSize() - start;
    const long long size = GetBlockSize();
    // The last block may be short: a total of 600000 in blocks of 262144 leaves 600000 - 524288 =
    // 75712 bytes for block 2. A total that ends before the block gives 0, not a negative length.
    return left < size ? (left > 0 ? left : 0) : size;
}

// ---------------------------------------------------------------- connections

void DownloadTaskObj::AddSourceUrl(const std::string& url)
{
    MutexLocker lock(m_mutex);
    // Failures and the dropped mark are kept, so adding a dropped URL again does not revive it.
    m_mapSourceUrl[url] = 0;
}

bool DownloadTaskObj::AssignSourceUrl(std::string& url)
{
    MutexLocker lock(m_mutex);
    for (auto& entry : m_mapSourceUrl) {
        // The lookup adds a false entry for a URL not seen before, which AllSourcesDropped treats
        // like a missing one.
        if (m_mapSourceDropped[entry.first]) continue;
        // One URL is filled before the next is used: with URLs a and b, four calls give a, a, b, b
        // and a fifth returns false.
        if (entry.second < kMaxConnectionsPerUrl) {
            ++entry.second;
            url = entry.first;
            return true;
        }
    }
    return false;
}

void DownloadTaskObj::ReleaseSourceUrl(const std::string& url)
{
    MutexLocker lock(m_mutex);
    auto it = m_mapSourceUrl.find(url);
    // An unknown URL is not added, and a surplus release cannot push the count below 0.
    if (it != m_mapSourceUrl.end() && it->second > 0) --it->second;
}

int DownloadTaskObj::GetSourceUrlCount()
{
    MutexLocker lock(m_mutex);
    return static_cast<int>(m_mapSourceUrl.size());
}

int DownloadTaskObj::GetConnectionCount()
{
    MutexLocker lock(m_mutex);
    int count = 0;
    for (const auto& entry : m_mapSourceUrl) count += entry.second;
    return count;
}

// Judges the source only; the connection's slot is given back separately by ReleaseSourceUrl.
void DownloadTaskObj::SourceEnded(const std::string& url, bool ok, int blocksHanded, int httpStatus, int budget)
{
    MutexLocker lock(m_mutex);
    if (m_mapSourceUrl.find(url) == m_mapSourceUrl.end()) return;
    int& failures = m_mapSourceFailures[url];
    // Comes before the failure is counted, so a connection that delivered blocks and then broke
    // off leaves the count at 1, however many failures came before.
    if (blocksHanded > 0) failures = 0;
    if (ok) return;
    // A refusal of the request itself will not change on asking again.
    const bool final = httpStatus >= 400 && httpStatus < 500;
    // A 404 jumps straight to the budget, or to 1 if the budget is not positive; a 503 adds one
    // failure.
    failures = final ? (budget > 0 ? budget : 1) : failures + 1;
    if (failures >= budget || final) {
        m_mapSourceDropped[url] = true;
        // A reply below 300 that broke off midway is stored as 0, like a failure of the network.
        m_nLastSourceStatus = httpStatus >= 300 ? httpStatus : 0;
    }
}

bool DownloadTaskObj::AllSourcesDropped()
{
    MutexLocker lock(m_mutex);
    for (const auto& entry : m_mapSourceUrl) {
        // A connection still reading may yet deliver blocks, even if its URL has been dropped
        // meanwhile.
        if (entry.second > 0) return false;
        auto dropped = m_mapSourceDropped.find(entry.first);
        if (dropped == m_mapSourceDropped.end() || !dropped->second) return false;
    }
    return true;
}

int DownloadTaskObj::LastSourceStatus() { return ReadGuarded(m_nLastSourceStatus); }

// ---------------------------------------------------------------- wake-ups

int DownloadTaskObj::GetWriteError() const { return m_nWriteError.load(); }

void DownloadTaskObj::SetWriteError(int error)
{
    int none = 0;
    // Exchanges only from 0, so the first error stays and later ones are ignored; passing 0 does
    // not clear it. The signal follows the store so that a woken worker finds the error.
    m_nWriteError.compare_exchange_strong(none, error);
    SignalChange();
}

void DownloadTaskObj::SignalChange()
{
    m_change.Notify();
}

// Does not say why it returned, so the caller has to look at the task's state again.
void DownloadTaskObj::WaitForChange(long long milliseconds)
{
    m_change.WaitFor(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------- block manager

int BlockManager::BlockSizeFor(long long totalSize)
{
    // The first three steps allow at most 512 blocks each, for example 134217728 / 262144. A
    // stored record lists block indices without their size, so a changed step would make the lists
    // of earlier runs point at other bytes.
    if (totalSize <= 134217728LL) return 262144;
    if (totalSize <= 268435456LL) return 524288;
    if (totalSize <= 536870912LL) return 1048576;
    return 2097152;
}

bool BlockManager::InitBlock(DownloadTaskObj* task)
{
    if (!task) return false;
    const long long total = task->GetTotalSize();
    if (total < 0) return false;
    const long long size = BlockSizeFor(total);
    // Rounds up by the remainder instead of adding size - 1 first, which could overflow for a huge
    // total. A total of 0 gives no blocks, and IsFinished is then true at once.
    const long long count = total / size + (total % size != 0 ? 1 : 0);
    if (count > kMaxBlockCount) return false;
    // Held over both calls, so nobody under the lock sees the new block size with the old table.
    TaskLocker lock(*task);
    task->SetBlockSize(static_cast<int>(size));
    task->InitBlock(static_cast<int>(count));
    return true;
}

int BlockManager::AllocBlock(DownloadTaskObj* task)
{
    if (!task) return -1;
    TaskLocker lock(*task);
    const int count = task->GetBlockCount();
    int bestFirst = -1, bestLength = 0;
    for (int i = 0; i < count;) {
        if (!task->BlockIsInit(i)) {
            ++i;
            continue;
        }
        int first = i;
        while (i < count && task->BlockIsInit(i)) ++i;
        // Of runs of equal length the first wins.
        if (i - first > bestLength) {
            bestFirst = first;
            bestLength = i - first;
        }
    }
    // Must precede the next test: in an empty table the longest run equals the count, 0, and block
    // 0 would be returned.
    if (bestLength == 0) return -1;
    if (bestLength == count) return 0;
    // Behind a written block the run starts fresh at its front; otherwise
    // the connection reading into it keeps the front half.
    if (bestFirst > 0 && task->BlockIsSucceed(bestFirst - 1)) return bestFirst;
    // With block 0 being read and blocks 1 to 9 free, this gives (1 + 1 + 9 - 1) / 2 = 5: the
    // running connection keeps 1 to 4, the new one takes 5 to 9. A single free block yields
    // itself.
    return (bestFirst + bestFirst + bestLength - 1) / 2;
}

}  // namespace transfer
