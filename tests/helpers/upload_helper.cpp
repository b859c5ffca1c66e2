// A program linked with the engine that uploads one file to a loopback
// upload service, for the tests that kill it mid-upload and start it again.
//
//   kiv_upload_helper <service base URL> <file> upload|resume
//
// The task file is the configuration folder's (HOME is the caller's to
// choose). "upload" adds the file; "resume" expects it among the tasks the
// task file restores (status 10) and starts every task. Exit codes: 0 the
// file finished, 2 it failed, 3 time ran out, 4 it was not restored, 1 bad
// arguments.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/transfer/TransferManager.h"
#include "tests/helpers/EndObserver.h"
#include "pro/transfer/task/IResumeManager.h"

namespace {

// The session the loopback service knows (tests/transfer/UploadFixture.h).
const char* const kUserId = "u1";
const char* const kUserKey = "userkey-1";
const char* const kFiller = "fi11er";

struct SaveSeam : transfer::IResumeManager {
    using transfer::IResumeManager::SetSaveWaitForTest;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return 1;
    const std::string base = argv[1];
    const std::string file = argv[2];
    const std::string mode = argv[3];
    if (mode != "upload" && mode != "resume") return 1;

    Settings::Set(Settings::Key::SignatureFiller, kFiller);
    Settings::Set(Settings::Key::ApplicationId, "0");
    Settings::Set(Settings::Key::ClientVersion, "1.0.2.26");
    Settings::Set(Settings::Key::ReceiveTimeoutMs, "5000");
    pro::CSessionManager::SetUserId(kUserId);
    pro::CSessionManager::SetUserKey(kUserKey);
    pro::CSessionManager::SetResource("r");
    pro::CSessionManager::SetUploadUrl(base + "/files/upload");
    pro::CSessionManager::SetResumeUrl(base + "/files/resume");
    pro::CSessionManager::SetCancelUrl(base + "/files/cancel");
    pro::CSessionManager::SetTarget("0");
    pro::CSessionManager::SetUploadMaxSize(1LL << 40);
    pro::CSessionManager::SetUploadTimeLimit(0);
    // Progress reaches the task file within a second or so.
    SaveSeam::SetSaveWaitForTest(1000);

    kivhelper::EndObserver* observer = new kivhelper::EndObserver(Utils::StringS2W(file), transfer::TASK_LOADED);
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(observer);
    facade->Init(transfer::TRANSFER_UPLOAD, Utils::GetConfigFolder() + kUserId + "_0_upload.ini");
    if (mode == "upload") {
        if (!facade->Upload(file, "", "", -1, true)) kivhelper::Finish(2);
    } else {
        if (!observer->Restored()) kivhelper::Finish(4);
        facade->StartAll(0, false);
    }
    kivhelper::FinishWhenSettled(facade, observer->WaitEnd(std::chrono::seconds(120)));
}
