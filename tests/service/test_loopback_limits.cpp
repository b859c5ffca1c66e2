// The loopback service against requests that would end or exhaust it: it
// runs on 127.0.0.1, where any local user can reach it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pro/http/XPHttpClient.h"
#include "support/LoopbackService.h"
#include "support/ServiceProgram.h"
#include "support/TcpServer.h"
#include "support/TestUtil.h"
#include "support/UploadService.h"

namespace {

using kivtest::LoopbackService;
using kivtest::ScriptedReply;

// A raw client connection, with a generous deadline on every wait.
class RawClient {
public:
    explicit RawClient(int port) : m_fd(kivtest::ConnectLoopback(port)) {}
    ~RawClient()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) const
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What comes until the service closes (true) or `until` shows up, or
    // until the deadline (false).
    bool Read(std::string& got, const std::string& until = std::string(),
              std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!until.empty() && got.find(until) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return until.empty();
            got.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads until `got` holds `total` bytes; false when the service closes
    // first or the deadline passes.
    bool ReadBytes(std::string& got, size_t total, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < total) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, total - got.size()), 0);
            if (n <= 0) return false;
            got.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Takes what has come already, waiting for nothing.
    void Drain(std::string& got) const
    {
        char buffer[4096];
        for (ssize_t n; (n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.append(buffer, static_cast<size_t>(n));
    }

    // Whether the service has closed its end (nothing is read).
    bool Closed() const
    {
        struct pollfd p = {m_fd, POLLIN | POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

private:
    int m_fd;
};

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// One request on a fresh connection; what came before the close (or
// before `until` came).
std::string Exchange(int port, const std::string& request, const std::string& until = std::string())
{
    RawClient client(port);
    if (!client.Ok() || !client.Send(request)) return "(no connection)";
    std::string got;
    if (!client.Read(got, until)) return "(no close) " + got;
    return got;
}

// A chunk refused before its signature is looked at: its part head is one
// line of `lineBytes` bytes, which the refusal quotes.
std::string RefusedChunk(size_t lineBytes)
{
    const std::string body =
        "--b\r\nContent-Disposition: attachment; " + std::string(lineBytes, 'x') + "\r\n\r\ndata\r\n--b--\r\n";
    return "POST " + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Chunk) +
           "?pickcode=none HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LoopbackLimitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        service.SetRoute("GET", "/", ScriptedReply::Ok("alive"));
        service.SetRoute("POST", "/form", ScriptedReply::Ok("taken"));
    }
    // The service still answers a plain request.
    void ExpectAlive()
    {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(Get("/")));
        std::string got;
        EXPECT_TRUE(client.Read(got, "alive")) << got;
    }

    LoopbackService service;
};

TEST_F(LoopbackLimitsTest, BodyLengthsThatWrapOrPassTheCapAreRefused)
{
    kivtest::UploadService uploads(service, "fi11er");
    ASSERT_TRUE(service.Start());
    const std::string chunk = kivtest::UploadService::Path(kivtest::UploadService::RouteId::Chunk);
    struct Case {
        std::string path;
        std::vector<std::string> lengths;  // Content-Length headers
        const char* status;                // status line start; "" for the route's own answer
    } cases[] = {
        {"/form", {"18446744073709551615"}, "HTTP/1.1 413"},  // wraps a size_t sum
        {"/form", {"18446744073709551600"}, "HTTP/1.1 413"},
        {"/form", {"99999999999999999999999999"}, "HTTP/1.1 413"},
        {"/form", {"9223372036854775807"}, "HTTP/1.1 413"},
        {"/form", {std::to_string((2LL << 20) + 1)}, "HTTP/1.1 413"},
        {"/form", {"-1"}, "HTTP/1.1 400"},
        {"/form", {"12abc"}, "HTTP/1.1 400"},
        {"/form", {" "}, "HTTP/1.1 400"},
        {"/form", {"4", "5"}, "HTTP/1.1 400"},
        {"/form", {"4", "4"}, "HTTP/1.1 200"},
        // A chunk route takes a chunk and its framing, not more.
        {chunk, {std::to_string((1LL << 20) + 60000)}, ""},
        {chunk, {std::to_string(3LL << 20)}, "HTTP/1.1 413"},
    };
    for (const Case& c : cases) {
        std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const std::string& length : c.lengths) request += "Content-Length: " + length + "\r\n";
        request += "\r\n";
        const std::string what = c.path + " " + c.lengths[0];
        if (*c.status == '\0') {
            // Taken in whole and handed to the route, which answers.
            const std::string body(static_cast<size_t>(std::stoll(c.lengths[0])), 'c');
            const std::string got = Exchange(service.Port(), request + body, "\r\n\r\n");
            EXPECT_EQ(0u, got.find("HTTP/1.1 ")) << what << ": " << got;
            EXPECT_NE(0u, got.find("HTTP/1.1 413")) << what << ": " << got;
        } else {
            const bool taken = std::string(c.status) == "HTTP/1.1 200";
            const std::string got = Exchange(service.Port(), request + "abcd", taken ? "taken" : "");
            EXPECT_EQ(0u, got.find(c.status)) << what << ": " << got;
        }
        ExpectAlive();
    }
}

