// What a report tells is on the disk before anyone hears it: a helper
// program linked with the engine ends itself with SIGKILL (without a step
// more, as a crash or a power cut would) the moment its observer hears a
// file finish, a folder end, a stop or the first bytes sent; the next
// process loses nothing and places again no more than the files that were
// on the wire in that instant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pro/transfer/upload/FolderJournal.h"
#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

// Files a folder has on the wire at once at most (the engine's default).
const int kMaxWorkers = 3;

struct EndCase {
    const char* kind;  // what the first process leaves at
    bool fifo;         // a FIFO keeps the folder failing (TASK_ERROR) and its record standing
    bool slow;         // chunks slow enough for a stop or bytes to be heard mid-file
};

class ReportDurableTest : public UploadHelperTest, public ::testing::WithParamInterface<EndCase> {
protected:
    // Eight files, half of which the service holds already (flash uploads,
    // which a second placement would copy), a name with a blank at its end
    // and one with a line break among them.
    void MakeFolder(bool fifo, long long size)
    {
        root = home + "/F";
        const std::vector<std::string> names = {"a", "b ", "c\nd", "e", "sub/f", "sub/g", "sub/h\t", "i"};
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string bytes = RandomBytes(size + static_cast<long long>(i), 40 + static_cast<int>(i));
            WriteFile(root + "/" + names[i], bytes);
            if (i % 2 == 0) uploads.AddHeldContent(Sha1Text(bytes), std::string());
            expected[Utils::GetFileName(root + "/" + names[i])] = 1;
        }
        if (fifo) {
            ASSERT_EQ(0, mkfifo((root + "/pipe").c_str(), 0600));
        }
    }

    // Each name of the folder as many times as the service placed it.
    std::map<std::string, int> Placed()
    {
        std::map<std::string, int> placed;
        for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.name];
        return placed;
    }

    bool Spawn(const std::string& mode, const std::string& exitOn = std::string())
    {
        child.reset(new HelperChild);
        std::vector<std::string> args{loopback.BaseUrl(), root, mode};
        if (!exitOn.empty()) args.push_back(exitOn);
        return child->Spawn(KIV_UPLOAD_HELPER, args, home);
    }

    std::string root;
    std::map<std::string, int> expected;
};

TEST_P(ReportDurableTest, TheNextProcessPlacesNothingTwiceAndLosesNothing)
{
    const EndCase c = GetParam();
    MakeFolder(c.fifo, c.slow ? 3 * 1048576 : 3000);
    if (c.slow) {
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    }
    ASSERT_TRUE(Spawn("upload", c.kind));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit()) << "left as it heard " << c.kind;
    const std::string heard = ReadFile(home + "/heard.txt");
    if (std::string(c.kind) == "held") {
        // The bytes heard sent are in the task file.
        const long long shown = std::atoll(heard.substr(heard.find(' ') + 1).c_str());
        IniSections records = ParseIni(ReadFile(TaskFile()));
        ASSERT_EQ(1u, records.count(root));
        EXPECT_LE(shown, std::atoll(records[root]["transfersize"].c_str())) << heard;
    }
    uploads.ClearFaults();
    // Nothing placed twice so far.
    for (const auto& placed : Placed()) EXPECT_EQ(1, placed.second) << placed.first;

    ASSERT_TRUE(Spawn("resume"));
    const int exit = child->WaitExit();
    const bool ended = std::string(c.kind) == "end";
    if (ended && !c.fifo) {
        EXPECT_EQ(4, exit) << "the finished folder's record is gone";
    } else {
        EXPECT_EQ(c.fifo ? 2 : 0, exit);
    }
    // Every file placed; again only those that were on the wire as the first
    // process ended (at most one a worker), and none once the folder ended.
    const std::map<std::string, int> placed = Placed();
    int again = 0;
    for (const auto& file : expected) {
        auto it = placed.find(file.first);
        ASSERT_NE(placed.end(), it) << file.first << " lost";
        EXPECT_LE(it->second, 2) << file.first;
        again += it->second - 1;
    }
    EXPECT_EQ(expected.size(), placed.size());
    EXPECT_LE(again, ended ? 0 : kMaxWorkers);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReportDurableTest,
                         ::testing::Values(EndCase{"file", true, false}, EndCase{"end", true, false},
                                           EndCase{"end", false, false}, EndCase{"stop", true, true},
                                           EndCase{"held", true, true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.kind) + (info.param.fifo ? "Failing" : "Complete");
                         });

