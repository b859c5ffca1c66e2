#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/RateMeter.h"

namespace transfer {

class ITaskManager;
class ITaskRecordStore;
struct TaskRecord;

// State of a task. The status is also the stop signal: a thread working on
// a task looks at it between steps and winds down once it reads TASK_STOPPED or
// TASK_DELETED.
enum TaskStatus : int {
    TASK_NONE = 0,          // new object, not yet queued
    TASK_WAITING = 1,       // queued for the dispatcher
    TASK_VERIFYING = 2,     // a file is hashed, a folder listed
    TASK_CONNECTING = 3,    // negotiating with the service
    TASK_TRANSFERRING = 4,  // bytes are moving (a folder: its files are)
    TASK_STOPPED = 5,
    TASK_DELETED = 6,
    TASK_ERROR = 7,
    TASK_FINISHED = 8,
    TASK_ALLOCATED = 9,     // claimed by the dispatcher, its worker is starting
    TASK_LOADED = 10,       // restored from the task file, not started
};

enum TransferType : int {
    TRANSFER_DOWNLOAD = 0,
    TRANSFER_UPLOAD = 1,
};

// Sets of statuses for the compare-and-set hand-overs.
constexpr unsigned StatusBit(TaskStatus status) { return 1u << static_cast<unsigned>(status); }
template <typename... Rest>
constexpr unsigned StatusMask(TaskStatus first, Rest... rest)
{
    return (StatusBit(first) | ... | StatusBit(rest));
}
// What a stop may move to TASK_STOPPED and a delete to TASK_DELETED: a task
// that already ended (TASK_ERROR, TASK_FINISHED) keeps its end.
constexpr unsigned kStoppableStatuses =
    StatusMask(TASK_WAITING, TASK_ALLOCATED, TASK_VERIFYING, TASK_CONNECTING, TASK_TRANSFERRING, TASK_LOADED);
constexpr unsigned kDeletableStatuses = kStoppableStatuses | StatusBit(TASK_STOPPED);
// A worker's failure or success may only replace a status it still owns.
constexpr unsigned kWorkingStatuses =
    StatusMask(TASK_ALLOCATED, TASK_VERIFYING, TASK_CONNECTING, TASK_TRANSFERRING);

// Shared, reference-counted handle of a task. A task lives as long as
// anybody holds a reference: the task table, a worker thread, a listing
// thread, a lookup in progress. Functions that return a task return one of
// these; a raw ITaskObj* parameter is borrowed for the call only.
template <typename T>
class TaskPtr {
public:
    TaskPtr() noexcept : m_p(nullptr) {}
    // Takes a reference of its own (a fresh object starts at 0 references).
    TaskPtr(T* p) : m_p(p)  // NOLINT: implicit on purpose, like a raw pointer
    {
        if (m_p) m_p->AddRef();
    }
    TaskPtr(const TaskPtr& other) : TaskPtr(other.m_p) {}
    TaskPtr(TaskPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    template <typename U>
    TaskPtr(const TaskPtr<U>& other) : TaskPtr(other.get())
    {
    }
    template <typename U>
    TaskPtr(TaskPtr<U>&& other) noexcept : m_p(other.Detach())
    {
    }
    ~TaskPtr()
    {
        if (m_p) m_p->Release();
    }
    TaskPtr& operator=(TaskPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset() { TaskPtr().Swap(*this); }
    void Swap(TaskPtr& other) noexcept { std::swap(m_p, other.m_p); }
    // Hands the reference over to the caller (who must Release it).
    T* Detach() noexcept
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

template <typename T, typename U>
bool operator==(const TaskPtr<T>& a, const TaskPtr<U>& b) { return a.get() == b.get(); }
template <typename T, typename U>
bool operator!=(const TaskPtr<T>& a, const TaskPtr<U>& b) { return a.get() != b.get(); }

// A counted reference of a derived kind, or null when the task is not one.
template <typename T, typename U>
TaskPtr<T> TaskPtrCast(const TaskPtr<U>& task)
{
    return TaskPtr<T>(dynamic_cast<T*>(task.get()));
}

// One transfer task: an upload of a file or a folder, or a download.
// Numbers are atomics, read without a lock from any thread; texts are
// copied under the task's own lock. Objects are never copied, and are
// freed by the last Release, never by delete.
class ITaskObj {
public:
    ITaskObj();
    ITaskObj(const ITaskObj&) = delete;
    ITaskObj& operator=(const ITaskObj&) = delete;

    // The key under which the task stands in the task table, the task file
    // and the window's list.
    virtual std::string GetKey() = 0;
    virtual bool IsFolder();
    // The dispatcher's test-and-claim, called with the manager's lock held:
    // a waiting task that can start moves from TASK_WAITING to TASK_ALLOCATED and
    // answers true.
    virtual bool CanAllocated(ITaskManager* manager);

    // The path's parent folder, without a trailing "/".
    std::string GetParent();

    // ---- the record ----
    // Builds the task's record under its own lock and hands it to the
    // store there, so that the values of one task reach the store in the
    // order they were built; answers the store's sequence number for it
    // (`taken` false: the store dropped it, or the task has none).
    unsigned long long HandRecord(ITaskRecordStore& store, bool* taken = nullptr);
    // Puts back what a record read from the store holds (null: there is
    // none); false for a record of another kind.
    virtual bool Restore(const TaskRecord* record);
    // The task objects made so far in the process, each numbered in turn.
    unsigned long long GetSerial() const { return m_nSerial; }
    static unsigned long long LastSerial();

    // ---- references ----
    void AddRef();
    // Frees the task when the last reference goes.
    void Release();
    int GetRefCount() const;
    // Task objects alive in the process (diagnostics and the ownership tests).
    static long long GetLiveCount();

    // ---- status ----
    TaskStatus GetStatus() const;
    // Plain store; hand-overs between threads use the compare-and-set forms.
    void SetStatus(TaskStatus status);
    // Stores status and answers the status it replaced.
    TaskStatus ExchangeStatus(TaskStatus status);
    // Moves to desired only from expected.
    bool CompareAndSetStatus(TaskStatus expected, TaskStatus desired);
    // Moves to desired from any status in fromMask (see StatusMask); prev,
    // when given, receives the status found, whether or not it moved.
    bool CompareAndSetStatus(unsigned fromMask, TaskStatus desired, TaskStatus* prev = nullptr);

    // ---- numbers ----
    long long GetTotalSize() const;
    void SetTotalSize(long long size);
    long long GetTransferSize() const;
    // Kept in 0..total size (0 while the total is 0 or below).
    void SetTransferSize(long long size);
    // Kept at 0 or above, and at most the total once the total is above 0.
    // Answers the bytes it grew by (0 when it shrank). A file's growth is
    // measured for its speed; a folder's is not (it moves with its files'
    // chunk replies and with what earlier runs sent): its speed is what its
    // files move, given through AddMovedBytes.
    long long AddTransferSize(long long delta);
    // A row was shown with this size: a paused or restored row never reads
    // less (the chunks on their way showed as sent).
    void NoteShownSize(long long size);
    long long GetShownSize() const { return m_nShownSize.load(); }
    // A new count from 0 begins (a folder listed anew).
    void ResetShownSize() { m_nShownSize.store(0); }
    // What the record keeps of the progress: the transferred size, or the
    // size last shown when that is more, within the total.
    long long GetRecordedSize() const;
    // Bytes moved now on the task's behalf, for its speed only.
    void AddMovedBytes(long long bytes);
    // Bytes moved evenly over [from, to] (RateMeter::Now) on the task's
    // behalf, for its speed only: a folder's file's confirmed chunk.
    void AddMovedSpan(long long bytes, long long from, long long to);

    // ---- an upload's chunk on its way (see RateMeter) ----
    // Its bytes count as moved once the service confirms them; until then
    // the speed and the transferred size shown estimate what it holds.
    void BeginChunk(long long length);
    void TakeChunkBytes(long long bytes);
    bool EndChunk(long long bytes, long long& from, long long& to);
    void AbortChunk();
    // What the service is estimated to hold of the chunk on its way, not
    // yet in the transferred size, and since when it moves.
    long long GetChunkInFlight(long long& from) const;
    // The file's first chunk is on its way: nothing estimates it yet.
    bool FirstChunkOnItsWay() const { return m_meter.FirstChunkOnItsWay(); }
    // Held while a confirmed chunk leaves the estimate on its way for the
    // transferred size (the file's and its folder's), and while a row reads
    // the two: a row never reads a chunk that is neither on its way nor
    // confirmed, so its figure does not dip by a chunk. A folder's files
    // take their folder's. After the notifier's lock, before the task
    // manager's; nothing that reports is called under it.
    Mutex& FiguresMutex() const { return m_figuresMutex; }
    int GetErrorCode() const;
    void SetErrorCode(int code);
    // Bytes per second: what the bytes moved on the task's behalf over the
    // last seconds make (its meter, the one source of every speed shown);
    // RateMeter::kNoFigure while no reply has confirmed bytes.
    long long GetSpeed() const;
    // The speed with other chunks on their way (bytes, since when) counted
    // too: a folder's with those of its running files.
    long long GetSpeed(const std::vector<std::pair<long long, long long>>& moving) const;
    // The task stopped moving: its measured run ends (the next bytes start
    // a new one).
    void ResetSpeed();
    // Whether the speed says how fast the task goes (confirmed bytes
    // measured long enough): a time left is reckoned only then.
    bool IsSpeedSound() const;
    double GetVerifyPercent() const;
    void SetVerifyPercent(double percent);
    long long GetFlag() const;
    void SetFlag(long long flag);
    // Counted in the task manager's working counts.
    bool IsUpdateCount() const;
    void SetUpdateCount(bool counted);
    // The manager's session the task was added in (0: not yet added). A
    // task of an ended session no longer touches the manager's table,
    // reports or task file.
    unsigned GetSession() const;
    void SetSession(unsigned session);

    // ---- texts ----
    std::string GetPath();
    void SetPath(const std::string& path);
    std::string GetUrl();
    void SetUrl(const std::string& url);
    std::string GetFileId();
    void SetFileId(const std::string& id);
    std::string GetQuickId();
    void SetQuickId(const std::string& id);
    std::string GetPickCode();
    void SetPickCode(const std::string& code);
    std::string GetErrorTips();
    void SetErrorTips(const std::string& tips);

    // The task's recursive lock, for compound steps (order: manager's lock,
    // then a file task's, then its folder's).
    void Lock() const;
    void Unlock() const;

protected:
    virtual ~ITaskObj();

    // A field guarded by m_mutex, copied out or replaced under it: the one
    // body of every locked text accessor of the task kinds. The lock is
    // recursive, so a caller inside a TaskLocker reads it with its other
    // fields in one step.
    template <typename T>
    T ReadGuarded(const T& field) const
    {
        MutexLocker lock(m_mutex);
        return field;
    }
    template <typename T>
    void WriteGuarded(T& field, const T& value)
    {
        MutexLocker lock(m_mutex);
        field = value;
    }

    // The task's record as a value, with the task's lock held (see
    // HandRecord): a task of no record of its own leaves its value empty.
    virtual void MakeRecord(TaskRecord& record);

    // A task's lock: after the task manager's; a file task's before its
    // folder task's; before a record store's (a task hands its record over
    // under it).
    mutable Mutex m_mutex;

private:
    std::atomic<int> m_nStatus;
    std::atomic<long long> m_nTotalSize;
    std::atomic<long long> m_nTransferSize;
    std::atomic<long long> m_nShownSize{0};
    std::string m_strPath;
    std::string m_strUrl;
    std::string m_strFileId;
    std::string m_strQuickId;
    std::string m_strPickCode;
    std::string m_strErrorTips;
    std::atomic<int> m_nErrorCode;
    RateMeter m_meter;
    mutable Mutex m_figuresMutex;
    std::atomic<double> m_fVerifyPercent;
    std::atomic<long long> m_nFlag;
    std::atomic<bool> m_bUpdateCount;
    std::atomic<unsigned> m_nSession;
    std::atomic<int> m_nRefCount;
    const unsigned long long m_nSerial;
};

// Holds a task's lock for the life of a scope.
class TaskLocker {
public:
    explicit TaskLocker(const ITaskObj& task) : m_task(task) { m_task.Lock(); }
    ~TaskLocker() { m_task.Unlock(); }
    TaskLocker(const TaskLocker&) = delete;
    TaskLocker& operator=(const TaskLocker&) = delete;

private:
    const ITaskObj& m_task;
};

// Builds a task and hands back the first reference.
template <typename T, typename... Args>
TaskPtr<T> MakeTask(Args&&... args)
{
    return TaskPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace transfer
