// Catalogue requests sent for real, against the loopback service.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "ResponseShapes.h"
#include "WebApiHarness.h"
#include "pro/NetdiskRequest.h"
#include "pro/SessionManager.h"
#include "pro/SmsShareRequest.h"
#include "pro/WebApiSupport.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace {

using kivtest::ScriptedReply;
using namespace webapitest;

class LoopbackRoundTrip : public WebApiTest {
protected:
    void SetUp() override
    {
        // The base must go first: it points every endpoint at a test host and would overwrite the
        // service URL set below. Only AppApiBase leads to the running service.
        WebApiTest::SetUp();
        ASSERT_TRUE(m_service.Start());
        pro::webapi::SetEndpointUrl(pro::webapi::Endpoint::AppApiBase, m_service.BaseUrl() + "/app");
    }

    // Each test gets its own fixture object and so its own request log. The service is destroyed
    // after TearDown has already taken its URL out of the endpoints.
    kivtest::LoopbackService m_service;
};

// Allows a fixed number of retries and counts how often it was asked. With retries = 1 the first
// call gives 1 <= 1, true, and the second 2 <= 1, false, so calls ends at 2.
class GiveUp : public pro::INetError {
public:
    explicit GiveUp(int retries) : m_retries(retries) {}
    bool NetError() override { return ++calls <= m_retries; }
    std::atomic<int> calls{0};

private:
    int m_retries;
};

TEST_F(LoopbackRoundTrip, ListRequestBecomesTypedResponse)
{
    pro::CSessionManager::SetUserCookie("sess1");
    SignIn("r1", "42");
    m_service.SetRoute(
        "GET", "/app/files",
        ScriptedReply::Ok(std::string("{\"state\":true,\"data\":[") + kFileItem + "," + kFolderItem + "]}"));

    // The arguments appear in the query below as cid, aid, limit, offset and show_dir, in that
    // order.
    pro::CFileListRequest request("c1", "a2", 20, 30, 1);
    // The cookie in force when the request was built is the one it sends.
    pro::CSessionManager::SetUserCookie("later");
    std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));

    ASSERT_NE(response, nullptr);
    auto* list = dynamic_cast<pro::CFileListResponse*>(response.get());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isError());
    ASSERT_EQ(list->GetList().size(), 2u);
    EXPECT_EQ(list->GetList()[0]->kind, 1);
    EXPECT_EQ(list->GetList()[0]->file_name, "fn");
    EXPECT_EQ(list->GetList()[1]->kind, 0);
    EXPECT_EQ(list->GetList()[1]->file_name, "dn");

    ASSERT_EQ(m_service.RequestCount(), 1u);
    const kivtest::RecordedRequest sent = m_service.Requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/app/files");
    // Names are in alphabetical order because the parameters come from a std::map. source and
    // user_id hold the values given to SignIn.
    EXPECT_EQ(sent.query, "aid=a2&api_version=2.0&cid=c1&limit=20&offset=30&show_dir=1&source=r1&user_id=42");
    EXPECT_EQ(sent.Header("Cookie"), "ZRKA=sess1");
    EXPECT_EQ(sent.body, "");
}

TEST_F(LoopbackRoundTrip, ErrorReplyBecomesVerdict)
{
    // The first "app" of the path belongs to the base URL from SetUp, the second to the request
    // itself.
    m_service.SetRoute(
        "POST", "/app/app/sms_share",
        ScriptedReply::Ok("{\"state\":false,\"error\":\"分享失败\",\"code\":7,\"count\":3,\"data\":[{}]}"));
    pro::CSmsShareListRequest request;
    std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));
    auto* list = dynamic_cast<pro::CSmsShareListResponse*>(response.get());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isError());
    EXPECT_EQ(list->errorCode(), 7);
    EXPECT_EQ(list->errorMessage(), "分享失败");
    // The reply did carry a count of 3 and one item, so zero and an empty list show that neither
    // was read.
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_TRUE(list->GetList().empty());
    ASSERT_EQ(m_service.RequestCount(), 1u);
    EXPECT_EQ(m_service.Requests()[0].body, "ac=LIST&api_version=2.0");
}

// Counts how many requests and responses of the asynchronous send are gone.
std::atomic<int> g_requestsFreed{0};
// Neither counter is reset, and the test waits for exactly 1 in each, so it relies on being the
// only tracked send.
std::atomic<int> g_responsesFreed{0};

