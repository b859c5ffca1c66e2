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
#include <cmath>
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
// speed (its row's, which the status bar sums) is that rate, whether a file
// is running at the moment of reading or has just ended.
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

TEST_F(FolderSpeedTest, TheFolderCountsEveryFileThatMovedInTheWindow)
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
        kivtest::QueueFiles(folder.get(), c.files + 1);  // the folder goes on after the last of these
        manager->Add(folder.get(), true, false);
        ASSERT_EQ(folder, manager->_Dispatch()) << c.name;
        const long long piece = std::min<long long>(c.fileSize, 8096);
        const long long start = g_meterNow.load();
        long long moved = 0;
        std::vector<long long> folderSpeeds;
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
            if (g_meterNow.load() - start > 3000) folderSpeeds.push_back(manager->GetFolderSpeed(folderPath));
        }
        ASSERT_FALSE(folderSpeeds.empty()) << c.name;
        const auto [low, high] = std::minmax_element(folderSpeeds.begin(), folderSpeeds.end());
        EXPECT_GE(*low, c.rate * 85 / 100) << c.name;
        EXPECT_LE(*high, c.rate * 115 / 100) << c.name;
        // Nothing moves: 0 once the window has passed.
        g_meterNow += RateMeter::kWindowMs + RateMeter::kSlotMs;
        EXPECT_EQ(0, manager->GetFolderSpeed(folderPath)) << c.name;
        folder->SetStatus(TASK_STOPPED);
        manager->ReleaseWorkingCount(folder.get());
    }
}

// ---------------------------------------------------------------- confirmed chunks

// How far value is from reference, as a fraction of it.
double OffBy(double value, double reference) { return std::fabs(value - reference) / reference; }

// One file's chunks over a link of a steady rate, as the chunk sender and
// the worker report them: the socket takes a chunk's bytes as the link
// carries them, or (behind a hop with a large buffer) all at once; the
// service's reply comes once the link has carried the whole chunk. The
// speed read every 50 ms is the link's rate once the first chunk's reply
// has come, never 0 from then on while the chunks move, 0 at the end; a
// chunk whose reply never comes stops reading as moving.
TEST(ChunkSpeed, ReadsTheRateTheLinkCarriesWhateverTheSocketTook)
{
    MeterClock clock;
    struct Case {
        const char* name;
        long long rate;  // bytes per second
        bool hop;
    };
    const Case cases[] = {
        {"300 KiB/s behind a hop", 300 * 1024, true},
        {"300 KiB/s", 300 * 1024, false},
        {"5 MiB/s behind a hop", 5 * 1048576, true},
        {"5 MiB/s", 5 * 1048576, false},
        {"128 KiB/s behind a hop", 128 * 1024, true},
    };
    const long long chunk = 1048576;
    const long long replyMs = 20;  // the reply's own time, the link idle
    for (const Case& c : cases) {
        RateMeter meter;
        const long long size = 6 * chunk + 12345;
        const long long start = g_meterNow.load();
        const long long linkMs = chunk * 1000 / c.rate;
        // What the link carries on average, the replies' gaps included.
        const double carried = double(chunk) * 1000.0 / double(linkMs + replyMs);
        std::vector<double> offs;
        int zeros = 0;
        for (long long sent = 0; sent < size;) {
            const long long length = std::min(chunk, size - sent);
            const long long begin = g_meterNow.load();
            const long long duration = length * 1000 / c.rate + replyMs;
            meter.BeginChunk(length);
            long long taken = 0;
            for (long long t = 50; t < duration; t += 50) {
                g_meterNow = begin + t;
                // A socket buffer of 64 KiB without the hop.
                const long long now = c.hop ? length : std::min(length, t * c.rate / 1000 + 65536);
                meter.TakeChunkBytes(now - taken);
                taken = now;
                const long long speed = meter.Rate();
                if (speed <= 0 && sent > 0) ++zeros;
                // From the second chunk and the second second on, the
                // last chunk's partial one aside.
                if (sent > 0 && length == chunk && g_meterNow.load() - start >= 1000)
                    offs.push_back(OffBy(double(speed), carried));
            }
            g_meterNow = begin + duration;
            meter.TakeChunkBytes(length - taken);
            long long from = 0, to = 0;
            ASSERT_TRUE(meter.EndChunk(length, from, to)) << c.name;
            EXPECT_EQ(begin, from) << c.name;
            sent += length;
        }
        EXPECT_EQ(0, zeros) << c.name;
        ASSERT_FALSE(offs.empty()) << c.name;
        const double worst = *std::max_element(offs.begin(), offs.end());
        EXPECT_LE(worst, 0.1) << c.name << ": worst " << 100 * worst << " % over " << offs.size() << " samples";
        // The end: 0.
        meter.Reset();
        EXPECT_EQ(0, meter.Rate()) << c.name;

        // A chunk the socket took whole and whose reply never comes: moving
        // while its reply may still be due, then 0.
        meter.BeginChunk(chunk);
        meter.TakeChunkBytes(chunk);
        g_meterNow += linkMs / 2;
        EXPECT_GT(meter.Rate(), 0) << c.name;
        g_meterNow += 2 * (linkMs + replyMs) + RateMeter::kWindowMs + RateMeter::kSlotMs;
        EXPECT_EQ(0, meter.Rate()) << c.name;
        meter.AbortChunk();
        meter.Reset();
    }
}

