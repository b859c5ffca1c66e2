#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Event.h"
#include "pro/common/thread/Mutex.h"
#include "pro/common/thread/ThreadGate.h"
#include "pro/common/thread/WakeUp.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Shared {
    Mutex mutex;
    std::atomic<bool> acquired{false};
};

unsigned long TakeLock(void* arg)
{
    auto* shared = static_cast<Shared*>(arg);
    shared->mutex.Lock();
    shared->acquired = true;
    shared->mutex.Unlock();
    return 0;
}

TEST(MutexTest, RecursiveHoldMustBeReleasedAsOftenAsTaken)
{
    Shared shared;
    shared.mutex.Lock();
    shared.mutex.Lock();  // the same thread may lock again
    ASSERT_EQ(0, Utils::CreateThreadEx(TakeLock, &shared));
    shared.mutex.Unlock();
    // Still held once: the other thread must not get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(shared.acquired.load());
    shared.mutex.Unlock();
    EXPECT_TRUE(WaitFor([&] { return shared.acquired.load(); }));
    // Let the helper thread leave the mutex before it is destroyed.
    shared.mutex.Lock();
    shared.mutex.Unlock();
}

TEST(EventTest, WaitBelowOneSecondReturnsAtOnce)
{
    Event event;
    for (unsigned long ms : {0ul, 500ul, 999ul}) {
        auto start = Clock::now();
        event.Wait(ms);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << ms;
    }
}

TEST(EventTest, SetWithNobodyWaitingIsLost)
{
    Event event;
    event.Set();
    auto start = Clock::now();
    event.Wait(2000);  // deadline 1 to 2 s ahead; the earlier Set must not end it
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

struct Waiter {
    Event event;
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
};

unsigned long WaitLong(void* arg)
{
    auto* w = static_cast<Waiter*>(arg);
    w->waiting++;
    w->event.Wait(20000);
    w->woken++;
    return 0;
}

TEST(EventTest, SetWakesAWaitingThread)
{
    auto* w = new Waiter;
    ASSERT_EQ(0, Utils::CreateThreadEx(WaitLong, w));
    ASSERT_TRUE(WaitFor([&] { return w->waiting.load() == 1; }));
    // The waiter may not have reached the condition yet; keep signalling.
    bool woken = WaitFor([&] {
        w->event.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return w->woken.load() == 1;
    });
    EXPECT_TRUE(woken);
    if (woken) delete w;  // the waiter touches nothing after counting itself woken
}

// Each case runs its steps on one gate (E enter, L leave, C close, R reopen,
// S end the session) and checks what each Enter said, the count, the flag,
// whether the first session still stands and an at-once wait.
struct GateCase {
    const char* name;
    const char* steps;
    const char* entered;  // one 1/0 per E, in order
    int count;
    bool closed;
    bool firstSessionStands;
    bool othersGone;
};

TEST(ThreadGateTest, EnterLeaveCloseReopenAndSessions)
{
    const GateCase cases[] = {
        {"an open gate admits every one", "EE", "11", 2, false, true, false},
        {"a closed gate refuses, the one inside stays counted", "ECE", "10", 1, true, true, false},
        {"a reopened gate admits again", "CERE", "01", 1, false, true, false},
        {"leaving brings the count down", "EELL", "11", 0, false, true, true},
        {"an ended session stays ended after a reopen", "ECSRLE", "11", 1, false, false, false},
        {"an empty closed gate lets the waiter through", "EELLC", "11", 0, true, true, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadGate gate;
        unsigned first = 0;
        ASSERT_TRUE(gate.CurrentSession(first));
        std::string entered;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'E': {
                unsigned session = 0;
                const bool in = gate.Enter(&session);
                entered += in ? '1' : '0';
                if (in) {
                    EXPECT_TRUE(gate.IsSession(session));
                }
                break;
            }
            case 'L':
                gate.Leave();
                break;
            case 'C':
                gate.Close();
                break;
            case 'R':
                gate.Reopen();
                break;
            case 'S':
                gate.EndSession();
                break;
            }
        }
        EXPECT_EQ(c.entered, entered);
        EXPECT_EQ(c.count, gate.Count());
        EXPECT_EQ(c.closed, gate.IsClosed());
        unsigned now = 0;
        EXPECT_EQ(!c.closed, gate.CurrentSession(now));
        EXPECT_EQ(c.firstSessionStands, gate.IsSession(first));
        EXPECT_EQ(c.othersGone, gate.WaitForOthersUntil(Clock::now()));
    }
}

// A place taken on this thread and held on another: the wait ends only once
// that thread's Held is gone, and passes over the places it holds itself.
TEST(ThreadGateTest, WaitsForHeldPlacesOfOtherThreadsOnly)
{
    ThreadGate gate;
    ASSERT_TRUE(gate.Enter());  // taken before the thread exists
    std::atomic<bool> go{false};
    std::atomic<bool> left{false};
    std::thread worker([&] {
        ThreadGate::Held place(&gate);
        EXPECT_TRUE(place);
        while (!go.load()) std::this_thread::yield();
        left = true;
    });
    EXPECT_FALSE(gate.WaitForOthersUntil(Clock::now() + std::chrono::milliseconds(20)));
    // The waiting thread's own place is passed over, so a close asked for
    // from inside the work does not wait for itself.
    ASSERT_TRUE(gate.Enter());
    {
        ThreadGate::Held own(&gate);
        go = true;
        gate.WaitForOthers();
        EXPECT_TRUE(left.load());
        EXPECT_EQ(1, gate.Count());
    }
    EXPECT_EQ(0, gate.Count());
    ThreadGate::Held none(nullptr);
    EXPECT_FALSE(none);
    worker.join();
}

TEST(WakeUpTest, ANotifyWithNobodyWaitingIsKeptForOneWait)
{
    WakeUp wake;
    EXPECT_FALSE(wake.WaitFor(std::chrono::milliseconds(0)));
    wake.Notify();
    wake.Notify();
    // Kept: this wait returns at once instead of sitting out its time.
    EXPECT_TRUE(wake.WaitFor(std::chrono::seconds(30)));
    // Both were taken by that one wait.
    EXPECT_FALSE(wake.WaitFor(std::chrono::milliseconds(0)));
}

TEST(WakeUpTest, NotifyWakesAWaitingThread)
{
    WakeUp wake;
    std::atomic<int> woken{-1};
    std::thread waiter([&] { woken = wake.WaitFor(std::chrono::seconds(30)) ? 1 : 0; });
    wake.Notify();
    waiter.join();
    EXPECT_EQ(1, woken.load());
}

// However many wait: one Notify wakes each of them, within its deadline,
// and nothing of it is kept for a later wait.
TEST(WakeUpTest, ANotifyWakesEveryWaitingThread)
{
    for (int count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        WakeUp wake;
        std::atomic<int> woken{0};
        std::atomic<int> timedOut{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < count; ++i)
            waiters.emplace_back([&] { ++(wake.WaitFor(std::chrono::seconds(30)) ? woken : timedOut); });
        ASSERT_TRUE(WaitFor([&] { return wake.Waiting() == count; }));
        wake.Notify();
        for (std::thread& waiter : waiters) waiter.join();
        EXPECT_EQ(count, woken.load());
        EXPECT_EQ(0, timedOut.load());
        EXPECT_EQ(0, wake.Waiting());
        EXPECT_FALSE(wake.WaitFor(std::chrono::milliseconds(0)));
    }
}

TEST(ConditionTest, WaitsOnTheMutexUntilItsConditionHolds)
{
    Mutex mutex;
    Condition changed;
    int value = 0;
    {
        MutexLocker lock(mutex);
        // Nothing changes it: the bounded wait gives up and says so.
        EXPECT_FALSE(changed.WaitFor(mutex, std::chrono::milliseconds(10), [&] { return value == 1; }));
    }
    std::thread setter([&] {
        for (int step = 1; step <= 3; ++step) {
            MutexLocker lock(mutex);
            value = step;
            changed.NotifyAll();
        }
    });
    {
        MutexLocker lock(mutex);
        // The mutex is let go while waiting, or the setter could never run.
        changed.Wait(mutex, [&] { return value == 3; });
        EXPECT_EQ(3, value);
    }
    setter.join();
}

TEST(ClockTest, SleepZeroAndTimeFormat)
{
    auto start = Clock::now();
    Utils::SleepEx(0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ("", Utils::GetCurTimeFormat());
    long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(wall), static_cast<double>(Utils::GetCurTime()), 5000.0);
    EXPECT_GT(Utils::GetCurrentThreadIdEx(), 0);
}

}  // namespace
