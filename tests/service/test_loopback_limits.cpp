// The loopback service against requests that would end or exhaust it: it
// runs on 127.0.0.1, where any local user can reach it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pro/http/XPHttpClient.h"
#include "support/LoopbackService.h"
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
    // Counted as each route is called: its request is in whole by then, so
    // its connection no longer waits for bytes.
    std::atomic<int> stalled{0};
    service.SetRoute("GET", "/stall", [&](const kivtest::RecordedRequest&) {
        ++stalled;
        return ScriptedReply::Stall();
    });
    ASSERT_TRUE(service.Start());
    struct Case {
        const char* name;
        const char* held;     // what each held connection asked
        bool fifthServed;     // whether a fifth connection is served
    } cases[] = {
        // Served once, now waiting for a next request: one of them goes.
        {"waiting", "/", true},
        // Each waits for its answer: none may be closed, the fifth is.
        {"busy", "/stall", false},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 4; ++i) {
            held.emplace_back(new RawClient(service.Port()));
            ASSERT_TRUE(held.back()->Send(Get(c.held))) << c.name << " " << i;
            if (std::string(c.held) == "/stall") {
                ASSERT_TRUE(kivtest::WaitFor([&] { return stalled.load() == i + 1; })) << c.name << " " << i;
            } else {
                std::string got;
                ASSERT_TRUE(held.back()->Read(got, "alive")) << c.name << " " << i;
            }
        }
        const std::string fifth = Exchange(service.Port(), Get("/"), "alive");
        if (c.fifthServed) {
            EXPECT_NE(std::string::npos, fifth.find("alive")) << c.name << ": " << fifth;
            // One of them made room (which one depends on when each of their
            // threads came back to wait); the others are served on.
            int closed = 0;
            for (size_t i = 0; i < held.size(); ++i) {
                std::string got;
                if (!held[i]->Send(Get("/")) || !held[i]->Read(got, "alive")) ++closed;
            }
            EXPECT_EQ(1, closed) << c.name;
        } else {
            EXPECT_EQ(std::string::npos, fifth.find("HTTP/")) << c.name << ": a fifth is served";
        }
        held.clear();
        EXPECT_TRUE(kivtest::WaitFor(
            [&] { return Exchange(service.Port(), Get("/"), "alive").find("alive") != std::string::npos; },
            std::chrono::milliseconds(20000)))
            << c.name << ": a place freed is not taken again";
        ASSERT_TRUE(service.WaitForInFlight("GET", "/stall", 0)) << c.name;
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

}  // namespace
