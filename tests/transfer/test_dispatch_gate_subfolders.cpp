// The first dispatches of a folder with several subfolders against the
// loopback upload service: those that make a remote folder go one at a
// time, while the files of a subfolder whose remote folder is known go
// side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_FINISHED;
using Route = UploadService::RouteId;

// What the dispatch hook, a plain function called on upload threads, sees.
struct Dispatches {
    std::mutex mutex;
    std::condition_variable changed;
    int makersNow = 0, knownNow = 0;  // on the wire
    int makersMost = 0;
    int makers = 0, known = 0;        // sent in all
    bool paired = false;              // the first into a known folder saw a second come
};
Dispatches& TheDispatches()
{
    static Dispatches* seen = new Dispatches;
    return *seen;
}

// A dispatch that carries a folder path makes the remote folder of its
// file's parent; one without goes into a remote folder already known. (So
// for files of subfolders only: a file of the picked folder itself carries
// the folder's name each time.)
void OnDispatch(transfer::ITaskObj* task, bool answered)
{
    auto* upload = dynamic_cast<transfer::UploadTaskObj*>(task);
    ASSERT_NE(nullptr, upload);
    const bool makes = !upload->GetFolderName().empty();
    Dispatches& seen = TheDispatches();
    std::unique_lock<std::mutex> lock(seen.mutex);
    int& now = makes ? seen.makersNow : seen.knownNow;
    if (answered) {
        --now;
        return;
    }
    ++now;
    (makes ? seen.makers : seen.known) += 1;
    seen.makersMost = std::max(seen.makersMost, seen.makersNow);
    seen.changed.notify_all();
    if (makes) return;
    if (seen.known == 1) {
        // Side by side, a second one comes while this one stands here; held
        // behind this one, none can.
        seen.paired = seen.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.knownNow >= 2; });
    }
}

class DispatchGateTest : public TransferFixture {
protected:
    void TearDown() override
    {
        transfer::UploadHandler::SetDispatchHookForTest(nullptr);
        TransferFixture::TearDown();
    }
};

TEST_F(DispatchGateTest, FolderMakingDispatchesGoOneAtATimeAndTheOthersSideBySide)
{
    const int kSubfolders = 4;
    const int kFilesEach = 3;
    const std::string root = At("F");
    for (int s = 0; s < kSubfolders; ++s)
        for (int f = 0; f < kFilesEach; ++f)
            MakeFile("F/s" + std::to_string(s) + "/f" + std::to_string(f),
                     RandomBytes(200 + 10 * s + f, static_cast<unsigned>(40 + 10 * s + f)));
    // Every dispatch stays on the wire a while: two that are let go
    // together overlap.
    uploads.SetFault(Route::Dispatch,
                     UploadService::Fault::Of(UploadService::Fault::Kind::Delay).DelayMs(300).Times(-1));
    transfer::UploadHandler::SetDispatchHookForTest(OnDispatch);

    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    uploads.ClearFault(Route::Dispatch);

    Dispatches& seen = TheDispatches();
    std::lock_guard<std::mutex> lock(seen.mutex);
    // One dispatch made each subfolder's remote folder; the other files
    // went into it.
    EXPECT_EQ(kSubfolders, seen.makers);
    EXPECT_EQ(kSubfolders * (kFilesEach - 1), seen.known);
    EXPECT_EQ(1, seen.makersMost) << "dispatches that make a remote folder overlapped";
    EXPECT_TRUE(seen.paired) << "dispatches into a known remote folder waited for one another";
    EXPECT_EQ(static_cast<size_t>(1 + kSubfolders), uploads.Folders().size());
    EXPECT_EQ(static_cast<size_t>(kSubfolders * kFilesEach), uploads.Files().size());
}

}  // namespace
}  // namespace kivtest
