#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pro/common/thread/SideWork.h"

namespace {

// Holds side work until the test lets it go.
class Latch {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

class SideWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SideWork::Cores() < 1) GTEST_SKIP() << "the process may run on one core only: no side work";
    }
};

// The work runs on a thread of its own; Wait returns once it is done, and
// what it wrote is the caller's then.
TEST_F(SideWorkTest, RunsOnAnotherThreadAndWaitSeesItsResult)
{
    SideWork side;
    Latch latch;
    std::thread::id ranOn;
    std::vector<int> written;  // no lock: Wait hands it over
    ASSERT_TRUE(side.Start([&] {
        latch.Wait();
        ranOn = std::this_thread::get_id();
        for (int i = 0; i < 1000; ++i) written.push_back(i);
    }));
    latch.Open();
    side.Wait();
    EXPECT_NE(ranOn, std::this_thread::get_id());
    ASSERT_EQ(written.size(), 1000u);
    EXPECT_EQ(written.back(), 999);
    side.Wait();  // nothing out: at once

    // A next piece waits for the one before; all run, one after the other.
    int count = 0;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(side.Start([&count] { ++count; }));
    side.Wait();
    EXPECT_EQ(count, 200);
}

// Fewer pieces run at once, process-wide, than the cores the process may
// run on: one more is refused (nothing runs) until a core is free again.
TEST_F(SideWorkTest, NoMorePiecesAtOnceThanFreeCores)
{
    const int cores = SideWork::Cores();
    std::vector<std::unique_ptr<SideWork>> sides;
    for (int i = 0; i <= cores; ++i) sides.emplace_back(new SideWork);
    Latch latch;
    std::atomic<int> ran{0};
    for (int i = 0; i < cores; ++i)
        ASSERT_TRUE(sides[size_t(i)]->Start([&] {
            latch.Wait();
            ++ran;
        })) << i;
    bool refusedRan = false;
    EXPECT_FALSE(sides.back()->Start([&refusedRan] { refusedRan = true; }));
    latch.Open();
    for (int i = 0; i < cores; ++i) sides[size_t(i)]->Wait();
    EXPECT_EQ(ran.load(), cores);
    EXPECT_FALSE(refusedRan);
    // The cores are free again.
    EXPECT_TRUE(sides.back()->Start([&refusedRan] { refusedRan = true; }));
    sides.back()->Wait();
    EXPECT_TRUE(refusedRan);
}

// The end of a SideWork waits for the work handed over, which may use what
// its owner holds; work that throws still counts as done.
TEST_F(SideWorkTest, EndWaitsForTheWorkOutAndSurvivesAThrow)
{
    std::unique_ptr<SideWork> side(new SideWork);
    Latch latch;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(side->Start([&] {
        latch.Wait();
        finished = true;
    }));
    bool finishedBeforeEnd = false;
    std::thread ender([&] {
        side.reset();
        finishedBeforeEnd = finished.load();
    });
    latch.Open();
    ender.join();
    EXPECT_TRUE(finishedBeforeEnd);

    SideWork thrower;
    ASSERT_TRUE(thrower.Start([] { throw std::runtime_error("side"); }));
    thrower.Wait();
    int after = 0;
    ASSERT_TRUE(thrower.Start([&after] { after = 1; }));
    thrower.Wait();
    EXPECT_EQ(after, 1);
}

}  // namespace
