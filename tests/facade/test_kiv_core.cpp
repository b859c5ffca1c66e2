// The facade without a window, against the loopback sign-in and upload
// services. Each test runs in a process of its own (the facade is a
// never-destroyed singleton and the engine's threads are never joined).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facade/KivCore.h"
#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/login/CredentialProtector.h"
#include "pro/login/LoginResumeManager.h"
#include "support/LoopbackService.h"
#include "support/RememberedAccount.h"
#include "support/SigninService.h"
#include "support/TempHome.h"
#include "support/TestUtil.h"
#include "support/UploadService.h"
#include "tests/common/OpenWatch.h"
#include "tests/transfer/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using kivtest::ScopedSetting;
using std::chrono::milliseconds;

const char kSigningKey[] = "test-signing-15";
const char kFiller[] = "fi11er";
const char kNetworkFailure[] = "登录失败,请检查你的网络连接";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Records every report the facade relays, in order, under its own lock;
// never blocks unless told to hold a pass's end.
class Recorder : public IKivLoginDelegate, public IKivTaskDelegate, public IKivActionDelegate,
                 public IKivNoticeDelegate {
public:
    // "store:<account|credential|tasks|journal>:<read|write>:<folder>:<reason>",
    // then ":signing-out" for a sign-out's last write
    void StoreFailed(const KivStoreProblem& problem) override
    {
        const bool signingOut = CKivCore::GetInstance()->IsSigningOutForTest();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_problems.push_back(problem);
            if (signingOut && problem.file == KivStoreProblem::File::Tasks) ++m_taskProblemsWhileSigningOut;
        }
        const char* file = problem.file == KivStoreProblem::File::Account      ? "account"
                           : problem.file == KivStoreProblem::File::Folder     ? "folder"
                           : problem.file == KivStoreProblem::File::Credential ? "credential"
                           : problem.file == KivStoreProblem::File::Journal    ? "journal"
                                                                               : "tasks";
        Note(std::string("store:") + file + ":" + (problem.writing ? "write" : "read") + ":" + problem.folder +
             ":" + problem.reason + (problem.signingOut ? ":signing-out" : ""));
    }
    // The store problems told so far, whole.
    std::vector<KivStoreProblem> Problems()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_problems;
    }
    // The task-file problems told while a sign-out ran.
    int TaskProblemsWhileSigningOut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taskProblemsWhileSigningOut;
    }
    // The store reports recorded so far.
    std::vector<std::string> StoreEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& e : m_events)
            if (e.rfind("store:", 0) == 0) out.push_back(e);
        return out;
    }
    bool WaitForStoreEvents(size_t count)
    {
        return WaitUntil([&] {
            size_t n = 0;
            for (const std::string& e : m_events) n += e.rfind("store:", 0) == 0;
            return n >= count;
        });
    }

    void LoginSucceed() override { Note("login-succeed"); }
    // The error text must be in place before the report.
    void LoginFailed() override { Note("login-failed:" + CKivCore::GetInstance()->GetErrorMsg()); }
    void LogoutFinish() override { Note("logout"); }

    void AddTask(transfer::TaskItem* item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_adds[Utils::StringW2S(item->key)];
        m_lastStatus[Utils::StringW2S(item->key)] = item->status;
        m_lastItem[Utils::StringW2S(item->key)] = *item;
        ++m_taskReports;
        m_changed.notify_all();
    }
    void UpdateTask(transfer::TaskItem* item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastStatus[Utils::StringW2S(item->key)] = item->status;
        m_lastItem[Utils::StringW2S(item->key)] = *item;
        ++m_taskReports;
        m_changed.notify_all();
    }
    void DelTask(const std::wstring& key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_dels[Utils::StringW2S(key)];
        ++m_taskReports;
        m_changed.notify_all();
    }

    void ResumeTaskFinish() override { Note("resumed"); }
    void StartAllFinish(int tag) override { Note("start-all:" + std::to_string(tag)); }
    void StopAllFinish(int tag) override { Note("stop-all:" + std::to_string(tag)); }
    void DeleteAllFinish(int tag) override { Note("delete-all:" + std::to_string(tag)); }

    template <typename Condition>
    bool WaitUntil(Condition condition, milliseconds limit = milliseconds(30000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return condition(); });
    }
    bool WaitForEvent(const std::string& event, int count = 1)
    {
        return WaitUntil([&] { return CountLocked(event) >= count; });
    }
    bool WaitForAdds(const std::string& key, int count = 1)
    {
        return WaitUntil([&] { return m_adds[key] >= count; });
    }
    bool WaitForStatus(const std::string& key, int status)
    {
        return WaitUntil([&] { return m_lastStatus.count(key) && m_lastStatus[key] == status; });
    }

    bool WaitForDels(const std::string& key)
    {
        return WaitUntil([&] { return m_dels[key] >= 1; });
    }
    transfer::TaskItem LastItem(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastItem[key];
    }
    int Status(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastStatus.count(key) ? m_lastStatus[key] : -1;
    }

    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    int Adds(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_adds[key];
    }
    int Dels(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dels[key];
    }
    int TaskReports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taskReports;
    }
    // Forgets what was recorded (not the hold).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_adds.clear();
        m_dels.clear();
        m_lastStatus.clear();
        m_lastItem.clear();
        m_taskReports = 0;
    }

private:
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    int CountLocked(const std::string& event)
    {
        int n = 0;
        for (const std::string& e : m_events) n += e == event;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::map<std::string, int> m_adds;
    std::map<std::string, int> m_dels;
    std::map<std::string, int> m_lastStatus;
    std::map<std::string, transfer::TaskItem> m_lastItem;
    int m_taskReports = 0;
    std::vector<KivStoreProblem> m_problems;
    int m_taskProblemsWhileSigningOut = 0;
};

// Holds the pass of one tag on its thread before it begins, outside every
// lock of the facade.
struct PassGate {
    std::mutex mutex;
    std::condition_variable changed;
    int tag = -1;
    bool held = false;
    bool released = false;

    static PassGate& Get()
    {
        static PassGate* gate = new PassGate;
        return *gate;
    }
    static void Hook(int tag)
    {
        PassGate& gate = Get();
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (tag != gate.tag) return;
        gate.held = true;
        gate.changed.notify_all();
        gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.released; });
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class KivCoreTest : public kivtest::TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        pro::CSessionManager::Clear();
        config_ = home_ + "/.kiv/";
        Utils::SetConfigFolder(config_);
        ASSERT_TRUE(service_.Start());
        host_.reset(new ScopedSetting(Settings::Key::ApiHostUrl, service_.BaseUrl()));
        uploads_.AddUser("12345", "uk-1");
        uploads_.AddUser("777", "uk-7");
        signin_.AddAccount("alice", "secret", Reply("12345", "uk-1", 1));
        signin_.AddAccount("bob", "pw", Reply("777", "uk-7", 2));
        fs::create_directories(home_ + "/data");
        PrepareConfig();

        core_ = CKivCore::GetInstance();
        core_->SetLoginDelegate(&rec_);
        core_->SetTaskDelegate(&rec_);
        core_->SetActionDelegate(&rec_);
        core_->SetNoticeDelegate(&rec_);
    }
    // Runs before the facade is made (and reads "account.ini").
    virtual void PrepareConfig() {}

    void TearDown() override
    {
        core_->Logout();
        core_->SetLoginDelegate(nullptr);
        core_->SetTaskDelegate(nullptr);
        core_->SetActionDelegate(nullptr);
        core_->SetNoticeDelegate(nullptr);
        service_.Stop();
        host_.reset();
        pro::CSessionManager::Clear();
        TempHome::TearDown();
    }

    // A successful sign-in reply; useType 2 makes a Tamsu account.
    std::string Reply(const std::string& userId, const std::string& userKey, int useType)
    {
        return R"({"state":true,"user_id":")" + userId + R"(","user_name":"小明","userkey":")" + userKey +
               R"(","cookie":"sess","resource":"r","url_upload":")" + uploads_.UploadUrl() +
               R"(","url_resume":")" + uploads_.ResumeUrl() + R"(","url_cancel":")" + uploads_.CancelUrl() +
               R"(","target":"0","size_limit":1099511627776,"time_limit":0,"use_type":)" +
               std::to_string(useType) +
               R"(,"face":"https://face.kiv.invalid/a.png","email":"xm@kiv.invalid","level_name":"黄金会员",)"
               R"("space":{"size_used_percent":"20","byte_size_total":16106127360,"byte_size_used":3221225472}})";
    }

    // Signs in and waits for the report.
    void SignIn(const std::string& account, const std::string& password, bool remember = true,
                bool autoLogin = false)
    {
        const int before = rec_.Count("login-succeed");
        core_->Login(account, password, remember, autoLogin);
        ASSERT_TRUE(rec_.WaitForEvent("login-succeed", before + 1)) << signin_.LastProblem();
    }

    std::string NewFile(const std::string& name, const std::string& bytes = "some bytes")
    {
        std::string path = home_ + "/data/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string config_;
    kivtest::LoopbackService service_;
    kivtest::SigninService signin_{service_, kSigningKey};
    kivtest::UploadService uploads_{service_, kFiller};
    ScopedSetting key_{Settings::Key::SigninSigningKey, kSigningKey};
    ScopedSetting filler_{Settings::Key::SignatureFiller, kFiller};
    ScopedSetting appId_{Settings::Key::ApplicationId, "0"};
    ScopedSetting version_{Settings::Key::ClientVersion, "1.0.2.26"};
    ScopedSetting connect_{Settings::Key::ConnectTimeoutMs, "2000"};
    ScopedSetting receive_{Settings::Key::ReceiveTimeoutMs, "5000"};
    std::unique_ptr<ScopedSetting> host_;
    Recorder rec_;
    CKivCore* core_ = nullptr;
};

