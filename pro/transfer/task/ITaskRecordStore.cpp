/*
 * Collects task records and removals as queued values and later brings them, in hand-over order,
 * into the storage a derived class keeps. Put and Remove append under m_queueMutex and then note a
 * change, so a task handing over its record does not wait for the storage work. ApplyQueued
 * empties the queue under m_applyMutex and passes entries on to ApplyRecord or ApplyRemoval;
 * BeforeWrite runs it ahead of a file write. Two filters cut the traffic: Same and Kept let Put
 * skip a value that repeats its task's last one, and serial numbers let ApplyQueued skip values of
 * tasks that a removal covers.
 */
#include "pro/transfer/task/ITaskRecordStore.h"

#include <utility>

#include "pro/transfer/task/ITaskObj.h"

namespace transfer {

namespace {

// Atomic because Put loads it on whichever thread hands a value over, while a test may set or
// clear it.
std::atomic<void (*)(const TaskRecord&)> g_onItsWay{nullptr};

bool Same(const PickedRecord& a, const PickedRecord& b)
{
    return a.identity == b.identity && a.throughLink == b.throughLink && a.place == b.place;
}

bool Same(const FileRecord& a, const FileRecord& b)
{
    return a.fileId == b.fileId && a.quickId == b.quickId && a.pickCode == b.pickCode && a.target == b.target &&
           a.folderName == b.folderName && a.totalSize == b.totalSize && a.transferSize == b.transferSize &&
           a.flag == b.flag && Same(a.picked, b.picked);
}

bool Same(const FileInFlight& a, const FileInFlight& b)
{
    return a.size == b.size && a.pickCode == b.pickCode && a.fileId == b.fileId && a.quickId == b.quickId &&
           a.held == b.held;
}

// Headers only: a value with changes, or whole, is never the same as another.
bool Same(const FolderRecord& a, const FolderRecord& b)
{
    // Changes are not kept in m_last, so two values carrying them cannot be told equal; such a
    // value has to be queued even when its header repeats.
    if (a.whole || b.whole || !a.changes.empty() || !b.changes.empty()) return false;
    if (a.target != b.target || a.totalSize != b.totalSize || a.transferSize != b.transferSize || a.flag != b.flag ||
        !Same(a.picked, b.picked))
        return false;
    const FolderResume::State& x = a.header;
    const FolderResume::State& y = b.header;
    if (x.marker != y.marker || x.markerTime != y.markerTime || x.older.pickCode != y.older.pickCode ||
        x.older.fileId != y.older.fileId || x.older.quickId != y.older.quickId || x.inFlight.size() != y.inFlight.size())
        return false;
    // Only i is tested against its end: the sizes were found equal above, so j cannot run past its
    // own.
    for (auto i = x.inFlight.begin(), j = y.inFlight.begin(); i != x.inFlight.end(); ++i, ++j)
        if (i->first != j->first || i->second.first != j->second.first || !Same(i->second.second, j->second.second))
            return false;
    return true;
}

bool Same(const DownloadRecord& a, const DownloadRecord& b)
{
    return a.path == b.path && a.referer == b.referer && a.totalSize == b.totalSize && a.sized == b.sized &&
           a.blocks == b.blocks && a.transferSize == b.transferSize && a.temporaryDevice == b.temporaryDevice &&
           a.temporaryInode == b.temporaryInode;
}

// Whether a value says nothing its task's last one did not.
bool Same(const TaskRecord& last, const TaskRecord& next)
{
    // A new task object under an old key counts as new even with equal contents, since a removal
    // may cover the old serial and not the new one.
    if (last.serial != next.serial) return false;
    if (const auto* a = std::get_if<FileRecord>(&last.value))
        if (const auto* b = std::get_if<FileRecord>(&next.value)) return Same(*a, *b);
    if (const auto* a = std::get_if<FolderRecord>(&last.value))
        if (const auto* b = std::get_if<FolderRecord>(&next.value)) return Same(*a, *b);
    if (const auto* a = std::get_if<DownloadRecord>(&last.value))
        if (const auto* b = std::get_if<DownloadRecord>(&next.value)) return Same(*a, *b);
    // Records of different kinds end up here and count as different.
    return false;
}

// What is kept of a value to tell the next one the same: a folder's header.
TaskRecord Kept(const TaskRecord& record)
{
    // The folder's changes and whole flag are left at their defaults, which keeps the stored copy
    // small and lets a later header-only value compare equal to it.
    TaskRecord kept;
    kept.key = record.key;
    kept.session = record.session;
    kept.serial = record.serial;
    if (const FolderRecord* folder = std::get_if<FolderRecord>(&record.value)) {
        FolderRecord header;
        header.target = folder->target;
        header.totalSize = folder->totalSize;
        header.transferSize = folder->transferSize;
        header.flag = folder->flag;
        header.picked = folder->picked;
        header.header.marker = folder->header.marker;
        header.header.markerTime = folder->header.markerTime;
        header.header.older = folder->header.older;
        header.header.inFlight = folder->header.inFlight;
        kept.value = std::move(header);
    } else {
        kept.value = record.value;
    }
    return kept;
}

}  // namespace

ITaskRecordStore::ITaskRecordStore() : m_nSession(0) {}

ITaskRecordStore::~ITaskRecordStore() = default;

void ITaskRecordStore::SetOnItsWayHookForTest(void (*hook)(const TaskRecord&)) { g_onItsWay = hook; }

bool ITaskRecordStore::IsStaleLocked(unsigned session) const
{
    // Zero on either side means no session is set, so nothing is stale: 3 against 4 is stale, 0
    // against 4 or 3 against 0 is not.
    const unsigned current = m_nSession.load();
    return session != 0 && current != 0 && session != current;
}

void ITaskRecordStore::SetSession(unsigned session)
{
    // Put tests the session and queues under this same lock, so a session change falls before or
    // after that whole step, not between the two.
    MutexLocker lock(m_queueMutex);
    m_nSession = session;
}

unsigned long long ITaskRecordStore::Put(TaskRecord record, bool* taken)
{
    if (taken) *taken = false;
    if (std::holds_alternative<std::monostate>(record.value)) return Changes();
    if (auto hook = g_onItsWay.load()) hook(record);
    bool stale = false, same = false;
    {
        MutexLocker lock(m_queueMutex);
        stale = IsStaleLocked(record.session);
        TaskRecord* last = stale ? nullptr : &m_last[SectionOfKey(record.key)];
        // Nothing new: the change that brought the last one in covers it.
        same = last && Same(*last, record);
        // Kept copies from the record before the move below empties it.
        if (last && !same) {
            *last = Kept(record);
            Queued entry;
            entry.record = std::move(record);
            m_queue.push_back(std::move(entry));
        }
    }
    if (stale) return Changes();
    if (taken) *taken = true;
    if (same) return Changes();
    // Numbered once it stands in the queue: a write that covers the number
    // brings it in.
    {
        MutexLocker lock(m_mutex);
        NoteChangeLocked();
    }
    return Changes();
}

unsigned long long ITaskRecordStore::Update(ITaskObj* task)
{
    if (!task) return Changes();
    return task->HandRecord(*this);
}

void ITaskRecordStore::Remove(const std::string& section)
{
    {
        MutexLocker lock(m_queueMutex);
        Queued entry;
        entry.removal = true;
        // Read under the queue lock, as the highest serial given out so far; tasks made later get
        // higher ones and are not covered.
        entry.upTo = ITaskObj::LastSerial();
        entry.record.key = section;
        m_queue.push_back(std::move(entry));
        m_last.erase(SectionOfKey(section));
    }
    NoteChange(true);
}

void ITaskRecordStore::RemoveTask(ITaskObj* task)
{
    if (!task) return;
    {
        MutexLocker lock(m_queueMutex);
        if (IsStaleLocked(task->GetSession())) return;
    }
    Remove(task->GetKey());
}

bool ITaskRecordStore::LoadResumeObj(ITaskObj* task)
{
    if (!task) return false;
    TaskRecord record;
    // Having no record counts as success whatever Restore answers; false is left for a null task
    // or a record that Restore refuses.
    if (!RecordOf(task->GetKey(), record)) {
        task->Restore(nullptr);
        return true;  // nothing to restore
    }
    return task->Restore(&record);
}

void ITaskRecordStore::SetPath(const std::string& path)
{
    IResumeManager::SetPath(path);
    // What waits, and what was removed, belong to the file the store left.
    MutexLocker apply(m_applyMutex);
    // The same lock order as in ApplyQueued; m_removed needs the first lock, the queue and m_last
    // the second.
    MutexLocker lock(m_queueMutex);
    m_queue.clear();
    m_last.clear();
    m_removed.clear();
}

void ITaskRecordStore::ApplyQueued()
{
    MutexLocker apply(m_applyMutex);
    for (;;) {
        std::deque<Queued> due;
        {
            // The queue lock is held just for the swap, so tasks can go on handing records over
            // while a batch is applied; the outer loop picks up what they add.
            MutexLocker lock(m_queueMutex);
            if (m_queue.empty()) return;
            due.swap(m_queue);
        }
        for (Queued& entry : due) {
            const std::string section = SectionOfKey(entry.record.key);
            if (entry.removal) {
                // A key's first removal starts from 0, and the limit only rises.
                unsigned long long& upTo = m_removed[section];
                if (entry.upTo > upTo) upTo = entry.upTo;
                ApplyRemoval(section);
                continue;
            }
            // Built before its task's record was removed: it stays removed.
            auto removed = m_removed.find(section);
            // With a removal up to serial 7, a late value of task 7 is skipped and one of task 8
            // is applied. The limit stays afterwards, so a still later value of task 7 is skipped
            // too.
            if (removed != m_removed.end() && entry.record.serial <= removed->second) continue;
            ApplyRecord(entry.record);
        }
    }
}

void ITaskRecordStore::ApplyRemoval(const std::string& section) { m_iniFile.RemoveSection(section); }

bool ITaskRecordStore::BeforeWrite(std::string&, int&)
{
    ApplyQueued();
    return true;
}

}  // namespace transfer