TEST_F(LoopbackLimitsTest, OversizedHeadIsRefused)
{
    ASSERT_TRUE(service.Start());
    const std::string got =
        Exchange(service.Port(), "GET / HTTP/1.1\r\nX-Filler: " + std::string(200 * 1024, 'h'));
    EXPECT_EQ(0u, got.find("HTTP/1.1 431")) << got.substr(0, 80);
    ExpectAlive();
}

TEST_F(LoopbackLimitsTest, IdleConnectionsAreClosed)
{
    kivtest::ServiceLimits limits;
    limits.idleMs = 200;
    service.SetLimits(limits);
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"nothing", ""},
        {"half a head", "GET / HTTP/1.1\r\nHo"},
        {"half a body", "POST /form HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"},
    };
    for (const Case& c : cases) {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok());
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.Send(c.sent));
        }
        std::string got;
        EXPECT_TRUE(client.Read(got)) << c.name << ": still open";
        EXPECT_EQ("", got) << c.name;
    }
    ExpectAlive();
}

TEST_F(LoopbackLimitsTest, AtTheCapTheConnectionIdleLongestMakesRoom)
{
    kivtest::ServiceLimits limits;
    limits.maxConnections = 4;
    service.SetLimits(limits);
    // Counted as each route is called: its request is in whole by then.
    std::atomic<int> stalled{0};
    service.SetRoute("GET", "/stall", [&](const kivtest::RecordedRequest&) {
        ++stalled;
        return ScriptedReply::Stall();
    });
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        const char* held;  // what each of the four asked
        int again;         // the one that asks once more after all four are in (-1: none)
        int goes;          // the one closed for a fifth
    } cases[] = {
        // Opened first, but the last to be active: the second is idle longest.
        {"served", "/", 0, 1},
        // A held answer keeps no place: the one held longest goes.
        {"held", "/stall", -1, 0},
        {"held, the first asking again", "/stall", -2, 1},
    };
    for (const Case& c : cases) {
        stalled = 0;
        const bool held = std::string(c.held) == "/stall";
        std::vector<std::unique_ptr<RawClient>> open;
        int answered = 0;  // held ones the route has taken
        // One after another, each once the service has taken its request,
        // so that their idle times are in this order.
        for (int i = 0; i < 4; ++i) {
            open.emplace_back(new RawClient(service.Port()));
            // -2: the first one sends half a request, then the rest.
            const std::string request = Get(c.held);
            const bool split = c.again == -2 && i == 0;
            ASSERT_TRUE(open.back()->Send(split ? request.substr(0, 10) : request)) << c.name << " " << i;
            if (split) continue;
            if (held) {
                ++answered;
                ASSERT_TRUE(kivtest::WaitFor([&] { return stalled.load() == answered; })) << c.name << " " << i;
            } else {
                std::string got;
                ASSERT_TRUE(open.back()->Read(got, "alive")) << c.name << " " << i;
            }
        }
        if (c.again == -2) {
            ASSERT_TRUE(open[0]->Send(Get(c.held).substr(10))) << c.name;
            ASSERT_TRUE(kivtest::WaitFor([&] { return stalled.load() == 4; })) << c.name;
        } else if (c.again >= 0) {
            std::string got;
            ASSERT_TRUE(open[c.again]->Send(Get("/")) && open[c.again]->Read(got, "alive")) << c.name;
        }
        const std::string fifth = Exchange(service.Port(), Get("/"), "alive");
        EXPECT_NE(std::string::npos, fifth.find("alive")) << c.name << ": " << fifth;
        EXPECT_TRUE(kivtest::WaitFor([&] { return open[c.goes]->Closed(); })) << c.name << ": " << c.goes << " stays";
        for (int i = 0; i < 4; ++i) {
            if (i == c.goes) continue;
            EXPECT_FALSE(open[i]->Closed()) << c.name << ": " << i << " was closed";
            if (!held) {
                std::string got;
                EXPECT_TRUE(open[i]->Send(Get("/")) && open[i]->Read(got, "alive")) << c.name << " " << i;
            }
        }
        open.clear();
        ASSERT_TRUE(service.WaitForInFlight("GET", "/stall", 0)) << c.name;
    }
}

