// A subfolder, or the picked folder itself, swapped for a link to a folder
// outside while the folder goes up, and a picked file swapped for a link or
// another file before it is read, through the engine facade against the
// loopback upload service: nothing outside is named, sized, opened or sent.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/UtilsPathDetail.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/common/OpenWatch.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;

// What the hooks, plain functions called on engine threads, work on.
struct Seen {
    std::mutex mutex;
    std::string folder, movedTo, outside;  // the swap
    bool swapped = false;
    std::map<std::string, long long> started;  // file task -> its size as its worker starts
    std::function<void()> atFirstStart;         // run once, as the first file's worker starts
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
    std::function<void()> first;
    {
        Seen& seen = TheSeen();
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.started[task->GetPath()] = task->GetTotalSize();
        first.swap(seen.atFirstStart);
    }
    if (first) first();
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
            EXPECT_EQ(ErrorManager::GetErrorMessage(ErrorCode::kNotRegularFile), entry.second) << entry.first;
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

// The picked folder itself swapped for a link to a folder outside that holds
// the same names with other bytes, as its files go up: once, and again and
// again until the folder ends. Every file the service gets is the picked
// folder's own, all of them go up, and nothing outside is opened. As an
// unprivileged user, as whoever may write beside a shared folder would.
TEST_F(FolderSwapTest, ThePickedFolderSwappedForALinkSendsNothingFromOutside)
{
    KIV_RUN_UNPRIVILEGED();
    const int kFiles = 40;
    struct Case {
        const char* name;
        bool loop;
    } cases[] = {{"swapped once", false}, {"swapped in a loop", true}};
    Start();
    transfer::UploadHandler::SetBeforeStartHookForTest(NoteStart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.loop ? "L" : "O";
        const std::string root = At(name);
        const std::string real = At(name + ".real");
        const std::string outside = At(name + ".outside");
        std::set<std::string> insideSha1;
        std::set<long long> outsideSizes;
        std::vector<std::string> outsideFolders = {outside};
        for (int i = 0; i < kFiles; ++i) {
            const std::string relative = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt";
            const std::string bytes = "INSIDE" + RandomBytes(1000 + i, 100 + i);
            MakeFile(name + "/" + relative, bytes);
            insideSha1.insert(Sha1Text(bytes));
            MakeFile(name + ".outside/" + relative, "SECRET" + RandomBytes(50000 + i, 200 + i));
            outsideSizes.insert(50006 + i);
        }
        for (int d = 0; d < 4; ++d) outsideFolders.push_back(outside + "/d" + std::to_string(d));
        OpenWatch outsideWatch;
        outsideWatch.Watch(outsideFolders);

        std::atomic<bool> stop{false};
        std::thread swapper;
        {
            Seen& seen = TheSeen();
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.started.clear();
            seen.atFirstStart = [&] {
                EXPECT_EQ(0, rename(root.c_str(), real.c_str()));
                EXPECT_EQ(0, symlink(outside.c_str(), root.c_str()));
                if (!c.loop) return;
                // The link and the folder take turns at the name.
                swapper = std::thread([&] {
                    while (!stop.load()) {
                        EXPECT_EQ(0, unlink(root.c_str()));
                        EXPECT_EQ(0, rename(real.c_str(), root.c_str()));
                        std::this_thread::yield();
                        EXPECT_EQ(0, rename(root.c_str(), real.c_str()));
                        EXPECT_EQ(0, symlink(outside.c_str(), root.c_str()));
                        std::this_thread::yield();
                    }
                });
            };
        }
        const size_t before = uploads.Files().size();
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
        const bool finished = observer->WaitForStatus(root, transfer::TASK_FINISHED) && WaitIdle();
        stop = true;
        if (swapper.joinable()) swapper.join();
        EXPECT_TRUE(finished) << "the folder as opened goes up whole";

        const auto files = uploads.Files();
        std::set<std::string> got;
        for (size_t i = before; i < files.size(); ++i) {
            EXPECT_EQ(1u, insideSha1.count(files[i].sha1)) << files[i].name << " is not the picked folder's";
            EXPECT_EQ(0u, outsideSizes.count(files[i].size)) << files[i].name;
            got.insert(files[i].sha1);
        }
        EXPECT_EQ(insideSha1, got);
        {
            Seen& seen = TheSeen();
            std::lock_guard<std::mutex> lock(seen.mutex);
            EXPECT_FALSE(seen.atFirstStart) << "no file started";
            for (const auto& start : seen.started)
                EXPECT_EQ(0u, outsideSizes.count(start.second)) << start.first << " sized from outside";
            seen.atFirstStart = nullptr;
        }
        EXPECT_FALSE(outsideWatch.Touched());
    }
}

// A file the user picked, swapped before its worker reads it: for a link to
// a file outside, or for another file under its name. It is not sent, stands
// failed, and the link's target is never opened.
TEST_F(FolderSwapTest, APickedFileSwappedBeforeItIsReadIsNotSent)
{
    KIV_RUN_UNPRIVILEGED();
    const std::string outside = MakeFile("outside/secret.txt", "SECRET" + RandomBytes(3000, 7));
    watch.Watch({At("outside")});
    struct Case {
        const char* name;
        std::function<void(const std::string&)> swap;
        int error;
    } cases[] = {
        {"a link",
         [&](const std::string& path) {
             EXPECT_EQ(0, unlink(path.c_str()));
             EXPECT_EQ(0, symlink(outside.c_str(), path.c_str()));
         },
         ErrorCode::kLinkOnPath},
        {"another file",
         [&](const std::string& path) {
             const std::string other = MakeFile("other.txt", "OTHER" + RandomBytes(2000, 8));
             EXPECT_EQ(0, rename(other.c_str(), path.c_str()));
         },
         ErrorCode::kFileCheckFailed},
    };
    Start();
    transfer::UploadHandler::SetBeforeStartHookForTest(NoteStart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile(std::string("picked-") + (c.error == 1024 ? "b" : "a") + ".txt",
                                          "PICKED" + RandomBytes(1500, 9));
        {
            Seen& seen = TheSeen();
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.atFirstStart = [&] { c.swap(path); };
        }
        const size_t before = uploads.Files().size();
        const long long chunkBytes = uploads.ChunkDataBytes();
        ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(path, TASK_ERROR));
        transfer::CTaskItemEx item;
        ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(path), item));
        EXPECT_EQ(ErrorManager::GetErrorMessage(c.error), Utils::StringW2S(item.errorTips));
        EXPECT_EQ(before, uploads.Files().size());
        EXPECT_EQ(chunkBytes, uploads.ChunkDataBytes());
        EXPECT_FALSE(OutsideTouched());
    }
}

}  // namespace
}  // namespace kivtest