// The first seconds of an upload, read every 50 ms as the row and the status
// bar read them: before the first chunk's reply nothing is known (no figure,
// never a 0 that reads as a stall, and no time left), however much the
// socket took; once a reply has come the speed
// is never more than the rate the replies came at, and
// a time left is reckoned once the confirmed bytes were measured over a
// second (then the speed is the link's within 15 %).
TEST(ChunkSpeed, TheFirstFiguresAreOnlyWhatTheRepliesConfirm)
{
    MeterClock clock;
    struct Case {
        const char* name;
        long long rate;  // bytes per second
        bool hop;
    };
    const Case cases[] = {
        {"5 MiB/s", 5 * 1048576, false},
        {"5 MiB/s behind a hop", 5 * 1048576, true},
        {"300 KiB/s behind a hop", 300 * 1024, true},
        {"300 KiB/s", 300 * 1024, false},
    };
    const long long chunk = 1048576;
    for (const Case& c : cases) {
        RateMeter meter;
        const long long start = g_meterNow.load();
        long long confirmed = 0;
        long long firstReply = -1, lastReply = -1;
        double worstOver = 0;  // the speed over the rate the replies came at
        double worstSound = 0;
        bool sawSound = false;
        for (int n = 0; n < 8; ++n) {
            const long long begin = g_meterNow.load();
            const long long duration = chunk * 1000 / c.rate;
            meter.BeginChunk(chunk);
            long long taken = 0;
            for (long long t = 50; t < duration; t += 50) {
                g_meterNow = begin + t;
                const long long now = c.hop ? chunk : std::min(chunk, t * c.rate / 1000 + 65536);
                meter.TakeChunkBytes(now - taken);
                taken = now;
                const long long speed = meter.Rate();
                const long long elapsed = g_meterNow.load() - start;
                if (confirmed == 0) {
                    EXPECT_EQ(RateMeter::kNoFigure, speed) << c.name << " at " << elapsed << " ms, before any reply";
                    EXPECT_FALSE(meter.IsSound()) << c.name;
                    continue;
                }
                worstOver = std::max(worstOver, double(speed) / (double(confirmed) * 1000.0 / double(lastReply - start)));
                if (meter.IsSound()) {
                    sawSound = true;
                    EXPECT_GE(elapsed, RateMeter::kMinSpanMs) << c.name;
                    worstSound = std::max(worstSound, OffBy(double(speed), double(c.rate)));
                }
            }
            g_meterNow = begin + duration;
            meter.TakeChunkBytes(chunk - taken);
            long long from = 0, to = 0;
            ASSERT_TRUE(meter.EndChunk(chunk, from, to)) << c.name;
            confirmed += chunk;
            if (firstReply < 0) firstReply = g_meterNow.load();
            lastReply = g_meterNow.load();
        }
        EXPECT_TRUE(sawSound) << c.name;
        // A chunk on its way counts at the rate the last ones were confirmed
        // at: never a burst over it.
        EXPECT_LE(worstOver, 1.1) << c.name;
        EXPECT_LE(worstSound, 0.15) << c.name << ": worst " << 100 * worstSound << " %";
        meter.Reset();
        EXPECT_FALSE(meter.IsSound()) << c.name << ": a new run is measured anew";
    }
}

