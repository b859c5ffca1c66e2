/*
 * These tests pin down what a transfer task promises the code that shares it: its starting values,
 * the limits on its byte count, its reference count, the rules for changing its status, and its
 * speed figure. Tasks live behind counting pointers, and the threaded tests check the totals only
 * after joining their threads. Status changes go through an atomic compare-and-set, so one of
 * several competing callers wins. The speed test replaces the process-wide clock of the rate
 * meter, so it has to install that clock before it measures and take it out at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFile;
using kivtest::NewFolder;

// A task that is not an upload task, as a download is.
class PlainTask : public ITaskObj {
public:
    std::string GetKey() override { return GetUrl(); }

protected:
    // Being protected, the destructor rules out stack objects and a plain delete from outside,
    // which leaves the release of the last reference to end the task.
    ~PlainTask() override = default;
};

TEST(TaskObjects, NewTasksStartEmpty)
{
    TaskPtr<UploadTaskObj> file = MakeTask<UploadTaskObj>();
    EXPECT_EQ(TASK_NONE, file->GetStatus());
    EXPECT_EQ(0, file->GetTotalSize());
    EXPECT_EQ(0, file->GetTransferSize());
    EXPECT_EQ(-1, file->GetFlag());
    EXPECT_FALSE(file->IsUpdateCount());
    EXPECT_EQ(0, file->GetErrorCode());
    EXPECT_EQ(transfer::RateMeter::kNoFigure, file->GetSpeed()) << "nothing moved: no figure";
    EXPECT_EQ(0.0, file->GetVerifyPercent());
    for (const std::string& text : {file->GetPath(), file->GetUrl(), file->GetFileId(), file->GetQuickId(),
                                    file->GetPickCode(), file->GetErrorTips(), file->GetTarget(),
                                    file->GetFolderPath(), file->GetFolderName()})
        EXPECT_EQ("", text);
    EXPECT_FALSE(file->IsZipFile());
    EXPECT_FALSE(file->IsFolder());

    // The key of an upload task is its local path, and the parent is that path without its last
    // part: "/u/a.txt" gives "/u".
    file->SetPath("/u/a.txt");
    EXPECT_EQ("/u/a.txt", file->GetKey());
    EXPECT_EQ("/u", file->GetParent());
    TaskPtr<FolderTaskObj> folder = NewFolder("/u/Photos");
    EXPECT_EQ("/u/Photos", folder->GetKey());
    EXPECT_TRUE(folder->IsFolder());
}

TEST(TaskObjects, TransferredSizeStaysWithinTheTotal)
{
    struct Case {
        long long total;
        long long start;
        bool add;  // AddTransferSize(value) instead of SetTransferSize(value)
        long long value;
        long long expected;
    } cases[] = {
        {1000, 0, false, 1200, 1000},  {1000, 0, false, -5, 0},      {1000, 300, true, -2000, 0},
        {1000, 900, true, 200, 1000},  {1000, 100, true, 50, 150},   {1000, 0, false, 1000, 1000},
        // Nothing can be held of a total that is 0 or below.
        {0, 0, false, 5000, 0},        {-5, 0, false, 3, 0},         {-5, 0, false, -9, 0},
        // Bytes counted while the total is still unknown are not capped, and never negative.
        {0, 0, true, 1 << 20, 1 << 20}, {-5, 0, true, 3, 3},
    };
    for (const Case& c : cases) {
        TaskPtr<UploadTaskObj> task = MakeTask<UploadTaskObj>();
        // The total goes in first because SetTransferSize is limited by it. With total 1000 and
        // start 900, adding 200 makes 1100, which is cut to 1000; with start 300, adding -2000
        // stops at 0.
        task->SetTotalSize(c.total);
        task->SetTransferSize(c.start);
        if (c.add)
            task->AddTransferSize(c.value);
        else
            task->SetTransferSize(c.value);
        EXPECT_EQ(c.expected, task->GetTransferSize())
            << "total " << c.total << " start " << c.start << (c.add ? " add " : " set ") << c.value;
    }
}

TEST(TaskObjects, LastReferenceFreesTheTaskOnce)
{
    // The count covers the live tasks of the whole process, so the test compares against this
    // starting figure and not against 0.
    long long before = ITaskObj::GetLiveCount();
    {
        TaskPtr<UploadTaskObj> task = NewFile("/u/a");
        EXPECT_EQ(before + 1, ITaskObj::GetLiveCount());
        TaskPtr<ITaskObj> base = task;
        EXPECT_EQ(2, task->GetRefCount());
        EXPECT_FALSE(TaskPtrCast<FolderTaskObj>(base));
        // Many threads taking and dropping references at once.
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // Capturing base by value gives each thread a reference of its own, which is gone
            // again once the thread has been joined. That is why the count is back at 2 below.
            threads.emplace_back([base] {
                for (int n = 0; n < 10000; ++n) {
                    TaskPtr<ITaskObj> copy = base;
                    // The move hands the reference over without taking another, so each round must
                    // add one and drop one. A slip in either would show up 80000 times over.
                    TaskPtr<ITaskObj> moved = std::move(copy);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(2, task->GetRefCount());
        task.reset();
        EXPECT_EQ(before + 1, ITaskObj::GetLiveCount());
    }
    EXPECT_EQ(before, ITaskObj::GetLiveCount());
}

TEST(TaskObjects, OnlyAWaitingTaskIsClaimed)
{
    for (int status = TASK_NONE; status <= TASK_LOADED; ++status) {
        TaskPtr<ITaskObj> plain(new PlainTask);
        plain->SetStatus(static_cast<TaskStatus>(status));
        TaskPtr<UploadTaskObj> file = NewFile("/u/a");
        file->SetStatus(static_cast<TaskStatus>(status));
        bool waiting = status == TASK_WAITING;
        // CanAllocated is more than a question: when it says yes it has already moved the task
        // from TASK_WAITING to TASK_ALLOCATED. In the other statuses it says no and leaves the
        // status as it was.
        EXPECT_EQ(waiting, plain->CanAllocated(nullptr)) << status;
        EXPECT_EQ(waiting, file->CanAllocated(nullptr)) << status;
        EXPECT_EQ(waiting ? TASK_ALLOCATED : status, plain->GetStatus());
        EXPECT_EQ(waiting ? TASK_ALLOCATED : status, file->GetStatus());
    }
    // An upload without a target and nobody to ask stays waiting.
    TaskPtr<UploadTaskObj> lost = NewFile("/u/b", "");
    lost->SetStatus(TASK_WAITING);
    EXPECT_FALSE(lost->CanAllocated(nullptr));
    EXPECT_EQ(TASK_WAITING, lost->GetStatus());
}

TEST(TaskObjects, StatusMovesOnlyFromTheGivenStatuses)
{
    TaskPtr<UploadTaskObj> task = NewFile("/u/a");
    task->SetStatus(TASK_TRANSFERRING);
    TaskStatus found = TASK_NONE;
    // The call reports the status it met through the last argument even when it refuses, so a
    // caller learns why it lost without a second, racy read.
    EXPECT_FALSE(task->CompareAndSetStatus(StatusMask(TASK_VERIFYING, TASK_CONNECTING), TASK_ERROR, &found));
    EXPECT_EQ(TASK_TRANSFERRING, found);
    EXPECT_EQ(TASK_TRANSFERRING, task->GetStatus());
    EXPECT_TRUE(task->CompareAndSetStatus(kWorkingStatuses, TASK_FINISHED, &found));
    EXPECT_EQ(TASK_TRANSFERRING, found);
    EXPECT_FALSE(task->CompareAndSetStatus(kStoppableStatuses, TASK_STOPPED, &found));
    EXPECT_EQ(TASK_FINISHED, task->GetStatus());
    EXPECT_FALSE(task->CompareAndSetStatus(TASK_ALLOCATED, TASK_VERIFYING));

    // Two threads racing for one hand-over: exactly one wins.
    for (int round = 0; round < 200; ++round) {
        // TASK_TRANSFERRING is in both masks, so either thread may go first. The winner leaves
        // TASK_STOPPED or TASK_FINISHED, which the other's mask must not contain, or both would
        // count a win.
        task->SetStatus(TASK_TRANSFERRING);
        std::atomic<int> wins{0};
        std::thread stopper([&] { wins += task->CompareAndSetStatus(kStoppableStatuses, TASK_STOPPED); });
        std::thread finisher([&] { wins += task->CompareAndSetStatus(kWorkingStatuses, TASK_FINISHED); });
        stopper.join();
        finisher.join();
        EXPECT_EQ(1, wins.load());
    }
}

}  // namespace

namespace {

std::atomic<long long> g_meterNow{0};
long long MeterNow() { return g_meterNow.load(); }

// The speed of a task is the bytes it moved over the wall-clock time of
// the exchange, reply waits included, over the last seconds.
TEST(TaskSpeed, BytesMovedOverWallClockTime)
{
    using transfer::RateMeter;
    // The clock is a plain function without a context argument, so the time it returns has to live
    // in a global.
    RateMeter::SetClockForTest(MeterNow);
    struct Piece {
        long long at;     // ms
        long long bytes;  // 0: ResetSpeed() there
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        long long readAt;
        long long low, high;  // bytes per second
    };
    std::vector<Case> cases;
    {
        Case steady{"1 MB/s in pieces of 100 KB", {}, 5000, 900000, 1100000};
        for (long long t = 0; t <= 5000; t += 100) steady.pieces.push_back({t, 100000});
        cases.push_back(steady);
        // A chunk of 1 MB handed to the socket in 50 ms, then 950 ms for the
        // reply: 1 MB/s, not the 20 MB/s of the send alone.
        for (long long readAt : {4000LL, 4060LL, 4500LL}) {
            Case waits{"chunks with reply waits", {}, readAt, 700000, 1300000};
            // Chunk 4 starts at 4000 ms and its ten pieces end at 4045. Reading at 4000 sees its
            // first piece only, at 4060 the whole burst, and at 4500 the middle of the wait; the
            // figure must stay near 1 MB/s in all three.
            for (long long chunk = 0; chunk <= 4; ++chunk)
                for (long long piece = 0; piece < 10; ++piece)
                    if (chunk * 1000 + piece * 5 <= readAt) waits.pieces.push_back({chunk * 1000 + piece * 5, 100000});
            cases.push_back(waits);
        }
        // The last piece is at 2000 ms and the reading at 4001, just past two seconds of silence,
        // where the speed must be exactly 0.
        Case stalled{"nothing moved for 2 s", {}, 4001, 0, 0};
        for (long long t = 0; t <= 2000; t += 100) stalled.pieces.push_back({t, 100000});
        cases.push_back(stalled);
        // Dividing 65536 bytes by the 1 ms that passed would claim about 65 MB/s, so the upper
        // bound holds the figure to the bytes themselves.
        cases.push_back({"a first piece that only fills a buffer", {{0, 65536}}, 1, 0, 65536});
        cases.push_back({"a stop ends the run", {{0, 500000}, {100, 500000}, {200, 0}}, 200, 0, 0});
    }
    for (const Case& c : cases) {
        // The clock jumps back to the same base for each case, so each needs a new task that holds
        // no samples from a later time.
        TaskPtr<UploadTaskObj> task = MakeTask<UploadTaskObj>();
        // A total of 2^40 bytes is far above what the cases move, so the cap on the transferred
        // size never swallows a piece.
        task->SetTotalSize(1LL << 40);
        const long long base = 1000000;
        for (const Piece& piece : c.pieces) {
            g_meterNow = base + piece.at;
            if (piece.bytes > 0)
                task->AddTransferSize(piece.bytes);
            else
                task->ResetSpeed();
        }
        g_meterNow = base + c.readAt;
        const long long speed = task->GetSpeed();
        EXPECT_GE(speed, c.low) << c.name << " at " << c.readAt;
        EXPECT_LE(speed, c.high) << c.name << " at " << c.readAt;
    }
    RateMeter::SetClockForTest(nullptr);
}

}  // namespace