class TrackedShareList : public pro::CSmsShareListResponse {
public:
    explicit TrackedShareList(std::string& body) : pro::CSmsShareListResponse(body) {}
    ~TrackedShareList() override { ++g_responsesFreed; }
};

class TrackedShareListRequest : public pro::CSmsShareListRequest {
public:
    ~TrackedShareListRequest() override { ++g_requestsFreed; }
    // Returning the tracked class is what makes the response's destruction countable; the caller
    // takes ownership.
    pro::CHttpResponse* responseClass(std::string& body) override { return new TrackedShareList(body); }
};

// Keeps the outcome of the last callback for the test thread. Negative counts mark the other
// outcomes: -1 an error, -2 a response of another class, -3 a cancel.
class Recorder : public pro::IHttpObserver {
public:
    void HttpError(pro::CHttpRequest*, pro::CHttpError*) override { Note(-1, 0); }
    void HttpResponse(pro::CHttpRequest*, pro::CHttpResponse* response) override
    {
        auto* list = dynamic_cast<pro::CSmsShareListResponse*>(response);
        Note(list ? list->GetCount() : -2, list ? static_cast<int>(list->GetList().size()) : -2);
    }
    void HttpCancel(pro::CHttpRequest*) override { Note(-3, 0); }

    // False means either no callback within 20 seconds or more than one. The predicate also
    // catches a callback that arrived before the wait began, whose notification would otherwise be
    // missed.
    bool Wait(int& count, int& size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_calls > 0; })) return false;
        count = m_count;
        size = m_size;
        return m_calls == 1;
    }

private:
    void Note(int count, int size)
    {
        // Callbacks may come from a sending thread, so the three values change together under the
        // lock that Wait holds when it reads them.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_count = count;
        m_size = size;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    int m_count = 0;
    int m_size = 0;
};

TEST_F(LoopbackRoundTrip, AsynchronousSendFreesRequestAndResponse)
{
    m_service.SetRoute(
        "POST", "/app/app/sms_share",
        ScriptedReply::Ok("{\"state\":true,\"count\":5,\"data\":[{\"code\":\"c1\"},{\"code\":\"c2\"}]}"));
    Recorder recorder;
    std::unique_ptr<TrackedShareListRequest> request(new TrackedShareListRequest);
    request->addObserver(&recorder);
    pro::CHttpClient::sendAsync(std::move(request), nullptr);  // the send owns the request from here on

    int count = 0;
    int size = 0;
    ASSERT_TRUE(recorder.Wait(count, size));
    // The reply's count (5) differs from its number of items (2) on purpose of telling them apart:
    // GetCount() reads the field, not the list size.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(size, 2);
    // The observer can be called before the request and response are deleted, so their destruction
    // is polled for rather than checked at once.
    EXPECT_TRUE(kivtest::WaitFor([] { return g_requestsFreed.load() == 1 && g_responsesFreed.load() == 1; }));
    ASSERT_EQ(m_service.RequestCount(), 1u);
    EXPECT_EQ(m_service.Requests()[0].body, "ac=LIST&api_version=2.0");
}

// The body is a valid success, so the null result shows that the HTTP status alone makes the send
// fail.
TEST_F(LoopbackRoundTrip, ServerErrorMakesSendSyncGiveUp)
{
    m_service.SetRoute("GET", "/app/folder", ScriptedReply::Status(500, "Internal Server Error", "{\"state\":true}"));
    {
        GiveUp never(0);
        pro::CFolderListRequest request;
        EXPECT_EQ(request.sendSync(&never), nullptr);
        // 1 <= 0 is false at the first question, so nothing is sent again.
        EXPECT_EQ(never.calls.load(), 1);
        EXPECT_EQ(m_service.RequestCount(), 1u);
    }
    {
        // One retry sends exactly the same text again, then gives up.
        m_service.ClearRequests();
        GiveUp once(1);
        pro::CFolderListRequest request;
        EXPECT_EQ(request.sendSync(&once), nullptr);
        // The first answer permits the second send, the second refuses a third: two questions, two
        // requests.
        EXPECT_EQ(once.calls.load(), 2);
        ASSERT_EQ(m_service.RequestCount(), 2u);
        // No session was signed in, so the query has neither source nor user_id.
        EXPECT_EQ(m_service.Requests()[0].target, "/app/folder?api_version=2.0");
        EXPECT_EQ(m_service.Requests()[1].target, m_service.Requests()[0].target);
    }
}

}  // namespace