TEST_F(LoopbackLimitsTest, AtTheCapAnAnswerStillBeingSentKeepsItsPlace)
{
    // Two places: a slow answer under way and a connection served once.
    kivtest::ServiceLimits limits;
    limits.maxConnections = 2;
    service.SetLimits(limits);
    const std::string body(300, 's');
    service.SetRoute("GET", "/slow", ScriptedReply::Drip(ScriptedReply::Ok(body), 10));
    ASSERT_TRUE(service.Start());
    RawClient slow(service.Port());
    ASSERT_TRUE(slow.Ok() && slow.Send(Get("/slow")));
    std::string streamed;
    ASSERT_TRUE(slow.Read(streamed, "HTTP/1.1 200"));
    // Asked after the slow one, and silent since its answer.
    RawClient served(service.Port());
    std::string got;
    ASSERT_TRUE(served.Ok() && served.Send(Get("/")) && served.Read(got, "alive"));
    // Bytes of the slow answer sent after that answer: the slow one is the
    // more lately active of the two, though its request came first.
    slow.Drain(streamed);
    ASSERT_TRUE(slow.ReadBytes(streamed, streamed.size() + 2)) << streamed;
    const std::string third = Exchange(service.Port(), Get("/"), "alive");
    EXPECT_NE(std::string::npos, third.find("alive")) << third;
    // Some seconds of the answer are still to come then.
    slow.Drain(streamed);
    ASSERT_EQ(std::string::npos, streamed.find("\r\n\r\n" + body)) << "the slow answer ended before a third came";
    EXPECT_TRUE(kivtest::WaitFor([&] { return served.Closed(); })) << "the silent connection kept its place";
    EXPECT_TRUE(slow.Read(streamed, "\r\n\r\n" + body)) << "the answer being sent was cut off: " << streamed;
}

TEST_F(LoopbackLimitsTest, HeldAnswersPastTheCapLeaveRoomForARequest)
{
    // The limits the service program runs with.
    const kivtest::ServiceLimits limits;
    std::atomic<int> stalled{0};
    service.SetRoute("GET", "/stall", [&](const kivtest::RecordedRequest&) {
        ++stalled;
        return ScriptedReply::Stall();
    });
    ASSERT_TRUE(service.Start());
    std::vector<std::unique_ptr<RawClient>> held;
    const int count = limits.maxConnections + 2;
    for (int i = 0; i < count; ++i) {
        held.emplace_back(new RawClient(service.Port()));
        ASSERT_TRUE(held.back()->Ok() && held.back()->Send(Get("/stall"))) << i;
        ASSERT_TRUE(kivtest::WaitFor([&] { return stalled.load() == i + 1; })) << i << " held";
    }
    const std::string got = Exchange(service.Port(), Get("/"), "alive");
    EXPECT_NE(std::string::npos, got.find("alive")) << got;
    int closed = 0;
    for (const auto& client : held) closed += client->Closed() ? 1 : 0;
    EXPECT_GE(closed, 3) << "held connections made no room";
}

