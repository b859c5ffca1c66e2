// What a report tells is on the disk before anyone hears it: a helper
// program linked with the engine leaves (without a step more, as a crash or
// a power cut would) the moment its observer hears a file finish, a folder
// end, a stop or the first bytes sent; the next process places nothing
// twice and loses nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

struct EndCase {
    const char* kind;  // what the first process leaves at
    bool fifo;         // a FIFO keeps the folder failing (7) and its record standing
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
        Fault slow;
        slow.kind = Fault::Kind::Delay;
        slow.delayMs = 300;
        slow.times = -1;
        uploads.SetFault(Route::Chunk, slow);
    }
    ASSERT_TRUE(Spawn("upload", c.kind));
    ASSERT_EQ(5, child->WaitExit()) << "left as it heard " << c.kind;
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
    if (std::string(c.kind) == "end" && !c.fifo) {
        EXPECT_EQ(4, exit) << "the finished folder's record is gone";
    } else {
        EXPECT_EQ(c.fifo ? 2 : 0, exit);
    }
    EXPECT_EQ(expected, Placed());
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
    ASSERT_EQ(5, child->WaitExit());
    ASSERT_EQ(0, unlink((root + "/pipe").c_str()));
    WriteFile(root + "/pipe", RandomBytes(500, 99));
    expected["pipe"] = 1;
    ASSERT_TRUE(Spawn("resume", "end"));
    ASSERT_EQ(5, child->WaitExit());
    EXPECT_EQ("8", ReadFile(home + "/heard.txt").substr(0, 1));
    ASSERT_TRUE(Spawn("resume"));
    EXPECT_EQ(4, child->WaitExit()) << "nothing restored";
    EXPECT_EQ(expected, Placed());
}

}  // namespace
}  // namespace kivtest