// ---- sign-in and the task file ----

TEST_F(KivCoreTest, SignInOpensTheTaskFileOfTheAccountKindOnce)
{
    EXPECT_EQ("", core_->GetTaskFilePathForTest());
    struct Case {
        const char* account;
        const char* password;
        const char* userId;
        bool tamsu;
        const char* file;
    } cases[] = {
        {"alice", "secret", "12345", false, "12345_0_upload.ini"},
        {"bob", "pw", "777", true, "777_1_upload.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        rec_.Clear();
        SignIn(c.account, c.password, true);
        ASSERT_TRUE(core_->IsLogin());
        EXPECT_EQ(config_ + c.file, core_->GetTaskFilePathForTest());
        EXPECT_EQ(c.tamsu, core_->IsTamsu());
        ASSERT_TRUE(rec_.WaitForEvent("resumed"));

        // The cached texts and choices, and the live values.
        EXPECT_EQ(c.userId, core_->GetUserId());
        EXPECT_EQ("小明", core_->GetNickName());
        EXPECT_EQ("0", core_->GetTarget());
        EXPECT_EQ("https://face.kiv.invalid/a.png", core_->GetFaceUrl());
        EXPECT_EQ("xm@kiv.invalid", core_->GetEmail());
        EXPECT_EQ("20", core_->GetSpaceUsedPercent());
        EXPECT_EQ("黄金会员", core_->GetLevelName());
        EXPECT_EQ(c.account, core_->GetLocalAccount());
        std::string hash;
        Utils::GetHash(c.password, hash);
        EXPECT_EQ(hash, core_->GetLocalPassword());  // the manager keeps the hash
        EXPECT_TRUE(core_->IsRemember());
        EXPECT_FALSE(core_->IsAutoLogin());
        EXPECT_EQ(16106127360LL, core_->GetSpaceTotalSize());
        EXPECT_EQ(3221225472LL, core_->GetSpaceUsedSize());

        // A task lands in this account's file, which sign-out writes.
        const std::string path = NewFile(std::string(c.account) + ".txt");
        core_->Upload(path, "", "", -1, false);
        ASSERT_TRUE(rec_.WaitForAdds(path));
        EXPECT_EQ(1, core_->GetTaskCount());
        core_->Logout();
        EXPECT_NE(std::string::npos, ReadFile(config_ + c.file).find("[" + path + "]")) << c.file;

        // One report of each kind for the one sign-in and the one sign-out.
        EXPECT_EQ(1, rec_.Count("login-succeed"));
        EXPECT_EQ(1, rec_.Count("resumed"));
        EXPECT_EQ(1, rec_.Count("logout"));
        EXPECT_EQ(0, rec_.Count("login-failed:"));
    }
    // Sign-out clears the profile and the cached choices, keeps the account
    // and credential; a second sign-out does nothing.
    EXPECT_FALSE(core_->IsLogin());
    EXPECT_EQ("", core_->GetUserId());
    EXPECT_EQ("", core_->GetNickName());
    EXPECT_EQ("", core_->GetLevelName());
    EXPECT_EQ("bob", core_->GetLocalAccount());
    EXPECT_FALSE(core_->GetLocalPassword().empty());
    EXPECT_FALSE(core_->IsRemember());
    EXPECT_FALSE(core_->IsAutoLogin());
    EXPECT_EQ(0, core_->GetTaskCount());
    core_->Logout();
    EXPECT_EQ(1, rec_.Count("logout"));
    EXPECT_FALSE(fs::exists(config_ + "_0_upload.ini"));
}

// A second sign-in report while the engine is open (a sign-in while signed
// in, two sign-ins in flight at once) answers the window but does not open
// the engine again: the stored task is loaded once.
TEST_F(KivCoreTest, EngineIsOpenedOnlyOnce)
{
    // A stored task in alice's file.
    SignIn("alice", "secret");
    const std::string path = NewFile("kept.txt");
    core_->Upload(path, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(path));
    core_->Logout();

    // Two sign-ins in flight; the service answers once both have come.
    std::mutex gate;
    std::condition_variable arrived;
    int waiting = 0;
    const std::string reply = Reply("12345", "uk-1", 1);
    service_.SetRoute("POST", kivtest::SigninService::kPath, [&](const kivtest::RecordedRequest&) {
        std::unique_lock<std::mutex> lock(gate);
        ++waiting;
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 2; });
        return kivtest::ScriptedReply::Ok(reply);
    });
    rec_.Clear();
    core_->Login("alice", "secret", true, false);
    core_->Login("alice", "secret", true, false);
    ASSERT_TRUE(rec_.WaitForEvent("login-succeed", 2));
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    ASSERT_TRUE(rec_.WaitForAdds(path));

    // And once more while signed in: answered at once, on this thread.
    core_->Login("alice", "secret", true, false);
    EXPECT_EQ(3, rec_.Count("login-succeed"));

    // Had the engine been opened again the task would be loaded again; a
    // later report (a new task) shows that nothing else was queued.
    const std::string marker = NewFile("marker.txt");
    core_->Upload(marker, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(marker));
    EXPECT_EQ(1, rec_.Adds(path));
    EXPECT_EQ(1, rec_.Count("resumed"));
    EXPECT_EQ(2, core_->GetTaskCount());
}