TEST_F(LoopbackLimitsTest, HeldAnswersEndAtTheRequestDeadline)
{
    kivtest::ServiceLimits limits;
    limits.requestMs = 300;
    service.SetLimits(limits);
    service.SetRoute("GET", "/stall", ScriptedReply::Stall());
    service.SetRoute("GET", "/endless", ScriptedReply::Endless(false));
    service.SetIntake("POST", "/unread", [](const kivtest::RecordedRequest&) {
        kivtest::Intake intake;
        intake.stall = true;
        return intake;
    });
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        {"held answer", Get("/stall")},
        {"body never read", "POST /unread HTTP/1.1\r\nContent-Length: 100\r\n\r\n"},
        {"answer without end", Get("/endless")},
    };
    for (const Case& c : cases) {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok() && client.Send(c.request)) << c.name;
        // Read to the close: far sooner than this limit.
        std::string got;
        EXPECT_TRUE(client.Read(got, "", std::chrono::milliseconds(15000))) << c.name << ": held past its deadline";
    }
    ExpectAlive();
}

TEST_F(LoopbackLimitsTest, ARequestWithTransferEncodingIsRefusedAndClosed)
{
    ASSERT_TRUE(service.Start());
    // A chunk that spells a second request: read as a body of none, it
    // would be answered as one.
    const std::string smuggled = Get("/");
    std::string chunk;
    {
        char size[16];
        snprintf(size, sizeof size, "%zx", smuggled.size());
        chunk = std::string(size) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
    }
    struct Case {
        const char* name;
        std::string headers;
    } cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n"},
        {"chunked, any case", "transfer-encoding: Chunked\r\n"},
        {"beside a length", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"},
        {"another coding", "Transfer-Encoding: gzip, chunked\r\n"},
    };
    for (const Case& c : cases) {
        service.ClearRequests();
        const std::string got =
            Exchange(service.Port(), "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n" + chunk);
        EXPECT_EQ(0u, got.find("HTTP/1.1 501")) << c.name << ": " << got;
        size_t replies = 0;
        for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++replies;
        EXPECT_EQ(1u, replies) << c.name << ": " << got;
        EXPECT_EQ(std::string::npos, got.find("alive")) << c.name << ": the chunk was served as a request";
        EXPECT_EQ(std::string::npos, got.find("taken")) << c.name << ": the route was called";
    }
    ExpectAlive();
}

TEST_F(LoopbackLimitsTest, TheHeadLimitIsExact)
{
    const kivtest::ServiceLimits limits;
    ASSERT_TRUE(service.Start());
    // A head of `size` bytes, blank line included.
    auto head = [](size_t size) {
        const std::string start = "GET / HTTP/1.1\r\nX-Filler: ";
        const std::string end = "\r\n\r\n";
        return start + std::string(size - start.size() - end.size(), 'h') + end;
    };
    struct Case {
        size_t size;
        bool served;
    } cases[] = {
        {limits.maxHead - 1, true},
        {limits.maxHead, true},
        {limits.maxHead + 1, false},
        {limits.maxHead + 2, false},
        {limits.maxHead + 6 * 1024, false},
    };
    for (const Case& c : cases) {
        const std::string got = Exchange(service.Port(), head(c.size), c.served ? "alive" : "");
        EXPECT_EQ(0u, got.find(c.served ? "HTTP/1.1 200" : "HTTP/1.1 431")) << c.size << ": " << got.substr(0, 80);
        ExpectAlive();
    }
}

TEST_F(LoopbackLimitsTest, ARequestDrippingInIsClosedAtItsDeadline)
{
    // Each byte comes well within the idle limit; the request as a whole
    // does not come within its deadline.
    kivtest::ServiceLimits limits;
    limits.idleMs = 60000;
    limits.requestMs = 400;
    service.SetLimits(limits);
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        std::string first;  // sent at once
        std::string drip;   // then one byte every 20 ms, over ten times the deadline
    } cases[] = {
        {"head", "GET / HTTP/1.1\r\n", "X-Drip: " + std::string(1000, 'd')},
        {"body", "POST /form HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", std::string(1000, 'b')},
    };
    for (const Case& c : cases) {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(c.first));
        bool closed = false;
        std::string got;
        for (char byte : c.drip) {
            if (!client.Send(std::string(1, byte)) || client.Read(got, "", std::chrono::milliseconds(20))) {
                closed = true;
                break;
            }
        }
        EXPECT_TRUE(closed) << c.name << ": a request of " << c.drip.size() << " bytes dripped in whole";
        EXPECT_EQ("", got) << c.name;
    }
    // Waiting for a next request is bounded by the idle limit alone.
    RawClient client(service.Port());
    ASSERT_TRUE(client.Send(Get("/")));
    std::string got;
    ASSERT_TRUE(client.Read(got, "alive"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * limits.requestMs));
    ASSERT_TRUE(client.Send(Get("/")));
    got.clear();
    EXPECT_TRUE(client.Read(got, "alive")) << "a kept connection is closed after the request deadline: " << got;
}

