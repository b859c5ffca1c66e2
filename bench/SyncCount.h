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

}  // namespace benchsync

extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    benchsync::Count().fetch_add(1);
    return real ? real(fd) : -1;
}
