#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/LoopbackService.h"
#include "support/SigninService.h"
#include "support/TempHome.h"
#include "support/TestUtil.h"
#include "pro/SessionManager.h"
#include "pro/UserLoginRequest.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/login/LoginManager.h"

namespace {

namespace fs = std::filesystem;
using kivtest::ScopedSetting;
using kivtest::WaitFor;
using pro::CSessionManager;

const char kKey[] = "test-signing-15";
const char kGiveUp[] = "登录失败,请检查你的网络连接";

std::string Sha1(const std::string& text)
{
    std::string out;
    Utils::GetHash(text, out);
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// True when some file below `root` holds `needle`.
bool AnyFileHolds(const std::string& root, const std::string& needle)
{
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && ReadFile(entry.path().string()).find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class CountingObserver : public login::ILoginObserver {
public:
    void LoginFinish() override { ++logins; }
    void LogoutFinish() override { ++logouts; }
    std::atomic<int> logins{0};
    std::atomic<int> logouts{0};
};

// A sign-in manager on a configuration folder, with a counting observer.
struct Client {
    explicit Client(const std::string& config) : manager(config) { manager.AddObserver(&observer); }
    CountingObserver observer;
    login::CLoginManager manager;
};

struct LoginInfo {
    std::string account;
    std::string password;
    bool remember = false;
    bool autoLogin = false;
};

LoginInfo InfoOf(login::CLoginManager& manager)
{
    LoginInfo info;
    manager.GetLoginInfo(info.account, info.password, info.remember, info.autoLogin);
    return info;
}

// ---- building the request and applying the reply, without a network ----

class SigninMessageTest : public ::testing::Test {
protected:
    void SetUp() override { CSessionManager::Clear(); }
    void TearDown() override { CSessionManager::Clear(); }
    ScopedSetting key_{Settings::Key::SigninSigningKey, kKey};
    ScopedSetting host_{Settings::Key::ApiHostUrl, "http://127.0.0.1:9"};
};

TEST_F(SigninMessageTest, SignatureUsesTheLowerCaseCredentialHash)
{
    const std::string account = "张三 & co=1";
    const std::string hash = Sha1("secret");
    // A typed password is hashed whatever its length, even one of 40
    // characters or 40 hexadecimal digits; only the remembered hash is sent
    // as it is.
    const std::string typed40(40, 'p');
    const std::string typedHex = Sha1("other");
    struct Case {
        std::string password;
        bool credentialHash;
        std::string signedHash;
    } cases[] = {
        {"secret", false, hash},
        {hash, true, hash},
        {Utils::StringToLowerCase(hash), true, hash},
        {typed40, false, Sha1(typed40)},
        {typedHex, false, Sha1(typedHex)},
    };
    for (const Case& c : cases) {
        pro::CUserLoginRequest request(account, c.password, c.credentialHash);
        std::map<std::string, std::string> params = request.parameters();
        EXPECT_EQ("http://127.0.0.1:9/app/clogin", request.url());
        EXPECT_EQ(pro::HTTP_POST, request.method());
        ASSERT_EQ(5u, params.size());
        EXPECT_EQ(account, params["account"]);  // raw: the framework encodes it
        EXPECT_EQ("1.0.2.26", params["version"]);
        EXPECT_EQ("2.0", params["api_version"]);
        std::string expected =
            Utils::GetMD5(account + Utils::StringToLowerCase(c.signedHash) + params["_time"] + kKey);
        EXPECT_EQ(expected, params["sign"]) << c.password;
        for (const auto& kv : params) {
            EXPECT_EQ(std::string::npos,
                      Utils::StringToLowerCase(kv.second).find(Utils::StringToLowerCase(c.signedHash)));
            EXPECT_NE(c.password, kv.second);
        }
    }
    pro::CUserLoginRequest empty(account, "");
    std::map<std::string, std::string> params = empty.parameters();
    EXPECT_EQ((std::map<std::string, std::string>{{"api_version", "2.0"}}), params);
}

TEST_F(SigninMessageTest, ReplyFillsTheSessionStore)
{
    std::string body = R"({
        "state": true, "is_vip": 1, "mark": 1, "is_liang": 3, "level": 7, "level_name": "黄金",
        "user_id": "42", "user_name": "alice", "userkey": "uk", "cookie": "c00k1e",
        "face": "http://f/a.png", "email": "a@b.c",
        "space": {"size_used_percent": "12%", "size_total": "5TB", "size_used": "1GB", "size_remain": "4TB",
                  "byte_size_total": 5497558138880, "byte_size_used": "3000000000", "byte_size_remain": 2.5e12},
        "note_url": "n", "url_upload": "http://up/d", "url_resume": "http://up/r", "url_cancel": "http://up/c",
        "target": "U_1_0", "resource": "r1", "time_limit": 2.9, "size_limit": 4294967296,
        "url_speed": "s", "url_speed_test": {"1": "t1", "2": "t2"}, "use_type": 2,
        "type_limit": ["mp4", "mkv", "mp4"],
        "file_range": {"0": "0-1048576", "1": "1048576-0", "2": "12"}
    })";
    pro::CUserLoginResponse response(body);
    ASSERT_FALSE(response.isError());
    EXPECT_EQ(1, CSessionManager::GetVipType());
    EXPECT_EQ(3, CSessionManager::GetLiangType());
    EXPECT_EQ(7, CSessionManager::GetLevel());
    EXPECT_EQ("42", CSessionManager::GetUserId());
    EXPECT_EQ("ZRKA=c00k1e", CSessionManager::GetUserCookie());
    EXPECT_EQ("5TB", CSessionManager::GetSpaceTotalSizeFromString());
    EXPECT_EQ(5497558138880LL, CSessionManager::GetSpaceTotalSize());
    EXPECT_EQ(3000000000LL, CSessionManager::GetSpaceUsedSize());
    EXPECT_EQ(2500000000000LL, CSessionManager::GetSpaceRemainSize());
    EXPECT_EQ("http://up/d", CSessionManager::GetUploadUrl());
    EXPECT_EQ("http://up/r", CSessionManager::GetResumeUrl());
    EXPECT_EQ("http://up/c", CSessionManager::GetCancelUrl());
    EXPECT_EQ("U_1_0", CSessionManager::GetTarget());
    EXPECT_EQ("r1", CSessionManager::GetResource());
    EXPECT_EQ(2.0, CSessionManager::GetUploadTimeLimit());
    EXPECT_EQ(4294967296LL, CSessionManager::GetUploadMaxSize());
    EXPECT_EQ("t1", CSessionManager::GetTestUrlTel());
    EXPECT_EQ("t2", CSessionManager::GetTestUrlCnc());
    EXPECT_TRUE(CSessionManager::GetIsTamsu());
    EXPECT_TRUE(CSessionManager::NeedHashAll("/x/movie.MKV"));
    // Range 0 is (0, 1048576], range 1 (1048576, unbounded); "12" has no '-'.
    EXPECT_EQ(pro::HASH_FILEID, CSessionManager::GetHashType(1048576));
    EXPECT_EQ(pro::HASH_QUICKID, CSessionManager::GetHashType(1048577));
    EXPECT_EQ(pro::HASH_BOTH, CSessionManager::GetHashType(0));
}

TEST_F(SigninMessageTest, VipKindAndAccountKindRules)
{
    struct Case {
        const char* members;
        int vip;
        bool tamsuAfter;  // starting from true
    } cases[] = {
        {R"("is_vip":1,"mark":1,"use_type":1)", 1, false},
        {R"("is_vip":1,"mark":2)", 2, true},
        {R"("is_vip":"1","mark":5,"use_type":0)", 2, true},
        {R"("is_vip":0,"mark":5,"use_type":2)", 0, true},
    };
    for (const Case& c : cases) {
        CSessionManager::SetIsTamsu(true);
        std::string body = std::string("{\"state\":true,") + c.members + "}";
        pro::CUserLoginResponse response(body);
        EXPECT_EQ(c.vip, CSessionManager::GetVipType()) << c.members;
        EXPECT_EQ(c.tamsuAfter, CSessionManager::GetIsTamsu()) << c.members;
    }
}

TEST_F(SigninMessageTest, WrongKindsAndRefusalsLeaveTheStoreSound)
{
    CSessionManager::AddHashRange(pro::HASH_FILEID, 10, 20);
    std::string odd = R"({"state":1,"user_id":{"a":1},"space":"x","url_speed_test":5,"type_limit":"mp4",
                         "file_range":[1,2],"size_limit":[3],"cookie":null,"time_limit":"x"})";
    pro::CUserLoginResponse response(odd);
    EXPECT_FALSE(response.isError());
    EXPECT_EQ("", CSessionManager::GetUserId());
    EXPECT_EQ("", CSessionManager::GetUserCookie());
    EXPECT_EQ(0, CSessionManager::GetSpaceTotalSize());
    EXPECT_EQ(0, CSessionManager::GetUploadMaxSize());
    EXPECT_EQ(pro::HASH_FILEID, CSessionManager::GetHashType(15));  // range kept

    CSessionManager::SetUserId("7");
    for (std::string body : {std::string(R"({"state":false,"error":"no","user_id":"99"})"), std::string("<html>"),
                             std::string("[1]")}) {
        pro::CUserLoginResponse refused(body);
        EXPECT_TRUE(refused.isError()) << body;
        EXPECT_EQ("7", CSessionManager::GetUserId()) << body;
    }
}

