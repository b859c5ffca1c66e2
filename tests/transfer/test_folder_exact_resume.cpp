// Folders that resume exactly, against the loopback upload service. The
// service goes on with an upload only when asked under its pick code, and
// links content it holds already into a folder again when a file is sent
// twice, so a file sent twice stands twice in its remote folder.
//   - Files that finished while one listed before them was still on the
//     wire are not sent again after a kill, a stop, a close of the program
//     or a failed run started again.
//   - A kill right after the first chunks loses no file's own upload: each
//     goes on under its pick code from the offset the service holds.
// The kill tests run the engine in a helper program and kill it with
// SIGKILL; the others run it in this process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using transfer::TASK_LOADED;
using transfer::TASK_STOPPED;
using Route = UploadService::RouteId;

const long long kMiB = 1048576;

// A folder of files whose first `big.size()` in the listing's order have
// these sizes and the rest `small` bytes and a little more each; their
// contents by path, in the listing's order.
std::vector<std::pair<std::string, std::string>> MakeFolder(const std::string& root, const std::vector<long long>& big,
                                                            int small)
{
    const int count = static_cast<int>(big.size()) + small;
    for (int i = 0; i < count; ++i) WriteFile(root + "/f" + std::to_string(i) + ".bin", "");
    // The names first, then the bytes: writing a file keeps its place in
    // the folder's order.
    std::vector<std::string> order;
    Utils::ListDir(root, order, nullptr, nullptr);
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t size = i < big.size() ? static_cast<size_t>(big[i]) : 3000 + 37 * i;
        files.emplace_back(order[i], RandomBytes(size, 70 + static_cast<unsigned>(i)));
        WriteFile(order[i], files.back().second);
    }
    return files;
}

long long TotalOf(const std::vector<std::pair<std::string, std::string>>& files)
{
    long long total = 0;
    for (const auto& f : files) total += static_cast<long long>(f.second.size());
    return total;
}

// Every file stands once in the remote folder `name` below "0", with its
// bytes.
void ExpectEachPlacedOnce(const UploadService& uploads, const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string folderId;
    for (const UploadService::Folder& f : uploads.Folders())
        if (f.parentId == "0" && f.name == name) folderId = f.id;
    ASSERT_FALSE(folderId.empty());
    std::map<std::string, std::vector<UploadService::DiskFile>> placed;
    for (const UploadService::DiskFile& f : uploads.Files())
        if (f.folderId == folderId) placed[f.name].push_back(f);
    for (const auto& f : files) {
        const std::vector<UploadService::DiskFile>& copies = placed[Utils::GetFileName(f.first)];
        ASSERT_EQ(1u, copies.size()) << f.first;
        EXPECT_FALSE(copies[0].flash) << f.first;
        EXPECT_TRUE(f.second == uploads.Bytes(copies[0].pickCode)) << f.first;
    }
    EXPECT_EQ(files.size(), uploads.Files().size());
}

// ---------------------------------------------------------------- killed

class FolderKillTest : public UploadHelperTest {
protected:
    void SetUp() override
    {
        UploadHelperTest::SetUp();
        root = home + "/F";
    }

    bool Spawn(const std::string& mode) { return SpawnUpload(root, mode); }

    // The folder's record as the task file on disk holds it now, read by
    // the store; null without one.
    std::unique_ptr<transfer::UploadResumeObj> RecordOnDisk()
    {
        transfer::UploadResumeManager store;
        store.SetPath(TaskFile());
        store.Load();
        return std::unique_ptr<transfer::UploadResumeObj>(static_cast<transfer::UploadResumeObj*>(store.Get(root)));
    }

    std::string root;
};

