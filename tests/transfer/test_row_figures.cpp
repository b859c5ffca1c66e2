// A running row's transferred size never dips by a chunk: a row read while a
// chunk's reply is being taken in (its estimate on the way already dropped,
// the sizes not yet grown) counts the chunk either as on its way or as
// confirmed, never as neither. The reply's worker is held at that point and
// the row is read from another thread; the reader either reads at once or
// waits for the figures, and whichever it does, it reads the chunk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pro/transfer/task/NotificationManager.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

const long long kRowMiB = 1048576;

// What the held worker and the reader tell each other.
struct RowRead {
    std::mutex mutex;
    std::condition_variable cond;
    transfer::UploadManager* manager = nullptr;
    std::string key;                            // the row's
    std::string file;                           // the file whose chunks are watched
    transfer::TaskPtr<transfer::ITaskObj> row;  // the task whose row is read
    int confirmed = 0;                          // its chunk replies taken in so far
    bool read = false;                          // the reader has its figure
    bool waits = false;                         // the reader waits for the figures
    long long figure = -1;
    std::thread reader;

    static RowRead& Instance()
    {
        static RowRead* read = new RowRead;  // outlives the upload threads
        return *read;
    }

    // On the worker, the chunk's estimate dropped, its bytes not yet
    // counted: the second reply (the first that an estimate went before)
    // has the row read on another thread, and waits until the reader has
    // its figure or waits for it.
    static void Confirmed(transfer::ITaskObj* task)
    {
        RowRead& r = Instance();
        std::unique_lock<std::mutex> lock(r.mutex);
        if (task->GetPath() != r.file || ++r.confirmed != 2) return;
        r.row = r.manager->Get(r.key);
        if (!r.row) return;
        r.reader = std::thread([&r, row = r.row] {
            transfer::CTaskItemEx item;
            r.manager->GetNotificationManager()->TaskObj2TaskItem(row.get(), item);
            std::lock_guard<std::mutex> done(r.mutex);
            r.figure = item.transferSize;
            r.read = true;
            r.cond.notify_all();
        });
        r.cond.wait_for(lock, std::chrono::seconds(60), [&r] { return r.read || r.waits; });
    }
    static void LockWait(transfer::ITaskObj* task)
    {
        RowRead& r = Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.row || task != r.row.get()) return;
        r.waits = true;
        r.cond.notify_all();
    }
};

class RowFigureTest : public TransferFixture, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        transfer::UploadHandler::SetChunkConfirmedHookForTest(nullptr);
        transfer::NotificationManager::SetLockWaitHookForTest(nullptr);
        RowRead& r = RowRead::Instance();
        if (r.reader.joinable()) r.reader.join();
        r.row = transfer::TaskPtr<transfer::ITaskObj>();
        TransferFixture::TearDown();
    }
};

TEST_P(RowFigureTest, ARowReadAsAChunksReplyIsTakenInCountsTheChunk)
{
    const bool folder = GetParam();
    const std::string bytes = RandomBytes(4 * kRowMiB + 11, 71);
    const std::string key = folder ? At("F") : MakeFile("big.bin", bytes);
    const std::string file = folder ? key + "/big.bin" : key;
    if (folder) WriteFile(file, bytes);
    // Chunks come slowly enough that the running reports fall between them.
    uploads.SetFault(UploadService::RouteId::Chunk,
                     UploadService::Fault::Of(UploadService::Fault::Kind::Delay).DelayMs(300).Times(-1));
    Start();
    RowRead& r = RowRead::Instance();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.manager = Manager();
        r.key = key;
        r.file = file;
    }
    transfer::NotificationManager::SetLockWaitHookForTest(RowRead::LockWait);
    transfer::UploadHandler::SetChunkConfirmedHookForTest(RowRead::Confirmed);
    ASSERT_TRUE(facade->Upload(key, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(key, transfer::TASK_FINISHED));
    if (r.reader.joinable()) r.reader.join();
    std::lock_guard<std::mutex> lock(r.mutex);
    ASSERT_GE(r.confirmed, 2);
    ASSERT_TRUE(r.read);
    EXPECT_GE(r.figure, 2 * kRowMiB) << "the second chunk neither on its way nor confirmed";
    // Nor does any report of the running row fall back.
    long long last = -1;
    for (const Event& e : observer->EventsOf(key)) {
        if (e.status != transfer::TASK_TRANSFERRING) continue;
        EXPECT_GE(e.transferred, last) << "a report fell back";
        last = e.transferred;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowFigureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Folder" : "File");
                         });

}  // namespace
}  // namespace kivtest
