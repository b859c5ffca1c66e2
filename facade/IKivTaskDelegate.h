#pragma once

#include <string>

#include "pro/transfer/task/TaskItem.h"

// The facade's channel to the task list: tasks added, changed and removed.
// Called on engine threads; the snapshot belongs to the caller and is valid
// only during the call, so the receiver copies what it needs.
class IKivTaskDelegate {
public:
    virtual void AddTask(transfer::TaskItem* task) = 0;
    virtual void UpdateTask(transfer::TaskItem* task) = 0;
    virtual void DelTask(const std::wstring& key) = 0;

protected:
    ~IKivTaskDelegate() = default;
};