// A failed file mended and the folder started again: it ends complete, and
// a process that leaves the moment it hears so leaves nothing to send again.
TEST_F(ReportDurableTest, AMendedFolderThatEndsIsGoneFromTheRecordBeforeItIsHeard)
{
    MakeFolder(true, 3000);
    ASSERT_TRUE(Spawn("upload", "end"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    ASSERT_EQ(0, unlink((root + "/pipe").c_str()));
    WriteFile(root + "/pipe", RandomBytes(500, 99));
    expected["pipe"] = 1;
    ASSERT_TRUE(Spawn("resume", "end"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    EXPECT_EQ("8", ReadFile(home + "/heard.txt").substr(0, 1));
    ASSERT_TRUE(Spawn("resume"));
    EXPECT_EQ(4, child->WaitExit()) << "nothing restored";
    EXPECT_EQ(expected, Placed());
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A file picked alone whose name holds a line break and ends in a blank,
// left the moment its first bytes are heard sent: the next process goes on
// with it from its record and it is placed once, whole.
TEST_F(ReportDurableTest, AFileWithAnyNamePickedAloneGoesOnAfterACrash)
{
    root = home + "/two\nlines \t";
    // Long enough that its first bytes are heard well before its last reach
    // the service.
    const std::string bytes = RandomBytes(10 * 1048576 + 5, 77);
    WriteFile(root, bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    ASSERT_TRUE(Spawn("upload", "held"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    uploads.ClearFaults();
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit());
    ASSERT_EQ(1u, uploads.Files().size());
    EXPECT_EQ(Utils::GetFileName(root), uploads.Files()[0].name);
    EXPECT_EQ(Sha1Text(bytes), uploads.Files()[0].sha1);
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// Folders of 10,000 and 50,000 files (in 100 subfolders, of sizes that make
// them finish out of listing order), killed with SIGKILL once half of them
// are placed and the record names every file placed (the service holds
// what comes after unanswered, so none is placed without its answer): the
// next process sends the other half, nothing twice, none lost.
class LargeFolderDurableTest : public ReportDurableTest {
protected:
    // Files the folder's journal says went up, as it stands on the disk.
    size_t RecordedSent()
    {
        IniSections records = ParseIni(ReadFile(TaskFile()));
        auto it = records.find(root);
        if (it == records.end() || it->second["journal"].empty()) return 0;
        const std::string file = home + "/.kiv/u1_0_upload." + it->second["journal"] + ".journal";
        transfer::FolderJournal::Contents contents;
        int error = 0;
        transfer::FolderJournal::Read(file, root, contents, error);
        return contents.sent.size();
    }
};

TEST_P(LargeFolderDurableTest, KilledHalfWayTheRestGoesUpOnce)
{
    const int count = GetParam().fifo ? 50000 : 10000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (count > 10000) GTEST_SKIP() << "too slow under a sanitizer";
#endif
    root = home + "/F";
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? " " : "");
        WriteFile(root + "/d" + std::to_string(i % 100) + "/" + name,
                  std::string(1 + (i * 7919) % 3000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    ASSERT_TRUE(Spawn("upload"));
    // Looked at now and then: a look holds the service up.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (uploads.FileCount() < static_cast<size_t>(count / 2) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(uploads.FileCount(), static_cast<size_t>(count / 2));
    const Fault hold = Fault::Of(Fault::Kind::Stall).Times(-1);
    for (Route route : {Route::Dispatch, Route::Resume, Route::Chunk}) uploads.SetFault(route, hold);
    ASSERT_TRUE(WaitFor([&] { return RecordedSent() == uploads.FileCount(); }, std::chrono::milliseconds(60000)))
        << RecordedSent() << " recorded of " << uploads.FileCount();
    ASSERT_TRUE(child->Kill());
    const size_t before = uploads.Files().size();
    EXPECT_LT(before, static_cast<size_t>(count));
    uploads.ClearFaults();
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit(std::chrono::seconds(600)));
    std::map<std::string, int> placed;
    for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.folderId + "/" + f.name];
    EXPECT_EQ(static_cast<size_t>(count), placed.size());
    for (const auto& p : placed) EXPECT_EQ(1, p.second) << p.first;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFolderDurableTest,
                         ::testing::Values(EndCase{"kill", false, false}, EndCase{"kill", true, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.fifo ? "Files50000" : "Files10000");
                         });

}  // namespace
}  // namespace kivtest