TEST_F(KivCoreTest, FailedSignInRelaysItsTextAndKeepsTheCachedAccount)
{
    SignIn("alice", "secret", true, true);
    core_->Logout();
    const std::string account = core_->GetLocalAccount();
    const std::string password = core_->GetLocalPassword();
    ASSERT_EQ("alice", account);

    struct Case {
        const char* name;
        bool networkDown;
        const char* text;
    } cases[] = {
        {"refused", false, "密码错误"},
        {"network", true, kNetworkFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.Clear();
        if (c.networkDown) signin_.SetOverride(kivtest::ScriptedReply::Status(500, "Internal Server Error", "{}"));
        core_->Login("alice", "wrong", false, false);
        ASSERT_TRUE(rec_.WaitForEvent(std::string("login-failed:") + c.text)) << ::testing::PrintToString(rec_.Events());
        EXPECT_EQ(c.text, core_->GetErrorMsg());
        EXPECT_FALSE(core_->IsLogin());
        EXPECT_EQ(std::vector<std::string>{std::string("login-failed:") + c.text}, rec_.Events());
        // Cached account and credential as before; the engine stays shut.
        EXPECT_EQ(account, core_->GetLocalAccount());
        EXPECT_EQ(password, core_->GetLocalPassword());
        EXPECT_EQ(0, core_->GetTaskCount());
        signin_.ClearOverride();
    }

    // The next success takes the manager's values and keeps the old error.
    rec_.Clear();
    SignIn("alice", "secret", false, false);
    EXPECT_EQ(kNetworkFailure, core_->GetErrorMsg());
    EXPECT_FALSE(core_->IsRemember());
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    EXPECT_EQ(1, rec_.Count("resumed"));
}

// A user id from the service names a file: one that is not a plain name
// part opens no engine (and so writes nothing outside the folder).
TEST_F(KivCoreTest, UserIdThatIsNoPlainNameOpensNoEngine)
{
    for (const char* id : {"../escape", ""}) {
        SCOPED_TRACE(id);
        signin_.AddAccount("carol", "pw", Reply(id, "uk-1", 1));
        rec_.Clear();
        SignIn("carol", "pw");
        EXPECT_TRUE(core_->IsLogin());
        EXPECT_EQ("", core_->GetTaskFilePathForTest());
        const std::string path = NewFile("c.txt");
        core_->Upload(path, "", "", -1, false);
        core_->StartAll(1);
        EXPECT_EQ(0, core_->GetLivePassCountForTest());
        core_->Logout();
        EXPECT_EQ(1, rec_.Count("logout"));
        EXPECT_EQ(0, rec_.Count("resumed"));
        EXPECT_EQ(0, rec_.TaskReports());
    }
    EXPECT_FALSE(fs::exists(home_ + "/escape_0_upload.ini"));
    EXPECT_FALSE(fs::exists(config_ + "_0_upload.ini"));
}

// ---- what the task list reads of the engine's reports ----

// A finished file, a file refused for a full net disk (the text the list
// offers the upgrade for) and a folder that failed with its failed files,
// whose list the facade hands out while the engine holds the folder.
TEST_F(KivCoreTest, ReportsCarryWhatTheTaskListReads)
{
    SignIn("alice", "secret");
    const std::string done = NewFile("完成.txt", std::string(1000, 'd'));
    core_->Upload(done, "", "", -1, true);
    ASSERT_TRUE(rec_.WaitForStatus(done, transfer::TASK_FINISHED));
    transfer::TaskItem item = rec_.LastItem(done);
    EXPECT_EQ(Utils::StringS2W(done), item.key);
    EXPECT_EQ(Utils::StringS2W(done), item.path);
    EXPECT_EQ(L"完成.txt", item.name);
    EXPECT_EQ(1000, item.totalSize);
    EXPECT_EQ(1000, item.transferSize);
    EXPECT_FALSE(item.isFolder);
    ASSERT_TRUE(kivtest::WaitFor([&] { return core_->GetTaskCount() == 0 && core_->GetWorkCount() == 0; }));

    uploads_.SetQuota("12345", 1);
    const std::string full = NewFile("full.txt", std::string(500, 'f'));
    core_->Upload(full, "", "", -1, true);
    ASSERT_TRUE(rec_.WaitForStatus(full, transfer::TASK_ERROR));
    EXPECT_EQ(L"空间不足!立即扩容", rec_.LastItem(full).errorTips);

    const std::string folder = home_ + "/data/相册";
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) std::ofstream(folder + "/p" + std::to_string(i) + ".jpg") << std::string(300, 'p');
    core_->Upload(folder, "", "", -1, true);
    ASSERT_TRUE(rec_.WaitForStatus(folder, transfer::TASK_ERROR));
    EXPECT_TRUE(rec_.LastItem(folder).isFolder);
    EXPECT_EQ(L"空间不足!立即扩容", rec_.LastItem(folder).errorTips);
    std::map<std::string, std::string> errors = core_->GetErrorList(folder);
    ASSERT_FALSE(errors.empty());
    for (const auto& [path, text] : errors) {
        EXPECT_EQ(0u, path.find(folder + "/")) << path;
        EXPECT_EQ("空间不足!立即扩容", text) << path;
    }
    // Failed tasks stay counted; none is working.
    EXPECT_EQ(2, core_->GetTaskCount());
    EXPECT_EQ(0, core_->GetWorkCount());
    core_->GetCurrentSpeed();
    EXPECT_EQ(0, core_->GetLeftTime());

    core_->Logout();
    EXPECT_TRUE(core_->GetErrorList(folder).empty());
    EXPECT_EQ(0, core_->GetTotalSize());
}

// Before the first chunk's reply nothing is known: the row and the total
// show no figure (-1), never a 0 that reads as a stall. While the service
// then sits on a later chunk's reply nothing moves: the row and the total
// read 0 within a few seconds, with no time left; before, no speed read
// more than the bytes moved could make.
TEST_F(KivCoreTest, SpeedIsTheBytesMovedAndFallsToZeroWhileAReplyIsAwaited)
{
    ScopedSetting patient{Settings::Key::ReceiveTimeoutMs, "60000"};
    SignIn("alice", "secret");
    const long long size = 3LL << 20;  // three chunks
    const std::string file = NewFile("慢.bin", std::string(static_cast<size_t>(size), 's'));
    // The first reply 3 s late; the second never comes.
    using Fault = kivtest::UploadService::Fault;
    uploads_.SetFault(kivtest::UploadService::RouteId::Chunk,
                      Fault::Of(Fault::Kind::Delay).DelayMs(3000).ApplyFirst());
    uploads_.SetChunkStall([](const kivtest::UploadService::Upload& upload) { return upload.chunks >= 1; });
    core_->Upload(file, "", "", -1, true);
    ASSERT_TRUE(uploads_.WaitForInFlight(kivtest::UploadService::RouteId::Chunk, 1, milliseconds(30000)));
    ASSERT_TRUE(kivtest::WaitFor([&] { return rec_.LastItem(file).status == transfer::TASK_TRANSFERRING; }));
    const transfer::TaskItem first = rec_.LastItem(file);
    const long long firstTotal = core_->GetCurrentSpeed();
    const int firstLeft = core_->GetLeftTime();
    // Read after the figures: no chunk answered yet.
    const bool stillFirst = uploads_.Requests(kivtest::UploadService::RouteId::Chunk) -
                                uploads_.InFlight(kivtest::UploadService::RouteId::Chunk) <=
                            0;
    EXPECT_TRUE(stillFirst) << "the first reply came before the figures were read";
    if (stillFirst) {
        EXPECT_EQ(-1, first.speed) << "the row before the first reply";
        EXPECT_EQ(-1, firstTotal) << "the status bar before the first reply";
        EXPECT_EQ(-1, firstLeft);
    }
    ASSERT_TRUE(uploads_.WaitForRequests(kivtest::UploadService::RouteId::Chunk, 2, milliseconds(30000)));

    long long highest = 0;
    bool zero = kivtest::WaitFor(
        [&] {
            const transfer::TaskItem item = rec_.LastItem(file);
            const long long total = core_->GetCurrentSpeed();
            const int left = core_->GetLeftTime();
            highest = std::max({highest, item.speed, total});
            // No time left: none known (-1) or none at all (0).
            return item.status == transfer::TASK_TRANSFERRING && item.speed == 0 && total == 0 && left <= 0 &&
                   item.leftTime <= 0;
        },
        milliseconds(30000));
    const bool stillWaiting = uploads_.InFlight(kivtest::UploadService::RouteId::Chunk) == 1;
    EXPECT_TRUE(zero) << "row " << rec_.LastItem(file).speed << " B/s, total " << core_->GetCurrentSpeed() << " B/s";
    EXPECT_TRUE(stillWaiting) << "the reply came before the speed fell";
    // One chunk of 1 MiB confirmed over 3 s: never more than that per
    // second, the chunk on its way estimated at that rate included.
    EXPECT_LE(highest, 1LL << 20);
    core_->Stop(file);
    EXPECT_TRUE(rec_.WaitForStatus(file, transfer::TASK_STOPPED));
    EXPECT_EQ(0, rec_.LastItem(file).speed);
}

// ---- commands while signed out ----