// A reply whose values would add lines to every later request of the
// session: they are refused where the session store is filled.
TEST_F(SigninMessageTest, ReplyValuesWithLineBreaksAreRefused)
{
    std::string body = R"({"state":true,"user_id":"42\nX: y","userkey":"uk","resource":"r\u0000",
        "cookie":"sess\r\nX-Injected: 1\r\n\r\nGET /steal HTTP/1.1","url_upload":"http://up/d\r\nX: 1",
        "target":"U_1_0"})";
    pro::CUserLoginResponse response(body);
    EXPECT_FALSE(response.isError());
    EXPECT_EQ("", CSessionManager::GetUserId());
    EXPECT_EQ("", CSessionManager::GetUserCookie());
    EXPECT_EQ("", CSessionManager::GetResource());
    EXPECT_EQ("", CSessionManager::GetUploadUrl());
    EXPECT_EQ("uk", CSessionManager::GetUserKey());
    EXPECT_EQ("U_1_0", CSessionManager::GetTarget());
}

// A trivial catalogue-style call, to see what a request made after sign-in sends.
class PingRequest : public pro::CHttpRequest {
public:
    pro::CHttpResponse* responseClass(std::string& body) override { return new pro::CHttpResponse(body); }
    void buildParameters(std::string& url, pro::HttpMethod& method,
                         std::map<std::string, std::string>&) override
    {
        url = Settings::ApiHostUrl() + "/app/ping";
        method = pro::HTTP_GET;
    }
};