// The first file of the folder is large and stays on the wire; the small
// ones after it finish meanwhile. Killed then, the next run sends the rest
// of the large one under its pick code and none of the small ones again.
TEST_F(FolderKillTest, FilesFinishedPastALargeFirstOneAreNotSentAgain)
{
    const auto files = MakeFolder(root, {6 * kMiB + 5}, 15);
    const std::string big = files[0].first;
    uploads.SetChunkStall([](const UploadService::Upload& u) { return u.size > kMiB && u.chunks >= 2; });
    ASSERT_TRUE(Spawn("upload"));
    // On disk: every small file finished, the large one's own upload.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::unique_ptr<transfer::UploadResumeObj> record = RecordOnDisk();
            if (!record) return false;
            for (size_t i = 1; i < files.size(); ++i)
                if (!record->m_mapFinished.count(files[i].first)) return false;
            return record->m_vecInFlight.size() == 1 && record->m_vecInFlight[0].first == big;
        },
        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(child->Kill());
    uploads.SetChunkStall(nullptr);
    ASSERT_EQ(16, uploads.Requests(Route::Dispatch));

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit());
    EXPECT_EQ(16, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    ExpectEachPlacedOnce(uploads, "F", files);
    // At most the one chunk that was on the wire came twice.
    EXPECT_LE(uploads.ChunkDataBytes(), TotalOf(files) + kMiB);
    EXPECT_FALSE(RecordOnDisk());
}

// Three large files (six chunks each) on the wire, killed as soon as the
// service holds the first chunk, or all but the last, of each. Killed with
// its last chunk on the wire once the record on the disk keeps its own
// upload, each goes on under its pick code: the store's writer writes that
// soon after the dispatch, and the chunks do not wait for it. Killed after
// its first chunk, a file may start over instead; either way each is placed
// once, whole.
class InFlightKillTest : public FolderKillTest, public ::testing::WithParamInterface<int> {};

