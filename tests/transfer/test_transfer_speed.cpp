// The speeds and times left a user reads: a folder's and the status bar's
// speed count every byte its files moved over the last seconds, files that
// ended meanwhile included; a single upload through a slow service shows a
// speed while bytes move; a stalled download reads 0. Precise figures are
// the benchmarks' (bench_engine_speed, bench_engine_folder_speed): these
// rows hold only coarse properties, so that a busy machine passes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pro/transfer/task/RateMeter.h"
#include "tests/transfer/DownloadFixture.h"
#include "tests/transfer/EngineFixture.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::RateMeter;

std::atomic<long long> g_meterNow{10000000};
long long MeterNow() { return g_meterNow.load(); }

class MeterClock {
public:
    MeterClock() { RateMeter::SetClockForTest(MeterNow); }
    ~MeterClock() { RateMeter::SetClockForTest(nullptr); }
};

// A folder of short files, one after the other, each in pieces at a steady
// rate through the task manager as a worker reports them: the folder's
// speed and the total are that rate, whether a file is running at the
// moment of reading or has just ended.
class FolderSpeedTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ShortSavePasses();
        manager = NewManager();
        ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, NewDelegate(), At("7_0_upload.ini")));
    }
    TestManager* manager = nullptr;
};

TEST_F(FolderSpeedTest, FolderAndTotalCountEveryFileThatMovedInTheWindow)
{
    MeterClock clock;
    struct Case {
        const char* name;
        long long fileSize;
        long long rate;  // bytes per second
        int files;
    };
    const Case cases[] = {
        {"240 files of 64 KiB at 1.13 MiB/s", 64 * 1024, 1185000, 240},
        {"2000 files of 4 KiB at 2 MB/s", 4096, 2000000, 2000},
        {"files of 8 KiB at 160 KB/s", 8192, 160000, 80},
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string folderPath = At("F" + std::to_string(round++));
        TaskPtr<FolderTaskObj> folder = NewFolder(folderPath);
        folder->SetFileCount(c.files + 1);  // the folder goes on after the last of these
        manager->Add(folder.get(), true, false);
        ASSERT_EQ(folder, manager->_Dispatch()) << c.name;
        const long long piece = std::min<long long>(c.fileSize, 8096);
        const long long start = g_meterNow.load();
        long long moved = 0;
        std::vector<long long> folderSpeeds, totalSpeeds;
        for (int i = 0; i < c.files; ++i) {
            TaskPtr<UploadTaskObj> file = NewFile(folderPath + "/f" + std::to_string(i), "", folderPath);
            file->SetTotalSize(c.fileSize);
            manager->Add(file.get(), true, false);
            TaskPtr<ITaskObj> claimed = manager->_Dispatch();
            ASSERT_EQ(file, claimed) << c.name;
            ASSERT_TRUE(manager->UpdateStatusFrom(claimed.get(), TASK_ALLOCATED, TASK_TRANSFERRING));
            for (long long sent = 0; sent < c.fileSize;) {
                const long long bytes = std::min(piece, c.fileSize - sent);
                sent += bytes;
                moved += bytes;
                g_meterNow = start + moved * 1000 / c.rate;
                manager->UpdateTransferSize(file.get(), bytes);
            }
            manager->UpdateStatusIf(claimed.get(), kWorkingStatuses, TASK_FINISHED);
            EndLikeWorker(manager, claimed.get());
            // Read once the run is past its first window, just after a file ended.
            if (g_meterNow.load() - start > 3000) {
                folderSpeeds.push_back(manager->GetFolderSpeed(folderPath));
                totalSpeeds.push_back(manager->GetTotalSpeed());
            }
        }
        ASSERT_FALSE(folderSpeeds.empty()) << c.name;
        for (const std::vector<long long>* speeds : {&folderSpeeds, &totalSpeeds}) {
            const auto [low, high] = std::minmax_element(speeds->begin(), speeds->end());
            EXPECT_GE(*low, c.rate * 85 / 100) << c.name;
            EXPECT_LE(*high, c.rate * 115 / 100) << c.name;
        }
        // Nothing moves: 0 once the window has passed.
        g_meterNow += RateMeter::kWindowMs + RateMeter::kSlotMs;
        EXPECT_EQ(0, manager->GetFolderSpeed(folderPath)) << c.name;
        EXPECT_EQ(0, manager->GetTotalSpeed()) << c.name;
        folder->SetStatus(TASK_STOPPED);
        manager->ReleaseWorkingCount(folder.get(), true);
    }
}

// ---------------------------------------------------------------- end to end

// What the facade's observers were told of each key, with the speed.
class SpeedObserver : public transfer::ITaskObserver {
public:
    struct Row {
        int status = 0;
        long long speed = 0;
        std::chrono::steady_clock::time_point when;
    };
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}
    Row Last(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_last.find(Utils::StringS2W(key));
        return it == m_last.end() ? Row() : it->second;
    }

private:
    void Note(transfer::TaskItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last[item->key] = Row{item->status, item->speed, std::chrono::steady_clock::now()};
    }
    std::mutex m_mutex;
    std::map<std::wstring, Row> m_last;
};