// ---- the sign-in manager against the loopback service ----

// Holds every sign-in request at the service until Open (at the latest when
// the gate goes), then answers it with `reply`: a sign-in stays in flight
// for as long as a test needs.
class SignInGate {
public:
    SignInGate(kivtest::LoopbackService& service, const std::string& reply)
    {
        std::shared_ptr<State> state = m_state;
        service.SetRoute("POST", kivtest::SigninService::kPath, [state, reply](const kivtest::RecordedRequest&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->opened.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; });
            return kivtest::ScriptedReply::Ok(reply);
        });
    }
    ~SignInGate() { Open(); }

    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->opened.notify_all();
    }

private:
    // Shared with the route, which may answer after the gate is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class LoginManagerTest : public kivtest::TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        CSessionManager::Clear();
        ASSERT_TRUE(service_.Start());
        host_.reset(new ScopedSetting(Settings::Key::ApiHostUrl, service_.BaseUrl()));
        signin_.AddAccount("alice", "secret", kAliceReply);
        config_ = home_ + "/.kiv/";
    }

    void TearDown() override
    {
        service_.Stop();
        host_.reset();
        CSessionManager::Clear();
        TempHome::TearDown();
    }

    // Signs in and waits for the outcome.
    void SignIn(Client& client, const std::string& account, const std::string& password, bool remember,
                bool autoLogin = false)
    {
        int before = client.observer.logins;
        client.manager.Login(account, password, remember, autoLogin);
        ASSERT_TRUE(WaitFor([&] { return client.observer.logins > before; }, std::chrono::milliseconds(20000)));
    }

    std::string AccountIni() const { return config_ + "account.ini"; }

    static constexpr const char* kAliceReply =
        R"({"state":true,"user_id":"42","cookie":"sess","resource":"r1","url_upload":"http://up/d",
            "space":{"byte_size_total":5497558138880}})";

    kivtest::LoopbackService service_;
    kivtest::SigninService signin_{service_, kKey};
    ScopedSetting key_{Settings::Key::SigninSigningKey, kKey};
    ScopedSetting connect_{Settings::Key::ConnectTimeoutMs, "2000"};
    ScopedSetting receive_{Settings::Key::ReceiveTimeoutMs, "3000"};
    std::unique_ptr<ScopedSetting> host_;
    std::string config_;
};

