#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pro/http/XPHttpClientEx.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace {

using kivtest::ScopedSetting;
using kivtest::ScriptedReply;
using namespace std::string_literals;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.Start()); }

    std::string Url(const std::string& path) const { return service.BaseUrl() + path; }

    // Limits short enough that a client waiting for a close it will never
    // get fails the test instead of hanging it.
    ScopedSetting connectLimit{Settings::Key::ConnectTimeoutMs, "2000"};
    ScopedSetting ioLimit{Settings::Key::ReceiveTimeoutMs, "3000"};
    kivtest::LoopbackService service;
    XPHttpClient client;
};

TEST_F(HttpClientTest, GetSendsExactlyItsRequestLineAndHeaders)
{
    service.SetRoute("GET", "/a/b", ScriptedReply::Ok("hello"));
    client.SetCookie("ZRKA=abc");
    std::string reply;
    bool networkError = false;
    ASSERT_TRUE(client.Get(Url("/a/b?x=1&y=2"), reply, networkError));
    EXPECT_EQ("hello", reply);
    EXPECT_FALSE(networkError);
    ASSERT_EQ(1u, service.RequestCount());
    EXPECT_EQ("GET /a/b?x=1&y=2 HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "User-Agent: dodozezid\r\n"
              "Cookie: ZRKA=abc\r\n"
              "\r\n",
              service.Requests()[0].raw);
}

TEST_F(HttpClientTest, PostSendsHeaderThenBodyWithItsLength)
{
    service.SetRoute("POST", "/form", ScriptedReply::Ok("{\"state\":true}"));
    const std::string body = "a=1&b=x+y%26";  // 12 bytes
    std::string reply;
    bool networkError = false;
    ASSERT_TRUE(client.Post(Url("/form"), body, reply, networkError));
    EXPECT_EQ("{\"state\":true}", reply);
    ASSERT_EQ(1u, service.RequestCount());
    EXPECT_EQ("POST /form HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Length: 12\r\n"
              "Accept: */*\r\n"
              "User-Agent: dodozezid\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Cookie: \r\n"
              "\r\n"
              "a=1&b=x+y%26",
              service.Requests()[0].raw);
}

// Every reply here leaves the connection open unless it says otherwise, so
// the client must see the end of the reply itself.
TEST_F(HttpClientTest, ReadsEachKindOfReplyToItsEnd)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string body;
    };
    ScriptedReply closeDelimited = ScriptedReply::Ok("until close");
    closeDelimited.contentLength = false;
    closeDelimited.closeAfter = true;
    ScriptedReply slowChunks = ScriptedReply::Chunked("piece by piece", 4);
    slowChunks.oneBytePieces = true;
    ScriptedReply slowLength = ScriptedReply::Ok("{\"state\":true}");
    slowLength.oneBytePieces = true;
    std::string binary("a\r\n0\r\n\r\nb\0c", 11);
    ScopedSetting bodyCap(Settings::Key::MaxReplyBodyBytes, "4096");
    std::string largeBody(3000, 'L');
    ScriptedReply largeChunked = ScriptedReply::Chunked(largeBody, 7);
    std::vector<Case> cases = {
        {"length, kept open", ScriptedReply::Ok("by length"), "by length"},
        {"empty length, kept open", ScriptedReply::Ok(""), ""},
        {"chunked, kept open", ScriptedReply::Chunked("abcdefghij", 3), "abcdefghij"},
        {"chunked bytes that look like an end", ScriptedReply::Chunked(binary, 5), binary},
        {"close-delimited", closeDelimited, "until close"},
        {"chunked in 1-byte pieces", slowChunks, "piece by piece"},
        {"length in 1-byte pieces", slowLength, "{\"state\":true}"},
        {"interim replies first",
         ScriptedReply::Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
                            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
                            false),
         "hi"},
        {"other reason text, HTTP/1.0",
         ScriptedReply::Raw("HTTP/1.0 200 Success\r\nContent-Length: 3\r\n\r\nyes", false), "yes"},
        {"header names in any case",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\ntransfer-ENCODING:  Chunked \r\n\r\n2\r\nok\r\n0\r\n\r\n", false), "ok"},
        {"content-length in any case",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nCONTENT-length: 4\r\n\r\nfour", false), "four"},
        {"chunk extension and trailer",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3;name=v\r\nabc\r\n0\r\nTrailer: x\r\n\r\n",
                            false),
         "abc"},
        {"blank line last, then close", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nX: y\r\n\r\n", true), ""},
        {"the same length twice",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", false), "abc"},
        {"body right at the reply cap", ScriptedReply::Ok(std::string(4096, 'c')), std::string(4096, 'c')},
        {"large body in 64 KiB reads", largeChunked, largeBody},
    };
    for (const Case& c : cases) {
        service.SetRoute("GET", "/r", c.reply);
        std::string reply;
        bool networkError = false;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.Get(Url("/r"), reply, networkError)) << c.name;
        EXPECT_EQ(c.body, reply) << c.name;
        EXPECT_FALSE(networkError) << c.name;
        // Well inside the receive limit: the end was seen, not waited out.
        EXPECT_LT(kivtest::ElapsedMs(start), 2500) << c.name;
    }
}