// No figure is not a 0: a file shows none (kNoFigure) until a reply has
// confirmed bytes, however long its first chunk takes, and 0 only once it
// moved bytes and what is on its way no longer moves (a paused and resumed
// file's next chunk is estimated at its last rate). A folder whose earlier
// bytes have left the window while its next file's first chunk is on its
// way shows none either; with nothing on its way it reads 0.
TEST_F(FolderSpeedTest, NoFigureUntilAReplyConfirmsBytesAndZeroOnlyWhenNothingMoves)
{
    MeterClock clock;
    const long long chunk = 1048576;
    {
        RateMeter meter;
        const long long begin = g_meterNow.load();
        EXPECT_EQ(RateMeter::kNoFigure, meter.Rate()) << "nothing sent";
        meter.BeginChunk(chunk);
        for (long long t = 100; t <= 6000; t += 100) {
            g_meterNow = begin + t;
            meter.TakeChunkBytes(chunk / 60);
            ASSERT_EQ(RateMeter::kNoFigure, meter.Rate()) << "the first chunk on its way at " << t << " ms";
        }
        long long from = 0, to = 0;
        ASSERT_TRUE(meter.EndChunk(chunk, from, to));
        EXPECT_GT(meter.Rate(), 0) << "confirmed";
        EXPECT_LE(meter.Rate(), chunk * 1000 / 6000 + 1) << "no more than the reply supports";
        // Paused, then resumed: its next chunk is estimated at the last rate.
        meter.Reset();
        EXPECT_EQ(0, meter.Rate()) << "it moved before: nothing moves now";
        meter.BeginChunk(chunk);
        meter.TakeChunkBytes(chunk);
        g_meterNow += 500;
        EXPECT_GT(meter.Rate(), 0) << "the resumed chunk on its way";
        g_meterNow += 2 * 6000 + RateMeter::kWindowMs + RateMeter::kSlotMs;
        EXPECT_EQ(0, meter.Rate()) << "a reply long overdue: nothing moves";
    }

    // A folder: a file confirmed a chunk long ago, the next file's first
    // chunk is on its way.
    const std::string folderPath = At("N");
    TaskPtr<FolderTaskObj> folder = NewFolder(folderPath);
    kivtest::QueueFiles(folder.get(), 2);
    folder->SetTotalSize(4 * chunk);
    manager->Add(folder.get(), true, false);
    ASSERT_EQ(folder, manager->_Dispatch());
    EXPECT_EQ(RateMeter::kNoFigure, manager->GetFolderSpeed(folderPath)) << "nothing of it moved yet";
    folder->AddMovedSpan(chunk, g_meterNow.load() - 1000, g_meterNow.load());
    EXPECT_GT(manager->GetFolderSpeed(folderPath), 0);
    g_meterNow += RateMeter::kWindowMs + RateMeter::kSlotMs;
    EXPECT_EQ(0, manager->GetFolderSpeed(folderPath)) << "nothing on its way";
    TaskPtr<UploadTaskObj> next = NewFile(folderPath + "/second", "", folderPath);
    next->SetTotalSize(2 * chunk);
    manager->Add(next.get(), true, false);
    TaskPtr<ITaskObj> claimed = manager->_Dispatch();
    ASSERT_EQ(next, claimed);
    ASSERT_TRUE(manager->UpdateStatusFrom(claimed.get(), TASK_ALLOCATED, TASK_TRANSFERRING));
    claimed->BeginChunk(chunk);
    claimed->TakeChunkBytes(chunk / 2);
    g_meterNow += 1000;
    EXPECT_EQ(RateMeter::kNoFigure, manager->GetFolderSpeed(folderPath)) << "its first chunk on its way";
    g_meterNow += 1000;
    manager->ChunkConfirmed(claimed.get(), chunk);
    EXPECT_GT(manager->GetFolderSpeed(folderPath), 0) << "confirmed";
    claimed->SetStatus(TASK_FINISHED);
    folder->SetStatus(TASK_STOPPED);
}