TEST_F(LoginManagerTest, SignInFillsTheSessionAndRemembersOnlyAProtectedHash)
{
    Client c(config_);
    c.manager.AddObserver(&c.observer);  // listed once
    SignIn(c, "alice", "secret", true);
    EXPECT_EQ(1, c.observer.logins.load());
    ASSERT_TRUE(c.manager.IsLogin()) << signin_.LastProblem();
    EXPECT_EQ(1, signin_.Valid());
    EXPECT_EQ("42", c.manager.GetUserId());
    EXPECT_EQ(5497558138880LL, c.manager.GetSpaceTotalSize());

    // The next request carries the session cookie and the session keys.
    service_.SetRoute("GET", "/app/ping", kivtest::ScriptedReply::Ok(R"({"state":true})"));
    PingRequest ping;
    std::unique_ptr<pro::CHttpResponse> reply(ping.sendSync(nullptr));
    ASSERT_TRUE(reply);
    kivtest::RecordedRequest sent = service_.Requests().back();
    EXPECT_EQ("ZRKA=sess", sent.Header("Cookie"));
    EXPECT_EQ("api_version=2.0&source=r1&user_id=42", sent.query);

    // "account.ini": one section named by the user id, keys in byte order,
    // private, and the hash in neither letter case anywhere on disk.
    const std::string hash = Sha1("secret");
    std::string ini = ReadFile(AccountIni());
    EXPECT_EQ(0u, ini.find("[42]\naccount=alice\nauto=0\nremember=1\nsession=sb1:")) << ini;
    struct stat info;
    ASSERT_EQ(0, stat(AccountIni().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_FALSE(AnyFileHolds(home_, hash));
    EXPECT_FALSE(AnyFileHolds(home_, Utils::StringToLowerCase(hash)));

    EXPECT_EQ(hash, InfoOf(c.manager).password);

    // A new start reads the hash back and signs in with it.
    CSessionManager::Clear();
    Client restarted(config_);
    LoginInfo loaded = InfoOf(restarted.manager);
    EXPECT_EQ("alice", loaded.account);
    EXPECT_EQ(hash, loaded.password);
    EXPECT_TRUE(loaded.remember);
    EXPECT_FALSE(loaded.autoLogin);
    SignIn(restarted, loaded.account, loaded.password, true, true);
    EXPECT_TRUE(restarted.manager.IsLogin());
    EXPECT_EQ(2, signin_.Valid());
    EXPECT_NE(std::string::npos, ReadFile(AccountIni()).find("auto=1\n"));
}

// A typed password of 40 characters is a password like any other: it signs
// in, is remembered as its hash, and the remembered hash signs in after a
// restart, as does the password typed again.
TEST_F(LoginManagerTest, TypedPasswordOfFortyCharactersSignsIn)
{
    struct Case {
        std::string account;
        std::string password;
    } cases[] = {
        {"forty", std::string(40, 'p')},
        {"hexlike", Sha1("not the hash of anything typed")},
    };
    for (const Case& c : cases) {
        signin_.AddAccount(c.account, c.password, kAliceReply);
        CSessionManager::Clear();
        {
            Client typed(config_);
            SignIn(typed, c.account, c.password, true);
            ASSERT_TRUE(typed.manager.IsLogin()) << c.account << ": " << signin_.LastProblem();
            EXPECT_EQ(Sha1(c.password), InfoOf(typed.manager).password) << c.account;
        }
        CSessionManager::Clear();
        Client restarted(config_);
        LoginInfo loaded = InfoOf(restarted.manager);
        ASSERT_EQ(Sha1(c.password), loaded.password) << c.account;
        SignIn(restarted, loaded.account, loaded.password, true);
        EXPECT_TRUE(restarted.manager.IsLogin()) << c.account << ": " << signin_.LastProblem();
        restarted.manager.Logout();
        SignIn(restarted, c.account, c.password, true);
        EXPECT_TRUE(restarted.manager.IsLogin()) << c.account << ": " << signin_.LastProblem();
    }
    // A wrong password typed is never kept as the credential, even one that
    // looks like a hash.
    CSessionManager::Clear();
    const std::string wrong = Sha1("wrong");
    {
        Client typed(config_);
        SignIn(typed, "hexlike", wrong, true);
        ASSERT_FALSE(typed.manager.IsLogin());
        typed.manager.UpdateRememberPwd(true);
    }
    Client restarted(config_);
    EXPECT_EQ("", InfoOf(restarted.manager).password);
    EXPECT_FALSE(AnyFileHolds(home_, wrong));
}

TEST_F(LoginManagerTest, AccountWithSpecialCharactersIsEncodedAndSignedRaw)
{
    const std::string account = "李四 a&b=c+d";
    signin_.AddAccount(account, "pw", kAliceReply);
    Client c(config_);
    SignIn(c, account, "pw", false);
    EXPECT_TRUE(c.manager.IsLogin()) << signin_.LastProblem();
    std::string body = service_.Requests().back().body;
    EXPECT_NE(std::string::npos, body.find("account=%E6%9D%8E%E5%9B%9B+a%26b%3Dc%2Bd&")) << body;
}

TEST_F(LoginManagerTest, RefusalShowsTheServiceText)
{
    Client c(config_);
    SignIn(c, "alice", "wrong", true);
    EXPECT_FALSE(c.manager.IsLogin());
    EXPECT_EQ("密码错误", c.manager.GetErrorTips());
    EXPECT_FALSE(fs::exists(AccountIni()));
    EXPECT_EQ("", CSessionManager::GetUserId());
}

TEST_F(LoginManagerTest, NetworkFailuresGiveUpAfterTheSharedRetryBudget)
{
    signin_.SetOverride(kivtest::ScriptedReply::Status(500, "Internal Server Error", "{}"));
    Client c(config_);
    // The budget is one counter for the process, so the first give-up may
    // come early; after it, a sign-in gets exactly three attempts.
    SignIn(c, "alice", "secret", false);
    int first = signin_.Attempts();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 3);
    EXPECT_EQ(kGiveUp, c.manager.GetErrorTips());
    EXPECT_FALSE(c.manager.IsLogin());
    SignIn(c, "alice", "secret", false);
    EXPECT_EQ(first + 3, signin_.Attempts());
    EXPECT_EQ(kGiveUp, c.manager.GetErrorTips());
    EXPECT_EQ(2, c.observer.logins.load());
}

TEST_F(LoginManagerTest, CancelMeansNoLoginFinish)
{
    SignInGate gate(service_, kAliceReply);
    Client c(config_);
    c.manager.Login("alice", "secret", true, false);
    ASSERT_TRUE(service_.WaitForRequests(1));
    c.manager.Cancel();
    EXPECT_TRUE(c.manager.IsCancel());
    gate.Open();
    // The reply still fills the session store as it is read...
    ASSERT_TRUE(WaitFor([] { return CSessionManager::GetUserId() == "42"; }));
    // ...but the manager drops it.
    EXPECT_FALSE(WaitFor([&] { return c.observer.logins > 0; }, std::chrono::milliseconds(500)));
    EXPECT_FALSE(c.manager.IsLogin());
    EXPECT_FALSE(fs::exists(AccountIni()));
}

// A sign-in observer whose LoginFinish holds until the test lets it go.
class HoldingLoginObserver : public login::ILoginObserver {
public:
    void LoginFinish() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void LogoutFinish() override {}
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Under AddressSanitizer: a manager deleted with its sign-in in flight is
// never touched again by the sign-in's thread, whether the send is still
// waiting for the service or already in the manager's callback.
TEST_F(LoginManagerTest, ManagerDeletedWithASignInInFlight)
{
    const int baseline = kivtest::ThreadCount();
    ASSERT_GT(baseline, 0);

    // Waiting for the service: the destructor stops the send at once.
    SignInGate gate(service_, kAliceReply);
    login::CLoginManager* manager = new login::CLoginManager(config_);
    CountingObserver observer;
    manager->AddObserver(&observer);
    manager->Login("alice", "secret", true, false);
    ASSERT_TRUE(service_.WaitForRequests(1));
    auto start = std::chrono::steady_clock::now();
    delete manager;
    EXPECT_LT(kivtest::ElapsedMs(start), 500);
    gate.Open();
    // The send thread (and the service's connection) end on their own.
    EXPECT_TRUE(WaitFor([&] { return kivtest::ThreadCount() <= baseline; }));
    EXPECT_EQ(0, observer.logins.load());

    // In the manager's callback: the destructor waits for it to end.
    service_.SetRoute("POST", kivtest::SigninService::kPath, kivtest::ScriptedReply::Ok(kAliceReply));
    HoldingLoginObserver holding;
    manager = new login::CLoginManager(config_);
    manager->AddObserver(&holding);
    manager->Login("alice", "secret", true, false);
    {
        std::unique_lock<std::mutex> lock(holding.mutex);
        ASSERT_TRUE(holding.changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding.entered; }));
    }
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete manager;
        deleted = true;
    });
    EXPECT_FALSE(WaitFor([&] { return deleted.load(); }, std::chrono::milliseconds(300)));
    {
        std::lock_guard<std::mutex> lock(holding.mutex);
        holding.released = true;
    }
    holding.changed.notify_all();
    deleter.join();
    EXPECT_TRUE(WaitFor([&] { return kivtest::ThreadCount() <= baseline; }));
}

