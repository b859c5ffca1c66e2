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
#include "pro/transfer/task/IResumeManager.h"

namespace {

// The session the loopback service knows (tests/transfer/UploadFixture.h).
const char* const kUserId = "u1";
const char* const kUserKey = "userkey-1";
const char* const kFiller = "fi11er";

struct SaveSeam : transfer::IResumeManager {
    using transfer::IResumeManager::SetSaveWaitForTest;
};

class EndObserver : public transfer::ITaskObserver {
public:
    explicit EndObserver(const std::wstring& key) : m_key(key) {}
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}

    // 8 or 7, or 0 when time ran out.
    int WaitEnd(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, limit, [this] { return m_end != 0; });
        return m_end;
    }
    bool Loaded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loaded;
    }

private:
    void Note(transfer::TaskItem* item)
    {
        if (item->key != m_key) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item->status == transfer::TASK_LOADED) m_loaded = true;
        if (item->status == transfer::TASK_FINISHED || item->status == transfer::TASK_ERROR) m_end = item->status;
        m_cond.notify_all();
    }

    std::wstring m_key;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_loaded = false;
    int m_end = 0;
};

int Finish(int code)
{
    std::fflush(stdout);
    // The engine's threads run on: leave without tearing anything down.
    _exit(code);
}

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

    EndObserver* observer = new EndObserver(Utils::StringS2W(file));
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(observer);
    facade->Init(transfer::TRANSFER_UPLOAD, Utils::GetConfigFolder() + kUserId + "_0_upload.ini");
    if (mode == "upload") {
        if (!facade->Upload(file, "", "", -1, true)) Finish(2);
    } else {
        if (!observer->Loaded()) Finish(4);
        facade->StartAll(0, false);
    }
    int end = observer->WaitEnd(std::chrono::seconds(120));
    // The worker's closing steps, then the task file as they left it.
    transfer::ITaskManager* manager = facade->GetTaskManager();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager->GetWorkingCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    manager->GetResumeManager()->Flush();
    Finish(end == transfer::TASK_FINISHED ? 0 : end == transfer::TASK_ERROR ? 2 : 3);
}
