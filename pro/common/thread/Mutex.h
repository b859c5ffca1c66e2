#pragma once

#include <pthread.h>

// Recursive lock that guards every object shared between threads.
class Mutex {
public:
    Mutex();
    // A copy gets a fresh, unlocked mutex: the lock belongs to one object.
    Mutex(const Mutex&);
    Mutex& operator=(const Mutex&) { return *this; }
    ~Mutex();

    void Lock();
    // Takes the lock when no other thread holds it; false (not taken) else.
    bool TryLock();
    void Unlock();

private:
    friend class Condition;
    pthread_mutex_t m_mutex;
};

// Holds a Mutex for the life of a scope.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLocker() { m_mutex.Unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& m_mutex;
};
