// The chat send, sent for real against the loopback service: the session id
// stays one query value, the message one JSON text in the form body.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "WebApiHarness.h"
#include "pro/ChatRequest.h"
#include "pro/SessionManager.h"
#include "pro/WebApiSupport.h"
#include "support/LoopbackService.h"

namespace {

using kivtest::ScriptedReply;
using namespace webapitest;

// The service has to be running before its base URL can be handed to the endpoint table, so the
// order in SetUp matters. A failed start is fatal there, and gtest then skips the test body.
class ChatLoopback : public WebApiTest {
protected:
    void SetUp() override
    {
        WebApiTest::SetUp();
        ASSERT_TRUE(m_service.Start());
        pro::webapi::SetEndpointUrl(pro::webapi::Endpoint::MessageServiceBase, m_service.BaseUrl());
    }

    kivtest::LoopbackService m_service;
};

TEST_F(ChatLoopback, SendMessageRoundTrip)
{
    pro::CSessionManager::SetUserCookie("sess1");
    SignIn("r1", "42");
    // The route is given as the bare path; the query the request adds is checked separately below.
    m_service.SetRoute("POST", "/", ScriptedReply::Ok("{\"state\":true,\"data\":{\"mid\":9}}"));

    // The values hold characters that mean something in JSON or in a form: quotes, an ampersand
    // and a real line break. The map sorts its keys, so "content" is written before "to".
    const std::map<std::string, std::string> message = {{"content", "你好 & \"hi\""}, {"to", "x\ny"}};
    pro::CChatSendMessageRequest request("a b&c=d", "me", "123456", "you", "1", message, "sg", "1700000000");
    std::unique_ptr<pro::CHttpResponse> response(request.sendSync(nullptr));

    ASSERT_NE(response, nullptr);
    EXPECT_NE(dynamic_cast<pro::CChatSendMessageResponse*>(response.get()), nullptr);
    EXPECT_FALSE(response->isError());

    ASSERT_EQ(m_service.RequestCount(), 1u);
    const kivtest::RecordedRequest sent = m_service.Requests()[0];
    EXPECT_EQ(sent.method, "POST");
    // The space becomes %20, & becomes %26 and = becomes %3D. Left as it is, "&c=d" would read as
    // another parameter.
    EXPECT_EQ(sent.target, "/?ac=send_m&VER=2&s=a%20b%26c%3Dd");
    EXPECT_EQ(sent.Header("Cookie"), "ZRKA=sess1");
    const std::map<std::string, std::string> query = kivtest::RecordedRequest::ParseForm(sent.query);
    const std::map<std::string, std::string> expectedQuery = {{"ac", "send_m"}, {"VER", "2"}, {"s", "a b&c=d"}};
    EXPECT_EQ(query, expectedQuery);

    const std::map<std::string, std::string> form = kivtest::RecordedRequest::ParseForm(sent.body);
    // "tid" is 123456 in base 36: 2*46656 + 23*1296 + 9*36 + 12, with 23 written n and 12 written
    // c. "source" and "user_id" come from SignIn.
    const std::map<std::string, std::string> expectedForm = {
        {"api_version", "2.0"},
        {"fn", "me"},
        {"m", "{\n   \"content\" : \"你好 & \\\"hi\\\"\",\n   \"to\" : \"x\\ny\"\n}\n"},
        {"sign", "sg"},
        {"source", "r1"},
        {"stime", "1700000000"},
        {"tid", "2n9c"},
        {"tn", "you"},
        {"tt", "1"},
        {"user_id", "42"},
    };
    EXPECT_EQ(form, expectedForm);
}

}  // namespace
