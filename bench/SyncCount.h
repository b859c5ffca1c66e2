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

}  // namespace benchsync

extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    benchsync::Count().fetch_add(1);
    if (benchsync::Waiting().load() > 0) benchsync::WaitedCount().fetch_add(1);
    return real ? real(fd) : -1;
}