TEST_F(KivCoreTest, CommandsWhileSignedOutDoNothing)
{
    // Nobody has signed in yet: a queued upload would reach the list as
    // soon as the engine's threads start at the next sign-in.
    const std::string stray = NewFile("stray.txt");
    core_->Upload(stray, "", "", -1, true);
    core_->Stop(stray);
    core_->Delete(stray);
    core_->StartAll(1);
    core_->StopAll(2);
    core_->DeleteAll("", 3);
    EXPECT_EQ(0, core_->GetLivePassCountForTest());
    EXPECT_EQ(0, core_->GetTaskCount());
    EXPECT_EQ(0, core_->GetWorkCount());
    EXPECT_EQ(0, core_->GetTotalSize());
    EXPECT_EQ(0, core_->GetCurrentSpeed());
    EXPECT_EQ(0, core_->GetLeftTime());
    EXPECT_TRUE(core_->GetErrorList(stray).empty());
    core_->Logout();
    EXPECT_TRUE(rec_.Events().empty());

    SignIn("alice", "secret");
    const std::string kept = NewFile("kept.txt");
    core_->Upload(kept, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(kept));
    EXPECT_EQ(0, rec_.Adds(stray));
    EXPECT_EQ(1, core_->GetTaskCount());

    // Signed out with the engine still open (a cancel after sign-in): the
    // commands leave the engine alone and the counts read 0.
    core_->LoginCancel();
    ASSERT_FALSE(core_->IsLogin());
    core_->Delete(kept);
    core_->Upload(stray, "", "", -1, false);
    core_->StartAll(4);
    core_->StopAll(5);
    core_->DeleteAll("", 6);
    EXPECT_EQ(0, core_->GetLivePassCountForTest());
    EXPECT_EQ(0, core_->GetTaskCount());
    EXPECT_EQ(0, core_->GetWorkCount());
    // Sign-out still closes that engine, so the next sign-in opens it anew
    // and finds the task that was not deleted.
    core_->Logout();
    EXPECT_EQ(1, rec_.Count("logout"));
    rec_.Clear();
    SignIn("alice", "secret");
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    ASSERT_TRUE(rec_.WaitForAdds(kept));
    EXPECT_EQ(transfer::TASK_LOADED, rec_.Status(kept));
    const std::string marker = NewFile("marker.txt");
    core_->Upload(marker, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(marker));
    EXPECT_EQ(0, rec_.Adds(stray));
    EXPECT_EQ(0, rec_.Dels(kept));
    for (const std::string& e : rec_.Events()) EXPECT_EQ(std::string::npos, e.find("-all:")) << e;
}

// ---- sign-out and the passes ----

// Under ThreadSanitizer: sign-out while a start-all pass runs over many
// tasks waits for the pass, so the engine is never closed under it and no
// task of the pass leaks into the next user's session.
TEST_F(KivCoreTest, LogoutDuringAPassWaitsForIt)
{
    SignIn("alice", "secret");
    const int kTasks = 200;
    std::vector<std::string> paths;
    for (int i = 0; i < kTasks; ++i) {
        paths.push_back(NewFile("f" + std::to_string(i) + ".bin", std::string(64 + i, 'a' + i % 26)));
        core_->Upload(paths.back(), "", "", -1, false);
    }
    for (const std::string& path : paths) ASSERT_TRUE(rec_.WaitForAdds(path));
    EXPECT_EQ(kTasks, core_->GetTaskCount());

    core_->StartAll(7);
    core_->Logout();
    EXPECT_EQ(0, core_->GetLivePassCountForTest());
    std::vector<std::string> events = rec_.Events();
    auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    ASSERT_LT(at("start-all:7"), static_cast<long>(events.size()));
    EXPECT_LT(at("start-all:7"), at("logout"));

    // The next user's session holds none of those tasks: its own pass
    // submits only its own.
    rec_.Clear();
    SignIn("bob", "pw");
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    const std::string own = NewFile("bob.txt");
    core_->Upload(own, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(own));
    core_->StartAll(8);
    ASSERT_TRUE(rec_.WaitForEvent("start-all:8"));
    for (const std::string& path : paths) EXPECT_EQ(0, rec_.Adds(path)) << path;
    EXPECT_EQ(1, core_->GetTaskCount());
}

// A pass that is still running holds the sign-out; passes asked for
// meanwhile are refused; the engine closes after the pass has ended.
TEST_F(KivCoreTest, LogoutRefusesNewPassesAndWaitsForTheRunningOne)
{
    SignIn("alice", "secret");
    const std::string path = NewFile("a.txt");
    core_->Upload(path, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(path));

    PassGate& gate = PassGate::Get();
    gate.tag = 9;
    CKivCore::SetPassStartHookForTest(&PassGate::Hook);
    core_->StopAll(9);
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_EQ(1, core_->GetLivePassCountForTest());

    std::atomic<bool> returned{false};
    std::thread signOut([&] {
        core_->Logout();
        returned = true;
    });
    ASSERT_TRUE(kivtest::WaitFor([&] { return core_->IsSigningOutForTest(); }));
    core_->StartAll(10);
    core_->StopAll(11);
    core_->DeleteAll("", 12);
    EXPECT_EQ(1, core_->GetLivePassCountForTest());
    // The held pass has not run yet: the engine stays open meanwhile.
    EXPECT_FALSE(kivtest::WaitFor([&] { return returned.load(); }, milliseconds(300)));
    EXPECT_TRUE(core_->IsLogin());
    EXPECT_EQ(0, rec_.Count("logout"));
    gate.Release();
    signOut.join();
    CKivCore::SetPassStartHookForTest(nullptr);

    EXPECT_EQ(0, core_->GetLivePassCountForTest());
    EXPECT_FALSE(core_->IsSigningOutForTest());
    EXPECT_FALSE(core_->IsLogin());
    std::vector<std::string> events = rec_.Events();
    auto stopAt = std::find(events.begin(), events.end(), "stop-all:9");
    auto logoutAt = std::find(events.begin(), events.end(), "logout");
    ASSERT_NE(events.end(), stopAt);
    ASSERT_NE(events.end(), logoutAt);
    EXPECT_LT(stopAt, logoutAt);
    for (const char* refused : {"start-all:10", "stop-all:11", "delete-all:12"})
        EXPECT_EQ(0, rec_.Count(refused)) << refused;

    // Passes run again after the next sign-in, each with its tag; the
    // delete pass takes the keys holding its (UTF-8) text only.
    SignIn("alice", "secret");
    ASSERT_TRUE(rec_.WaitForAdds(path, 2));  // loaded from the file
    const std::string chinese = NewFile("备份-甲.txt");
    core_->Upload(chinese, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(chinese));
    core_->DeleteAll("备份-甲", 13);
    ASSERT_TRUE(rec_.WaitForEvent("delete-all:13"));
    EXPECT_TRUE(rec_.WaitForDels(chinese));
    EXPECT_EQ(0, rec_.Dels(path));
    EXPECT_EQ(1, core_->GetTaskCount());
    // The pass's end is reported just before its thread stops counting.
    EXPECT_TRUE(kivtest::WaitFor([&] { return core_->GetLivePassCountForTest() == 0; }));
}

// ---- the facade lock ----

