#pragma once

// Counts the process's fsync calls. Included by one source file of a
// benchmark: the executable's own fsync stands in for the C library's
// (which it calls) for every caller in the process, the engine included.
#include <dlfcn.h>

#include <atomic>

namespace benchsync {

inline std::atomic<long long>& Count()
{
    static std::atomic<long long>* count = new std::atomic<long long>(0);
    return *count;
}

// Threads of the engine waiting for their records to reach the disk now,
// and the syncs made while one waits: the syncs those threads paid for.
inline std::atomic<int>& Waiting()
{
    static std::atomic<int>* waiting = new std::atomic<int>(0);
    return *waiting;
}

inline std::atomic<long long>& WaitedCount()
{
    static std::atomic<long long>* count = new std::atomic<long long>(0);
    return *count;
}

// For the engine's hook of such waits.
inline void NoteWait(bool waiting) { Waiting().fetch_add(waiting ? 1 : -1); }

// While set, a sync is counted and returns at once without reaching the
// disk: what the same work costs when syncs cost nothing.
inline std::atomic<bool>& NoOp()
{
    static std::atomic<bool>* noOp = new std::atomic<bool>(false);
    return *noOp;
}

using RealSync = int (*)(int);

inline int Counted(RealSync real, int fd)
{
    Count().fetch_add(1);
    if (Waiting().load() > 0) WaitedCount().fetch_add(1);
    if (NoOp().load()) return 0;
    return real ? real(fd) : -1;
}

}  // namespace benchsync

extern "C" int fsync(int fd)
{
    static benchsync::RealSync real = reinterpret_cast<benchsync::RealSync>(dlsym(RTLD_NEXT, "fsync"));
    return benchsync::Counted(real, fd);
}

extern "C" int fdatasync(int fd)
{
    static benchsync::RealSync real = reinterpret_cast<benchsync::RealSync>(dlsym(RTLD_NEXT, "fdatasync"));
    return benchsync::Counted(real, fd);
}