TEST_F(HttpClientTest, FailedRepliesAreNetworkFailures)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    ScriptedReply truncated = ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true);
    ScopedSetting bodyCap(Settings::Key::MaxReplyBodyBytes, "4096");
    std::string repeatedContinue;
    for (int i = 0; i <= XPHttpReplyParser::kMaxInterimReplies; ++i) repeatedContinue += "HTTP/1.1 100 Continue\r\n\r\n";
    std::vector<Case> cases = {
        {"404", ScriptedReply::Status(404, "Not Found", "HTTP/1.1 200 OK")},
        {"500 whose body says 200 OK",
         ScriptedReply::Raw("HTTP/1.1 500 Oops\r\nContent-Length: 15\r\n\r\nHTTP/1.1 200 OK", false)},
        {"negative chunk size",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n", false)},
        {"chunk size not hex",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", false)},
        {"chunk size past any bound",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\nab\r\n", false)},
        {"chunk size past the data",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\nshort\r\n0\r\n\r\n", true)},
        {"chunk data without its line end",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false)},
        {"chunked body cut off", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", true)},
        {"body shorter than its length", truncated},
        {"length not a number", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab", false)},
        {"not HTTP", ScriptedReply::Raw("hello there\r\n\r\n", false)},
        {"closed without a reply", ScriptedReply::CloseWithoutReply()},
        {"header cut off", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Le", true)},
        {"header over its cap, kept open",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\nhi", false)},
        {"body over the reply cap", ScriptedReply::Ok(std::string(5000, 'b'))},
        {"chunked body over the reply cap", ScriptedReply::Chunked(std::string(5000, 'b'), 1000)},
        {"endless body", ScriptedReply::Endless(false)},
        {"endless chunks", ScriptedReply::Endless(true)},
        {"more interim replies than allowed",
         ScriptedReply::Raw(repeatedContinue + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false)},
        {"two different lengths",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false)},
        {"a listed length that disagrees",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 3, 2\r\n\r\nabc", false)},
        {"chunk size line ended by a bare line feed",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\nab\r\n0\r\n\r\n", false)},
        // Each would read as a 200 to the close were the field taken or left
        // out on a guess.
        {"blank before the colon of a length",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc", true)},
        {"blank before the colon of the coding",
         ScriptedReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true)},
        {"folded length", ScriptedReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n 4\r\n\r\nabcd", true)},
    };
    for (const Case& c : cases) {
        service.SetRoute("GET", "/bad", c.reply);
        std::string reply;
        bool networkError = false;
        EXPECT_FALSE(client.Get(Url("/bad"), reply, networkError)) << c.name;
        EXPECT_TRUE(networkError) << c.name;
        EXPECT_EQ("", reply) << c.name;  // nothing of a failed reply is handed on
    }
}

// A 204 or 304 ends with its header whatever its framing says: the call
// ends at once (no 200, so a failure) instead of waiting for a body.
TEST_F(HttpClientTest, BodilessRepliesEndAtTheirHeader)
{
    struct Case {
        const char* name;
        std::string raw;
        int status;
    };
    const Case cases[] = {
        {"204 saying chunked", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", 204},
        {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204},
        {"304 saying chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", 304},
    };
    for (const Case& c : cases) {
        service.SetRoute("GET", "/none", ScriptedReply::Raw(c.raw, false));  // kept open
        std::string reply;
        bool networkError = false;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Get(Url("/none"), reply, networkError)) << c.name;
        EXPECT_EQ(c.status, client.GetStatusCode()) << c.name;
        // Well inside the receive limit: the end was seen, not waited out.
        EXPECT_LT(kivtest::ElapsedMs(start), 2500) << c.name;
    }
}

// A reply the parser refuses is a network failure and nothing of it is acted
// on: no redirect (a POST never re-sends its body), no status, no reply
// handed back. The verdict is the same whether the reply comes whole or one
// byte per write.
TEST_F(HttpClientTest, RefusedRepliesNeverActAndHandNothingBack)
{
    service.SetRoute("GET", "/moved", ScriptedReply::Ok("moved"));
    service.SetRoute("POST", "/moved", ScriptedReply::Ok("moved"));
    struct Case {
        const char* name;
        std::string raw;
        bool ok;
        std::string reply;
        int status;  // noted once the call is over
    };
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /moved\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<Case> cases = {
        {"redirect with two lengths", redirect + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, "", 0},
        {"redirect with a bare CR in a field", redirect + "X: a\rb\r\nContent-Length: 0\r\n\r\n", false, "", 0},
        {"redirect with chunked and a length", redirect + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         false, "", 0},
        {"redirect whose body breaks after a sound header", redirect + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", true, "moved",
         200},
        {"chunked in a second field, then a length",
         ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n1\r\nx\r\n0\r\n\r\n", false, "",
         0},
        {"chunked in a second field", ok + "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true,
         "ab", 200},
        {"chunked and a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n1\r\nx\r\n0\r\n\r\n", false, "", 0},
        {"a coding before chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", false, "", 0},
        {"NUL in a value", ok + "X: a\0b\r\nContent-Length: 2\r\n\r\nab"s, false, "", 0},
        {"bare LF in a value", ok + "X: a\nY: b\r\nContent-Length: 2\r\n\r\nab", false, "", 0},
        {"status 000", "HTTP/1.1 000 Zero\r\nContent-Length: 2\r\n\r\nab", false, "", 0},
        {"chunks broken after some data", ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nsome\r\n3\r\nabcX\r\n", false, "", 0},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", false, "", 404},
    };
    for (bool post : {false, true}) {
        for (bool bytewise : {false, true}) {
            for (const Case& c : cases) {
                const std::string name = std::string(c.name) + (post ? ", POST" : ", GET") + (bytewise ? ", byte by byte" : "");
                ScriptedReply reply = ScriptedReply::Raw(c.raw, false);
                reply.oneBytePieces = bytewise;
                service.SetRoute(post ? "POST" : "GET", "/r", reply);
                service.ClearRequests();
                std::string body = "left from before";
                bool networkError = false;
                EXPECT_EQ(c.ok, post ? client.Post(Url("/r"), "k=v&sign=s", body, networkError)
                                     : client.Get(Url("/r"), body, networkError))
                    << name;
                EXPECT_EQ(c.reply, body) << name;
                EXPECT_EQ(!c.ok, networkError) << name;
                EXPECT_EQ(c.status, client.GetStatusCode()) << name;
                if (c.status != 200) {
                    EXPECT_EQ("", client.GetLocation()) << name;
                }
                EXPECT_EQ(c.ok && c.raw.compare(0, redirect.size(), redirect) == 0 ? 2u : 1u, service.RequestCount()) << name;
            }
        }
    }
}

TEST_F(HttpClientTest, FollowsOneRedirectWithSameMethodBodyAndCookie)
{
    service.SetRoute("POST", "/old", ScriptedReply::Redirect(Url("/new?q=1")));
    service.SetRoute("POST", "/new", ScriptedReply::Ok("moved"));
    client.SetCookie("ZRKA=s1");
    std::string reply;
    bool networkError = false;
    ASSERT_TRUE(client.Post(Url("/old"), "k=v", reply, networkError));
    EXPECT_EQ("moved", reply);
    std::vector<kivtest::RecordedRequest> requests = service.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[1].method);
    EXPECT_EQ("/new?q=1", requests[1].target);
    EXPECT_EQ("k=v", requests[1].body);
    EXPECT_EQ("ZRKA=s1", requests[1].Header("Cookie"));
}

TEST_F(HttpClientTest, RedirectFaults)
{
    // A second redirect is not followed.
    service.SetRoute("GET", "/r1", ScriptedReply::Redirect(Url("/r2"), 301));
    service.SetRoute("GET", "/r2", ScriptedReply::Redirect(Url("/r3")));
    std::string reply;
    bool networkError = false;
    EXPECT_FALSE(client.Get(Url("/r1"), reply, networkError));
    EXPECT_TRUE(networkError);
    EXPECT_EQ(2u, service.RequestCount());

    // A redirect that names no place fails at once, even after an earlier
    // redirect left a location behind.
    service.ClearRequests();
    service.SetRoute("GET", "/nowhere", ScriptedReply::Redirect(""));
    networkError = false;
    EXPECT_FALSE(client.Get(Url("/nowhere"), reply, networkError));
    EXPECT_TRUE(networkError);
    EXPECT_EQ(1u, service.RequestCount());
}

TEST_F(HttpClientTest, SessionCookieStaysWithItsHost)
{
    kivtest::LoopbackService other;
    ASSERT_TRUE(other.Start());
    other.SetRoute("GET", "/there", ScriptedReply::Ok("elsewhere"));
    service.SetRoute("GET", "/away", ScriptedReply::Redirect(other.BaseUrl() + "/there"));
    client.SetCookie("ZRKA=secret");
    std::string reply;
    bool networkError = false;
    ASSERT_TRUE(client.Get(Url("/away"), reply, networkError));
    EXPECT_EQ("elsewhere", reply);
    ASSERT_EQ(1u, other.RequestCount());
    kivtest::RecordedRequest request = other.Requests()[0];
    EXPECT_TRUE(request.HasHeader("Cookie"));
    EXPECT_EQ("", request.Header("Cookie"));
    EXPECT_EQ(std::string::npos, request.raw.find("secret"));
}

TEST_F(HttpClientTest, RefusedAndStalledServersFailWithinTheLimits)
{
    ScopedSetting shortIo(Settings::Key::ReceiveTimeoutMs, "300");
    std::string reply;

    bool networkError = false;
    int port = kivtest::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get("http://127.0.0.1:" + std::to_string(port) + "/", reply, networkError));
    EXPECT_TRUE(networkError);
    EXPECT_LT(kivtest::ElapsedMs(start), 2000);

    service.SetRoute("GET", "/stall", ScriptedReply::Stall());
    networkError = false;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get(Url("/stall"), reply, networkError));
    EXPECT_TRUE(networkError);
    long long elapsed = kivtest::ElapsedMs(start);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2500);
}

TEST_F(HttpClientTest, ConnectThatNeverCompletesFailsWithinTheLimit)
{
    ScopedSetting shortConnect(Settings::Key::ConnectTimeoutMs, "300");
    // A listener with a one-place queue that nobody accepts from: once one
    // connection fills the queue, further handshakes are left unanswered.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(-1, listener);
    sockaddr_in addr = kivtest::LoopbackAddress(0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    int port = ntohs(addr.sin_port);
    int filler = kivtest::ConnectLoopback(port);
    ASSERT_NE(-1, filler);

    std::string reply;
    bool networkError = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get("http://127.0.0.1:" + std::to_string(port) + "/", reply, networkError));
    EXPECT_TRUE(networkError);
    long long elapsed = kivtest::ElapsedMs(start);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2500);
    close(filler);
    close(listener);
}

// Only http and https (any case) are spoken. Any other scheme, or a blank
// in or around one, fails before a byte goes out (neither the cookie nor a
// signed body reaches a plain listener on the URL's port) and is not retried
// as a network failure; so does a redirect to such a URL.
TEST_F(HttpClientTest, UrlsOfNoSpokenSchemeNeverReachTheWire)
{
    const char kMarker[] = "marker-5d1c";
    for (const char* method : {"GET", "POST"}) {
        service.SetRoute(method, "/app/clogin", ScriptedReply::Ok("in the clear"));
        service.SetRoute(method, "/moved", ScriptedReply::Ok("in the clear"));
    }
    const std::string hostPort = "127.0.0.1:" + std::to_string(service.Port());
    const char* const prefixes[] = {" https://", "htps://", "https ://", "https\t://", "shttp://", "ftp://",
                                    "https:/",   "://",     "//",        "",            "\thttp://"};
    std::vector<std::string> urls;
    for (const char* prefix : prefixes) urls.push_back(prefix + hostPort + "/app/clogin");
    FILE* chunkFile = tmpfile();
    ASSERT_NE(nullptr, chunkFile);
    ASSERT_EQ(4u, fwrite("abcd", 1, 4, chunkFile));
    fflush(chunkFile);
    for (const std::string& url : urls) {
        for (int how = 0; how < 3; ++how) {
            const std::string name = "\"" + url + (how == 0 ? "\", GET" : how == 1 ? "\", POST" : "\", chunk");
            std::string reply = "left from before";
            bool networkError = false;
            bool ok;
            if (how == 2) {
                XPHttpClientEx chunks;
                XPHttpClientEx::Chunk chunk;
                chunk.file = chunkFile;
                chunk.length = 4;
                chunk.fileId = kMarker;
                ok = chunks.Upload(url, chunk, reply, networkError);
                EXPECT_EQ(XPHttpClient::FAILURE_URL, chunks.GetLastFailure()) << name;
            } else {
                client.SetCookie(kMarker);
                ok = how == 0 ? client.Get(url, reply, networkError)
                              : client.Post(url, std::string("sign=") + kMarker, reply, networkError);
                EXPECT_EQ(XPHttpClient::FAILURE_URL, client.GetLastFailure()) << name;
            }
            EXPECT_FALSE(ok) << name;
            EXPECT_FALSE(networkError) << name;
            EXPECT_EQ("", reply) << name;
        }
    }
    fclose(chunkFile);
    EXPECT_EQ(0u, service.RequestCount());

    // A redirect to such a URL is not followed.
    // (Blanks around a field value are no part of it, so a Location of
    // " https://..." is https.)
    for (const char* prefix : {"https ://", "ftp://", "htps://"}) {
        service.SetRoute("POST", "/from", ScriptedReply::Redirect(prefix + hostPort + "/moved"));
        std::string reply;
        bool networkError = false;
        EXPECT_FALSE(client.Post(Url("/from"), "sign=s", reply, networkError)) << prefix;
        EXPECT_FALSE(networkError) << prefix;
        EXPECT_EQ(XPHttpClient::FAILURE_URL, client.GetLastFailure()) << prefix;
    }
    EXPECT_EQ(3u, service.RequestCount());

    // The two schemes are spoken whatever their case.
    service.ClearRequests();
    for (const char* prefix : {"HTTP://", "hTtP://"}) {
        std::string reply;
        bool networkError = false;
        EXPECT_TRUE(client.Get(prefix + hostPort + "/app/clogin", reply, networkError)) << prefix;
        EXPECT_EQ("in the clear", reply) << prefix;
    }
    EXPECT_EQ(2u, service.RequestCount());
}

TEST(HttpClientUnitTest, GetUrlInfoSplitsUrls)
{
    struct Case {
        const char* url;
        bool ok;  // http or https, with a host
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"http://srv:8080/a/b?x=1", true, "http", "srv", 8080, "/a/b?x=1"},
        {"http://srv", true, "http", "srv", 80, "/"},
        {"https://up.srv/u?a=b", true, "https", "up.srv", 443, "/u?a=b"},
        {"HTTPS://up.srv", true, "HTTPS", "up.srv", 443, "/"},
        {"hTtP://srv/p", true, "hTtP", "srv", 80, "/p"},
        {"http://srv:0x/", true, "http", "srv", 0, "/"},
        // Anything else is no URL of ours: no port to connect to.
        {"srv/p", false, "", "srv", 0, "/p"},
        {"/only/path", false, "", "/only/path", 0, "/"},
        {" https://srv/p", false, " https", "srv", 0, "/p"},
        {"htps://srv/p", false, "htps", "srv", 0, "/p"},
        {"https ://srv/p", false, "https ", "srv", 0, "/p"},
        {"https\t://srv/p", false, "https\t", "srv", 0, "/p"},
        {"shttp://srv/p", false, "shttp", "srv", 0, "/p"},
        {"ftp://srv:21/p", false, "ftp", "srv", 0, "/p"},
        {"://srv/p", false, "", "srv", 0, "/p"},
        {"https:///p", false, "https", "/p", 0, "/"},
        {"https://", false, "https", "", 0, "/"},
    };
    for (const Case& c : cases) {
        std::string scheme, host, path;
        int port = -1;
        EXPECT_EQ(c.ok, XPHttpClient::GetUrlInfo(c.url, scheme, host, port, path)) << c.url;
        EXPECT_EQ(c.ok && c.port != 0, XPHttpClient::IsUsableUrl(c.url)) << c.url;
        EXPECT_EQ(c.scheme, scheme) << c.url;
        EXPECT_EQ(c.host, host) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
        EXPECT_EQ(c.path, path) << c.url;
    }
}

TEST(HttpClientUnitTest, ABaseUrlNeedsAPlainHostAndNoQueryOrFragment)
{
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"https://127.0.0.1:9", true},
        {"http://srv", true},
        {"https://up.srv:8443/api", true},
        {"https://my-host_1.example/", true},
        // No host before the port, or none at all.
        {"https://:443/", false},
        {"https://:@/", false},
        {"https://:443", false},
        {"https://", false},
        // A user name (and password) before the host.
        {"https://a@b", false},
        {"https://a@b/", false},
        {"https://u:p@srv/", false},
        {"https://@srv/", false},
        // A query or fragment: the paths appended to the base would be in it.
        {"https://srv/?x=1", false},
        {"https://srv?x=1", false},
        {"https://srv/#top", false},
        {"https://srv#top", false},
        {"https://srv/a?", false},
        // A percent-encoded host, and other bytes no host name holds.
        {"https://%31%32%37.0.0.1:9", false},
        {"https://sr%76/", false},
        {"https://[::1]:9/", false},
        {"https://sr\\v/", false},
        // What a plain URL already refuses.
        {"ftp://srv", false},
        {"https://srv:0/", false},
        {"https://srv/a b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.usable, XPHttpClient::IsUsableBaseUrl(c.url)) << c.url;
}

// Whatever form a URL takes, what could be a user name or password is not
// printed, nor is a control byte raw.
TEST(HttpClientUnitTest, AShownUrlHidesAllThatCouldBeUserInformation)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"https://user:S3cret@api.example.org", "https://***@api.example.org"},
        {"https://me:p@ss@api.example.org/x", "https://***@api.example.org/x"},
        // One slash, none, or a slash in the password: still hidden.
        {"https:/user:S3cret@host", "https:/***@host"},
        {"https:user:S3cret@host", "***@host"},
        {"https://user:S3cret/@host", "https://***@host"},
        {"https://user:S3/cr?et#x@host/", "https://***@host/"},
        {"u:Zq7@127.0.0.1:9", "***@127.0.0.1:9"},
        {"https://:@/", "https://***@/"},
        // Nothing that could be a user name: as it is.
        {"https://127.0.0.1:9/a", "https://127.0.0.1:9/a"},
        {"https://", "https://"},
        {"", ""},
        // Control bytes and the escape's backslash, escaped.
        {"https\t://127.0.0.1:9", "https\\x09://127.0.0.1:9"},
        {"https://h\x1b[2J\n", "https://h\\x1b[2J\\x0a"},
        {"https://a\\b", "https://a\\x5cb"},
        {"https://u:p\x7f@h", "https://***@h"},
        // No plain "@": what follows a ":" that no port number follows is
        // hidden all the same, to the end (a password may hold "/").
        {"https://user:S3cret%40host", "https://user:***"},
        {"https://user:S3cret%2540host", "https://user:***"},
        {"https://user:S3cret\xEF\xBC\xA0host", "https://user:***"},
        {"https://user:S3cret", "https://user:***"},
        {"https://user:S3cret/", "https://user:***"},
        {"https://user:S3/cret?x", "https://user:***"},
        {"https://u:p@host:S3cret/x", "https://***@host:***"},
        {"https:user:S3cret", "https:***"},
        // A port, a bracketed address, an empty port: as they are.
        {"https://host:8443/a:b", "https://host:8443/a:b"},
        {"https://[::1]:9/", "https://[::1]:9/"},
        {"https://[::1]/", "https://[::1]/"},
        {"https://host:/", "https://host:/"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, XPHttpClient::ShownUrl(c.url)) << c.url;
    // Every refused URL of the issue's kind hides its password.
    for (const char* url : {"https:/user:S3cret@host", "https://user:S3cret/@host", "https://user:S3cret%40host",
                            "https://user:S3cret%2540host", "https://user:S3cret\xEF\xBC\xA0host",
                            "https://user:S3cret", "https://user:S3cret/"}) {
        EXPECT_FALSE(XPHttpClient::IsUsableBaseUrl(url)) << url;
        EXPECT_EQ(std::string::npos, XPHttpClient::ShownUrl(url).find("S3cret")) << url;
    }
}

