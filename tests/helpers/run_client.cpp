// A client in place of the window for the tests of scripts/run.sh: it takes
// the service and its keys from the environment as the window does, signs
// in as demo / demo through the facade and uploads one file.
//
//   kiv_run_client upload <file>   adds the file and waits for its end
//   kiv_run_client resume <file>   expects the file among the restored
//                                  tasks, starts them and waits
//
// Prints "pid <n>" first and "status <s> <bytes sent>" at each change of
// the task's status. Exit codes: 0 finished, 2 failed, 3 time ran out, 4
// not restored, 5 sign-in failed, 1 bad arguments.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "facade/IKivActionDelegate.h"
#include "facade/IKivLoginDelegate.h"
#include "facade/IKivTaskDelegate.h"
#include "facade/KivCore.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace {

class Client : public IKivLoginDelegate, public IKivTaskDelegate, public IKivActionDelegate {
public:
    explicit Client(const std::wstring& key) : m_key(key) {}

    void LoginSucceed() override { Set(m_login, 1); }
    void LoginFailed() override { Set(m_login, 2); }
    void LogoutFinish() override {}
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override { Set(m_resumed, 1); }
    void StartAllFinish(int) override {}
    void StopAllFinish(int) override {}
    void DeleteAllFinish(int) override {}

    // Waits until `value` is not 0; its value then (0: time ran out).
    int Wait(const int& value, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return value != 0; });
        return value;
    }
    int& login() { return m_login; }
    int& resumed() { return m_resumed; }
    int& loaded() { return m_loaded; }
    int& end() { return m_end; }

private:
    void Set(int& field, int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
        m_changed.notify_all();
    }
    void Note(transfer::TaskItem* item)
    {
        if (item->key != m_key) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item->status != m_status) {
            m_status = item->status;
            std::printf("status %d %lld\n", item->status, item->transferSize);
            std::fflush(stdout);
        }
        if (item->status == transfer::TASK_LOADED) m_loaded = 1;
        if (item->status == transfer::TASK_FINISHED || item->status == transfer::TASK_ERROR) m_end = item->status;
        m_changed.notify_all();
    }

    std::wstring m_key;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_login = 0;
    int m_resumed = 0;
    int m_loaded = 0;
    int m_end = 0;
    int m_status = -1;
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
    if (argc != 3) return 1;
    const std::string mode = argv[1];
    const std::string file = argv[2];
    if (mode != "upload" && mode != "resume") return 1;
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (const auto& [name, key] : {std::pair<const char*, Settings::Key>{"KIV_API_HOST_URL", Settings::Key::ApiHostUrl},
                                    {"KIV_SIGNIN_SIGNING_KEY", Settings::Key::SigninSigningKey},
                                    {"KIV_SIGNATURE_FILLER", Settings::Key::SignatureFiller}}) {
        const char* value = std::getenv(name);
        if (value && *value) Settings::Set(key, value);
    }

    Client* client = new Client(Utils::StringS2W(file));
    CKivCore* core = CKivCore::GetInstance();
    core->SetLoginDelegate(client);
    core->SetTaskDelegate(client);
    core->SetActionDelegate(client);
    core->Login("demo", "demo", false, false);
    if (client->Wait(client->login(), std::chrono::seconds(60)) != 1) Finish(5);
    if (mode == "upload") {
        core->Upload(file, "", "", -1, true);
    } else {
        client->Wait(client->resumed(), std::chrono::seconds(60));
        if (client->Wait(client->loaded(), std::chrono::seconds(10)) != 1) Finish(4);
        core->StartAll(0);
    }
    const int end = client->Wait(client->end(), std::chrono::seconds(300));
    Finish(end == transfer::TASK_FINISHED ? 0 : end == transfer::TASK_ERROR ? 2 : 3);
}