TEST_P(InFlightKillTest, EveryFileOnTheWireGoesOnUnderItsPickCode)
{
    const int held = GetParam();
    const bool lastOnTheWire = held == 5;
    const auto files = MakeFolder(root, {5 * kMiB + 1000, 5 * kMiB + 2000, 5 * kMiB + 3000}, 0);
    uploads.SetChunkStall([held](const UploadService::Upload& u) { return u.chunks >= held; });
    ASSERT_TRUE(Spawn("upload"));
    std::map<std::string, std::string> picks;  // file name -> pick code
    ASSERT_TRUE(WaitFor(
        [&] {
            picks.clear();
            for (const UploadService::Upload& u : uploads.Uploads())
                if (u.chunks == held) picks[u.fileName] = u.pickCode;
            // The chunk after the held ones has come to the service (the
            // last one, when five are held), and the folder is on the record
            // (the upload does not wait for that before its first chunks)
            // with, when five are held, each file's own upload.
            if (picks.size() != 3 || uploads.Requests(Route::Chunk) < 3 * (held + 1)) return false;
            const std::unique_ptr<transfer::UploadResumeObj> record = RecordOnDisk();
            if (!record) return false;
            if (!lastOnTheWire) return true;
            size_t kept = 0;
            for (const auto& entry : record->m_vecInFlight) {
                const auto pick = picks.find(std::filesystem::path(entry.first).filename().string());
                if (pick != picks.end() && pick->second == entry.second.pickCode) ++kept;
            }
            return kept == 3;
        },
        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(child->Kill());
    uploads.SetChunkStall(nullptr);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit());
    ExpectEachPlacedOnce(uploads, "F", files);
    EXPECT_LE(uploads.ChunkDataBytes(), TotalOf(files) + 3 * static_cast<long long>(held + 1) * kMiB);
    if (!lastOnTheWire) return;
    EXPECT_EQ(3, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(3, uploads.Requests(Route::Resume));
    for (const UploadService::DiskFile& f : uploads.Files()) EXPECT_EQ(picks[f.name], f.pickCode) << f.name;
    EXPECT_LE(uploads.ChunkDataBytes(), TotalOf(files) + 3 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(ChunksHeld, InFlightKillTest, ::testing::Values(1, 5));

// ---------------------------------------------------------------- in this process

class FolderRunTest : public TransferFixture {
protected:
    // Starts the folder's upload and returns once the small files have
    // finished while the large first one holds its first chunk at the
    // service and waits for the reply to its second.
    void RunPastTheLargeFirstFile(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files)
    {
        uploads.SetChunkStall([](const UploadService::Upload& u) { return u.size > kMiB && u.chunks >= 1; });
        Start();
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
        const int small = static_cast<int>(files.size()) - 1;
        ASSERT_TRUE(WaitFor(
            [&] {
                TaskPtr<transfer::ITaskObj> task = Manager()->Get(root);
                auto* folder = dynamic_cast<transfer::FolderTaskObj*>(task.get());
                if (!folder || folder->GetFinishCount() != small) return false;
                for (const UploadService::Upload& u : uploads.Uploads())
                    if (u.fileName == Utils::GetFileName(files[0].first) && u.chunks == 1) return true;
                return false;
            },
            std::chrono::milliseconds(30000)));
    }
};

// How the first run ends and the second begins.
enum class Break {
    StopSameRun,     // stopped, started again by the same program
    StopRestart,     // stopped, the program closed and opened again
    CloseRestart,    // the program closed while the folder ran, opened again
    FailSameRun,     // the large file out of reach of the service: the folder fails
    FailRestart,
};

class FolderBreakTest : public FolderRunTest, public ::testing::WithParamInterface<Break> {};

// The large first file stays on the wire while the small ones finish; the
// run ends as the parameter says, and the next one sends the rest of the
// large file under its pick code and none of the small ones again.
TEST_P(FolderBreakTest, FilesFinishedPastALargeFirstOneAreNotSentAgain)
{
    const Break how = GetParam();
    const bool fail = how == Break::FailSameRun || how == Break::FailRestart;
    const bool restart = how == Break::StopRestart || how == Break::CloseRestart || how == Break::FailRestart;
    ScopedSetting idle(Settings::Key::TransferIdleLimitMs, "1500");
    const std::string root = At("F");
    const auto files = MakeFolder(root, {3 * kMiB + 1}, 8);
    RunPastTheLargeFirstFile(root, files);
    if (HasFatalFailure()) return;

    if (how == Break::CloseRestart) {
        facade->UnInit();
    } else if (fail) {
        // The stalled chunk's connection goes with the service.
        loopback.Stop();
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_ERROR, 60));
        ASSERT_TRUE(WaitIdle());
        ASSERT_TRUE(loopback.Start());
        UploadSession::SendTo(uploads);
    } else {
        facade->Stop(root, true);
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
        ASSERT_TRUE(WaitIdle());
    }
    uploads.SetChunkStall(nullptr);
    ASSERT_EQ(9, uploads.Requests(Route::Dispatch));

    if (restart) {
        if (how != Break::CloseRestart) facade->UnInit();
        Start();
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
        ASSERT_TRUE(facade->StartAll(0, false));
    } else {
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    }
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    EXPECT_EQ(9, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    ExpectEachPlacedOnce(uploads, "F", files);
    EXPECT_LE(uploads.ChunkDataBytes(), TotalOf(files) + kMiB);
    EXPECT_TRUE(WaitFolderGone(root));
}

std::string BreakName(const ::testing::TestParamInfo<Break>& info)
{
    static const char* const kNames[] = {"StopSameRun", "StopRestart", "CloseRestart", "FailSameRun", "FailRestart"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Breaks, FolderBreakTest,
                         ::testing::Values(Break::StopSameRun, Break::StopRestart, Break::CloseRestart,
                                           Break::FailSameRun, Break::FailRestart),
                         BreakName);

// A file that finished past the large first one and changed before the
// next run goes up again with its new bytes; one only touched (same bytes,
// new times) goes up again too, and so does one rewritten under its old
// size and modification time (only its change time tells); the others do
// not.
TEST_F(FolderRunTest, AFinishedFileThatChangedGoesUpAgain)
{
    const std::string root = At("F");
    auto files = MakeFolder(root, {3 * kMiB + 1}, 5);
    RunPastTheLargeFirstFile(root, files);
    if (HasFatalFailure()) return;
    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    uploads.SetChunkStall(nullptr);
    const auto sent = uploads.Files();

    files[1].second = RandomBytes(files[1].second.size(), 99);
    WriteFile(files[1].first, files[1].second);
    const std::string touched = files[2].first;
    ASSERT_TRUE(WaitFor([&] { return ChangeClockNow() > ChangeTime(touched); }));
    WriteFile(touched, files[2].second);
    const std::string disguised = files[3].first;
    struct stat before;
    ASSERT_EQ(0, stat(disguised.c_str(), &before));
    ASSERT_TRUE(WaitFor([&] { return ChangeClockNow() > ChangeTime(disguised); }));
    files[3].second = RandomBytes(files[3].second.size(), 98);
    WriteFile(disguised, files[3].second);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, disguised.c_str(), times, 0));
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));

    std::map<std::string, int> placed;
    for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.name];
    for (size_t i : {size_t(1), size_t(2), size_t(3)}) EXPECT_EQ(2, placed[Utils::GetFileName(files[i].first)]) << i;
    for (size_t i : {size_t(0), size_t(4), size_t(5)}) EXPECT_EQ(1, placed[Utils::GetFileName(files[i].first)]) << i;
    for (size_t i : {size_t(1), size_t(3)}) {
        UploadService::DiskFile last;
        for (const UploadService::DiskFile& f : uploads.Files())
            if (f.name == Utils::GetFileName(files[i].first)) last = f;
        EXPECT_EQ(Sha1Text(files[i].second), last.sha1) << i;
    }
    EXPECT_EQ(sent.size() + 4, uploads.Files().size());  // the large one, and three again
}