// A delegate that can be held inside a report.
class HoldingDelegate : public IKivLoginDelegate, public IKivTaskDelegate, public IKivActionDelegate {
public:
    void LoginSucceed() override { Enter(); }
    void LoginFailed() override { Enter(); }
    void LogoutFinish() override { Enter(); }
    void AddTask(transfer::TaskItem*) override { Enter(); }
    void UpdateTask(transfer::TaskItem*) override { Enter(); }
    void DelTask(const std::wstring&) override { Enter(); }
    void ResumeTaskFinish() override { Enter(); }
    void StartAllFinish(int) override { Enter(); }
    void StopAllFinish(int) override { Enter(); }
    void DeleteAllFinish(int) override { Enter(); }

    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // A report that came after the delegate was replaced.
    std::atomic<bool> replaced{false};
    std::atomic<int> late{0};

private:
    void Enter()
    {
        if (replaced) ++late;
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
};

// ---- the client's own files ----

// A FIFO, a link or a file over the bound in place of a file of the
// client's: never read (a sign-in never hangs on a FIFO), told once with the
// folder and the reason, and the tasks kept in memory. What is no file of
// the client's is replaced at the next save; a regular file it could not
// read is left as it is.
class KivCoreFilesTest : public KivCoreTest {
protected:
    void PrepareConfig() override
    {
        fs::create_directories(config_);
        // What "account.ini" is this run: a FIFO.
        ASSERT_EQ(0, mkfifo((config_ + "account.ini").c_str(), 0600));
    }
};

TEST_F(KivCoreFilesTest, WhatIsNoRegularFileInPlaceIsToldAndNeverRead)
{
    // The account's read at start, told as the window set itself.
    ASSERT_TRUE(rec_.WaitForStoreEvents(1));
    EXPECT_EQ(rec_.StoreEvents()[0], "store:account:read:" + config_ + ":不是普通文件");
    // Written at the sign-in: the FIFO gives way to the remembered account.
    SignIn("alice", "secret", true);
    EXPECT_TRUE(fs::is_regular_file(config_ + "account.ini"));
    EXPECT_NE(std::string::npos, ReadFile(config_ + "account.ini").find("[12345]"));
    core_->Logout();

    const std::string taskFile = config_ + "12345_0_upload.ini";
    const std::string elsewhere = home_ + "/elsewhere.ini";
    const std::string elsewhereText = "[" + home_ + "/data/not-mine.txt]\nflag=-1\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
        bool replaced;  // by the next save
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(taskFile.c_str(), 0600)); }, "不是普通文件", true},
        {"a link",
         [&] {
             std::ofstream(elsewhere) << elsewhereText;
             ASSERT_EQ(0, symlink(elsewhere.c_str(), taskFile.c_str()));
         },
         "不是普通文件", true},
        {"a file over the bound",
         [&] {
             const int fd = open(taskFile.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(0, ftruncate(fd, XPIniFile::kMaxFileSize + 1));
             close(fd);
         },
         "File too large", false},
    };
    size_t told = rec_.StoreEvents().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(taskFile);
        c.make();
        rec_.Clear();
        SignIn("alice", "secret", true);
        ASSERT_TRUE(rec_.WaitForEvent("resumed"));
        ASSERT_TRUE(rec_.WaitForStoreEvents(1));
        EXPECT_EQ(rec_.StoreEvents(), std::vector<std::string>{"store:tasks:read:" + config_ + ":" + c.reason});
        EXPECT_EQ(0, core_->GetTaskCount()) << "nothing was read";

        // Kept in memory, and written at the next save where that is safe.
        const std::string path = NewFile("task.txt");
        core_->Upload(path, "", "", -1, false);
        ASSERT_TRUE(rec_.WaitForAdds(path));
        EXPECT_EQ(1, core_->GetTaskCount());
        core_->Logout();
        if (c.replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(taskFile)));
            EXPECT_NE(std::string::npos, ReadFile(taskFile).find("[" + path + "]"));
        } else {
            EXPECT_EQ(static_cast<uintmax_t>(XPIniFile::kMaxFileSize + 1), fs::file_size(taskFile));
        }
        EXPECT_EQ(rec_.StoreEvents().size(), 1u) << "told once";
        told += rec_.StoreEvents().size();
    }
    EXPECT_EQ(elsewhereText, ReadFile(elsewhere)) << "a link's target is never written";
    EXPECT_EQ(told, 4u);
}

// With the configuration folder read-only, remembering the account and
// saving the tasks fail: each is told once with the folder and the system's
// words, the tasks stay in memory, and once the folder can be written
// again the next save writes them all.
TEST_F(KivCoreTest, AReadOnlyConfigFolderIsToldAndTheTasksAreSavedLater)
{
    KIV_RUN_UNPRIVILEGED();
    fs::create_directories(config_);
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    SignIn("alice", "secret", true, true);
    ASSERT_TRUE(rec_.WaitForStoreEvents(1));
    EXPECT_EQ(rec_.StoreEvents()[0], "store:account:write:" + config_ + ":没有访问权限");
    EXPECT_FALSE(fs::exists(config_ + "account.ini"));
    // Nothing was remembered before: the next start signs in by hand.
    EXPECT_EQ(rec_.Problems()[0].keptAccount, "");
    EXPECT_FALSE(rec_.Problems()[0].keptRemember);
    EXPECT_FALSE(rec_.Problems()[0].keptAutoLogin);

    const std::string first = NewFile("first.txt");
    core_->Upload(first, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForStoreEvents(2));
    EXPECT_EQ(rec_.StoreEvents()[1], "store:tasks:write:" + config_ + ":没有访问权限");
    const std::string second = NewFile("second.txt");
    core_->Upload(second, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(second));
    EXPECT_EQ(2, core_->GetTaskCount()) << "kept in memory";

    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
    core_->Logout();
    const std::string saved = ReadFile(config_ + "12345_0_upload.ini");
    EXPECT_NE(std::string::npos, saved.find("[" + first + "]"));
    EXPECT_NE(std::string::npos, saved.find("[" + second + "]"));
    EXPECT_EQ(rec_.StoreEvents().size(), 2u) << "each told once";
}

// A folder's record of the files that went up fails on its own: told once,
// naming the file, beside the task list's own failure; each is tried again.
TEST_F(KivCoreTest, AFoldersRecordThatCannotBeWrittenIsToldNamingItsFile)
{
    KIV_RUN_UNPRIVILEGED();
    SignIn("alice", "secret", true, true);
    const std::string folder = home_ + "/data/folder";
    fs::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder + "/" + name) << name;
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    core_->Upload(folder, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForStoreEvents(2));
    const std::vector<std::string> events = rec_.StoreEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "store:tasks:write:" + config_ + ":没有访问权限"), events.end());
    int journals = 0;
    for (const KivStoreProblem& problem : rec_.Problems()) {
        if (problem.file != KivStoreProblem::File::Journal) continue;
        ++journals;
        EXPECT_TRUE(problem.writing);
        EXPECT_EQ(problem.folder, config_);
        EXPECT_EQ(problem.reason, "没有访问权限");
        const std::string stem = config_ + "12345_0_upload.";
        EXPECT_EQ(problem.path.rfind(stem, 0), 0u) << problem.path;
        EXPECT_GT(problem.path.size(), stem.size() + std::string(".journal").size());
        EXPECT_EQ(problem.path.substr(problem.path.size() - 8), ".journal") << problem.path;
    }
    EXPECT_EQ(journals, 1) << "told once while it keeps failing";

    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
    core_->Logout();
    bool found = false;
    for (const auto& entry : fs::directory_iterator(config_)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0) found = true;
    }
    EXPECT_TRUE(found) << "the record is written once it can be";
}

// As the window closes, the task list is written once more: with the
// folder read-only the facade says so, with the folder, the reason and the
// tasks the file on the disk lacks (not those it holds); once the folder
// can be written again, the next try writes them.
TEST_F(KivCoreTest, AtCloseTheTasksTheFileLacksAreNamedAndTheWriteIsTriedAgain)
{
    KIV_RUN_UNPRIVILEGED();
    SignIn("alice", "secret", true);
    KivStoreProblem problem;
    const std::string first = NewFile("first.txt");
    core_->Upload(first, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(first));
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem));
    const std::string taskFile = config_ + "12345_0_upload.ini";
    ASSERT_NE(std::string::npos, ReadFile(taskFile).find("[" + first + "]"));

    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    const std::string second = NewFile("second 二.txt");
    const std::string third = NewFile("third.txt");
    core_->Upload(second, "", "", -1, false);
    core_->Upload(third, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(second));
    ASSERT_TRUE(rec_.WaitForAdds(third));
    EXPECT_FALSE(core_->SaveTasksBeforeClose(problem));
    EXPECT_TRUE(problem.closing);
    EXPECT_TRUE(problem.writing);
    EXPECT_EQ(problem.file, KivStoreProblem::File::Tasks);
    EXPECT_EQ(problem.folder, config_);
    EXPECT_EQ(problem.reason, "没有访问权限");
    EXPECT_EQ(problem.missingTasks, (std::vector<std::string>{second, third})) << "the file holds the first";
    // A task deleted meanwhile is not missed.
    core_->Delete(third);
    ASSERT_TRUE(rec_.WaitForDels(third));
    EXPECT_FALSE(core_->SaveTasksBeforeClose(problem));
    EXPECT_EQ(problem.missingTasks, std::vector<std::string>{second});

    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem)) << "tried once more";
    EXPECT_NE(std::string::npos, ReadFile(taskFile).find("[" + second + "]"));
    core_->Logout();
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem)) << "nothing open: nothing to write";
}

