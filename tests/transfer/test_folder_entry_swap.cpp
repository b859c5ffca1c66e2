// An entry of a folder swapped for a link or a FIFO between the moment its
// listing reads the entry's kind and the moment it opens or looks at it,
// through the engine facade against the loopback upload service: the entry
// stands failed, the rest of the folder goes up, and nothing outside is
// named, sized, opened or sent, nor the FIFO ever opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "pro/common/ErrorManager.h"
#include "tests/common/EntrySwap.h"
#include "tests/common/OpenWatch.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;


class FolderEntrySwapTest : public TransferFixture, public ::testing::WithParamInterface<SwapCase> {
protected:
    bool OutsideTouched() { return watch.Touched(); }
    OpenWatch watch;
};

TEST_P(FolderEntrySwapTest, TheEntryFailsAndNothingOutsideIsSent)
{
    const SwapCase& c = GetParam();
    const std::string root = At("F");
    const std::string entry = At(c.entry);
    // Inside and outside hold the same names, with other sizes.
    const std::map<std::string, long long> inside = {{MakeFile("F/a.txt", RandomBytes(1000, 1)), 1000},
                                                     {MakeFile("F/b.txt", RandomBytes(2000, 2)), 2000},
                                                     {MakeFile("F/sub/inner.txt", RandomBytes(3000, 3)), 3000},
                                                     {MakeFile("F/sub/deeper/d.txt", RandomBytes(4000, 4)), 4000}};
    const std::set<long long> outsideSizes = {70001, 70002, 70003};
    MakeFile("outside/a.txt", RandomBytes(70001, 5));
    MakeFile("outside/inner.txt", RandomBytes(70002, 6));
    MakeFile("outside/deeper/d.txt", RandomBytes(70003, 7));
    std::filesystem::create_directories(At("spare"));
    ASSERT_EQ(0, mkfifo(At("spare/fifo").c_str(), 0600));
    watch.Watch({At("outside"), At("outside/deeper"), At("spare/fifo")});

    // What goes up: every file but the entry and what is below it.
    std::map<std::string, long long> want;
    long long wantTotal = 0;
    for (const auto& file : inside) {
        if (file.first == entry || file.first.compare(0, entry.size() + 1, entry + "/") == 0) continue;
        want[Utils::GetFileName(file.first)] = file.second;
        wantTotal += file.second;
    }

    EntrySwap swap(entry, At("moved"), c.kind, At(c.put));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    ASSERT_TRUE(swap.Done());

    transfer::CTaskItemEx item;
    ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(root), item));
    EXPECT_EQ(wantTotal, item.totalSize);
    EXPECT_EQ(wantTotal, item.transferSize);
    EXPECT_EQ((std::map<std::string, std::string>{{entry, ErrorManager::GetErrorMessage(ErrorCode::kNotRegularFile)}}),
              facade->GetErrorList(root));

    std::map<std::string, long long> sent;
    for (const UploadService::DiskFile& file : uploads.Files()) EXPECT_TRUE(sent.emplace(file.name, file.size).second);
    EXPECT_EQ(want, sent);
    for (const UploadService::Upload& upload : uploads.Uploads())
        EXPECT_EQ(0u, outsideSizes.count(upload.size)) << upload.fileName << " sized from outside";
    EXPECT_EQ(wantTotal, uploads.ChunkDataBytes());
    EXPECT_FALSE(OutsideTouched()) << "something outside, or the FIFO, was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, FolderEntrySwapTest,
    ::testing::Values(SwapCase{"SubfolderForALinkToAFolderOutside", "F/sub", EntrySwap::Kind::Link, "outside"},
                      SwapCase{"FileForALinkToAFileOutside", "F/a.txt", EntrySwap::Kind::Link, "outside/a.txt"},
                      SwapCase{"FileForAFifo", "F/b.txt", EntrySwap::Kind::Fifo, "spare/fifo"}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivtest
