#pragma once

#include <chrono>

#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"

// Counts the places taken by threads that are never joined (or by the work
// they do), so that whoever ends what they use can wait for them to leave.
//
// Enter is refused while the gate is closed. A place can be taken before its
// thread exists (so a wait that comes next counts it whether or not it has
// begun); Held then gives it to the thread. The gate numbers sessions: work
// that outlived a wait is told apart by the session it was let in in, which
// has ended by then. The waits never wait for the places the waiting thread
// holds itself (a close asked for from inside the work it waits for).
//
// Its lock is a leaf: nothing is called under it.
class ThreadGate {
public:
    ThreadGate() = default;
    ThreadGate(const ThreadGate&) = delete;
    ThreadGate& operator=(const ThreadGate&) = delete;

    // Takes a place; false (no place) while closed. `session`, when given,
    // is set to the current session in the same step.
    bool Enter(unsigned* session = nullptr);
    // The current session without taking a place; false while closed.
    bool CurrentSession(unsigned& session);
    bool IsSession(unsigned session);
    // Gives a place back; the last use of the gate by that thread (a waiter
    // may end the gate's owner once it has seen the count).
    void Leave(int places = 1);

    // No Enter succeeds until Reopen.
    void Close();
    void Reopen();
    // Ends the current session; the next one begins at once.
    void EndSession();

    // Until nobody but the calling thread's own Held places is inside;
    // the bounded form says whether that was reached by the deadline.
    void WaitForOthers();
    bool WaitForOthersUntil(std::chrono::steady_clock::time_point deadline);

    bool IsClosed();
    int Count();

    // A place held by the calling thread for the life of a scope, taken
    // over from an Enter (on this thread or the one that made it); leaves
    // the gate at the end. Built from nullptr it holds nothing.
    class Held {
    public:
        explicit Held(ThreadGate* entered);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        ThreadGate* m_gate;
    };

private:
    int HeldHere() const;

    Mutex m_mutex;  // leaf
    Condition m_left;
    int m_nInside = 0;
    bool m_bClosed = false;
    unsigned m_nSession = 1;
};
