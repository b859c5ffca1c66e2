// An entry swapped between the moment the listing reads its kind from the
// folder and the moment it opens it (a subfolder) or looks at it (a file):
// a link is never followed, a FIFO is never listed, and nothing outside
// the picked folder is named, sized or opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "tests/common/EntrySwap.h"
#include "tests/common/FileFixture.h"
#include "tests/common/OpenWatch.h"

namespace {

using kivtest::EntrySwap;
using kivtest::SwapCase;

// Keeps what the listing said of each file and what it left out.
class Recorder : public IListDirProgressDelegate {
public:
    int ListDirProgressCallback(const std::wstring& path, const FileIdentity& found, void*) override
    {
        sizes[Utils::StringW2S(path)] = found.size;
        return 0;
    }
    void ListDirSkipCallback(const std::string& path, ListDirSkip why, int, void*) override { left[path] = why; }

    std::map<std::string, long long> sizes;
    std::map<std::string, ListDirSkip> left;
};


class ListEntrySwapTest : public TempFolderTest, public ::testing::WithParamInterface<SwapCase> {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(At("F/sub/deeper"));
        std::filesystem::create_directories(At("outside/deeper"));
        std::filesystem::create_directories(At("spare"));
        // Outside holds the names of the inside, with other sizes.
        inside = {{At("F/a.txt"), 11}, {At("F/b.txt"), 12}, {At("F/sub/inner.txt"), 13},
                  {At("F/sub/deeper/d.txt"), 14}};
        for (const auto& file : inside) WriteText(file.first, std::string(static_cast<size_t>(file.second), 'i'));
        WriteText(At("outside/a.txt"), std::string(7001, 'o'));
        WriteText(At("outside/inner.txt"), std::string(7002, 'o'));
        WriteText(At("outside/deeper/d.txt"), std::string(7003, 'o'));
        ASSERT_EQ(0, mkfifo(At("spare/fifo").c_str(), 0600));
        // The FIFO keeps its watch when it moves into the folder.
        watch.Watch({At("outside"), At("outside/deeper"), At("spare/fifo")});
    }

    std::map<std::string, long long> inside;
    kivtest::OpenWatch watch;
};

TEST_P(ListEntrySwapTest, NothingBehindTheSwappedEntryIsListedSizedOrOpened)
{
    const SwapCase& c = GetParam();
    const std::string entry = At(c.entry);
    EntrySwap swap(entry, At("moved"), c.kind, At(c.put));
    Recorder recorder;
    std::vector<std::string> files;
    ASSERT_TRUE(Utils::ListDir(At("F"), files, &recorder, nullptr));
    ASSERT_TRUE(swap.Done());

    // Every file the folder held, less the entry and what was below it.
    std::map<std::string, long long> want;
    for (const auto& file : inside)
        if (file.first != entry && file.first.compare(0, entry.size() + 1, entry + "/") != 0) want.insert(file);
    EXPECT_EQ(want, recorder.sizes);
    EXPECT_EQ(want.size(), files.size());
    for (const std::string& path : files) EXPECT_EQ(1u, want.count(path)) << path;
    EXPECT_EQ((std::map<std::string, ListDirSkip>{{entry, ListDirSkip::NotRegular}}), recorder.left);
    EXPECT_FALSE(watch.Touched()) << "something outside, or the FIFO, was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, ListEntrySwapTest,
    ::testing::Values(SwapCase{"SubfolderForALinkToAFolderOutside", "F/sub", EntrySwap::Kind::Link, "outside"},
                      SwapCase{"FileForALinkToAFileOutside", "F/a.txt", EntrySwap::Kind::Link, "outside/a.txt"},
                      SwapCase{"FileForAFifo", "F/b.txt", EntrySwap::Kind::Fifo, "spare/fifo"}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
