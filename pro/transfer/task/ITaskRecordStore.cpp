#include "pro/transfer/task/ITaskRecordStore.h"

#include <utility>

#include "pro/transfer/task/ITaskObj.h"

namespace transfer {

namespace {

std::atomic<void (*)(const TaskRecord&)> g_onItsWay{nullptr};

}  // namespace

ITaskRecordStore::ITaskRecordStore() : m_nSession(0) {}

ITaskRecordStore::~ITaskRecordStore() = default;

void ITaskRecordStore::SetOnItsWayHookForTest(void (*hook)(const TaskRecord&)) { g_onItsWay = hook; }

bool ITaskRecordStore::IsStaleLocked(unsigned session) const
{
    const unsigned current = m_nSession.load();
    return session != 0 && current != 0 && session != current;
}

void ITaskRecordStore::SetSession(unsigned session)
{
    MutexLocker lock(m_queueMutex);
    m_nSession = session;
}

unsigned long long ITaskRecordStore::Put(TaskRecord record, bool* taken)
{
    if (taken) *taken = false;
    if (std::holds_alternative<std::monostate>(record.value)) return Changes();
    if (auto hook = g_onItsWay.load()) hook(record);
    {
        MutexLocker lock(m_queueMutex);
        if (IsStaleLocked(record.session)) return Changes();
        Queued entry;
        entry.record = std::move(record);
        m_queue.push_back(std::move(entry));
    }
    if (taken) *taken = true;
    // Numbered once it stands in the queue: a write that covers the number
    // brings it in.
    MutexLocker lock(m_mutex);
    NoteChangeLocked();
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
        entry.upTo = ITaskObj::LastSerial();
        entry.record.key = section;
        m_queue.push_back(std::move(entry));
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
    MutexLocker lock(m_queueMutex);
    m_queue.clear();
    m_removed.clear();
}

void ITaskRecordStore::ApplyQueued()
{
    MutexLocker apply(m_applyMutex);
    for (;;) {
        std::deque<Queued> due;
        {
            MutexLocker lock(m_queueMutex);
            if (m_queue.empty()) return;
            due.swap(m_queue);
        }
        for (Queued& entry : due) {
            const std::string section = SectionOfKey(entry.record.key);
            if (entry.removal) {
                unsigned long long& upTo = m_removed[section];
                if (entry.upTo > upTo) upTo = entry.upTo;
                ApplyRemoval(section);
                continue;
            }
            // Built before its task's record was removed: it stays removed.
            auto removed = m_removed.find(section);
            if (removed != m_removed.end() && entry.record.serial <= removed->second) continue;
            ApplyRecord(entry.record);
        }
    }
}

void ITaskRecordStore::ApplyRemoval(const std::string& section) { IResumeManager::Remove(section); }

bool ITaskRecordStore::BeforeWrite(std::string&, int&)
{
    ApplyQueued();
    return true;
}

}  // namespace transfer