TEST(HttpClientUnitTest, GetBodyJudgesTheStatusLineOnly)
{
    struct Case {
        std::string raw;
        bool ok;
        std::string body;
    };
    std::string crlfData = "0123456789\r\n0\r\n\r\nabcdefghi";  // 26 bytes
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + crlfData + "\r\n0\r\n\r\n", true, crlfData},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1b\r\n" + crlfData + "\r\n0\r\n\r\n", false, ""},
        {"HTTP/1.1 404 Not Found\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false, ""},
        {"junk HTTP/1.1 200 OK\r\n\r\nbody", false, ""},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, ""},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Fine\r\n\r\nbody", true, "body"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", true, "ab"},
        {"HTTP/1.1 200 OK", false, ""},
    };
    for (const Case& c : cases) {
        std::string reply = c.raw;
        EXPECT_EQ(c.ok, XPHttpClient::_get_body(reply)) << c.raw;
        EXPECT_EQ(c.ok ? c.body : c.raw, reply) << c.raw;
    }
}

TEST(HttpClientUnitTest, ParseHeaderReadsStatusLocationAndLength)
{
    XPHttpClient client;
    client._parse_header("HTTP/1.1 302 Found\r\nlocation:  http://x/y \r\nContent-Length: 7\r\n\r\n");
    EXPECT_EQ("http://x/y", client.GetLocation());
    EXPECT_EQ(7, client.GetContentLength());
    // Location counts for 301/302 only; a header without a status line
    // changes nothing.
    client._parse_header("HTTP/1.0 200 OK\r\nLocation: http://other/\r\n\r\n");
    EXPECT_EQ(200, client.GetStatusCode());
    EXPECT_EQ("http://x/y", client.GetLocation());
    client._parse_header("garbage\r\n\r\n");
    EXPECT_EQ(200, client.GetStatusCode());
    EXPECT_EQ("SOCKS5", client._get_proxy_string(PROXY_SOCKS5));
    EXPECT_EQ("NONE", client._get_proxy_string(static_cast<ProxyType>(9)));
}

}  // namespace
