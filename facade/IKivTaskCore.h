#pragma once

#include <map>
#include <string>

class IKivTaskDelegate;

// What the task list asks of the facade. The facade implements it; the
// window tests put a fake in its place. Texts are UTF-8.
class IKivTaskCore {
public:
    // Replaces the task delegate (null allowed). Returns only once no relay
    // to the earlier delegate is under way, so a window that clears itself
    // here when it is destroyed is never reached afterwards.
    virtual void SetTaskDelegate(IKivTaskDelegate* delegate) = 0;

    // Tasks counted and tasks waiting or running; 0 while signed out.
    virtual int GetTaskCount() = 0;
    virtual int GetWorkCount() = 0;
    // Bytes per second over the running tasks, files that ended within the
    // last seconds counted; -1 while nothing has moved yet (no reply has
    // confirmed bytes, a file is hashed or connected): no speed is shown then.
    virtual long long GetCurrentSpeed() = 0;
    // Seconds until the running tasks are done at that speed; -1 while a
    // running task's speed is too young to say (no time left is shown).
    virtual int GetLeftTime() = 0;
    // The failed files of a folder task: local path -> error text, in byte
    // order of the paths; empty when the key has no live task.
    virtual std::map<std::string, std::string> GetErrorList(const std::string& folderKey) = 0;

protected:
    ~IKivTaskCore() = default;
};
