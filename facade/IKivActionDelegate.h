#pragma once

// The end of the resumed-task load (on the thread that opened the engine,
// the sign-in thread) and of the start-all, stop-all and delete-all passes
// (on the facade's pass thread), each with the caller's tag.
class IKivActionDelegate {
public:
    virtual void ResumeTaskFinish() = 0;
    virtual void StartAllFinish(int tag) = 0;
    virtual void StopAllFinish(int tag) = 0;
    virtual void DeleteAllFinish(int tag) = 0;

protected:
    ~IKivActionDelegate() = default;
};
