#pragma once

// Counts the process's connect calls: with no keep-alive, the requests its
// clients made. Included by one source file of a benchmark: the
// executable's own connect stands in for the C library's (which it calls)
// for every caller in the process, the engine included.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>

namespace benchconnect {

inline std::atomic<long long>& Count()
{
    static std::atomic<long long>* count = new std::atomic<long long>(0);
    return *count;
}

}  // namespace benchconnect

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    using Real = int (*)(int, const struct sockaddr*, socklen_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    benchconnect::Count().fetch_add(1);
    return real ? real(fd, address, length) : -1;
}