// The row's and the status bar's speed, sampled while the service takes in
// bytes, against the rate the service took them at over the same time.
struct Sampled {
    std::vector<long long> row, total;
    double serviceRate = 0;  // bytes per second
    static long long Median(std::vector<long long> values)
    {
        if (values.empty()) return 0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }
};

class SpeedEndToEnd : public TransferFixture {
protected:
    // Samples every 200 ms from when the service has taken `from` bytes of
    // the task until it has taken `to` (or the task left status 4).
    Sampled Sample(const std::string& key, long long from, long long to)
    {
        Sampled out;
        const long long base = loopback.ReceivedBytes();
        EXPECT_TRUE(WaitFor([&] { return loopback.ReceivedBytes() - base >= from; }, std::chrono::milliseconds(60000)));
        const auto start = std::chrono::steady_clock::now();
        const long long startBytes = loopback.ReceivedBytes();
        const auto deadline = start + std::chrono::seconds(60);
        while (loopback.ReceivedBytes() - base < to && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SpeedObserver::Row row = speeds->Last(key);
            if (row.status != TASK_TRANSFERRING) break;
            out.row.push_back(row.speed);
            out.total.push_back(facade->GetCurrentSpeed());
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.serviceRate = seconds > 0 ? double(loopback.ReceivedBytes() - startBytes) / seconds : 0;
        return out;
    }
    // Within a factor of 3 of the service's rate, the median of each.
    static void ExpectNearTheService(const Sampled& s, const char* what)
    {
        ASSERT_GE(s.row.size(), 5u) << what;
        for (const auto* values : {&s.row, &s.total}) {
            const long long median = Sampled::Median(*values);
            EXPECT_GE(median * 3, static_cast<long long>(s.serviceRate))
                << what << ": median " << median << " B/s, the service took " << s.serviceRate << " B/s";
            EXPECT_LE(median, static_cast<long long>(s.serviceRate * 3)) << what << ": median " << median;
        }
    }

    SpeedObserver* speeds = new SpeedObserver;  // never destroyed: the engine's threads report to it
};

TEST_F(SpeedEndToEnd, AFolderOfSmallFilesShowsTheBytesItsFilesMove)
{
    const std::string folder = At("small");
    std::mt19937 random(3);
    for (int i = 0; i < 150; ++i) {
        std::string bytes(16 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        WriteFile(folder + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i), bytes);
    }
    facade->AddObserver(speeds);
    Start();
    loopback.SetReceiveRate(400000);
    ASSERT_TRUE(facade->Upload(folder, "", "", -1, true));
    const Sampled s = Sample(folder, 300000, 2000000);
    ExpectNearTheService(s, "folder");
    ASSERT_TRUE(WaitEnd(folder, TASK_FINISHED));
}

TEST_F(SpeedEndToEnd, ASlowSingleUploadShowsItsSpeedWhileBytesMove)
{
    std::mt19937 random(5);
    std::string bytes(1536 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string file = MakeFile("slow.bin", bytes);
    facade->AddObserver(speeds);
    Start();
    loopback.SetReceiveRate(256 * 1024);
    ASSERT_TRUE(facade->Upload(file, "", "", -1, true));
    const Sampled s = Sample(file, 256 * 1024, 1400 * 1024);
    ExpectNearTheService(s, "single upload");
    // Seldom nothing while the service takes bytes at a steady rate.
    const long long zeros = std::count(s.total.begin(), s.total.end(), 0LL);
    EXPECT_LE(zeros * 4, static_cast<long long>(s.total.size())) << zeros << " of " << s.total.size();
    ASSERT_TRUE(WaitEnd(file, TASK_FINISHED));
}

// A download whose connection stalls: its speed reads 0 while nothing
// comes, not the last figure for ever.
class DownloadStall : public DownloadTest {};

TEST_F(DownloadStall, AStalledDownloadReadsZero)
{
    auto content = FileService::Pattern(3LL * 1048576 + 123, 9);
    Publish("stall1", "stall.bin", content);
    FileService::Fault stall;
    stall.kind = FileService::Fault::Kind::Stall;
    stall.times = -1;
    stall.afterBytes = 100000;
    files_.AddFault(stall);
    StartEngine();
    Download("stall1", downloads_ + "/stall1");
    // Bytes came and a speed was shown; then every connection stalls.
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Stalled() >= 1; }));
    ASSERT_TRUE(WaitFor(
        [&] {
            TaskPtr<DownloadTaskObj> live = Live("stall1");
            return live && live->GetTransferSize() > 0 && live->GetSpeed() == 0 &&
                   files_.Connections(0) + files_.Connections(1) == files_.Stalled();
        },
        std::chrono::milliseconds(20000)));
    facade_->Stop(ShareLink("stall1"), true);
    ASSERT_TRUE(WaitForStatus("stall1", TASK_STOPPED));
    files_.ReleaseStalls();
    ASSERT_TRUE(WaitEnded());
}

}  // namespace
}  // namespace kivtest