TEST_F(LoginManagerTest, SignedInLoginAnswersAtOnceAndLogoutKeepsUploadSettings)
{
    Client c(config_);
    SignIn(c, "alice", "secret", true);
    ASSERT_TRUE(c.manager.IsLogin());
    size_t requests = service_.RequestCount();
    c.manager.Login("alice", "secret", true, false);
    EXPECT_EQ(2, c.observer.logins.load());  // synchronously
    EXPECT_EQ(requests, service_.RequestCount());

    std::string before = ReadFile(AccountIni());
    c.manager.Logout();
    EXPECT_EQ(1, c.observer.logouts.load());
    EXPECT_FALSE(c.manager.IsLogin());
    EXPECT_EQ("", c.manager.GetUserId());
    EXPECT_EQ("", CSessionManager::GetUserCookie());
    EXPECT_EQ(0, c.manager.GetSpaceTotalSize());
    EXPECT_EQ("http://up/d", CSessionManager::GetUploadUrl());
    EXPECT_EQ(before, ReadFile(AccountIni()));
}

TEST_F(LoginManagerTest, RememberOffStoresNoCredential)
{
    Client c(config_);
    SignIn(c, "alice", "secret", false);
    ASSERT_TRUE(c.manager.IsLogin());
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=0\nsession=\n", ReadFile(AccountIni()));
    EXPECT_EQ(Sha1("secret"), InfoOf(c.manager).password);  // kept for this run only

    c.manager.UpdateRememberPwd(true);
    EXPECT_EQ(0u, ReadFile(AccountIni()).find("[42]\naccount=alice\nauto=0\nremember=1\nsession=sb1:"));
    c.manager.UpdateRememberPwd(false);
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=0\nsession=\n", ReadFile(AccountIni()));
    EXPECT_EQ("", InfoOf(c.manager).password);
}

