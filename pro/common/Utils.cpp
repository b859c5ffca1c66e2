// Threads, clock and the debug sink of the helper class.
#include "pro/common/Utils.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

// Both live on the heap for ever: detached threads may still use them while
// static destructors run at process exit.
Mutex& Utils::HelperMutex()
{
    static Mutex* const mutex = new Mutex;
    return *mutex;
}

std::string& Utils::ConfigFolderCache()
{
    static std::string* const folder = new std::string;
    return *folder;
}

namespace {
// pthread_create passes a single pointer, so the function and its argument travel together in one
// heap block.
struct ThreadStart {
    unsigned long (*fn)(void*);
    void* arg;
};

void* RunThread(void* raw)
{
    // Copied and freed before the call, so the block does not leak even if fn ends the thread
    // without returning.
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.fn(start.arg);
    return nullptr;
}
}  // namespace

int Utils::CreateThreadEx(unsigned long (*fn)(void*), void* arg)
{
    ThreadStart* start = new ThreadStart{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, RunThread, start);
    pthread_attr_destroy(&attr);
    // RunThread frees the block only when a thread started; after a failure it is still owned
    // here.
    if (rc != 0) delete start;
    return rc;
}

long long Utils::GetCurrentThreadIdEx()
{
    return static_cast<long long>(syscall(SYS_gettid));
}

void Utils::SleepEx(int seconds)
{
    if (seconds <= 0) return;
    struct timespec left = {seconds, 0};
    // A signal ends nanosleep early and leaves the unslept rest in left: 5 s interrupted after 2
    // goes on with 3.
    while (nanosleep(&left, &left) != 0) {
    }
}

long long Utils::GetCurTime()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Wall-clock milliseconds, which can jump when the clock is set: 12 s and 345678 us give
    // 12345.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

long long Utils::GetTickTime()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string Utils::GetCurTimeFormat() { return std::string(); }

void Utils::OutputDebugStringEx(std::string) {}

void Utils::GiveBackFreedMemory() { malloc_trim(0); }
