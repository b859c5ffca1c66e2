// The transferred size a user reads never falls back below what the
// service holds: a folder with three large files on the wire, or a single
// large file, is stopped or the program closed while each holds some
// chunks at the service and waits for the reply to the next. The facade's
// row, the record on disk, the row of the restored task and every report
// of the next run while it sends count at least what the service held,
// less one chunk per file in flight (the chunk on the wire, which the
// service had not confirmed).
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/upload/UploadHandler.h"
#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_FINISHED;
using transfer::TASK_LOADED;
using transfer::TASK_CONNECTING;
using transfer::TASK_STOPPED;
using transfer::TASK_TRANSFERRING;
using transfer::TASK_VERIFYING;
using transfer::TASK_WAITING;

const long long kMiB = 1048576;
const int kHeldChunks = 3;  // each large file's chunks the service holds before it stalls

struct Shape {
    const char* name;
    bool folder;  // three large files in a folder, else one large file
    bool close;   // the program closes while it runs, else the task is stopped
};

class ProgressKeptTest : public TransferFixture, public ::testing::WithParamInterface<Shape> {
protected:
    // The record of `key` as the task file on disk holds it now.
    std::unique_ptr<transfer::UploadResumeObj> RecordOnDisk(const std::string& key)
    {
        transfer::UploadResumeManager store;
        store.SetPath(TaskFile());
        store.Load();
        return std::unique_ptr<transfer::UploadResumeObj>(static_cast<transfer::UploadResumeObj*>(store.Get(key)));
    }
    long long RowOf(const std::string& key)
    {
        transfer::CTaskItemEx item;
        return facade->GetTaskItem(Utils::StringS2W(key), item) ? item.transferSize : -1;
    }
    // Bytes the service holds of the large uploads, and how many of them
    // hold all the chunks they get before the stall.
    long long HeldAtService(int* stalled = nullptr)
    {
        long long held = 0;
        int count = 0;
        for (const UploadService::Upload& u : uploads.Uploads()) {
            if (u.size <= kMiB) continue;
            held += u.held;
            if (u.chunks >= kHeldChunks) ++count;
        }
        if (stalled) *stalled = count;
        return held;
    }
};