// Three files of a folder send chunks side by side behind a hop: the
// folder's speed counts their confirmed chunks and the chunks on their way
// (once a reply has come: never 0 from then on), and the transferred size
// its row shows grows with them and never falls.
TEST_F(FolderSpeedTest, AFoldersSpeedCountsItsFilesConfirmedChunksAndThoseOnTheirWay)
{
    MeterClock clock;
    const std::string folderPath = At("H");
    TaskPtr<FolderTaskObj> folder = NewFolder(folderPath);
    kivtest::QueueFiles(folder.get(), 4);
    const long long chunk = 1048576;
    const long long fileSize = 4 * chunk;
    folder->SetTotalSize(3 * fileSize);
    manager->Add(folder.get(), true, false);
    ASSERT_EQ(folder, manager->_Dispatch());
    std::vector<TaskPtr<ITaskObj>> files;
    for (int i = 0; i < 3; ++i) {
        TaskPtr<UploadTaskObj> file = NewFile(folderPath + "/f" + std::to_string(i), "", folderPath);
        file->SetTotalSize(fileSize);
        manager->Add(file.get(), true, false);
        TaskPtr<ITaskObj> claimed = manager->_Dispatch();
        ASSERT_EQ(file, claimed);
        ASSERT_TRUE(manager->UpdateStatusFrom(claimed.get(), TASK_ALLOCATED, TASK_TRANSFERRING));
        files.push_back(claimed);
    }
    // The link carries 900 KiB/s, shared evenly; each file's chunk takes
    // its third, the files a third of a chunk apart.
    const long long rate = 900 * 1024;
    const long long chunkMs = chunk * 3 * 1000 / rate;
    const long long start = g_meterNow.load();
    std::vector<long long> begun(3, -1), sent(3, 0);
    std::vector<double> offs;
    long long shown = 0;
    int zeros = 0;
    for (long long t = 0; t <= 4 * chunkMs + chunkMs; t += 50) {
        g_meterNow = start + t;
        for (int i = 0; i < 3; ++i) {
            ITaskObj* file = files[i].get();
            const long long offset = i * chunkMs / 3;
            if (t < offset || sent[i] >= fileSize) continue;
            if (begun[i] < 0) {
                file->BeginChunk(chunk);
                file->TakeChunkBytes(chunk);  // the hop took it whole
                begun[i] = t;
            } else if (t - begun[i] >= chunkMs) {
                manager->ChunkConfirmed(file, chunk);
                sent[i] += chunk;
                file->SetTransferSize(sent[i]);
                manager->UpdateTransferSize(folder.get(), chunk);
                begun[i] = -1;
                if (sent[i] < fileSize) {
                    file->BeginChunk(chunk);
                    file->TakeChunkBytes(chunk);
                    begun[i] = t;
                }
            }
        }
        long long inFlight = 0;
        const long long speed = manager->GetFolderSpeed(folderPath, &inFlight);
        const bool moving = std::any_of(begun.begin(), begun.end(), [](long long b) { return b >= 0; });
        if (!moving) break;
        // Nothing is known before the first reply.
        if (speed <= 0 && t >= chunkMs) ++zeros;
        // Once each file knows its rate, while all three share the link.
        const bool all = std::all_of(begun.begin(), begun.end(), [](long long b) { return b >= 0; });
        if (t >= 2 * chunkMs && all) offs.push_back(OffBy(double(speed), double(rate)));
        // The size the row shows: confirmed and on their way, never falling.
        const long long row = folder->GetTransferSize() + inFlight;
        EXPECT_GE(row, shown) << "at " << t << " ms";
        shown = row;
    }
    EXPECT_EQ(0, zeros);
    ASSERT_FALSE(offs.empty());
    const double worst = *std::max_element(offs.begin(), offs.end());
    EXPECT_LE(worst, 0.15) << "worst " << 100 * worst << " %";
    for (const TaskPtr<ITaskObj>& file : files) {
        manager->UpdateStatusIf(file.get(), kWorkingStatuses, TASK_FINISHED);
        EndLikeWorker(manager, file.get());
    }
    folder->SetStatus(TASK_STOPPED);
    manager->ReleaseWorkingCount(folder.get());
}

// ---------------------------------------------------------------- end to end

