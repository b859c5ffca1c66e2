#pragma once

#include "pro/common/IResumeManager.h"

namespace transfer {

class ITaskObj;

// A record store of a task manager's tasks: what the engine writes into it
// of a task, and reads back for one.
class ITaskRecordStore : public IResumeManager {
public:
    // Writes a task's record into the store; a change only when it changed
    // what the store holds.
    virtual void Update(ITaskObj* task) = 0;
    // Update for a report, which waits for what changed: a store that keeps
    // changes aside for its next write brings this record's in at once.
    virtual void UpdateNow(ITaskObj* task) { Update(task); }
    // Applies the stored record of the task's path to it; false for a
    // record of another kind.
    virtual bool LoadResumeObj(ITaskObj* task) = 0;
    // The signed-in session the store belongs to, as the task manager
    // numbers them: the store writes and removes nothing for a task of an
    // ended one.
    virtual void SetSession(unsigned session) = 0;
    // Removes the task's record, unless the task belongs to an ended
    // session.
    virtual void RemoveTask(ITaskObj* task) = 0;
};

}  // namespace transfer
