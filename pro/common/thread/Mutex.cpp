/*
 * Wraps a recursive pthread mutex, so the owning thread may lock again and must unlock once for
 * each successful Lock or TryLock.
 */
#include "pro/common/thread/Mutex.h"

namespace {
void InitRecursive(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}
}  // namespace

Mutex::Mutex() { InitRecursive(&m_mutex); }

Mutex::Mutex(const Mutex&) { InitRecursive(&m_mutex); }

Mutex::~Mutex()
{
    // Wait for any holder to let go before the mutex disappears.
    pthread_mutex_lock(&m_mutex);
    // Released again first, since destroying a locked mutex is undefined.
    pthread_mutex_unlock(&m_mutex);
    pthread_mutex_destroy(&m_mutex);
}

void Mutex::Lock() { pthread_mutex_lock(&m_mutex); }

bool Mutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

void Mutex::Unlock() { pthread_mutex_unlock(&m_mutex); }
