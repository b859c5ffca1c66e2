#pragma once

#include <string>

namespace transfer {

// Snapshot of one task as the observers see it: copies of the task's texts
// and numbers, so that no observer touches a live task. Texts are held
// whole (a long path is never cut, so two long paths never share a row).
struct TaskItem {
    std::wstring key;           // task key: local path of an upload, URL of a download
    unsigned char status = 0;   // TaskStatus
    long long totalSize = 0;
    long long transferSize = 0;
    std::wstring name;          // last component of the local path
    std::wstring path;          // the local path
    long long speed = 0;        // bytes per second; a folder: what its files moved; -1 while
                                // running with no figure yet (no reply confirmed bytes)
    int leftTime = 0;           // seconds, filled by the notification thread in TASK_TRANSFERRING;
                                // -1 while its speed is not yet sound
    std::wstring progressText;  // TASK_VERIFYING only: "12.34%" for a file, files listed for a folder
    std::wstring errorTips;     // TASK_ERROR only
    long long flag = 0;
    bool isFolder = false;
};

// A snapshot followed by the engine's bookkeeping.
struct CTaskItemEx : TaskItem {
    int errorCode = 0;
    int remainCount = 0;        // folder: file count minus finished count
    int loadCount = 0;          // folder: files listed so far
    std::wstring curPath;       // folder: local path of the file now uploaded
    int elapsedMs = 0;          // between the last two accepted progress samples
    long long lastTransferred = 0;
    long long delta = 0;        // bytes between the last two accepted samples
    long long lastSampleMs = 0; // wall clock of the last accepted sample, 0 before the first
    int prevStatus = 0;         // status before the reported change; 0 in queued reports
    bool countedInTasks = false;  // the facade's counting flags
    bool countedInWork = false;
    bool countedInTotal = false;
    bool flashUpload = false;   // folder: its latest dispatched file was flash-uploaded
};

// The notifier's channel to the engine facade. Called on engine threads;
// the item is valid only during the call.
class ITaskDelegate {
public:
    virtual void AddTask(const CTaskItemEx& item) = 0;
    virtual void UpdateTask(const CTaskItemEx& item) = 0;
    virtual void DelTask(const std::wstring& key) = 0;

protected:
    ~ITaskDelegate() = default;
};

}  // namespace transfer
