/*
 * Pairs a condition variable with its own mutex to give a bare signal: Set wakes a waiter, and
 * Wait returns nothing about why it ended.
 */
#include "pro/common/thread/Event.h"

#include <sys/time.h>

#include <ctime>

Event::Event()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // Default attributes mean the realtime clock, which is why Wait builds its deadline from
    // gettimeofday.
    pthread_cond_init(&m_cond, nullptr);
}

Event::~Event()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void Event::Set()
{
    pthread_mutex_lock(&m_mutex);
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void Event::Wait(unsigned long milliseconds)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timespec deadline;
    // At 10.7 s, a wait of 2500 ms ends at 12.0 s.
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec = 0;
    pthread_mutex_lock(&m_mutex);
    pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    pthread_mutex_unlock(&m_mutex);
}

void Event::Reset() {}