// Choices changed on one thread while another writes the file: every
// version on disk is whole, and the last change is the one that stays.
TEST_F(LoginManagerTest, ConcurrentWritesLeaveAWholeFileWithTheLastChoice)
{
    Client c(config_);
    SignIn(c, "alice", "secret", true);
    ASSERT_TRUE(c.manager.IsLogin());
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            std::string ini = ReadFile(AccountIni());
            bool whole = ini.find("account=alice\n") != std::string::npos &&
                         ini.find("auto=") != std::string::npos && ini.find("remember=") != std::string::npos &&
                         ini.find("session=") != std::string::npos;
            if (!whole) broken++;
        }
    });
    std::vector<std::thread> togglers;
    for (int t = 0; t < 3; ++t) {
        togglers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0) c.manager.UpdateRememberPwd(i % 2 == 1);
                else c.manager.UpdateAutologin(i % 2 == 0);
            }
        });
    }
    for (auto& t : togglers) t.join();
    c.manager.UpdateRememberPwd(false);
    done = true;
    reader.join();
    EXPECT_EQ(0, broken.load());
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=0\nsession=\n", ReadFile(AccountIni()));
}

TEST_F(LoginManagerTest, StoredFilesOfOtherFormsAreReadSafely)
{
    const std::string hash = Sha1("secret");
    fs::create_directories(config_);
    struct Case {
        std::string file;
        std::string account;
        std::string password;
        bool remember;
    } cases[] = {
        // An older plain file: read, and rewritten protected at once.
        {"[42]\naccount=alice\nauto=0\nremember=2\nsession=" + hash + "\n", "alice", hash, true},
        // A value that does not open gives an empty credential.
        {"[42]\naccount=alice\nauto=1\nremember=1\nsession=sb1:AAAAgarbage\n", "alice", "", true},
        // A section without "auto" is no record; the later complete one wins.
        {"[1]\naccount=bob\nremember=1\nsession=\n[42]\naccount=carol\nauto=0\nremember=x\nsession=\n", "carol", "",
         false},
    };
    for (const Case& c : cases) {
        { std::ofstream(AccountIni(), std::ios::binary) << c.file; }
        login::CLoginManager manager(config_);
        LoginInfo info = InfoOf(manager);
        EXPECT_EQ(c.account, info.account) << c.file;
        EXPECT_EQ(c.password, info.password) << c.file;
        EXPECT_EQ(c.remember, info.remember) << c.file;
    }
    // After the plain case the file no longer holds the hash in the clear.
    { std::ofstream(AccountIni(), std::ios::binary) << cases[0].file; }
    login::CLoginManager migrated(config_);
    EXPECT_FALSE(AnyFileHolds(home_, hash));
    EXPECT_EQ(0u, ReadFile(AccountIni()).find("[42]\naccount=alice\nauto=0\nremember=1\nsession=sb1:"));
}