// What the facade's observers were told of each key, with the speed.
class SpeedObserver : public transfer::ITaskObserver {
public:
    struct Row {
        int status = 0;
        long long speed = 0;
        std::chrono::steady_clock::time_point when;
        int leftTime = 0;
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
        m_last[item->key] = Row{item->status, item->speed, std::chrono::steady_clock::now(), item->leftTime};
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
    // the task until it has taken `to` (or the task left TASK_TRANSFERRING).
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
    std::string bytes(2560 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string file = MakeFile("slow.bin", bytes);
    facade->AddObserver(speeds);
    Start();
    loopback.SetReceiveRate(256 * 1024);
    ASSERT_TRUE(facade->Upload(file, "", "", -1, true));
    // Once the first chunk's reply has come: before it nothing is known.
    const Sampled s = Sample(file, 1100 * 1024, 2400 * 1024);
    ExpectNearTheService(s, "single upload");
    // Seldom nothing while the service takes bytes at a steady rate.
    const long long zeros = std::count(s.total.begin(), s.total.end(), 0LL);
    EXPECT_LE(zeros * 4, static_cast<long long>(s.total.size())) << zeros << " of " << s.total.size();
    ASSERT_TRUE(WaitEnd(file, TASK_FINISHED));
}

// The service confirms each chunk 1.2 s after it came whole, as a hop that
// takes a chunk at once and forwards it slowly has it confirmed: the row and
// the status bar show no speed figure and no time left before the first reply,
// and afterwards no speed above the rate the replies came at, whatever the
// socket took meanwhile.
TEST_F(SpeedEndToEnd, TheSpeedIsWhatTheRepliesConfirmNotWhatTheSocketTook)
{
    std::mt19937 random(7);
    std::string bytes(3 * 1048576 + 4321, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string file = MakeFile("held.bin", bytes);
    uploads.SetFault(UploadService::RouteId::Chunk,
                     UploadService::Fault::Of(UploadService::Fault::Kind::Delay).DelayMs(1200).Times(-1));
    facade->AddObserver(speeds);
    Start();
    ASSERT_TRUE(facade->Upload(file, "", "", -1, true));
    ASSERT_TRUE(uploads.WaitForInFlight(UploadService::RouteId::Chunk, 1, std::chrono::milliseconds(30000)));
    const auto start = std::chrono::steady_clock::now();
    // Chunks answered: the service holds a chunk before its reply goes.
    auto held = [&] {
        const long long answered = uploads.Requests(UploadService::RouteId::Chunk) -
                                   uploads.InFlight(UploadService::RouteId::Chunk);
        return std::min<long long>(answered * 1048576, static_cast<long long>(bytes.size()));
    };
    int before = 0, after = 0;
    std::string statuses;
    double worst = 0;
    long long lastConfirmed = 0;
    double lastReply = 0;  // seconds from the start to the latest reply seen
    const auto deadline = start + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // What was confirmed before the figures were read.
        const long long confirmed = held();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (confirmed > lastConfirmed) {
            lastConfirmed = confirmed;
            lastReply = seconds;
        }
        const SpeedObserver::Row row = speeds->Last(file);
        const long long total = facade->GetCurrentSpeed();
        const int left = facade->GetLeftTime();
        if (row.status == TASK_FINISHED || confirmed >= static_cast<long long>(bytes.size())) break;
        if (statuses.empty() || statuses.back() != char('0' + row.status) ) statuses += char('0' + row.status);
        if (row.status == TASK_TRANSFERRING) {
            if (confirmed == 0) {
                // Figures read before the first reply began: the count above
                // lags the reply, which may have come meanwhile.
                if (uploads.Answered(UploadService::RouteId::Chunk) == 0) {
                    ++before;
                    // No figure: neither a 0 that reads as a stall nor a guess.
                    EXPECT_EQ(RateMeter::kNoFigure, row.speed) << "the row before any reply, at " << seconds << " s";
                    EXPECT_EQ(-1, total) << "the status bar before any reply, at " << seconds << " s";
                    EXPECT_LE(row.leftTime, 0) << "at " << seconds << " s";
                    EXPECT_LE(left, 0) << "at " << seconds << " s";
                }
            } else if (lastReply > 0) {
                ++after;
                // The rate the replies came at so far.
                const double supported = double(confirmed) / lastReply;
                worst = std::max({worst, double(row.speed) / supported, double(total) / supported});
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(before, 5) << "samples before the first reply; statuses seen: " << statuses;
    EXPECT_GE(after, 5) << "samples after it";
    // Never more than the replies came at (reports lag a little).
    EXPECT_LE(worst, 1.3) << "the speed over the rate of the replies";
    ASSERT_TRUE(WaitEnd(file, TASK_FINISHED));
}

// A download whose connection stalls: its speed reads 0 while nothing
// comes, not the last figure for ever.
class DownloadStall : public DownloadTest {};

TEST_F(DownloadStall, AStalledDownloadReadsZero)
{
    auto content = FileService::Pattern(3LL * 1048576 + 123, 9);
    Publish("stall1", "stall.bin", content);
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(-1).AfterBytes(100000));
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
