#pragma once

#include <pthread.h>

// Wake-up signal of the background loops. It has no memory: a Set with
// nobody waiting is lost, so callers keep their own flags and re-check
// them after every Wait.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    // Waits once, until a Set or a deadline counted in whole seconds
    // (milliseconds / 1000 from the current whole second).
    void Wait(unsigned long milliseconds);
    void Reset();

private:
    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
};