TEST_F(LoopbackLimitsTest, SocketsDrippingAtTheCapLeaveRoomForAnUpload)
{
    // The limits the service program runs with: the request deadline is far
    // off, so the room has to come from the cap.
    const kivtest::ServiceLimits limits;
    ASSERT_TRUE(service.Start());
    const std::string dripHead = "POST /form HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> drippers;
    for (int i = 0; i < limits.maxConnections; ++i) {
        drippers.emplace_back(new RawClient(service.Port()));
        std::string got;
        // Served once, so that each holds a place of its own.
        ASSERT_TRUE(drippers.back()->Send(Get("/")) && drippers.back()->Read(got, "alive")) << i;
        ASSERT_TRUE(drippers.back()->Send(dripHead)) << i;
    }
    // One byte on each in turn (each every five seconds or so, far more
    // often than the idle limit asks); one that was closed comes back, as a
    // peer bent on keeping its place would.
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread drip([&] {
        while (!stop) {
            for (auto& dripper : drippers) {
                if (stop) break;
                if (dripper->Closed() || !dripper->Send("b")) {
                    dripper.reset(new RawClient(service.Port()));
                    dripper->Send(dripHead);
                    ++reconnects;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
    });
    const std::string body(1 << 20, 'u');
    for (int i = 0; i < 4; ++i) {
        XPHttpClient client;
        std::string reply;
        bool networkError = false;
        EXPECT_TRUE(client.Post(service.BaseUrl() + "/form", body, reply, networkError))
            << i << (networkError ? ": network error" : "");
        EXPECT_EQ("taken", reply) << i;
    }
    stop = true;
    drip.join();
    int closed = reconnects.load();
    for (const auto& dripper : drippers) closed += dripper->Closed() ? 1 : 0;
    EXPECT_GT(closed, 0) << "the upload found room without closing a dripping socket";
}

TEST_F(LoopbackLimitsTest, RecordingKeepsWhatItIsSetTo)
{
    struct Case {
        const char* name;
        LoopbackService::Recording recording;
        size_t kept;         // requests Requests() gives
        size_t bodyBytes;    // in each of them
    } cases[] = {
        {"whole", LoopbackService::Recording::Whole, 3, 4},
        {"heads", LoopbackService::Recording::Heads, 3, 0},
        {"nothing", LoopbackService::Recording::Nothing, 0, 0},
    };
    ASSERT_TRUE(service.Start());
    for (const Case& c : cases) {
        service.ClearRequests();
        service.SetRecording(c.recording);
        for (int i = 0; i < 3; ++i) {
            const std::string got =
                Exchange(service.Port(), "POST /form HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", "taken");
            ASSERT_NE(std::string::npos, got.find("taken")) << c.name << ": " << got;
        }
        // Counted in every case.
        EXPECT_TRUE(service.WaitForRequests(3)) << c.name;
        EXPECT_EQ(3u, service.RequestCount()) << c.name;
        const std::vector<kivtest::RecordedRequest> kept = service.Requests();
        ASSERT_EQ(c.kept, kept.size()) << c.name;
        for (const kivtest::RecordedRequest& request : kept) {
            EXPECT_EQ("/form", request.path) << c.name;
            EXPECT_EQ(c.bodyBytes, request.body.size()) << c.name;
        }
    }
}

TEST_F(LoopbackLimitsTest, ARouteThatThrowsAnswers500AndTheServiceGoesOn)
{
    service.SetRoute("GET", "/throw", [](const kivtest::RecordedRequest&) -> ScriptedReply {
        throw std::runtime_error("route failed");
    });
    service.SetRoute("GET", "/range", [](const kivtest::RecordedRequest& request) -> ScriptedReply {
        return ScriptedReply::Ok(request.path.substr(100));  // std::out_of_range
    });
    ASSERT_TRUE(service.Start());
    for (const char* path : {"/throw", "/range"}) {
        const std::string got = Exchange(service.Port(), Get(path));
        EXPECT_EQ(0u, got.find("HTTP/1.1 500")) << path << ": " << got;
        ExpectAlive();
    }
}

TEST_F(LoopbackLimitsTest, RefusalsKeepBoundedTextAndOnlyCountsWhenNotRecording)
{
    kivtest::UploadService uploads(service, "fi11er");
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        LoopbackService::Recording recording;
        int requests;
        bool listed;  // Problems() lists them
    } cases[] = {
        {"whole", LoopbackService::Recording::Whole, 20, true},
        {"heads", LoopbackService::Recording::Heads, 20, false},
        {"nothing", LoopbackService::Recording::Nothing, 200, false},
    };
    const kivtest::UploadService::RouteId chunk = kivtest::UploadService::RouteId::Chunk;
    for (const Case& c : cases) {
        service.SetRecording(c.recording);
        service.ClearRequests();
        const long long before = uploads.ProblemCount();
        const size_t listedBefore = uploads.Problems().size();
        const size_t timesBefore = uploads.RequestTimes(chunk).size();
        for (int i = 0; i < c.requests; ++i) {
            const std::string got = Exchange(service.Port(), RefusedChunk(1000 * 1000));
            ASSERT_NE(std::string::npos, got.find("\"statuscode\":400")) << c.name << " " << i << ": " << got;
        }
        EXPECT_EQ(before + c.requests, uploads.ProblemCount()) << c.name;
        const std::vector<std::string> listed = uploads.Problems();
        EXPECT_EQ(listedBefore + (c.listed ? c.requests : 0), listed.size()) << c.name;
        for (const std::string& problem : listed) EXPECT_LE(problem.size(), kivtest::UploadService::kMaxProblem);
        EXPECT_EQ(0u, uploads.LastProblem().find("bad disposition")) << c.name;
        EXPECT_LE(uploads.LastProblem().size(), kivtest::UploadService::kMaxProblem) << c.name;
        const bool timed = c.recording != LoopbackService::Recording::Nothing;
        EXPECT_EQ(timesBefore + (timed ? c.requests : 0), uploads.RequestTimes(chunk).size()) << c.name;
        EXPECT_EQ(c.requests, uploads.Requests(chunk) - static_cast<int>(before)) << c.name;
    }
}

TEST_F(LoopbackLimitsTest, TheIdleHookRunsOnceAQuietSpellHasPassed)
{
    // What the service program gives memory back with: nothing per
    // connection, one call once no connection has been open for the spell.
    using Clock = std::chrono::steady_clock;
    const auto quiet = std::chrono::milliseconds(1000);
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    service.SetIdleHook(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(Clock::now());
        },
        quiet);
    ASSERT_TRUE(service.Start());
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    };
    // Milliseconds from `from` to the last call.
    const auto lastAfter = [&](Clock::time_point from) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(calls.back() - from).count();
    };

    // A connection open for two spells: never while it is open.
    Clock::time_point closed;
    {
        RawClient open(service.Port());
        ASSERT_TRUE(open.Ok());
        ASSERT_TRUE(open.Send("GET / HTTP/1.1\r\n"));
        std::this_thread::sleep_for(2 * quiet);
        EXPECT_EQ(0u, count()) << "called while a connection was open";
        closed = Clock::now();
    }
    ASSERT_TRUE(kivtest::WaitFor([&] { return count() == 1; }, std::chrono::seconds(30)));
    EXPECT_GE(lastAfter(closed), quiet.count()) << "called before the spell had passed";

    // Requests one after the other: once for all of them, a spell after
    // the last (a stall of a whole spell between two of them on a loaded
    // machine may add one).
    const int kRequests = 20;
    Clock::time_point lastSent;
    for (int i = 0; i < kRequests; ++i) {
        lastSent = Clock::now();
        const std::string got = Exchange(service.Port(), Get("/"), "alive");
        ASSERT_NE(std::string::npos, got.find("alive")) << got;
    }
    ASSERT_TRUE(kivtest::WaitFor([&] { return count() >= 2; }, std::chrono::seconds(30)));
    EXPECT_GE(lastAfter(lastSent), quiet.count()) << "called before the spell had passed";
    EXPECT_LE(count(), 3u) << "called per connection";
}