// At the next listing the finish list keeps only the finished files that
// are still as they went up: a changed one goes up again and a deleted one
// is gone, and neither stays named as finished.
TEST_F(FolderRunTest, ChangedAndDeletedFilesLeaveTheFinishList)
{
    const std::string root = At("F");
    auto files = MakeFolder(root, {3 * kMiB + 1}, 4);
    RunPastTheLargeFirstFile(root, files);
    if (HasFatalFailure()) return;
    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    auto finishList = [&] {
        Records();
        transfer::UploadResumeManager store;
        store.SetPath(TaskFile());
        store.Load();
        std::unique_ptr<transfer::UploadResumeObj> record(
            static_cast<transfer::UploadResumeObj*>(store.Get(root)));
        std::vector<std::string> paths;
        if (record)
            for (const auto& f : record->m_mapFinished) paths.push_back(f.first);
        return paths;
    };
    std::vector<std::string> small = {files[1].first, files[2].first, files[3].first, files[4].first};
    std::sort(small.begin(), small.end());
    ASSERT_EQ(small, finishList());

    files[1].second = RandomBytes(files[1].second.size() + 1, 97);
    WriteFile(files[1].first, files[1].second);
    ASSERT_EQ(0, unlink(files[2].first.c_str()));
    // Nothing finishes in the next run: what the record names then is what
    // that listing kept.
    uploads.SetChunkStall([](const UploadService::Upload&) { return true; });
    observer->Clear();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    // The large file's rest and the changed file are on the wire, each
    // written into the record before its chunk went out.
    ASSERT_TRUE(WaitFor([&] { return uploads.InFlight(Route::Chunk) == 2; }, std::chrono::milliseconds(30000)));
    std::vector<std::string> kept = {files[3].first, files[4].first};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, finishList());

    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    uploads.SetChunkStall(nullptr);
}

}  // namespace
}  // namespace kivtest