// With the configuration folder read-only and a remembered account that
// signs in by itself, a sign-in with other choices cannot change it: the
// facade says what the file still holds, which the next start does.
class KivCoreRememberedTest : public KivCoreTest {
protected:
    void PrepareConfig() override
    {
        fs::create_directories(config_);
        ASSERT_TRUE(kivtest::RememberAccount(config_ + "account.ini", "777", "bob", "pw"));
    }
};

TEST_F(KivCoreRememberedTest, AChoiceThatCannotBeSavedLeavesTheRememberedOneInUse)
{
    KIV_RUN_UNPRIVILEGED();
    EXPECT_EQ(core_->GetLocalAccount(), "bob");
    EXPECT_TRUE(core_->IsAutoLogin());
    const std::string before = ReadFile(config_ + "account.ini");
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    SignIn("alice", "secret", true, true);
    auto accountWrites = [&] {
        std::vector<KivStoreProblem> found;
        for (const KivStoreProblem& p : rec_.Problems())
            if (p.file == KivStoreProblem::File::Account && p.writing) found.push_back(p);
        return found;
    };
    ASSERT_TRUE(rec_.WaitForStoreEvents(1));
    ASSERT_EQ(accountWrites().size(), 1u);
    const KivStoreProblem problem = accountWrites()[0];
    EXPECT_EQ(problem.file, KivStoreProblem::File::Account);
    EXPECT_TRUE(problem.writing);
    EXPECT_EQ(problem.reason, "没有访问权限");
    EXPECT_EQ(problem.keptAccount, "bob");
    EXPECT_TRUE(problem.keptRemember);
    EXPECT_TRUE(problem.keptAutoLogin);
    EXPECT_EQ(before, ReadFile(config_ + "account.ini")) << "the file still says what it said";
    core_->Logout();

    // Written once the folder can be written: the next failure tells the
    // new choice as the one in use.
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
    SignIn("alice", "secret", true, false);
    core_->Logout();
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    SignIn("alice", "secret", false, false);
    ASSERT_EQ(accountWrites().size(), 2u);
    const KivStoreProblem later = accountWrites()[1];
    EXPECT_EQ(later.keptAccount, "alice");
    EXPECT_TRUE(later.keptRemember);
    EXPECT_FALSE(later.keptAutoLogin);
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
}

// With the folder read-only, every sign-in's write of the account fails:
// each is told whose consequence (the choice made, and what the file still
// makes the next start do) differs from the one told last; the same again
// is not told twice.
TEST_F(KivCoreRememberedTest, EachFailedSaveWhoseConsequenceDiffersIsTold)
{
    KIV_RUN_UNPRIVILEGED();
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    auto accountWrites = [&] {
        std::vector<KivStoreProblem> found;
        for (const KivStoreProblem& p : rec_.Problems())
            if (p.file == KivStoreProblem::File::Account && p.writing) found.push_back(p);
        return found;
    };
    struct Step {
        const char* what;
        const char* account;
        const char* password;
        bool remember, autoLogin;
        size_t told;  // account problems told by then
    } steps[] = {
        {"as remembered, signed in by itself", "bob", "pw", true, true, 1},
        {"both boxes unticked: the next start still signs in", "bob", "pw", false, false, 2},
        {"the same again", "bob", "pw", false, false, 2},
        {"another account", "alice", "secret", false, false, 3},
        {"back to what the file holds", "bob", "pw", true, true, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SignIn(step.account, step.password, step.remember, step.autoLogin);
        core_->Logout();
        ASSERT_EQ(accountWrites().size(), step.told);
        const KivStoreProblem last = accountWrites().back();
        EXPECT_EQ(last.keptAccount, "bob") << "what the file still holds";
        EXPECT_TRUE(last.keptRemember);
        EXPECT_TRUE(last.keptAutoLogin);
        EXPECT_EQ(last.reason, "没有访问权限");
    }
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
}

// A failed save of the account that healed (a later sign-in's write went
// through) and then fails again the same way is told again: what was told
// before the heal no longer holds once the file was written.
TEST_F(KivCoreRememberedTest, AFailedSaveThatHealedIsToldAgainWhenItFailsTheSameWay)
{
    KIV_RUN_UNPRIVILEGED();
    auto accountWrites = [&] {
        size_t found = 0;
        for (const KivStoreProblem& p : rec_.Problems())
            found += p.file == KivStoreProblem::File::Account && p.writing;
        return found;
    };
    struct Step {
        const char* what;
        bool writable;
        bool remember, autoLogin;
        size_t told;  // account problems told by then
    } steps[] = {
        {"both boxes unticked, the folder read-only: told", false, false, false, 1},
        {"the same again: not told twice", false, false, false, 1},
        {"the folder writable: the choice is saved", true, false, false, 1},
        {"as the file held it at first, saved as well", true, true, true, 1},
        {"read-only again, unticked as at first: told again", false, false, false, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(0, chmod(config_.c_str(), step.writable ? 0700 : 0500));
        SignIn("bob", "pw", step.remember, step.autoLogin);
        core_->Logout();
        EXPECT_EQ(accountWrites(), step.told);
        if (step.writable) {
            const std::string stored = ReadFile(config_ + "account.ini");
            EXPECT_NE(std::string::npos, stored.find(std::string("auto=") + (step.autoLogin ? "1" : "0") + "\n"))
                << stored;
        }
    }
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
}

// A sign-in that asks to remember the password while its key cannot be made
// (the key's folder read-only, no key there): the account is remembered
// without the choice (never "remember" with nothing to sign in with), the
// user is told once where and why, and this session reports the boxes
// unticked. Once the key can be made, the choice is kept and nothing told.
TEST_F(KivCoreTest, APasswordThatCannotBeKeptIsToldAndNotRemembered)
{
    KIV_RUN_UNPRIVILEGED();
    const std::string keyFolder = home_ + "/.local/share/kiv/";
    fs::create_directories(keyFolder);
    ASSERT_EQ(0, chmod(keyFolder.c_str(), 0500));
    auto credentials = [&] {
        std::vector<KivStoreProblem> found;
        for (const KivStoreProblem& p : rec_.Problems())
            if (p.file == KivStoreProblem::File::Credential) found.push_back(p);
        return found;
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("sign-in " + std::to_string(run));
        SignIn("alice", "secret", true, true);
        ASSERT_TRUE(rec_.WaitForStoreEvents(1));
        EXPECT_EQ(rec_.StoreEvents(), std::vector<std::string>{"store:credential:write:" + keyFolder + ":没有访问权限"})
            << "told once";
        const std::string stored = ReadFile(config_ + "account.ini");
        EXPECT_NE(std::string::npos, stored.find("account=alice\n")) << stored;
        EXPECT_NE(std::string::npos, stored.find("remember=0\n")) << stored;
        EXPECT_NE(std::string::npos, stored.find("auto=0\n")) << stored;
        EXPECT_NE(std::string::npos, stored.find("session=\n")) << stored;
        EXPECT_FALSE(core_->IsRemember());
        EXPECT_FALSE(core_->IsAutoLogin());
        core_->Logout();
    }
    ASSERT_EQ(credentials().size(), 1u);
    EXPECT_EQ(credentials()[0].keptAccount, "alice");
    EXPECT_FALSE(credentials()[0].keptRemember);

    ASSERT_EQ(0, chmod(keyFolder.c_str(), 0700));
    SignIn("alice", "secret", true, true);
    EXPECT_TRUE(core_->IsAutoLogin());
    const std::string stored = ReadFile(config_ + "account.ini");
    EXPECT_NE(std::string::npos, stored.find("remember=1\n")) << stored;
    EXPECT_NE(std::string::npos, stored.find("auto=1\n")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("session=\n")) << stored;
    EXPECT_EQ(credentials().size(), 1u) << "nothing more told";
}

// A sign-out whose last write of the task list fails says what the next
// sign-in of that account will lack (the list is gone from the window, and
// nothing saves it later), never that it will be saved later; a task list
// the file holds byte for byte already is no failure at all, at a sign-out
// or at the close.
TEST_F(KivCoreTest, ASignOutThatCannotSaveTheTasksSaysWhatTheNextSignInLacks)
{
    KIV_RUN_UNPRIVILEGED();
    SignIn("alice", "secret", true);
    const std::string first = NewFile("first.txt");
    core_->Upload(first, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(first));
    KivStoreProblem problem;
    ASSERT_TRUE(core_->SaveTasksBeforeClose(problem));
    core_->Logout();
    const std::string taskFile = config_ + "12345_0_upload.ini";
    const std::string written = ReadFile(taskFile);
    ASSERT_NE(std::string::npos, written.find("[" + first + "]"));

    // Nothing changed since the file was written: the folder read-only
    // loses nothing.
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    SignIn("alice", "secret", true);
    ASSERT_TRUE(rec_.WaitForAdds(first, 2));
    ASSERT_TRUE(rec_.WaitForEvent("resumed", 2));
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem)) << "the file holds the list already";
    core_->Logout();
    auto taskProblems = [&] {
        std::vector<KivStoreProblem> found;
        for (const KivStoreProblem& p : rec_.Problems())
            if (p.file == KivStoreProblem::File::Tasks) found.push_back(p);
        return found;
    };
    EXPECT_TRUE(taskProblems().empty()) << "nothing of the list is lost";
    EXPECT_EQ(written, ReadFile(taskFile));

    // A task added since: the sign-out tells that the next sign-in lacks it.
    SignIn("alice", "secret", true);
    ASSERT_TRUE(rec_.WaitForAdds(first, 3));
    const std::string second = NewFile("second 二.txt");
    core_->Upload(second, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(second));
    const int toldBefore = rec_.TaskProblemsWhileSigningOut();
    core_->Logout();
    EXPECT_EQ(rec_.TaskProblemsWhileSigningOut() - toldBefore, 1) << "task-file problems told by the sign-out";
    ASSERT_FALSE(taskProblems().empty());
    const KivStoreProblem last = taskProblems().back();
    EXPECT_EQ(rec_.StoreEvents().back(), "store:tasks:write:" + config_ + ":没有访问权限:signing-out");
    EXPECT_TRUE(last.signingOut);
    EXPECT_FALSE(last.closing);
    EXPECT_EQ(last.missingTasks, std::vector<std::string>{second});
    EXPECT_EQ(written, ReadFile(taskFile));
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
}