#ifdef KIV_TEST_SERVICE_PROGRAM
// The service program the run script starts, as a child with a state
// folder of the test's own.
class ServiceProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv_service_program_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        ASSERT_TRUE(program.Start(KIV_TEST_SERVICE_PROGRAM, folder + "/state"));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, program.Stop());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    kivtest::ServiceProgram program;
};

TEST_F(ServiceProgramTest, RefusalsKeepItsResidentSizeBounded)
{
    // Each request is refused, quoting 64 KiB of what it sent, or asks for
    // a path of 60 KiB that no route has; a service that kept each (or
    // recorded the requests) would grow by about 180 MiB.
    const int kRequests = 3000;
    const int kThreads = 4;
    const long startKiB = program.StatusKiB("VmRSS");
    ASSERT_GT(startKiB, 0);
    program.ResetPeak();
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    const std::string chunk = RefusedChunk(64 * 1024);
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kRequests / kThreads; ++i) {
                if (t % 2 == 0) {
                    if (Exchange(program.Port(), chunk).find("\"statuscode\":400") != std::string::npos) ++refused;
                } else {
                    const std::string path = "/" + std::to_string(t) + "-" + std::to_string(i) + std::string(60000, 'p');
                    if (Exchange(program.Port(), Get(path), "no route").find("HTTP/1.1 404") == 0) ++refused;
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(kRequests, refused.load());
    const long peakKiB = program.StatusKiB("VmHWM");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's own bookkeeping (freed memory held back, shadow) is no
    // figure of the service's.
    (void)peakKiB;
    GTEST_SKIP() << "resident size under a sanitizer: " << peakKiB << " KiB";
#else
    EXPECT_LT(peakKiB - startKiB, 32 * 1024) << "from " << startKiB << " KiB to a peak of " << peakKiB << " KiB";
#endif
}

TEST_F(ServiceProgramTest, BodiesAnnouncedAndNotSentHoldNoMemory)
{
    // As many connections as it serves at once, each announcing the largest
    // body it takes and sending one byte of it: memory reserved for what is
    // announced would be 256 MiB. Reserved and not touched, it is not
    // resident: the address space (VmData) is measured too, beside as many
    // connections that send only part of a head (the same threads and
    // stacks, no body).
    const kivtest::ServiceLimits limits;
    const long startKiB = program.StatusKiB("VmRSS");
    const long startThreads = program.Threads();
    ASSERT_GT(startKiB, 0);
    const auto threadsBack = [&] {
        return kivtest::WaitFor([&] { return program.Threads() <= startThreads; }, std::chrono::seconds(30));
    };
    long headsDataKiB = 0;
    {
        kivtest::AnnouncedBodies heads;
        ASSERT_TRUE(heads.OpenHeadsOnly(program.Port(), limits.maxConnections));
        ASSERT_TRUE(heads.WaitAllRead()) << "the service did not take in the heads";
        headsDataKiB = program.StatusKiB("VmData");
    }
    ASSERT_TRUE(threadsBack());
    program.ResetPeak();
    long bodiesDataKiB = 0;
    {
        kivtest::AnnouncedBodies bodies;
        ASSERT_TRUE(bodies.Open(program.Port(), limits.maxConnections, limits.maxBody));
        ASSERT_TRUE(bodies.WaitAllRead()) << "the service did not take in the heads";
        bodiesDataKiB = program.StatusKiB("VmData");
    }
    // Their threads end a moment after their connections.
    EXPECT_TRUE(threadsBack());
    const long peakKiB = program.StatusKiB("VmHWM");
    const long afterKiB = program.StatusKiB("VmRSS");
    // A length far over the limit is refused before anything is taken for
    // it, and the service goes on.
    long hugeDataKiB = 0;
    {
        kivtest::AnnouncedBodies huge;
        ASSERT_TRUE(huge.Open(program.Port(), limits.maxConnections, 1LL << 50));
        hugeDataKiB = program.StatusKiB("VmData");
        EXPECT_EQ(static_cast<size_t>(limits.maxConnections), huge.Answered("HTTP/1.1 413"));
        hugeDataKiB = std::max(hugeDataKiB, program.StatusKiB("VmData"));
    }
    EXPECT_TRUE(threadsBack());
    const std::string got = Exchange(program.Port(), Get("/"), "no route");
    EXPECT_EQ(0u, got.find("HTTP/1.1 404")) << got;
    EXPECT_LE(bodiesDataKiB - headsDataKiB, 32 * 1024)
        << "address space with the bodies announced: " << bodiesDataKiB << " KiB, with heads only " << headsDataKiB
        << " KiB";
    EXPECT_LE(hugeDataKiB - headsDataKiB, 32 * 1024)
        << "address space with huge bodies announced: " << hugeDataKiB << " KiB, with heads only " << headsDataKiB
        << " KiB";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident size under a sanitizer: from " << startKiB << " KiB to a peak of " << peakKiB
                 << " KiB, " << afterKiB << " KiB after";
#else
    EXPECT_LE(peakKiB - startKiB, 32 * 1024) << "from " << startKiB << " KiB to a peak of " << peakKiB << " KiB";
    EXPECT_LE(afterKiB - startKiB, 8 * 1024) << "from " << startKiB << " KiB to " << afterKiB << " KiB once closed";
#endif
}

TEST_F(ServiceProgramTest, AnAnswerToARequestAskingToCloseEndsTheConnection)
{
    struct Case {
        const char* name;
        std::string sent;  // on one connection, at once
        size_t answers;    // before the service closes
    } cases[] = {
        {"close", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 1},
        {"any case", "GET / HTTP/1.1\r\nconnection: Close\r\n\r\n", 1},
        {"among other options", "GET / HTTP/1.1\r\nConnection: keep-alive , close\r\n\r\n", 1},
        {"in a second header", "GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", 1},
        {"with a body", "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\n\r\nabcd", 1},
        // What comes after such a request is not served.
        {"a request after it", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n" + Get("/"), 1},
        {"asked by the second", Get("/") + "GET / HTTP/1.1\r\nConnection: close\r\n\r\n" + Get("/"), 2},
    };
    for (const Case& c : cases) {
        RawClient client(program.Port());
        ASSERT_TRUE(client.Ok() && client.Send(c.sent)) << c.name;
        std::string got;
        // Far sooner than its idle limit (60 s) would close it.
        EXPECT_TRUE(client.Read(got, "", std::chrono::milliseconds(10000))) << c.name << ": still open after " << got;
        size_t answers = 0;
        for (size_t at = got.find("HTTP/1.1 404"); at != std::string::npos; at = got.find("HTTP/1.1 404", at + 1))
            ++answers;
        EXPECT_EQ(c.answers, answers) << c.name << ": " << got;
        EXPECT_NE(std::string::npos, got.rfind("Connection: close\r\n")) << c.name << ": " << got;
    }
    // Without it the connection stays for the next request.
    RawClient kept(program.Port());
    std::string got;
    ASSERT_TRUE(kept.Ok() && kept.Send(Get("/")) && kept.Read(got, "no route"));
    got.clear();
    EXPECT_TRUE(kept.Send(Get("/")) && kept.Read(got, "no route")) << got;
    EXPECT_EQ(std::string::npos, got.find("Connection: close")) << got;
}

TEST_F(ServiceProgramTest, ServesNoRouteOfTheTests)
{
    for (const char* request : {"GET / HTTP/1.1\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                                "GET /stall HTTP/1.1\r\n\r\n", "GET /slow HTTP/1.1\r\n\r\n",
                                "GET /chunked HTTP/1.1\r\n\r\n", "GET /close HTTP/1.1\r\n\r\n",
                                "GET /error HTTP/1.1\r\n\r\n", "GET /redirect HTTP/1.1\r\n\r\n"}) {
        const std::string got = Exchange(program.Port(), request, "no route");
        EXPECT_EQ(0u, got.find("HTTP/1.1 404")) << request << got;
    }
}
#endif

}  // namespace
