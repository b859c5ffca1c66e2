// The first dispatches of a folder's files against the loopback upload
// service: once the remote folder a file goes into is known, its dispatch
// does not wait for those of other files; only one that may make a remote
// folder does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_STOPPED;
using Route = UploadService::RouteId;

using DispatchSideBySideTest = TransferFixture;

// The first dispatch makes the folder and is answered; every later one is
// held unanswered by the service. Three files then stand in their dispatch
// at once, one per worker.
TEST_F(DispatchSideBySideTest, FilesOfAKnownRemoteFolderDispatchTogether)
{
    ScopedSetting patient{Settings::Key::ReceiveTimeoutMs, "120000"};
    const std::string root = At("F");
    for (int i = 0; i < 5; ++i) MakeFile("F/f" + std::to_string(i), RandomBytes(100 + i, 10 + i));
    uploads.SetFault(Route::Dispatch, UploadService::Fault::Of(UploadService::Fault::Kind::Stall).After(1).Times(100));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    EXPECT_TRUE(uploads.WaitForInFlight(Route::Dispatch, 3, std::chrono::milliseconds(30000)))
        << "dispatches in flight: " << uploads.InFlight(Route::Dispatch);
    EXPECT_EQ(1u, uploads.Folders().size());

    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    uploads.ClearFault(Route::Dispatch);
}

}  // namespace
}  // namespace kivtest
