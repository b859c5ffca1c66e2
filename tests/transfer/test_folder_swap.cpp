// A subfolder swapped for a link to a folder outside while the folder is
// listed, through the engine facade against the loopback upload service:
// nothing outside is named, sized, opened or sent, in that run and when the
// folder is started again with its failed files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/UtilsPathDetail.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/common/OpenWatch.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;

// What the hooks, plain functions called on engine threads, work on.
struct Seen {
    std::mutex mutex;
    std::string folder, movedTo, outside;  // the swap
    bool swapped = false;
    std::map<std::string, long long> started;  // file task -> its size as its worker starts
};
Seen& TheSeen()
{
    static Seen* seen = new Seen;
    return *seen;
}

// At the first file the listing finds, the subfolder goes and a link to the
// outside folder takes its name.
void SwapAtFirstFile(const std::string&)
{
    Seen& seen = TheSeen();
    std::lock_guard<std::mutex> lock(seen.mutex);
    if (seen.swapped) return;
    seen.swapped = true;
    EXPECT_EQ(0, rename(seen.folder.c_str(), seen.movedTo.c_str()));
    EXPECT_EQ(0, symlink(seen.outside.c_str(), seen.folder.c_str()));
}

void NoteStart(transfer::ITaskObj* task)
{
    Seen& seen = TheSeen();
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.started[task->GetPath()] = task->GetTotalSize();
}

class FolderSwapTest : public TransferFixture {
protected:
    void TearDown() override
    {
        utils_path::SetListedHookForTest(nullptr);
        transfer::UploadHandler::SetBeforeStartHookForTest(nullptr);
        TransferFixture::TearDown();
    }

    bool OutsideTouched() { return watch.Touched(); }

    OpenWatch watch;
};

TEST_F(FolderSwapTest, NothingOutsideIsNamedSizedOrSent)
{
    const std::string root = At("F");
    // Inside and outside hold the same names, with other sizes, and
    // outside more of them.
    const std::map<std::string, long long> inside = {{MakeFile("F/sub/x.txt", RandomBytes(1000, 1)), 1000},
                                                     {MakeFile("F/sub/deeper/y.txt", RandomBytes(2000, 2)), 2000}};
    const std::set<long long> outsideSizes = {70001, 70002, 70003, 70004};
    MakeFile("outside/x.txt", RandomBytes(70001, 3));
    MakeFile("outside/deeper/y.txt", RandomBytes(70002, 4));
    MakeFile("outside/deeper/z.txt", RandomBytes(70003, 5));
    MakeFile("outside/deeper/more/w.txt", RandomBytes(70004, 6));
    watch.Watch({At("outside"), At("outside/deeper"), At("outside/deeper/more")});
    {
        Seen& seen = TheSeen();
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.folder = At("F/sub");
        seen.movedTo = At("moved");
        seen.outside = At("outside");
    }
    utils_path::SetListedHookForTest(SwapAtFirstFile);
    transfer::UploadHandler::SetBeforeStartHookForTest(NoteStart);

    Start();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        observer->Clear();
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        transfer::CTaskItemEx item;
        ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(root), item));
        // The files as listed, before the swap reached them.
        if (run == 1) {
            EXPECT_EQ(3000, item.totalSize);
        }
        // Both files stand failed under their own names; in the second run
        // the link stands failed, and what it hides is gone from the folder.
        const std::map<std::string, std::string> errors = facade->GetErrorList(root);
        for (const auto& entry : inside) EXPECT_EQ(run == 1 ? 1u : 0u, errors.count(entry.first)) << entry.first;
        if (run == 2) {
            EXPECT_EQ(1u, errors.count(At("F/sub")));
        }
        for (const auto& entry : errors) {
            EXPECT_TRUE(inside.count(entry.first) || entry.first == At("F/sub")) << entry.first;
            EXPECT_EQ(ErrorManager::GetErrorMessage(Utils::kErrorNotRegularFile), entry.second) << entry.first;
        }
        {
            Seen& seen = TheSeen();
            std::lock_guard<std::mutex> lock(seen.mutex);
            EXPECT_TRUE(seen.swapped);
            EXPECT_EQ(run == 1, !seen.started.empty());
            for (const auto& start : seen.started) {
                EXPECT_TRUE(inside.count(start.first)) << start.first;
                EXPECT_EQ(0u, outsideSizes.count(start.second)) << start.first << " sized from outside";
            }
            seen.started.clear();
        }
        EXPECT_TRUE(uploads.Files().empty());
        EXPECT_EQ(0, uploads.ChunkDataBytes());
        EXPECT_FALSE(OutsideTouched());
    }
}

}  // namespace
}  // namespace kivtest
