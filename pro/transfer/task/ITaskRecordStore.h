#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>

#include "pro/common/IResumeManager.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/TaskRecord.h"

namespace transfer {

class ITaskObj;

// A record store of a task manager's tasks. Tasks hand it their records as
// values (ITaskObj::HandRecord), and removals come as values too: both wait
// in one queue, in the order they were handed over, until the store brings
// them into what it holds (before each write and each read). The store
// never looks at a task: what it writes is what it was handed.
//
// A removal of a key drops every later value of the tasks that existed
// when it was made (a value built before the removal may reach the store
// after it); a task made since writes its record anew.
//
// The store belongs to the signed-in session: the task manager hands it
// the session number, and a value or removal of a task of an ended session
// is dropped.
class ITaskRecordStore : public IResumeManager {
public:
    ITaskRecordStore();
    ~ITaskRecordStore() override;

    // Takes a task's record into the queue and marks the store changed;
    // answers the number of that change (what a commit of it asks for).
    // `taken` is false when the value was dropped: of an ended session, or
    // empty (the task has no record of its own). A value the same as the
    // task's last one changes nothing: it answers the number of the last
    // change.
    unsigned long long Put(TaskRecord record, bool* taken = nullptr);
    // The task hands its record over (see ITaskObj::HandRecord).
    unsigned long long Update(ITaskObj* task);
    // A removal of the record of `section` (a task's key), queued after
    // every value handed over so far.
    void Remove(const std::string& section) override;
    // The same for a task, unless it belongs to an ended session.
    void RemoveTask(ITaskObj* task);
    // The stored record of a key as a value; false when there is none.
    virtual bool RecordOf(const std::string& key, TaskRecord& record) = 0;
    // Puts the stored record of the task's key back onto it (the task is
    // told when there is none); false for a record of another kind.
    bool LoadResumeObj(ITaskObj* task);
    // The signed-in session the store belongs to, as the task manager
    // numbers them.
    void SetSession(unsigned session);
    unsigned GetSession() const { return m_nSession.load(); }
    void SetPath(const std::string& path) override;

    // Test seam: called with each value as it is handed over, before it
    // joins the queue (on the thread that hands it over, with the task's
    // lock held).
    static void SetOnItsWayHookForTest(void (*hook)(const TaskRecord&));

protected:
    // Brings the queued values and removals in, in order, each through
    // ApplyRecord or ApplyRemoval. A store that keeps files of its own
    // beside its file calls it with the lock of those files held.
    void ApplyQueued();
    // Brings one value in (the store's own books and the INI store); the
    // change was noted as it was handed over.
    virtual void ApplyRecord(TaskRecord& record) = 0;
    // Brings one removal in; removes the section from the INI store unless
    // overridden.
    virtual void ApplyRemoval(const std::string& section);
    // The queue brought in before the file is written.
    bool BeforeWrite(std::string& failedPath, int& error) override;
    // The section a key stands in (the key itself unless overridden).
    virtual std::string SectionOfKey(const std::string& key) { return key; }

private:
    struct Queued {
        bool removal = false;
        // The last task made when the removal was made.
        unsigned long long upTo = 0;
        TaskRecord record;
    };
    bool IsStaleLocked(unsigned session) const;

    std::atomic<unsigned> m_nSession;
    // The queue, and the session test of what joins it; a leaf.
    Mutex m_queueMutex;
    std::deque<Queued> m_queue;
    // The last value each key's task handed over, without its changes,
    // until the key's record is removed; under m_queueMutex.
    std::map<std::string, TaskRecord> m_last;
    // Held while the queue is brought in, so that values land in the order
    // they were queued; before the INI store's lock and the queue's.
    Mutex m_applyMutex;
    // Removed keys, with the last task made at their latest removal; under
    // m_applyMutex.
    std::map<std::string, unsigned long long> m_removed;
};

}  // namespace transfer
