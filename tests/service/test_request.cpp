/*
 * Runs HTTP requests against a loopback service and checks what goes out, how replies are judged,
 * when failures are retried and what observers are told. TestRequest supplies URL, method,
 * parameters and a counted response through the two virtual hooks. sendSync hands the response
 * back to the test, while sendAsync takes the request over, so those tests wait for its destructor
 * to count before they read any result. Session values are shared by the whole process, and
 * RequestTest clears them around each test. The lifetime tests hold a callback open on the send
 * thread to show that removing or destroying an observer waits for it.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pro/HttpRequest.h"
#include "pro/SessionManager.h"
#include "pro/common/Utils.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace {

using kivtest::ScriptedReply;
using Params = std::map<std::string, std::string>;

// SetUp resets this count but not g_responsesAlive, so a response leaked by an earlier test would
// still show there. Both are atomic because responses are also built on send threads.
std::atomic<int> g_responsesBuilt{0};
std::atomic<int> g_responsesAlive{0};

// Counts constructions and live instances. The base destructor is virtual, as the override
// requires, so deleting through a pro::CHttpResponse pointer counts down too.
class CountingResponse : public pro::CHttpResponse {
public:
    explicit CountingResponse(std::string& body) : pro::CHttpResponse(body)
    {
        ++g_responsesBuilt;
        ++g_responsesAlive;
    }
    ~CountingResponse() override { --g_responsesAlive; }
};

// A request whose URL, method and parameters are fixed at construction and handed over when
// buildParameters is called. The optional counter reports its destruction and must outlive it,
// since after sendAsync the test no longer decides when that happens.
class TestRequest : public pro::CHttpRequest {
public:
    TestRequest(const std::string& url, pro::HttpMethod method, const Params& params,
                std::atomic<int>* destroyed = nullptr)
        : m_url(url), m_how(method), m_own(params), m_destroyed(destroyed)
    {
    }
    ~TestRequest() override
    {
        if (m_destroyed) ++*m_destroyed;
    }
    // Allocated with new for the caller to free; the synchronous tests put the result of sendSync
    // in a unique_ptr.
    pro::CHttpResponse* responseClass(std::string& body) override { return new CountingResponse(body); }
    void buildParameters(std::string& url, pro::HttpMethod& method, Params& params) override
    {
        url = m_url;
        method = m_how;
        // Entries are assigned one by one, so other keys already in the map stay and an equal key
        // is overwritten.
        for (const auto& entry : m_own) params[entry.first] = entry.second;
    }

private:
    std::string m_url;
    pro::HttpMethod m_how;
    Params m_own;
    std::atomic<int>* m_destroyed;
};

// Allows the first m_allowed failures and refuses from then on. The count goes up before the
// comparison: with 2 allowed, calls 1 and 2 return true and call 3 returns false; with 0, the
// first call already refuses.
class Policy : public pro::INetError {
public:
    explicit Policy(int allowed) : m_allowed(allowed) {}
    bool NetError() override { return ++calls <= m_allowed; }
    std::atomic<int> calls{0};

private:
    int m_allowed;
};

class Observer : public pro::IHttpObserver {
public:
    void HttpError(pro::CHttpRequest*, pro::CHttpError* error) override
    {
        // Only a null error counts, so the tests that expect one error also require that no error
        // object is passed.
        if (error == nullptr) ++errors;
    }
    void HttpResponse(pro::CHttpRequest*, pro::CHttpResponse* response) override
    {
        ++responses;
        sawError = response->isError();
    }
    void HttpCancel(pro::CHttpRequest*) override { ++cancels; }
    std::atomic<int> errors{0};
    std::atomic<int> responses{0};
    std::atomic<int> cancels{0};
    // Starts as true, so finding it false proves that a response arrived and was judged a success.
    std::atomic<bool> sawError{true};
};

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cookies and user values left by other tests would otherwise appear in the requests
        // compared here.
        pro::CSessionManager::Clear();
        g_responsesBuilt = 0;
        ASSERT_TRUE(service.Start());
    }
    void TearDown() override { pro::CSessionManager::Clear(); }

    // Sends synchronously and returns what the service received.
    kivtest::RecordedRequest SendOnce(const std::string& path, pro::HttpMethod method, const Params& params)
    {
        TestRequest request(service.BaseUrl() + path, method, params);
        std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));
        EXPECT_NE(nullptr, response);
        std::vector<kivtest::RecordedRequest> got = service.Requests();
        // Emptied after every send, so the next call sees only its own traffic. If the send was
        // repeated, back() is the last attempt.
        service.ClearRequests();
        return got.empty() ? kivtest::RecordedRequest() : got.back();
    }

    kivtest::ScopedSetting ioLimit{Settings::Key::ReceiveTimeoutMs, "3000"};
    kivtest::LoopbackService service;
};

TEST_F(RequestTest, ParametersGoOutInKeyOrderWithCommonKeysAndEncodedValues)
{
    const ScriptedReply ok = ScriptedReply::Ok("{\"state\":true}");
    // The lambda holds its own copy of the reply, because the service is a fixture member and
    // outlives the locals of this test.
    service.SetDefaultRoute([ok](const kivtest::RecordedRequest&) { return ok; });

    kivtest::RecordedRequest got = SendOnce("/q", pro::HTTP_GET, {{"b", "2"}, {"a", "1"}});
    EXPECT_EQ("GET", got.method);
    // "a" sorts before "api_version", being a prefix of it, and "b" comes last.
    EXPECT_EQ("/q?a=1&api_version=2.0&b=2", got.target);

    got = SendOnce("/form", pro::HTTP_POST,
                   {{"name", "a&b=c d"}, {"zh", "\xE4\xB8\xAD"}, {"safe", "A-z_0.9*"}, {"_k", "1"}, {"Key", "v"},
                    {"api_version", "9.9"}});
    EXPECT_EQ("/form", got.target);
    // Keys sort by byte value: 'K' (0x4B), '_' (0x5F), then the lower-case letters. The request's
    // own api_version of 9.9 gives way to 2.0. A space becomes '+', '&' becomes %26, and the
    // Chinese character is escaped as its three UTF-8 bytes.
    EXPECT_EQ("Key=v&_k=1&api_version=2.0&name=a%26b%3Dc+d&safe=A-z_0.9*&zh=%E4%B8%AD", got.body);
    EXPECT_EQ("a&b=c d", kivtest::RecordedRequest::ParseForm(got.body)["name"]);

    // Session values replace the request's own, and a method other than GET
    // is a POST.
    pro::CSessionManager::SetResource("r 1");
    pro::CSessionManager::SetUserId("42");
    got = SendOnce("/user", static_cast<pro::HttpMethod>(0), {{"nick_name", "abc"}, {"user_id", "7"}});
    EXPECT_EQ("POST", got.method);
    // The resource "r 1" travels under the key "source", encoded like any other value, and the
    // session's 42 has replaced the request's 7.
    EXPECT_EQ("api_version=2.0&nick_name=abc&source=r+1&user_id=42", got.body);

    // A URL with a query of its own gets the parameters behind a second "?".
    pro::CSessionManager::Clear();
    got = SendOnce("/check?x=1", pro::HTTP_GET, {});
    EXPECT_EQ("/check?x=1?api_version=2.0", got.target);
}

TEST_F(RequestTest, RequestCarriesTheCookieOfItsConstruction)
{
    service.SetRoute("GET", "/c", ScriptedReply::Ok("{\"state\":true}"));
    pro::CSessionManager::SetUserCookie("abc");
    TestRequest request(service.BaseUrl() + "/c", pro::HTTP_GET, {});
    // Changed between construction and sending: a cookie read only at send time would put "later"
    // in the header.
    pro::CSessionManager::SetUserCookie("later");
    std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));
    ASSERT_NE(nullptr, response);
    EXPECT_FALSE(response->isError());
    ASSERT_EQ(1u, service.RequestCount());
    EXPECT_EQ("ZRKA=abc", service.Requests()[0].Header("Cookie"));
}

TEST(ResponseTest, VerdictTable)
{
    // One reply body with the verdict, code and message expected from it. A code of 0 and an empty
    // message stand for "none given", also in the rows that are errors.
    struct Case {
        std::string body;
        bool error;
        int code;
        const char* message;
    };
    // Success depends on "state" alone. False, 0, null, an empty string, array or object, and a
    // missing key all fail; the non-empty strings "false" and "0" succeed, and then error and code
    // are ignored. The code can come from several keys: "code" wins over "errNo" (5, not 7),
    // "errorcode" over "errCode" (3, not 4), and zero, arrays and objects are passed over. The
    // bodies with tens of thousands of brackets must end as an error, not exhaust the stack of a
    // recursive parser.
    const Case cases[] = {
        {"{\"state\":true}", false, 0, ""},
        {"{\"state\":\"false\"}", false, 0, ""},
        {"{\"state\":\"0\"}", false, 0, ""},
        {"{\"state\":1.5}", false, 0, ""},
        {"{\"state\":[0]}", false, 0, ""},
        {"{\"state\":{\"a\":0}}", false, 0, ""},
        {"{\"state\":true,\"error\":\"ignored\",\"code\":9}", false, 0, ""},
        {"{\"state\":false}", true, 0, ""},
        {"{\"state\":0}", true, 0, ""},
        {"{\"state\":\"\"}", true, 0, ""},
        {"{\"state\":null}", true, 0, ""},
        {"{\"state\":[]}", true, 0, ""},
        {"{\"state\":{}}", true, 0, ""},
        {"{}", true, 0, ""},
        {"{\"state\":false,\"error\":\"x\",\"errNo\":7}", true, 7, "x"},
        {"{\"state\":false,\"error\":\"x\",\"errNo\":7,\"code\":5}", true, 5, "x"},
        {"{\"state\":false,\"error_code\":0,\"errNo\":5}", true, 5, ""},
        {"{\"state\":0,\"error\":\"x\",\"code\":\"12\"}", true, 12, "x"},
        {"{\"state\":false,\"errorcode\":3,\"errCode\":4}", true, 3, ""},
        {"{\"state\":false,\"errCode\":-2}", true, -2, ""},
        {"{\"state\":false,\"error\":{\"a\":1},\"code\":[1],\"errNo\":{\"b\":2},\"errCode\":8}", true, 8, ""},
        {"{\"state\":false,\"error\":12}", true, 0, "12"},
        // Codes past the int range are clamped, never cut to their low bits.
        {"{\"state\":false,\"error_code\":4294967296}", true, INT_MAX, ""},
        {"{\"state\":false,\"error_code\":4294967297}", true, INT_MAX, ""},
        {"{\"state\":false,\"error_code\":-4294967296}", true, INT_MIN, ""},
        {"{\"state\":false,\"error_code\":18446744073709551615}", true, INT_MAX, ""},
        {"{\"state\":false,\"error_code\":1e300}", true, INT_MAX, ""},
        {"{\"state\":false,\"code\":\"8589934592\"}", true, INT_MAX, ""},
        {"{\"state\":false,\"error_code\":4294967296,\"errNo\":7}", true, 7, ""},
        {"[1,2]", true, 0, ""},
        {"[{\"state\":true}]", true, 0, ""},
        {"null", true, 0, ""},
        {"\"state\"", true, 0, ""},
        {"not json", true, 0, ""},
        {"", true, 0, ""},
        {"{\"state\":true", true, 0, ""},
        {std::string(100000, '[') + std::string(100000, ']'), true, 0, ""},
        {"{\"state\":" + std::string(50000, '[') + std::string(50000, ']') + "}", true, 0, ""},
    };
    for (const Case& c : cases) {
        // The constructor takes a non-const reference, so the const table row has to be copied
        // first.
        std::string body = c.body;
        pro::CHttpResponse response(body);
        // Keeps failure messages short; the nested bodies run to 200000 characters.
        std::string shown = body.substr(0, 60);
        EXPECT_EQ(c.error, response.isError()) << shown;
        EXPECT_EQ(c.code, response.errorCode()) << shown;
        EXPECT_EQ(c.message, response.errorMessage()) << shown;
    }
}

TEST_F(RequestTest, RetriesFollowThePolicy)
{
    // Refused at once: exactly one attempt.
    service.SetRoute("POST", "/down", ScriptedReply::CloseWithoutReply());
    Policy refuse(0);
    TestRequest down(service.BaseUrl() + "/down", pro::HTTP_POST, {{"k", "v"}});
    // A null result means that no attempt succeeded, here after the policy refused at the first
    // failure.
    EXPECT_EQ(nullptr, down.sendSync(&refuse));
    EXPECT_EQ(1, refuse.calls.load());
    EXPECT_EQ(1u, service.RequestCount());

    // Two failures allowed, the third attempt gets through with the same text.
    service.ClearRequests();
    std::atomic<int> seen{0};
    service.SetRoute("POST", "/flaky", [&seen](const kivtest::RecordedRequest&) {
        // Attempts 1 and 2 get a 503 and attempt 3 the success. A complete reply with that status
        // thus counts as a failure and asks the policy, just as a dropped connection does.
        return ++seen < 3 ? ScriptedReply::Status(503, "Busy", "") : ScriptedReply::Ok("{\"state\":true}");
    });
    Policy allowTwo(2);
    TestRequest flaky(service.BaseUrl() + "/flaky", pro::HTTP_POST, {{"k", "v"}});
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<pro::CHttpResponse> response(flaky.sendSync(&allowTwo));
    ASSERT_NE(nullptr, response);
    EXPECT_FALSE(response->isError());
    EXPECT_EQ(2, allowTwo.calls.load());
    // Two pauses of one second make about 2000 ms; the limit leaves 100 ms for timer rounding.
    EXPECT_GE(kivtest::ElapsedMs(start), 1900);  // one second between attempts
    std::vector<kivtest::RecordedRequest> requests = service.Requests();
    ASSERT_EQ(3u, requests.size());
    // The raw text must match byte for byte, so a retry may not add the common parameters a second
    // time or otherwise rebuild the request differently.
    EXPECT_EQ(requests[0].raw, requests[2].raw);
}

TEST_F(RequestTest, SendWithoutPolicyGivesUpAfterItsBound)
{
    service.SetRoute("GET", "/down", ScriptedReply::CloseWithoutReply());
    TestRequest request(service.BaseUrl() + "/down", pro::HTTP_GET, {});
    EXPECT_EQ(nullptr, request.sendSync(nullptr));
    // The first attempt plus the permitted repeats: a null policy means a fixed bound, not endless
    // retrying.
    EXPECT_EQ(static_cast<size_t>(1 + pro::CRetryRule::kRetriesWithoutPolicy), service.RequestCount());
}

// Under AddressSanitizer these also show that the request, the response
// and the thread's argument block are all freed.
TEST_F(RequestTest, AsynchronousSendTellsEachObserverOnceAndFreesItself)
{
    service.SetRoute("GET", "/ok", ScriptedReply::Ok("{\"state\":true}"));
    service.SetRoute("GET", "/down", ScriptedReply::CloseWithoutReply());
    // Declared ahead of the requests and kept until the end, because the send threads call them
    // through plain pointers.
    Observer first, second;
    Policy refuse(0);

    std::atomic<int> destroyed{0};
    std::unique_ptr<TestRequest> request(new TestRequest(service.BaseUrl() + "/ok", pro::HTTP_GET, {}, &destroyed));
    request->addObserver(&first);
    request->addObserver(&first);  // a second registration is ignored
    request->addObserver(&second);
    pro::CHttpClient::sendAsync(std::move(request), &refuse);
    // After the move the test has no pointer to the request, so its destruction is the signal that
    // the send is over. The counter is shared by the three requests below, hence the waits for 1,
    // 2 and 3.
    ASSERT_TRUE(kivtest::WaitFor([&] { return destroyed.load() == 1; }));
    EXPECT_EQ(1, first.responses.load());
    EXPECT_EQ(1, second.responses.load());
    EXPECT_FALSE(first.sawError.load());
    EXPECT_EQ(0, first.errors.load() + second.errors.load());
    EXPECT_EQ(1, g_responsesBuilt.load());  // one response shared by both
    EXPECT_EQ(0, g_responsesAlive.load());

    request.reset(new TestRequest(service.BaseUrl() + "/down", pro::HTTP_GET, {}, &destroyed));
    request->addObserver(&first);
    request->addObserver(&second);
    pro::CHttpClient::sendAsync(std::move(request), &refuse);
    ASSERT_TRUE(kivtest::WaitFor([&] { return destroyed.load() == 2; }));
    EXPECT_EQ(1, first.errors.load());
    EXPECT_EQ(1, second.errors.load());
    // Still 1 from the first send: a failed send reports an error and no response.
    EXPECT_EQ(1, first.responses.load());
    EXPECT_EQ(1, refuse.calls.load());

    // Without observers no response is built at all.
    request.reset(new TestRequest(service.BaseUrl() + "/ok", pro::HTTP_GET, {}, &destroyed));
    pro::CHttpClient::sendAsync(std::move(request), nullptr);
    ASSERT_TRUE(kivtest::WaitFor([&] { return destroyed.load() == 3; }));
    EXPECT_EQ(1, g_responsesBuilt.load());
    // One request for each of the three sends; the refusing policy kept the failed one from being
    // repeated.
    EXPECT_EQ(3u, service.RequestCount());
}

// Thread body for the probe below, which only needs to know whether a thread can start.
unsigned long DoNothing(void*) { return 0; }

// A send whose thread cannot start tells its observers at once and frees
// the request instead of leaving them waiting.
TEST(RequestObserverTest, ThreadThatCannotStartReportsAnError)
{
    // The default attributes apply to the whole process, so they are saved here and put back
    // further down.
    pthread_attr_t saved;
    ASSERT_EQ(0, pthread_getattr_default_np(&saved));
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // No system can map a default stack of 64 TiB: every start fails.
    pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 46);
    ASSERT_EQ(0, pthread_setattr_default_np(&huge));
    // Probes with the same call pattern as a real start: a non-zero result means the thread could
    // not be created. Where it does start, the test is skipped.
    bool startFails = Utils::CreateThreadEx(DoNothing, nullptr) != 0;

    Observer observer;
    std::atomic<int> destroyed{0};
    if (startFails) {
        // Nothing needs to listen on this port, because the send thread never gets to run.
        std::unique_ptr<TestRequest> request(new TestRequest("http://127.0.0.1:1/", pro::HTTP_GET, {}, &destroyed));
        request->addObserver(&observer);
        pro::CHttpClient::sendAsync(std::move(request), nullptr);
    }
    // Restored before the skip and the checks, since GTEST_SKIP leaves the function and later
    // tests must be able to start threads.
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    if (!startFails) GTEST_SKIP() << "thread starts cannot be made to fail here";
    // Read without waiting: the error has to be reported, and the request freed, before sendAsync
    // returns.
    EXPECT_EQ(1, observer.errors.load());
    EXPECT_EQ(1, destroyed.load());
}

TEST(RequestObserverTest, CancelTellsTheObserversStillRegistered)
{
    Observer first, second;
    TestRequest request("http://127.0.0.1:1/", pro::HTTP_GET, {});
    request.addObserver(&first);
    request.addObserver(&second);
    // Reaches both observers; the second cancel, after the removal, reaches only the first. That
    // gives the counts 2 and 1. The request is never sent.
    request.cancel();
    request.removeObserver(&second);
    request.removeObserver(&second);  // not there any more: nothing happens
    request.cancel();
    EXPECT_EQ(2, first.cancels.load());
    EXPECT_EQ(1, second.cancels.load());
    EXPECT_EQ(0, first.errors.load() + first.responses.load());
}

}  // namespace

namespace {

// An observer whose first response call holds until the test lets it go.
class HoldingObserver final : public pro::IHttpObserver {
public:
    // Detaching must happen in this destructor, while the mutex and the condition variable still
    // exist, because a call still running is using them. The class is final, so no derived part
    // can be destroyed before this point.
    ~HoldingObserver() { DetachHttpObserver(); }
    void HttpError(pro::CHttpRequest*, pro::CHttpError*) override {}
    void HttpResponse(pro::CHttpRequest*, pro::CHttpResponse*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets Release and WaitEntered take it. There is no time
        // limit, so the call stays open until a test sets released.
        changed.wait(lock, [this] { return released; });
        finished = true;
    }
    void HttpCancel(pro::CHttpRequest*) override {}
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Limited to ten seconds, so a send that never reaches the observer fails the test instead
        // of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Atomic because a test reads it without taking the mutex.
    std::atomic<bool> finished{false};
};

// The state letter of a thread of this process ('S' while it waits).
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself contain spaces or parentheses, so the
    // last ')' is the one to look for. In "7 (x) S 1" it is at index 4 and the state letter two
    // further on, at 6. A file that cannot be read leaves the string empty and gives '?'.
    size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// A thread that has begun `call` and now waits inside it.
template <typename Call>
class WaitingThread {
public:
    explicit WaitingThread(Call call)
        : m_thread([this, call] {
              // The directories under /proc/self/task are named by kernel thread id, which
              // std::thread does not offer.
              m_tid = static_cast<pid_t>(syscall(SYS_gettid));
              // Set after m_tid, so whoever sees it true also sees the real id and not 0.
              m_started = true;
              call();
              m_done = true;
          })
    {
    }
    // Joins, so leaving the scope waits for the call to end. Whatever blocks the call has to be
    // let go before that.
    ~WaitingThread() { m_thread.join(); }
    // Started and asleep in the call (or already through it).
    bool WaitBlocked()
    {
        // Also true when the call has already returned, so callers check Done() afterwards to tell
        // blocked from finished.
        return kivtest::WaitFor([this] { return m_done || (m_started && ThreadState(m_tid) == 'S'); });
    }
    bool Done() const { return m_done; }

private:
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
    // Declared last so that the atomics above are initialised before the thread starts writing to
    // them.
    std::thread m_thread;
};

class RequestLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.Start());
        service.SetRoute("GET", "/ok", ScriptedReply::Ok("{\"state\":true}"));
    }
    kivtest::LoopbackService service;
};

// removeObserver fences a call already running on the send thread: once it
// returns, that call is over and no other follows.
TEST_F(RequestLifetimeTest, RemovedObserverIsNotInACallAnyMore)
{
    HoldingObserver holding;
    // Registered behind the other observer and called after it, so the request still exists while
    // removeObserver runs on it.
    HoldingObserver keepAlive;  // holds the request (and its thread) until the end
    std::atomic<int> destroyed{0};
    std::unique_ptr<TestRequest> owned(new TestRequest(service.BaseUrl() + "/ok", pro::HTTP_GET, {}, &destroyed));
    // Taken before the move. It stays valid only while the send thread is held, that is until
    // keepAlive is released.
    TestRequest* request = owned.get();
    request->addObserver(&holding);
    request->addObserver(&keepAlive);
    pro::CHttpClient::sendAsync(std::move(owned), nullptr);
    ASSERT_TRUE(holding.WaitEntered());

    bool finishedWhenRemoved = false;
    {
        WaitingThread remover([&] {
            request->removeObserver(&holding);
            // A plain bool is enough: it is written before the thread ends and read after the join
            // at the end of the block.
            finishedWhenRemoved = holding.finished;
        });
        ASSERT_TRUE(remover.WaitBlocked());
        EXPECT_FALSE(remover.Done());  // still fenced by the call in flight
        // Must come before the closing brace, where the join would otherwise wait for a call that
        // is never let go.
        holding.Release();
    }
    EXPECT_TRUE(finishedWhenRemoved);
    ASSERT_TRUE(keepAlive.WaitEntered());
    keepAlive.Release();
    ASSERT_TRUE(kivtest::WaitFor([&] { return destroyed.load() == 1; }));
}

// An observer that goes away (detaching first) while its send is in flight:
// under AddressSanitizer this shows that the send thread never touches it
// afterwards, neither the call in progress nor a later one.
TEST_F(RequestLifetimeTest, ObserverDestroyedWhileItsCallRuns)
{
    // On the heap, so that another thread can destroy it while its call is still running.
    HoldingObserver* holding = new HoldingObserver;
    Observer after;  // listed behind it, still told
    std::atomic<int> destroyed{0};
    std::unique_ptr<TestRequest> owned(new TestRequest(service.BaseUrl() + "/ok", pro::HTTP_GET, {}, &destroyed));
    owned->addObserver(holding);
    owned->addObserver(&after);
    pro::CHttpClient::sendAsync(std::move(owned), nullptr);
    ASSERT_TRUE(holding->WaitEntered());
    {
        // The delete enters the destructor, which detaches first and so blocks until the held call
        // returns.
        WaitingThread deleter([&] { delete holding; });
        ASSERT_TRUE(deleter.WaitBlocked());
        EXPECT_FALSE(deleter.Done());
        // The destructor waits for the call; let it end.
        std::lock_guard<std::mutex> lock(holding->mutex);
        // The guard is declared after deleter, so it is destroyed first: the mutex is unlocked,
        // the callback wakes and returns, the delete completes, and only then does the join
        // finish. From the unlock on, the test no longer touches the observer.
        holding->released = true;
        holding->changed.notify_all();
    }
    ASSERT_TRUE(kivtest::WaitFor([&] { return destroyed.load() == 1; }));
    // Losing the first observer in the middle of its call must not stop the ones listed behind it
    // from being told.
    EXPECT_EQ(1, after.responses.load());
}

}  // namespace