TEST_F(LoginManagerTest, ReplyWithoutUserIdKeepsTheRememberedAccount)
{
    fs::create_directories(config_);
    const std::string stored = "[42]\naccount=alice\nauto=1\nremember=1\nsession=\n";
    { std::ofstream(AccountIni(), std::ios::binary) << stored; }
    signin_.AddAccount("bob", "pw", R"({"state":true,"cookie":"c"})");
    Client c(config_);
    SignIn(c, "bob", "pw", true);
    EXPECT_TRUE(c.manager.IsLogin());
    EXPECT_EQ(stored, ReadFile(AccountIni()));
}

// Every account text the sign-in takes comes back after a restart with its
// credential, also those the INI format cannot carry as they are.
TEST_F(LoginManagerTest, EveryAccountTextKeepsItsCredential)
{
    const std::string accounts[] = {"bob ", " bob", "bob\t", "two  inner", "ac1:looks marked", "ac1:Ym9i",
                                    "tab\tinside", "\xE5\xBC\xA0\xE4\xB8\x89 "};
    for (const std::string& account : accounts) {
        signin_.AddAccount(account, "pw", kAliceReply);
        CSessionManager::Clear();
        {
            Client c(config_);
            SignIn(c, account, "pw", true);
            ASSERT_TRUE(c.manager.IsLogin()) << "[" << account << "] " << signin_.LastProblem();
        }
        login::CLoginManager restarted(config_);
        LoginInfo info = InfoOf(restarted);
        EXPECT_EQ(account, info.account) << "[" << account << "]";
        EXPECT_EQ(Sha1("pw"), info.password) << "[" << account << "]";
        EXPECT_TRUE(info.remember) << "[" << account << "]";
    }
    // A plain account is stored as it always was.
    CSessionManager::Clear();
    {
        Client c(config_);
        SignIn(c, "alice", "secret", false);
        EXPECT_TRUE(c.manager.IsLogin()) << signin_.LastProblem();
    }
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=0\nsession=\n", ReadFile(AccountIni()));
}