// The task list changed while the sign-out runs (a pass it waits for
// deletes a task), with the folder read-only and everything before written:
// the store's writer fails on that change, and so does the sign-out's own
// last write. The sign-out tells exactly one task-file problem, what the
// next sign-in of the account does not show; never also that the list is
// saved later.
TEST_F(KivCoreTest, AListThatChangesAsTheUserSignsOutIsToldOnce)
{
    KIV_RUN_UNPRIVILEGED();
    SignIn("alice", "secret", true);
    const std::string kept = NewFile("kept.txt");
    const std::string gone = NewFile("gone.txt");
    for (const std::string& path : {kept, gone}) {
        core_->Upload(path, "", "", -1, false);
        ASSERT_TRUE(rec_.WaitForAdds(path));
    }
    const std::string taskFile = config_ + "12345_0_upload.ini";
    ASSERT_TRUE(kivtest::WaitFor([&] {
        const std::string text = ReadFile(taskFile);
        return text.find("[" + kept + "]") != std::string::npos && text.find("[" + gone + "]") != std::string::npos;
    }));
    PassGate& gate = PassGate::Get();
    gate.tag = 31;
    CKivCore::SetPassStartHookForTest(&PassGate::Hook);
    core_->DeleteAll("gone", 31);
    ASSERT_TRUE(gate.WaitHeld());
    ASSERT_EQ(0, chmod(config_.c_str(), 0500));
    const int before = rec_.TaskProblemsWhileSigningOut();
    std::thread signOut([&] { core_->Logout(); });
    ASSERT_TRUE(kivtest::WaitFor([&] { return core_->IsSigningOutForTest(); }));
    gate.Release();
    signOut.join();
    CKivCore::SetPassStartHookForTest(nullptr);
    ASSERT_EQ(0, chmod(config_.c_str(), 0700));
    EXPECT_EQ(rec_.Dels(gone), 1) << "the pass ran";
    EXPECT_EQ(rec_.TaskProblemsWhileSigningOut() - before, 1) << "task-file problems told by the sign-out";
    size_t tasks = 0;
    for (const KivStoreProblem& p : rec_.Problems()) tasks += p.file == KivStoreProblem::File::Tasks;
    EXPECT_EQ(tasks, 1u) << "none told before the sign-out";
    const KivStoreProblem last = rec_.Problems().back();
    EXPECT_EQ(last.file, KivStoreProblem::File::Tasks);
    EXPECT_TRUE(last.signingOut);
    EXPECT_TRUE(last.missingTasks.empty()) << "the file holds the tasks, as they stood before";
}

// ---------------------------------------------------------------- the user's own files

// A task record of a single file, as an earlier run wrote it.
std::string FileRecord(const std::string& path)
{
    return "[" + path + "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=0\ntotalsize=10\n"
           "transfersize=0\n";
}

// The configuration folder of a test run as the user: the folder its home
// (as the root process made it) holds, where the other user's doings are.
class KivCoreOwnFilesTest : public KivCoreTest {
protected:
    void PrepareConfig() override
    {
        if (!std::getenv("KIV_TEST_UNPRIVILEGED_CHILD")) return;
        config_ = saved_["HOME"].second + "/.kiv/";
        Utils::SetConfigFolder(config_);
    }
};

// A task file the user cannot read now is left as it is: the failure is
// told, with that said; tasks added meanwhile stay in memory, and at close
// the facade says which tasks the next start will lack; nothing is written
// over the file nor over the journals beside it, and once it can be read
// its tasks come back.
class KivCoreUnreadTasksTest : public KivCoreTest {
protected:
    void PrepareConfig() override
    {
        fs::create_directories(config_);
        oldTask_ = NewFile("old.txt");
        text_ = FileRecord(oldTask_);
        std::ofstream(TaskFile(), std::ios::binary) << text_;
        std::ofstream(Journal(), std::ios::binary) << "a journal of the file's\n";
        ASSERT_EQ(0, chmod(TaskFile().c_str(), 0));
    }
    std::string TaskFile() const { return config_ + "12345_0_upload.ini"; }
    std::string Journal() const { return config_ + "12345_0_upload.0123456789abcdef.journal"; }
    std::string oldTask_, text_;
};