TEST_P(ProgressKeptTest, TransferredNeverFallsBelowWhatTheServiceHolds)
{
    const Shape shape = GetParam();
    const int large = shape.folder ? 3 : 1;
    std::string key;
    long long total = 0;
    if (shape.folder) {
        key = At("F");
        for (int i = 0; i < large; ++i) {
            WriteFile(key + "/big" + std::to_string(i) + ".bin", RandomBytes(5 * kMiB + 17 * i, 40 + i));
            total += 5 * kMiB + 17 * i;
        }
        for (int i = 0; i < 4; ++i) {
            WriteFile(key + "/s" + std::to_string(i) + ".txt", RandomBytes(3000 + i, 60 + i));
            total += 3000 + i;
        }
    } else {
        key = MakeFile("big.bin", RandomBytes(5 * kMiB + 3, 41));
        total = 5 * kMiB + 3;
    }
    // The uploads whose next chunk came and is held (asked on the
    // service's threads).
    struct Held {
        std::mutex mutex;
        std::set<std::string> picks;
    };
    auto next = std::make_shared<Held>();
    uploads.SetChunkStall([next](const UploadService::Upload& u) {
        if (u.size <= kMiB || u.chunks < kHeldChunks) return false;
        std::lock_guard<std::mutex> lock(next->mutex);
        next->picks.insert(u.pickCode);
        return true;
    });
    Start();
    ASSERT_TRUE(facade->Upload(key, "", "", -1, true));
    int stalled = 0;
    // Each large file's next chunk has come to the service too: the client
    // has heard the replies to the held ones. (Counted per upload: a small
    // file's chunk on its way is a request not yet accepted.)
    ASSERT_TRUE(WaitFor(
        [&] {
            size_t came = 0;
            {
                std::lock_guard<std::mutex> lock(next->mutex);
                came = next->picks.size();
            }
            return HeldAtService(&stalled) > 0 && stalled == large && came == static_cast<size_t>(large);
        },
        std::chrono::milliseconds(60000)));
    const long long held = HeldAtService();
    ASSERT_EQ(large * kHeldChunks * kMiB, held);
    const long long floor = held - large * kMiB;

    // The row while it runs comes to what the service holds once the
    // reports of the held chunks are heard; they are heard only once the
    // disk has them, which on a loaded machine may come after the stall.
    EXPECT_TRUE(WaitFor([&] { return RowOf(key) >= floor; }, std::chrono::milliseconds(60000)))
        << "running: " << RowOf(key);

    if (shape.close) {
        facade->UnInit();
    } else {
        facade->Stop(key, true);
        ASSERT_TRUE(observer->WaitForStatus(key, TASK_STOPPED));
        ASSERT_TRUE(WaitIdle());
        EXPECT_GE(RowOf(key), floor) << "stopped";
        for (const Event& e : observer->EventsOf(key)) {
            if (e.status != TASK_STOPPED) continue;
            EXPECT_GE(e.transferred, floor) << "the stop's report";
        }
        facade->UnInit();
    }
    // The last row shown: a paused or restored row never reads less.
    long long shown = 0;
    for (const Event& e : observer->EventsOf(key)) {
        if (e.status == TASK_TRANSFERRING) shown = std::max(shown, e.transferred);
        if (e.status == TASK_STOPPED) {
            EXPECT_GE(e.transferred, shown) << "the stop's report fell below the row";
        }
    }
    uploads.SetChunkStall(nullptr);
    // The next run's chunks come slowly enough that it reports progress
    // before it ends, however fast the machine.
    uploads.SetFault(UploadService::RouteId::Chunk, UploadService::Fault::Of(UploadService::Fault::Kind::Delay).DelayMs(500).Times(-1));
    {
        std::unique_ptr<transfer::UploadResumeObj> record = RecordOnDisk(key);
        ASSERT_TRUE(record);
        EXPECT_GE(record->m_nTransferSize, floor) << "record";
        EXPECT_GE(record->m_nTransferSize, shown) << "record against the last row shown";
        EXPECT_LE(record->m_nTransferSize, record->m_nTotalSize);
        if (shape.folder) {
            ASSERT_EQ(3u, record->m_vecInFlight.size());
            for (const auto& entry : record->m_vecInFlight) EXPECT_EQ(kHeldChunks * kMiB, entry.second.held) << entry.first;
        }
    }

    // Restored, then started.
    observer->Clear();
    Start();
    ASSERT_TRUE(observer->WaitForStatus(key, TASK_LOADED));
    EXPECT_GE(RowOf(key), floor) << "restored";
    EXPECT_GE(RowOf(key), shown) << "restored against the last row shown";
    ASSERT_TRUE(facade->StartAll(0, false));
    ASSERT_TRUE(WaitEnd(key, TASK_FINISHED));
    long long last = -1;
    int sending = 0;
    for (const Event& e : observer->EventsOf(key)) {
        if (e.status == TASK_LOADED) {
            EXPECT_GE(e.transferred, floor) << "restored report";
        }
        if (e.status != TASK_TRANSFERRING) continue;
        ++sending;
        EXPECT_GE(e.transferred, floor) << "report " << sending << " of the next run";
        EXPECT_GE(e.transferred, last) << "report " << sending << " fell back";
        last = e.transferred;
    }
    EXPECT_GT(sending, 0);
    // The next run went on from what the service held.
    EXPECT_LE(uploads.ChunkDataBytes(), total + large * kMiB);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProgressKeptTest,
                         ::testing::Values(Shape{"FolderStopped", true, false}, Shape{"FolderClosed", true, true},
                                           Shape{"FileStopped", false, false}, Shape{"FileClosed", false, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Holds the thread that reports inside the first report of one task with
// one status, until released: whatever is queued meanwhile waits behind it,
// as it does behind a slow window on a loaded machine.
class HoldingObserver : public transfer::ITaskObserver {
public:
    HoldingObserver(const std::string& key, int status) : m_key(Utils::StringS2W(key)), m_status(status) {}
    void AddTask(transfer::TaskItem* item) override { Hold(*item); }
    void UpdateTask(transfer::TaskItem* item) override { Hold(*item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }

private:
    void Hold(const transfer::TaskItem& item)
    {
        if (item.key != m_key || item.status != m_status) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held) return;
        m_held = true;
        m_cond.notify_all();
        m_cond.wait_for(lock, std::chrono::seconds(120), [this] { return m_released; });
    }

    const std::wstring m_key;
    const int m_status;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_held = false;
    bool m_released = false;
};

std::atomic<HoldingObserver*> g_holder{nullptr};

// The upload's worker starts only once the reports are held: its reports
// from the hashing on all wait in the queue.
void StartOnceHeld(transfer::ITaskObj*)
{
    if (HoldingObserver* holder = g_holder.load()) holder->WaitHeld();
}

class RestoredReportsTest : public TransferFixture {
protected:
    // Bytes the service holds of the upload of this file (one upload).
    long long HeldOf(const std::string& path)
    {
        const std::string name = Utils::GetFileName(path);
        for (const UploadService::Upload& u : uploads.Uploads())
            if (u.fileName == name) return u.held;
        return -1;
    }
    void TearDown() override
    {
        transfer::UploadHandler::SetBeforeStartHookForTest(nullptr);
        TransferFixture::TearDown();
    }
};

// A restored upload whose reports all wait behind a slow observer while it
// hashes, negotiates and sends its next chunks: they still arrive in the
// order the task went through them (never "transferring" before it has
// reached the service), its first transferring report carries the offset
// the service told, and its bytes never fall back from there.
TEST_F(RestoredReportsTest, StatusesComeInTheirOrderAndTheFirstSendingReportIsTheServicesOffset)
{
    const std::string key = MakeFile("big.bin", RandomBytes(5 * kMiB + 7, 47));
    // The first run: the service takes two chunks and holds the third
    // unanswered; the task is stopped with it on its way (its coming says
    // the client heard the reply to the second).
    uploads.SetChunkStall([](const UploadService::Upload& u) { return u.size > kMiB && u.chunks >= 2; });
    Start();
    ASSERT_TRUE(facade->Upload(key, "", "", -1, true));
    ASSERT_TRUE(WaitFor([&] { return HeldOf(key) == 2 * kMiB && uploads.Requests(UploadService::RouteId::Chunk) >= 3; },
                        std::chrono::milliseconds(60000)));
    facade->Stop(key, true);
    ASSERT_TRUE(observer->WaitForStatus(key, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    facade->UnInit();

    // The next run: the service takes one chunk more and holds the next.
    uploads.SetChunkStall([](const UploadService::Upload& u) { return u.size > kMiB && u.chunks >= 3; });
    observer->Clear();
    Start();
    ASSERT_TRUE(observer->WaitForStatus(key, TASK_LOADED));
    static HoldingObserver* const holder = new HoldingObserver(key, TASK_WAITING);
    g_holder = holder;
    transfer::UploadHandler::SetBeforeStartHookForTest(StartOnceHeld);
    facade->AddObserver(holder);
    ASSERT_TRUE(facade->StartAll(0, false));
    ASSERT_TRUE(holder->WaitHeld());
    // Hashed, negotiated, the service's offset heard, a chunk confirmed
    // and the next on its way, all while the reports wait.
    const bool sent = WaitFor([&] { return HeldOf(key) == 3 * kMiB; }, std::chrono::milliseconds(60000));
    holder->Release();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(Delivered());
    facade->Stop(key, true);
    ASSERT_TRUE(observer->WaitForStatus(key, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());

    const std::vector<int> statuses = observer->StatusesOf(key);
    EXPECT_EQ((std::vector<int>{transfer::TASK_LOADED, TASK_WAITING, TASK_VERIFYING, TASK_CONNECTING, TASK_TRANSFERRING,
                                TASK_STOPPED}),
              statuses);
    long long kept = -1;
    long long last = -1;
    int sending = 0;
    for (const Event& e : observer->EventsOf(key)) {
        if (e.status == transfer::TASK_LOADED) kept = e.transferred;
        if (e.status != TASK_TRANSFERRING) continue;
        ++sending;
        if (sending == 1) {
            EXPECT_EQ(2 * kMiB, e.transferred) << "the first sending report";
        }
        EXPECT_GE(e.transferred, last) << "report " << sending << " fell back";
        EXPECT_LE(e.transferred, 4 * kMiB) << "report " << sending << ": more than the service took or has on its way";
        last = e.transferred;
    }
    EXPECT_GT(sending, 0);
    // The restored row showed what the first run showed last: at least
    // what the service held then.
    EXPECT_GE(kept, 2 * kMiB);
    for (const Event& e : observer->EventsOf(key)) {
        if (e.status == TASK_WAITING || e.status == TASK_VERIFYING || e.status == TASK_CONNECTING) {
            EXPECT_EQ(kept, e.transferred) << "status " << e.status << " before the service told its offset";
        }
    }
    facade->RemoveObserver(holder);
    g_holder = nullptr;
}

}  // namespace
}  // namespace kivtest