// A record the file cannot hold (a user id with a line feed) leaves the
// remembered account as it was instead of writing an empty file.
TEST_F(LoginManagerTest, RefusedRecordKeepsTheFile)
{
    fs::create_directories(config_);
    const std::string stored = "[42]\naccount=alice\nauto=1\nremember=1\nsession=\n";
    { std::ofstream(AccountIni(), std::ios::binary) << stored; }
    login::LoginResumeManager store;
    store.SetPath(AccountIni());
    store.Load();
    login::LoginResumeObj record;
    record.m_strSection = "43\n[evil]";
    record.m_strAccount = "mallory";
    EXPECT_FALSE(store.UpdateRecord(&record));
    store.Save();
    EXPECT_EQ(stored, ReadFile(AccountIni()));

    // The same through a sign-in whose reply carries such a user id.
    signin_.AddAccount("bob", "pw", R"({"state":true,"user_id":"43\n[evil]","cookie":"c"})");
    Client c(config_);
    SignIn(c, "bob", "pw", true);
    EXPECT_TRUE(c.manager.IsLogin());
    EXPECT_EQ(stored, ReadFile(AccountIni()));
}

TEST(StoredAccountTest, MarkedFormRoundTrips)
{
    using login::LoginResumeManager;
    EXPECT_EQ("alice", LoginResumeManager::StoredAccount("alice"));
    EXPECT_EQ("ac1:Ym9iIA==", LoginResumeManager::StoredAccount("bob "));
    EXPECT_EQ("bob ", LoginResumeManager::AccountFromStored("ac1:Ym9iIA=="));
    // Values this store never wrote are taken as they are.
    EXPECT_EQ("ac1:not base64!", LoginResumeManager::AccountFromStored("ac1:not base64!"));
    EXPECT_EQ("ac1:Ym9iIA", LoginResumeManager::AccountFromStored("ac1:Ym9iIA"));
}

TEST_F(LoginManagerTest, MissingSigningKeyFailsWithoutSending)
{
    ScopedSetting noKey(Settings::Key::SigninSigningKey, "");
    Client c(config_);
    c.manager.Login("alice", "secret", true, false);
    EXPECT_EQ(1, c.observer.logins.load());
    EXPECT_FALSE(c.manager.IsLogin());
    EXPECT_FALSE(c.manager.GetErrorTips().empty());
    EXPECT_EQ(0u, service_.RequestCount());
}

TEST_F(LoginManagerTest, ReplyTextWithoutRequest)
{
    login::CLoginManager manager(config_);
    EXPECT_FALSE(manager.SetLoginResponse("not json"));
    EXPECT_FALSE(manager.SetLoginResponse("[1]"));
    EXPECT_TRUE(manager.SetLoginResponse(R"({"user_id":"9","tq_password":"tq","me_id":"me","target":"T"})"));
    EXPECT_EQ("9", manager.GetUserId());
    EXPECT_EQ("tq", manager.GetTamsuId());
    EXPECT_EQ("me", manager.GetMeId());
    EXPECT_EQ("T", manager.GetTarget());
    EXPECT_FALSE(manager.IsLogin());
}

// The same credential round trip through the platform's secret store; runs
// under tests/with-secret-service.sh only.
class SecretServiceSignInTest : public LoginManagerTest {
protected:
    void SetUp() override
    {
        const char* flag = std::getenv("KIV_TEST_SECRET_SERVICE");
        if (flag == nullptr || std::string(flag) != "1")
            GTEST_SKIP() << "needs the private secret service of tests/with-secret-service.sh";
        LoginManagerTest::SetUp();
        login::CredentialProtector::SetSecretServiceEnabledForTest(true);
    }
};

TEST_F(SecretServiceSignInTest, CredentialLivesInTheSecretService)
{
    Client c(config_);
    SignIn(c, "alice", "secret", true);
    ASSERT_TRUE(c.manager.IsLogin());
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=1\nsession=ss1:\n", ReadFile(AccountIni()));
    EXPECT_FALSE(AnyFileHolds(home_, Sha1("secret")));
    EXPECT_FALSE(AnyFileHolds(home_, Utils::StringToLowerCase(Sha1("secret"))));
    login::CLoginManager restarted(config_);
    EXPECT_EQ(Sha1("secret"), InfoOf(restarted).password);
    // Switching "remember" off takes the secret out of the service too.
    restarted.UpdateRememberPwd(false);
    EXPECT_EQ("", login::CredentialProtector::Unprotect("alice", "ss1:"));
    EXPECT_EQ("[42]\naccount=alice\nauto=0\nremember=0\nsession=\n", ReadFile(AccountIni()));
}

}  // namespace
