/*
 * Holds the state a transfer task carries whatever its kind: status, sizes, error, speed meter,
 * strings and a reference count. Single figures are atomics that can be read without waiting,
 * while m_mutex covers steps that must agree with each other, such as limiting a size to the total
 * or filling a record. Status moves by compare-and-set, so of two threads claiming a task from the
 * same status one wins and the other is told. Confirmed progress enters through AddTransferSize,
 * which updates both the size and the meter that GetSpeed reads.
 */
#include "pro/transfer/task/ITaskObj.h"

#include <algorithm>

#include "pro/common/Utils.h"
#include "pro/transfer/task/ITaskRecordStore.h"
#include "pro/transfer/task/TaskRecord.h"

namespace transfer {

namespace {

std::atomic<long long> g_liveTasks{0};
std::atomic<unsigned long long> g_serials{0};

}  // namespace

// The count starts at 0, so the first holder must call AddRef. fetch_add returns the old value,
// hence the + 1: the first task gets serial 1, and LastSerial answers 0 until then.
ITaskObj::ITaskObj()
    : m_nStatus(TASK_NONE),
      m_nTotalSize(0),
      m_nTransferSize(0),
      m_nErrorCode(0),
      m_fVerifyPercent(0),
      m_nFlag(-1),
      m_bUpdateCount(false),
      m_nSession(0),
      m_nRefCount(0),
      m_nSerial(g_serials.fetch_add(1) + 1)
{
    g_liveTasks.fetch_add(1);
}

ITaskObj::~ITaskObj() { g_liveTasks.fetch_sub(1); }

bool ITaskObj::IsFolder() { return false; }

unsigned long long ITaskObj::LastSerial() { return g_serials.load(); }

unsigned long long ITaskObj::HandRecord(ITaskRecordStore& store, bool* taken)
{
    TaskRecord record;
    record.key = GetKey();
    record.session = GetSession();
    record.serial = m_nSerial;
    // The snapshot and the Put share one lock, so an older snapshot of this task cannot reach the
    // store after a newer one. The task's lock is therefore held while the store works.
    MutexLocker lock(m_mutex);
    MakeRecord(record);
    return store.Put(std::move(record), taken);
}

void ITaskObj::MakeRecord(TaskRecord&) {}

bool ITaskObj::Restore(const TaskRecord*) { return false; }

// False when the task left TASK_WAITING first, for instance because it was stopped. The lock keeps
// the claim out of the middle of another thread's locked steps.
bool ITaskObj::CanAllocated(ITaskManager*)
{
    MutexLocker lock(m_mutex);
    return CompareAndSetStatus(TASK_WAITING, TASK_ALLOCATED);
}

std::string ITaskObj::GetParent() { return Utils::GetParentDir(GetPath(), false); }

void ITaskObj::AddRef() { m_nRefCount.fetch_add(1, std::memory_order_relaxed); }

void ITaskObj::Release()
{
    // fetch_sub returns the count before the step, so 1 means this was the last reference. The
    // acquire-release order makes the other holders' writes visible before the destructor runs. A
    // caller must not touch the task after its own Release.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int ITaskObj::GetRefCount() const { return m_nRefCount.load(); }

long long ITaskObj::GetLiveCount() { return g_liveTasks.load(); }

TaskStatus ITaskObj::GetStatus() const { return static_cast<TaskStatus>(m_nStatus.load()); }

void ITaskObj::SetStatus(TaskStatus status) { m_nStatus.store(status); }

TaskStatus ITaskObj::ExchangeStatus(TaskStatus status)
{
    return static_cast<TaskStatus>(m_nStatus.exchange(status));
}

bool ITaskObj::CompareAndSetStatus(TaskStatus expected, TaskStatus desired)
{
    int found = expected;
    return m_nStatus.compare_exchange_strong(found, desired);
}

// Bit n of fromMask stands for status n: a mask of 10 (binary 1010) accepts statuses 1 and 3. prev
// receives the status found, whether or not the change was made.
bool ITaskObj::CompareAndSetStatus(unsigned fromMask, TaskStatus desired, TaskStatus* prev)
{
    int found = m_nStatus.load();
    for (;;) {
        // Shifting by a negative count or by 32 and more is undefined, so such a value counts as
        // outside the mask.
        if (found < 0 || found > 31 || !(fromMask & (1u << found))) {
            if (prev) *prev = static_cast<TaskStatus>(found);
            return false;
        }
        // A failed exchange reloads found, and the loop tests the mask again, so a status another
        // thread has just set is never overwritten unless the mask admits it.
        if (m_nStatus.compare_exchange_weak(found, desired)) {
            if (prev) *prev = static_cast<TaskStatus>(found);
            return true;
        }
    }
}

long long ITaskObj::GetTotalSize() const { return m_nTotalSize.load(); }

void ITaskObj::SetTotalSize(long long size)
{
    MutexLocker lock(m_mutex);
    m_nTotalSize.store(size);
}

long long ITaskObj::GetTransferSize() const { return m_nTransferSize.load(); }

// The total must be set first: while it is 0, any size becomes 0. The meter is not fed here, so a
// size set this way does not show up as speed.
void ITaskObj::SetTransferSize(long long size)
{
    MutexLocker lock(m_mutex);
    if (size < 0) size = 0;
    // A total that is not known yet (0), or a damaged one, holds nothing.
    long long total = std::max(m_nTotalSize.load(), 0LL);
    if (size > total) {
        Utils::OutputDebugStringEx("ITaskObj::SetTransferSize Range Error TotalSize:" + Utils::StringI2S(total) +
                                   " TransferSize:" + Utils::StringI2S(size));
        size = total;
    }
    m_nTransferSize.store(size);
}

long long ITaskObj::AddTransferSize(long long delta)
{
    MutexLocker lock(m_mutex);
    long long size = m_nTransferSize.load() + delta;
    if (size < 0) size = 0;
    // Unlike SetTransferSize, an unknown total (0) sets no upper limit here, so bytes still count.
    long long total = m_nTotalSize.load();
    if (total > 0 && size > total) {
        Utils::OutputDebugStringEx("ITaskObj::AddTransferSize Range Error TotalSize:" + Utils::StringI2S(total) +
                                   " TransferSize:" + Utils::StringI2S(size));
        size = total;
    }
    // Measured after the limits: at 90 of 100, a delta of 20 moves 10. At 30, a delta of -50 gives
    // -30, which the meter receives while the caller gets 0.
    const long long moved = size - m_nTransferSize.load();
    m_nTransferSize.store(size);
    if (!IsFolder()) m_meter.Add(moved);
    return moved > 0 ? moved : 0;
}

void ITaskObj::NoteShownSize(long long size)
{
    long long shown = m_nShownSize.load();
    // Only ever raises the mark. A failed exchange reloads shown, so the loop ends once another
    // thread has stored as much or more.
    while (size > shown && !m_nShownSize.compare_exchange_weak(shown, size)) {
    }
}

long long ITaskObj::GetRecordedSize() const
{
    const long long total = m_nTotalSize.load();
    // The record does not fall behind what was shown, yet the shown part stays within the total:
    // with 40 transferred, 60 shown and a total of 50, the answer is 50.
    const long long size = std::max(m_nTransferSize.load(), std::min(m_nShownSize.load(), total));
    return std::max(size, 0LL);
}

void ITaskObj::AddMovedBytes(long long bytes) { m_meter.Add(bytes); }

void ITaskObj::AddMovedSpan(long long bytes, long long from, long long to) { m_meter.AddSpan(bytes, from, to); }

void ITaskObj::BeginChunk(long long length) { m_meter.BeginChunk(length); }

void ITaskObj::TakeChunkBytes(long long bytes) { m_meter.TakeChunkBytes(bytes); }

bool ITaskObj::EndChunk(long long bytes, long long& from, long long& to) { return m_meter.EndChunk(bytes, from, to); }

void ITaskObj::AbortChunk() { m_meter.AbortChunk(); }

long long ITaskObj::GetChunkInFlight(long long& from) const
{
    const long long held = m_meter.ChunkInFlight(from);
    // Never past the file's end.
    const long long room = std::max(m_nTotalSize.load() - m_nTransferSize.load(), 0LL);
    // With 90 of 100 transferred and 25 held, only 10 count as in flight; with no known total,
    // none do.
    return std::min(held, room);
}

int ITaskObj::GetErrorCode() const { return m_nErrorCode.load(); }

void ITaskObj::SetErrorCode(int code) { m_nErrorCode.store(code); }

long long ITaskObj::GetSpeed() const { return m_meter.Rate(); }

long long ITaskObj::GetSpeed(const std::vector<std::pair<long long, long long>>& moving) const
{
    return m_meter.Rate(moving);
}

bool ITaskObj::IsSpeedSound() const { return m_meter.IsSound(); }

void ITaskObj::ResetSpeed() { m_meter.Reset(); }

double ITaskObj::GetVerifyPercent() const { return m_fVerifyPercent.load(); }

void ITaskObj::SetVerifyPercent(double percent) { m_fVerifyPercent.store(percent); }

long long ITaskObj::GetFlag() const { return m_nFlag.load(); }

void ITaskObj::SetFlag(long long flag) { m_nFlag.store(flag); }

bool ITaskObj::IsUpdateCount() const { return m_bUpdateCount.load(); }

void ITaskObj::SetUpdateCount(bool counted) { m_bUpdateCount.store(counted); }

unsigned ITaskObj::GetSession() const { return m_nSession.load(); }

void ITaskObj::SetSession(unsigned session) { m_nSession.store(session); }

// Strings are returned by value, so the caller's copy stays valid when another thread sets a new
// one.
std::string ITaskObj::GetPath() { return ReadGuarded(m_strPath); }

void ITaskObj::SetPath(const std::string& path) { WriteGuarded(m_strPath, path); }

std::string ITaskObj::GetUrl() { return ReadGuarded(m_strUrl); }

void ITaskObj::SetUrl(const std::string& url) { WriteGuarded(m_strUrl, url); }

std::string ITaskObj::GetFileId() { return ReadGuarded(m_strFileId); }

void ITaskObj::SetFileId(const std::string& id) { WriteGuarded(m_strFileId, id); }

std::string ITaskObj::GetQuickId() { return ReadGuarded(m_strQuickId); }

void ITaskObj::SetQuickId(const std::string& id) { WriteGuarded(m_strQuickId, id); }

std::string ITaskObj::GetPickCode() { return ReadGuarded(m_strPickCode); }

void ITaskObj::SetPickCode(const std::string& code) { WriteGuarded(m_strPickCode, code); }

std::string ITaskObj::GetErrorTips() { return ReadGuarded(m_strErrorTips); }

void ITaskObj::SetErrorTips(const std::string& tips) { WriteGuarded(m_strErrorTips, tips); }

// For steps that span several calls. Each Lock needs its own Unlock on every way out, and a file
// task is locked before its folder task.
void ITaskObj::Lock() const { m_mutex.Lock(); }

void ITaskObj::Unlock() const { m_mutex.Unlock(); }

}  // namespace transfer
