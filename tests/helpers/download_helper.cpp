// A program linked with the engine that downloads one share link from a
// loopback pick-code endpoint and file routes, for the tests that kill it
// mid-download and start it again.
//
//   kiv_download_helper <service base URL> <share link> <path> download|resume
//
// The task file is the configuration folder's "downloads.ini" (HOME is the
// caller's to choose). "download" adds the link for <path>; "resume"
// expects it among the tasks the task file restores (stopped) and starts
// every task. The store's save thread keeps its production pace. Exit
// codes: 0 the file finished, 2 it failed, 3 time ran out, 4 it was not
// restored, 1 bad arguments.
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
#include "pro/common/IResumeManager.h"

namespace {

// The keys the loopback endpoint knows (tests/transfer/DownloadFixture.h).
const char* const kPickCodeKey = "a1b2c3d4e5f60718";
const char* const kSecureLength = "24";
const char* const kShareHost = "share.kiv.test";
const char* const kEndpointPath = "/default/index.php";

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) return 1;
    const std::string base = argv[1];
    const std::string link = argv[2];
    const std::string path = argv[3];
    const std::string mode = argv[4];
    if (mode != "download" && mode != "resume") return 1;

    Settings::Set(Settings::Key::PickCodeEndpointUrl, base + kEndpointPath);
    Settings::Set(Settings::Key::PickCodeKey, kPickCodeKey);
    Settings::Set(Settings::Key::SecureStringLength, kSecureLength);
    Settings::Set(Settings::Key::ShareLinkHost, kShareHost);
    Settings::Set(Settings::Key::ReceiveTimeoutMs, "5000");

    kivhelper::EndObserver* observer = new kivhelper::EndObserver(Utils::StringS2W(link), transfer::TASK_STOPPED);
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_DOWNLOAD);
    facade->AddObserver(observer);
    facade->Init(transfer::TRANSFER_DOWNLOAD, Utils::GetConfigFolder() + "downloads.ini");
    if (mode == "download") {
        facade->Download(link, path, "http://referer.test/", "");
    } else {
        if (!observer->Restored()) kivhelper::Finish(4);
        facade->StartAll(0, false);
    }
    kivhelper::FinishWhenSettled(facade, observer->WaitEnd(std::chrono::seconds(120)));
}