TEST_F(KivCoreUnreadTasksTest, ATaskFileThatCannotBeReadIsNeverWrittenOver)
{
    KIV_RUN_UNPRIVILEGED();
    SignIn("alice", "secret", true);
    ASSERT_TRUE(rec_.WaitForStoreEvents(1));
    EXPECT_EQ(rec_.StoreEvents()[0], "store:tasks:read:" + config_ + ":没有访问权限");
    EXPECT_TRUE(rec_.Problems()[0].keptAsItIs);
    const std::string added = NewFile("added.txt");
    core_->Upload(added, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(added));
    EXPECT_EQ(1, core_->GetTaskCount()) << "kept in memory";

    KivStoreProblem problem;
    EXPECT_FALSE(core_->SaveTasksBeforeClose(problem));
    EXPECT_TRUE(problem.closing);
    EXPECT_TRUE(problem.keptAsItIs);
    EXPECT_FALSE(problem.writing);
    EXPECT_EQ(problem.folder, config_);
    EXPECT_EQ(problem.reason, "没有访问权限");
    EXPECT_EQ(problem.missingTasks, std::vector<std::string>{added});
    EXPECT_EQ(rec_.StoreEvents().size(), 1u) << "told once before the close";
    core_->Logout();

    struct stat info;
    ASSERT_EQ(0, stat(TaskFile().c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 07777) << "replaced";
    ASSERT_EQ(0, chmod(TaskFile().c_str(), 0600));
    EXPECT_EQ(text_, ReadFile(TaskFile())) << "written over";
    EXPECT_TRUE(fs::exists(Journal())) << "a journal it names may be there";

    // Readable again: the next sign-in brings its tasks back.
    rec_.Clear();
    SignIn("alice", "secret", true);
    ASSERT_TRUE(rec_.WaitForAdds(oldTask_));
    EXPECT_TRUE(rec_.StoreEvents().empty());
}

// The user's folder in the hands of another user: not used at all. What
// the other user put there is neither read nor written (nothing there is
// even opened), and the facade tells once, naming the folder; the user
// signs in and works, in memory only.
TEST_F(KivCoreOwnFilesTest, AFolderOfAnotherUserIsNotUsedAndToldOnce)
{
    const kivtest::TestUser other = kivtest::OtherUser();
    auto watch = std::make_shared<kivtest::OpenWatch>();
    const std::string planted = "[777]\naccount=mallory\nauto=1\nremember=1\nsession=\n";
    auto before = [&](const std::string& home) {
        const std::string folder = home + "/.kiv";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        std::ofstream(folder + "/account.ini") << planted;
        std::ofstream(folder + "/12345_0_upload.ini") << FileRecord("/etc/hostname");
        for (const std::string& path : {folder, folder + "/account.ini", folder + "/12345_0_upload.ini"})
            ASSERT_EQ(0, chown(path.c_str(), other.uid, other.gid));
        watch->Watch({folder});
    };
    auto after = [&](const std::string& home) {
        const std::string folder = home + "/.kiv";
        EXPECT_FALSE(watch->Touched()) << "something in the other user's folder was opened";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"12345_0_upload.ini", "account.ini"})) << "written there";
        EXPECT_EQ(planted, ReadFile(folder + "/account.ini"));
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info));
        EXPECT_EQ(0755u, info.st_mode & 07777) << "changed";
    };
    KIV_RUN_UNPRIVILEGED_BESIDE(before, after);

    ASSERT_TRUE(rec_.WaitForStoreEvents(1));
    ASSERT_EQ(rec_.Problems().size(), 1u);
    EXPECT_EQ(rec_.Problems()[0].file, KivStoreProblem::File::Folder);
    EXPECT_EQ(rec_.Problems()[0].folder, config_);
    EXPECT_EQ(core_->GetLocalAccount(), "") << "the other user's account file was read";
    SignIn("alice", "secret", true, true);
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    const std::string task = NewFile("mine.txt");
    core_->Upload(task, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(task));
    EXPECT_EQ(1, core_->GetTaskCount());
    KivStoreProblem problem;
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem)) << "told again at close";
    core_->Logout();
    EXPECT_EQ(rec_.Problems().size(), 1u) << "told once";
}

// The user's own folder left open to others is closed (0700); a task file
// and an account file the other user put there while it was open are
// neither read nor written through: the next writes replace them by rename
// with files of the user's own.
TEST_F(KivCoreOwnFilesTest, AnOpenFolderIsClosedAndWhatAnotherUserPutThereIsReplaced)
{
    const kivtest::TestUser other = kivtest::OtherUser();
    const kivtest::TestUser user = kivtest::TheUser();
    std::string folder, account, tasks;
    const std::string plantedAccount = "[777]\naccount=mallory\nauto=1\nremember=1\nsession=\n";
    const std::string plantedTasks = FileRecord("/etc/hostname");
    auto before = [&](const std::string& home) {
        folder = home + "/.kiv";
        account = folder + "/account.ini";
        tasks = folder + "/12345_0_upload.ini";
        ASSERT_EQ(0, chmod(home.c_str(), 0711));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chown(folder.c_str(), user.uid, user.gid));
        ASSERT_EQ(0, chmod(folder.c_str(), 0777));
        // What the other user does, as that user.
        ASSERT_TRUE(kivtest::RunAs(other, [&] {
            for (const auto& file : {std::make_pair(&account, &plantedAccount), std::make_pair(&tasks, &plantedTasks)}) {
                const int fd = open(file.first->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd < 0 || fchmod(fd, 0666) != 0 ||
                    write(fd, file.second->data(), file.second->size()) != static_cast<ssize_t>(file.second->size()))
                    return 1;
                close(fd);
            }
            return 0;
        }));
    };
    KIV_RUN_UNPRIVILEGED_BESIDE(before, nullptr);

    struct stat info;
    ASSERT_EQ(0, stat(config_.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777) << "left open";
    EXPECT_EQ(core_->GetLocalAccount(), "") << "the other user's account file was read";
    SignIn("alice", "secret", true, false);
    ASSERT_TRUE(rec_.WaitForEvent("resumed"));
    EXPECT_EQ(0, rec_.Adds("/etc/hostname")) << "the other user's task file was read";
    const std::string task = NewFile("mine.txt");
    core_->Upload(task, "", "", -1, false);
    ASSERT_TRUE(rec_.WaitForAdds(task));
    KivStoreProblem problem;
    EXPECT_TRUE(core_->SaveTasksBeforeClose(problem));
    for (const std::string& file : {config_ + "account.ini", config_ + "12345_0_upload.ini"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(0, lstat(file.c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(geteuid(), info.st_uid);
        EXPECT_EQ(1u, info.st_nlink);
        EXPECT_EQ(0600u, info.st_mode & 07777);
        EXPECT_EQ(std::string::npos, ReadFile(file).find("mallory"));
        EXPECT_EQ(std::string::npos, ReadFile(file).find("/etc/hostname"));
    }
    EXPECT_NE(std::string::npos, ReadFile(config_ + "12345_0_upload.ini").find("[" + task + "]"));
    EXPECT_NE(std::string::npos, ReadFile(config_ + "account.ini").find("alice"));
    // Each file the other user put there was told once, as not the user's own.
    int told = 0;
    for (const KivStoreProblem& p : rec_.Problems()) told += p.reason == "不是当前用户独有的文件";
    EXPECT_EQ(2, told);
}

// Each relay runs under the lock that each Set*Delegate takes: replacing a
// delegate waits for a report to it that is under way, and no report
// reaches it afterwards. A null task snapshot is not passed on.
TEST(KivCoreLock, SettingADelegateWaitsForItsReportAndEndsThem)
{
    std::string folder = (fs::temp_directory_path() / ("kiv-core-lock-" + std::to_string(getpid()) + "/")).string();
    Utils::SetConfigFolder(folder);
    CKivCore* core = CKivCore::GetInstance();
    transfer::TaskItem item;
    item.key = L"/data/一.txt";

    struct Case {
        const char* name;
        std::function<void(IKivLoginDelegate*, IKivTaskDelegate*, IKivActionDelegate*)> set;
        std::function<void()> report;
    } cases[] = {
        {"task add", [&](auto*, IKivTaskDelegate* d, auto*) { core->SetTaskDelegate(d); },
         [&] { core->AddTask(&item); }},
        {"task update", [&](auto*, IKivTaskDelegate* d, auto*) { core->SetTaskDelegate(d); },
         [&] { core->UpdateTask(&item); }},
        {"task delete", [&](auto*, IKivTaskDelegate* d, auto*) { core->SetTaskDelegate(d); },
         [&] { core->DelTask(item.key); }},
        {"login failed", [&](IKivLoginDelegate* d, auto*, auto*) { core->SetLoginDelegate(d); },
         [&] { core->LoginFinish(); }},  // nobody signed in: a failure
        {"logout", [&](IKivLoginDelegate* d, auto*, auto*) { core->SetLoginDelegate(d); },
         [&] { core->LogoutFinish(); }},
        {"resumed", [&](auto*, auto*, IKivActionDelegate* d) { core->SetActionDelegate(d); },
         [&] { core->ResumeTaskFinish(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingDelegate held;
        c.set(&held, &held, &held);
        std::thread reporter(c.report);
        ASSERT_TRUE(held.WaitEntered());

        std::atomic<bool> cleared{false};
        std::thread clearer([&] {
            c.set(nullptr, nullptr, nullptr);
            held.replaced = true;
            cleared = true;
        });
        // The report is still running, so the delegate cannot be replaced.
        EXPECT_FALSE(kivtest::WaitFor([&] { return cleared.load(); }, milliseconds(200)));
        held.Release();
        clearer.join();
        reporter.join();
        EXPECT_TRUE(cleared.load());
        c.report();  // goes nowhere now
        EXPECT_EQ(0, held.late.load());
    }

    // A null snapshot is dropped before any delegate.
    HoldingDelegate never;
    never.replaced = true;
    core->SetTaskDelegate(&never);
    core->AddTask(nullptr);
    core->UpdateTask(nullptr);
    EXPECT_EQ(0, never.late.load());
    core->SetTaskDelegate(nullptr);
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace
