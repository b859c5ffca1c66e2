#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pro/common/Utils.h"
#include "pro/common/thread/Event.h"
#include "pro/common/thread/Mutex.h"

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
