// Deadlines, cancellation, refusals before the wire and the body sink of
// the HTTP client and its socket layer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pro/HttpRequest.h"
#include "pro/http/XPHttpClient.h"
#include "pro/http/sockets/NameResolver.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace {

using kivtest::ScopedSetting;
using kivtest::ScriptedReply;
using namespace std::string_literals;

// Far below the 10 s connect and receive limits of the fixture, so a call that ends within this
// time was ended by the cancel and not by a timeout.
const long long kCancelWithinMs = 500;

// Runs `call` on a thread of its own; Wait gives how long it ran after
// `Mark` was called.
class Background {
public:
    // The callable is copied into the thread, but what it captured by reference still belongs to
    // the test and has to outlive this object.
    template <typename Call>
    explicit Background(Call call)
        : m_thread([this, call] {
              m_tid = static_cast<pid_t>(syscall(SYS_gettid));
              call();
              // The end time and the flag change under the lock, so WaitMs never sees the flag
              // without the time that goes with it.
              std::lock_guard<std::mutex> lock(m_mutex);
              m_end = std::chrono::steady_clock::now();
              m_done = true;
              m_changed.notify_all();
          })
    {
    }
    // Joining here lets a test put a Background in an inner block and read the call's results
    // after it without a lock. It also means that leaving the block waits for a call that has not
    // ended.
    ~Background()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    // Touched only by the test's own thread, which also runs WaitMs, so it needs no lock. Without
    // a call to Mark, time counts from construction.
    void Mark() { m_mark = std::chrono::steady_clock::now(); }
    // Milliseconds from Mark to the end of the call; -1 when it did not end
    // within the (generous) limit.
    long long WaitMs()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_done; })) return -1;
        // Negative when the call ended a millisecond or more before Mark. The tests that demand at
        // least 0 thus also catch a call that was already over when the cancel came.
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_end - m_mark).count();
    }

    // True while the call's thread sleeps in the kernel (a wait).
    bool Sleeping() const
    {
        // Zero until the new thread has stored its id, so a thread that has not started does not
        // count as sleeping.
        pid_t tid = m_tid;
        if (tid == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The line looks like "1234 (name) S ...". The name may itself hold blanks and brackets,
        // so the search goes for the last bracket, and the state letter stands two characters
        // after it.
        size_t close = all.rfind(')');
        return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
    }

private:
    std::atomic<pid_t> m_tid{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::chrono::steady_clock::time_point m_mark = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_end;
    // Declared last because members are built in order and the thread starts at once: the mutex,
    // the condition variable and the flags it uses must already exist.
    std::thread m_thread;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.Start());
        // Every call this client makes in a test is tied to the fixture's token, so one Cancel
        // from the test thread reaches a call running on another.
        client.SetCancelToken(token);
    }

    std::string Url(const std::string& path) const { return service.BaseUrl() + path; }

    // Cancels the token with `call` under way; how long the call ran on
    // after the cancel (-1: it did not end).
    long long CancelAndWaitMs(Background& call)
    {
        // Marked before the cancel, so the time measured includes the cancel itself and all that
        // the call still does after it.
        call.Mark();
        token->Cancel();
        return call.WaitMs();
    }

    // In force from before the client is built. Long limits keep them from ending a stalled call
    // before the cancel does.
    ScopedSetting connectLimit{Settings::Key::ConnectTimeoutMs, "10000"};
    ScopedSetting ioLimit{Settings::Key::ReceiveTimeoutMs, "10000"};
    kivtest::LoopbackService service;
    // Held by the fixture and handed to the client as a shared pointer, so a test can cancel and
    // reset it between calls.
    std::shared_ptr<CCancelToken> token = std::make_shared<CCancelToken>();
    XPHttpClient client;
};

TEST_F(TransportTest, TrickleFailsAtTheDeadlineOrTheSpeedFloor)
{
    // One byte every 40 ms is 25 bytes a second. The gaps are far shorter than the 10 s receive
    // limit, so that limit never fires and only an overall bound can end the call.
    ScriptedReply slow = ScriptedReply::Drip(ScriptedReply::Ok(std::string(200, 'd')), 40);
    service.SetRoute("GET", "/drip", slow);
    struct Case {
        const char* name;
        const char* total;
        const char* floor;
        const char* window;
    };
    // Each row turns one bound on and the other off with "0". The first allows 800 ms in total;
    // the second demands 200 bytes a second over 600 ms, eight times what the reply delivers.
    const Case cases[] = {
        {"one deadline for the whole request", "800", "0", "0"},
        {"the low-speed floor", "0", "200", "600"},
    };
    for (const Case& c : cases) {
        ScopedSetting total(Settings::Key::RequestTimeoutMs, c.total);
        ScopedSetting floor(Settings::Key::LowSpeedBytesPerSec, c.floor);
        ScopedSetting window(Settings::Key::LowSpeedWindowMs, c.window);
        std::string reply;
        bool networkError = false;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Get(Url("/drip"), reply, networkError)) << c.name;
        long long elapsed = kivtest::ElapsedMs(start);
        EXPECT_TRUE(networkError) << c.name;
        EXPECT_EQ(XPHttpClient::FAILURE_NETWORK, client.GetLastFailure()) << c.name;
        // The whole reply would take over 8 s.
        EXPECT_GE(elapsed, 500) << c.name;
        // The pair of bounds brackets the limits of 800 and 600 ms: ending before 500 ms would
        // mean a failure for another reason, and 3000 ms is still well short of the full reply.
        EXPECT_LT(elapsed, 3000) << c.name;
    }
}

// Whether some connection to `port` in the kernel's table is in `state`
// (2: a handshake waiting for its answer; 0: any state) and, with
// `queued`, has bytes waiting to be sent.
bool ConnectionTo(int port, unsigned int state, bool queued)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[8];
    // The table writes ports as four upper-case hex digits, so 8080 is looked for as "1F90".
    snprintf(wanted, sizeof(wanted), "%04X", port);
    while (std::getline(table, line)) {
        // "sl local rem st tx_queue:rx_queue ...", the port after the ':'.
        char local[64], remote[64];
        unsigned int st = 0;
        unsigned long tx = 0;
        // The table's heading line fails here, because its "st" column is a word and not a hex
        // number. %lx stops at the colon, so only the send queue is read and not the receive queue
        // after it.
        if (sscanf(line.c_str(), "%*s %63s %63s %x %lx", local, remote, &st, &tx) != 4) continue;
        std::string rem = remote;
        // A remote address reads like "0100007F:1F90", so its last four characters are the port.
        // The local port is not compared, which means that a connection by anyone to this port
        // counts.
        if (rem.size() > 4 && rem.substr(rem.size() - 4) == wanted && (state == 0 || st == state) && (!queued || tx > 0))
            return true;
    }
    return false;
}

bool ConnectPending(int port) { return ConnectionTo(port, 2, false); }

// A listener that nobody accepts from; with `fill`, its queue is full.
struct DeafListener {
    explicit DeafListener(bool fill)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = kivtest::LoopbackAddress(0);
        socklen_t len = sizeof(addr);
        // A failure at any step leaves port at 0, which is what the test checks before it uses the
        // listener. Binding to port 0 lets the kernel choose, and getsockname then fetches its
        // choice.
        if (fd == -1 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, fill ? 0 : 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
        // Takes the one place a backlog of 0 offers, and stays open for the listener's lifetime so
        // that the place remains taken.
        if (fill) filler = kivtest::ConnectLoopback(port);
    }
    ~DeafListener()
    {
        if (filler != -1) close(filler);
        if (fd != -1) close(fd);
    }
    // Starting both descriptors at -1 lets the destructor run after an early return without
    // closing anything it does not own.
    int fd = -1;
    int filler = -1;
    int port = 0;
};

// A cancel stops a call at once wherever it waits on the network, as a
// cancel (never retried); the cancelled token then stops the next call
// before it reaches the wire, until it is reset.
TEST_F(TransportTest, CancelStopsACallAtOnceWhereverItWaits)
{
    service.SetRoute("GET", "/stall", ScriptedReply::Stall());
    service.SetRoute("GET", "/ok", ScriptedReply::Ok("fine"));
    // 64 << 20 is 67108864 bytes, more than the socket buffers on both ends take, so the send has
    // to stop and wait for room.
    const std::string body(64 << 20, 'b');
    enum class Peer {
        StalledRoute,  // the loopback service, which never answers
        FullQueue,     // once one connection fills its queue, further handshakes go unanswered
        NobodyReads,   // connected, but nobody reads: a body fills the buffers
    };
    struct Case {
        const char* name;
        Peer peer;
        bool post;  // sends `body`, which waits for room that never comes
        // Waits (with a deadline) until the call is seen waiting where the
        // case says; `port` is the peer's.
        std::function<bool(int port, Background& call)> waiting;
        // Kept apart from the cancel checks, because a call that never reached its wait would make
        // the cancel timing meaningless.
        const char* never;  // the failure when it never waits there
    };
    // The connect and send rows ask for two signs at once. The kernel's table shows that the
    // connection is in the right state, and Sleeping that the thread has really gone to wait. The
    // table alone could match a moment before the thread blocks.
    const Case cases[] = {
        {"a receive", Peer::StalledRoute, false, [&](int, Background&) { return service.WaitForRequests(1); },
         "the request never reached the service"},
        {"a connect", Peer::FullQueue, false,
         [](int port, Background& call) {
             return kivtest::WaitFor([&] { return ConnectPending(port) && call.Sleeping(); });
         },
         "the connect never waited for its handshake"},
        {"a send", Peer::NobodyReads, true,
         [](int port, Background& call) {
             return kivtest::WaitFor([&] { return ConnectionTo(port, 0, true) && call.Sleeping(); });
         },
         "the send never waited for room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WaitForRequests(1) must count this round's request, not one left from the round before.
        service.ClearRequests();
        std::unique_ptr<DeafListener> deaf;
        if (c.peer != Peer::StalledRoute) {
            // Created outside the inner block, so the peer outlives the call that is connected to
            // it.
            deaf.reset(new DeafListener(c.peer == Peer::FullQueue));
            ASSERT_NE(0, deaf->port);
            if (c.peer == Peer::FullQueue) {
                ASSERT_NE(-1, deaf->filler);
            }
        }
        const int port = deaf ? deaf->port : service.Port();
        const std::string url = deaf ? "http://127.0.0.1:" + std::to_string(port) + "/" : Url("/stall");
        std::string reply;
        bool networkError = false;
        bool ok = true;
        {
            // The inner block ends with the join, so ok, reply and networkError are read below
            // only after the thread has finished writing them.
            Background call([&] {
                ok = c.post ? client.Post(url, body, reply, networkError) : client.Get(url, reply, networkError);
            });
            bool waiting = c.waiting(port, call);
            long long ms = CancelAndWaitMs(call);
            // Checked only after the cancel. Failing earlier would leave the block with the call
            // still stuck, and the join would then have to sit out its network limit.
            ASSERT_TRUE(waiting) << c.never;
            ASSERT_GE(ms, 0);
            EXPECT_LT(ms, kCancelWithinMs);
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(networkError);  // a cancel is never retried
        EXPECT_EQ(XPHttpClient::FAILURE_CANCELLED, client.GetLastFailure());

        // The cancelled token stops the next call before it reaches the wire.
        service.ClearRequests();
        // Uses the route that never answers: if the cancelled token did not stop this call before
        // sending, the request count would show it.
        EXPECT_FALSE(client.Get(Url("/stall"), reply, networkError));
        EXPECT_EQ(0u, service.RequestCount());
        // The same client works again after the reset, so a cancel leaves no lasting mark on it,
        // and the next round starts with a usable token.
        token->Reset();
        EXPECT_TRUE(client.Get(Url("/ok"), reply, networkError));
    }
}

// A name lookup that hangs until the test lets it go.
std::mutex g_lookupMutex;
// Signals both directions: a lookup announces that it has entered or left, and the test announces
// the release.
std::condition_variable g_lookupChanged;
// The number of lookups now inside the function. Like the release flag it is read and written only
// under g_lookupMutex.
int g_lookupsWaiting = 0;
bool g_lookupRelease = false;

// Stands in for the system resolver. It counts itself in, blocks until released, counts itself out
// and then answers with the loopback address. Both counts are announced, because the test waits
// first for lookups to arrive and later for them to be gone.
int HangingLookup(const char*, int, in_addr* address)
{
    std::unique_lock<std::mutex> lock(g_lookupMutex);
    ++g_lookupsWaiting;
    g_lookupChanged.notify_all();
    g_lookupChanged.wait(lock, [] { return g_lookupRelease; });
    --g_lookupsWaiting;
    g_lookupChanged.notify_all();
    inet_pton(AF_INET, "127.0.0.1", address);
    return 0;
}

TEST_F(TransportTest, NameLookupIsBoundedAndCancellable)
{
    CNameResolver::SetLookupForTest(HangingLookup);
    std::string reply;
    bool networkError = false;

    // Bounded by its own limit: a network failure.
    {
        // The short limit holds for this block only. The second lookup runs without it, so there
        // the cancel is what ends the call.
        ScopedSetting lookupLimit(Settings::Key::ResolveTimeoutMs, "300");
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Get("http://service.invalid/", reply, networkError));
        // The lookup itself is still hanging at this point, so returning in time means that the
        // caller gave up on it without waiting for it to finish.
        EXPECT_LT(kivtest::ElapsedMs(start), 2000);
        EXPECT_TRUE(networkError);
    }
    // And by a cancel.
    networkError = false;
    {
        Background call([&] { client.Get("http://service.invalid/", reply, networkError); });
        {
            std::unique_lock<std::mutex> lock(g_lookupMutex);
            // Two, because the lookup abandoned by the first Get is still inside, and the second
            // one joins it. Waiting for the count makes sure that the cancel arrives while the new
            // lookup hangs.
            ASSERT_TRUE(g_lookupChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_lookupsWaiting == 2; }));
        }
        long long ms = CancelAndWaitMs(call);
        ASSERT_GE(ms, 0);
        EXPECT_LT(ms, kCancelWithinMs);
    }
    // The flag was set by the timeout above and put back to false before this call, so it now
    // speaks for the cancel alone.
    EXPECT_FALSE(networkError);
    EXPECT_EQ(XPHttpClient::FAILURE_CANCELLED, client.GetLastFailure());

    // The abandoned lookups end on their own once the resolver answers.
    std::unique_lock<std::mutex> lock(g_lookupMutex);
    // Set while holding the lock, as the wait below gives the lock up and lets the lookups wake,
    // count themselves out and finish.
    g_lookupRelease = true;
    g_lookupChanged.notify_all();
    EXPECT_TRUE(g_lookupChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_lookupsWaiting == 0; }));
    lock.unlock();
    // The hook comes out only after both lookups have left it, so no later test finds one of its
    // own lookups hanging here.
    CNameResolver::SetLookupForTest(nullptr);
}

// The smallest request that sendSync can run: a GET for a fixed URL, with no parameters added and
// the reply body passed straight to the response object.
class PlainRequest : public pro::CHttpRequest {
public:
    explicit PlainRequest(const std::string& url) : m_url(url) {}
    pro::CHttpResponse* responseClass(std::string& body) override { return new pro::CHttpResponse(body); }
    void buildParameters(std::string& url, pro::HttpMethod& method, std::map<std::string, std::string>&) override
    {
        url = m_url;
        method = pro::HTTP_GET;
    }

private:
    std::string m_url;
};

// A policy that never gives up, so only something else can end the sending. The counter is atomic
// because the sending thread raises it while the test polls it.
class AlwaysRetry : public pro::INetError {
public:
    bool NetError() override
    {
        ++asked;
        return true;
    }
    std::atomic<int> asked{0};
};

TEST_F(TransportTest, CancelEndsTheRetryPauseAndTheSend)
{
    service.SetRoute("GET", "/down", ScriptedReply::CloseWithoutReply());
    PlainRequest request(Url("/down"));
    request.setCancelToken(token);
    AlwaysRetry policy;
    // A non-null start value that is never followed. It makes the null found afterwards proof that
    // sendSync returned null, and not just that nothing was assigned.
    pro::CHttpResponse* response = reinterpret_cast<pro::CHttpResponse*>(1);
    {
        Background call([&] { response = request.sendSync(&policy); });
        // The policy has said "again": the send now sits in its 1 s pause.
        ASSERT_TRUE(kivtest::WaitFor([&] { return policy.asked.load() == 1; }));
        long long ms = CancelAndWaitMs(call);
        ASSERT_GE(ms, 0);
        // The pause lasts 1000 ms and the bound is 500, so a send that slept its pause out would
        // fail here.
        EXPECT_LT(ms, kCancelWithinMs);
    }
    EXPECT_EQ(nullptr, response);
    // One question and one request: after the cancel there was neither another attempt nor another
    // look at the policy.
    EXPECT_EQ(1, policy.asked.load());
    EXPECT_EQ(1u, service.RequestCount());
}

// Nothing that came from a reply or a setting may add lines to a request:
// such values are refused before anything is sent, as plain failures.
TEST_F(TransportTest, ControlBytesNeverReachTheWire)
{
    service.SetRoute("GET", "/a", ScriptedReply::Ok("a"));
    const std::string base = Url("");
    const std::string port = std::to_string(service.Port());
    struct Case {
        const char* name;
        std::string url;
        std::string cookie;
        std::string agent;
    };
    // Two rows depend on exact numbers. The cookie with a NUL needs its length of 8, or the string
    // would end before the NUL, and 4294967376 is 2^32 + 80, which a 32-bit conversion would turn
    // into the valid port 80. 65536 is the first number past the range of a port.
    const std::vector<Case> cases = {
        {"cookie with CR LF", base + "/a", "ZRKA=x\r\nX-Evil: 1\r\n\r\nGET /b HTTP/1.1", "dodozezid"},
        {"cookie with a bare LF", base + "/a", "ZRKA=x\nX: y", "dodozezid"},
        {"cookie with a NUL", base + "/a", std::string("ZRKA=x\0y", 8), "dodozezid"},
        {"cookie with DEL", base + "/a", "ZRKA=x\x7f", "dodozezid"},
        {"user agent with LF", base + "/a", "", "agent\nX: y"},
        {"target with a blank", base + "/a b", "", "dodozezid"},
        {"target with a bare CR", base + "/a\rHost: evil", "", "dodozezid"},
        {"target with a tab", base + "/a\tb", "", "dodozezid"},
        {"host with a control byte", "http://127.0.0.1\x01:" + port + "/a", "", "dodozezid"},
        {"host with a blank", "http://127.0.0.1 :" + port + "/a", "", "dodozezid"},
        {"port taken modulo 2^32 would be 80", "http://127.0.0.1:4294967376/a", "", "dodozezid"},
        {"port past 65535", "http://127.0.0.1:65536/a", "", "dodozezid"},
    };
    for (const Case& c : cases) {
        // Both are set in every round, so a bad cookie or agent from one row cannot be the reason
        // why the next row is refused.
        client.SetCookie(c.cookie);
        client.SetUserAgent(c.agent);
        std::string reply;
        bool networkError = false;
        EXPECT_FALSE(client.Get(c.url, reply, networkError)) << c.name;
        // A value that is refused once will be refused again, so it must not look like a network
        // error, which callers may retry.
        EXPECT_FALSE(networkError) << c.name;
        EXPECT_EQ(XPHttpClient::FAILURE_PLAIN, client.GetLastFailure()) << c.name;
        std::string body;
        // The POST goes through the same checks with a body of its own, so neither method may
        // offer a way around them.
        EXPECT_FALSE(client.Post(c.url, "k=v", body, networkError)) << c.name;
        EXPECT_FALSE(networkError) << c.name;
    }
    // Counted once over the whole table: not one of the refused GETs and POSTs reached the
    // service.
    EXPECT_EQ(0u, service.RequestCount());
}

TEST_F(TransportTest, RedirectTargets)
{
    kivtest::LoopbackService other;
    ASSERT_TRUE(other.Start());
    // The other service would answer this POST with success, so a count of 0 at the end means that
    // it was never sent, not that it failed there.
    other.SetRoute("POST", "/steal", ScriptedReply::Ok("got it"));
    service.SetRoute("GET", "/dir/here", ScriptedReply::Ok("relative"));
    service.SetRoute("GET", "/there", ScriptedReply::Ok("absolute path"));
    struct Case {
        const char* name;
        bool post;
        std::string location;
        bool ok;
        std::string body;
        // 2 when the redirect is followed to a target here, 1 when the first reply ends the call.
        size_t requests;  // reaching this service
        bool networkError;
    };
    // A Location holding a bare CR or LF makes the whole reply unreadable.
    const std::vector<Case> cases = {
        {"path only", false, "/there", true, "absolute path", 2, false},
        {"relative to the folder", false, "here", true, "relative", 2, false},
        {"scheme-relative", false, "//127.0.0.1:" + std::to_string(service.Port()) + "/there", true, "absolute path", 2, false},
        {"bare LF splitting the request line", false, "/there\nGET /evil HTTP/1.1", false, "", 1, true},
        {"bare CR splitting the request line", false, "/there\rGET /evil HTTP/1.1", false, "", 1, true},
        {"a POST sent to another host", true, other.BaseUrl() + "/steal", false, "", 1, false},
    };
    for (const Case& c : cases) {
        service.ClearRequests();
        // The route is replaced in each round, under the method the row uses, so the same path
        // gives every row its own Location.
        service.SetRoute(c.post ? "POST" : "GET", "/dir/old", ScriptedReply::Redirect(c.location));
        std::string reply;
        bool networkError = false;
        bool ok = c.post ? client.Post(Url("/dir/old"), "account=a&sign=s", reply, networkError)
                         : client.Get(Url("/dir/old"), reply, networkError);
        EXPECT_EQ(c.ok, ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.body, reply) << c.name;
        }
        // The rows that fail differ here: an unreadable reply counts as a network error, while a
        // redirect the client declines to follow is a plain failure that a retry would not change.
        EXPECT_EQ(c.networkError, networkError) << c.name;
        EXPECT_EQ(c.requests, service.RequestCount()) << c.name;
    }
    EXPECT_EQ(0u, other.RequestCount());
}

TEST(ResolveLocationTest, ResolvesAgainstTheCurrentUrl)
{
    const char* const current = "http://h:81/a/b/c?x=1";
    // A relative target replaces what follows the last slash of the path, so "d" gives /a/b/d, and
    // the old query goes. A bare query keeps the path /a/b/c. "../" is joined as it stands and not
    // folded. The last two rows hold "://" inside a query, which must not make them absolute.
    const std::pair<const char*, const char*> cases[] = {
        {"http://o/p", "http://o/p"},
        {"/p?q", "http://h:81/p?q"},
        {"d", "http://h:81/a/b/d"},
        {"../d", "http://h:81/a/b/../d"},
        {"?y=2", "http://h:81/a/b/c?y=2"},
        {"//o:9/p", "http://o:9/p"},
        {"/p?next=https://o/q", "http://h:81/p?next=https://o/q"},
        {"?to=http://o", "http://h:81/a/b/c?to=http://o"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, XPHttpClient::ResolveLocation(current, c.first)) << c.first;
    // A current URL without any path counts as its root, so a slash is put between the host and
    // the target.
    EXPECT_EQ("http://h/x", XPHttpClient::ResolveLocation("http://h", "x"));
}

// Collects what a reply hands to its sink.
class CollectingSink : public IHttpBodySink {
public:
    // The status is noted even when the header is then turned down. Returning false ends the reply
    // before any of its body is handed over.
    bool OnReplyHeader(const XPHttpReplyParser& reply) override
    {
        status = reply.Status();
        return acceptHeader;
    }
    bool OnReplyBody(const char* data, size_t length) override
    {
        body.append(data, length);
        ++pieces;
        // The piece that crosses the limit is kept before the stop is reported, so the body may
        // end up longer than stopAfter but not shorter. 0 means never stop.
        return stopAfter == 0 || body.size() < stopAfter;
    }
    int status = 0;
    bool acceptHeader = true;
    size_t stopAfter = 0;
    std::string body;
    int pieces = 0;
};

// A GET through the client's public pieces, as the transfer client reads a
// block: the body goes to the sink and never into the parser.
XPHttpClient::ReplyEnd SinkGet(XPHttpClient& client, int port, const std::string& path, CollectingSink& sink,
                               XPHttpReplyParser& parser)
{
    // The order matters: the call is begun first, then the socket is connected, the request sent,
    // and the sink attached before the first byte of the reply is read.
    client.BeginCall();
    CProxySocket socket;
    // A failed connect or send gives the same value as a failed read, so each caller's check for a
    // complete or stopped reply also covers the setup.
    if (!socket.Initialize() || !client._connect_server(socket, "127.0.0.1", port)) return XPHttpClient::REPLY_FAILED;
    if (!client._send_all(socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return XPHttpClient::REPLY_FAILED;
    parser.SetSink(&sink);
    return client._receive_reply(socket, parser, false);
}

TEST_F(TransportTest, BodySinkReceivesTheBodyAsItArrives)
{
    std::string body;
    // A repeating alphabet makes the order visible: a piece that is lost, doubled or swapped
    // changes the comparison with the full body.
    for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + i % 26);
    service.SetRoute("GET", "/big", ScriptedReply::Chunked(body, 40000));
    {
        CollectingSink sink;
        XPHttpReplyParser parser(XPHttpReplyParser::ApiLimits());  // the cap holds for kept bodies only
        ScopedSetting cap(Settings::Key::MaxReplyBodyBytes, "1000");
        EXPECT_EQ(XPHttpClient::REPLY_COMPLETE, SinkGet(client, service.Port(), "/big", sink, parser));
        EXPECT_EQ(200, sink.status);
        EXPECT_EQ(body, sink.body);
        // More than one piece shows that the body was passed on as it came in and not gathered up
        // first.
        EXPECT_GT(sink.pieces, 1);
        EXPECT_TRUE(parser.Body().empty());
        // The parser still counts the bytes it passes on, although it keeps none of them.
        EXPECT_EQ(static_cast<long long>(body.size()), parser.BodyBytes());
    }
    {
        CollectingSink sink;
        // The stop must come somewhere inside the body: at least 1000 bytes were taken, yet fewer
        // than the 300000 on offer.
        sink.stopAfter = 1000;
        XPHttpReplyParser parser;
        EXPECT_EQ(XPHttpClient::REPLY_STOPPED, SinkGet(client, service.Port(), "/big", sink, parser));
        EXPECT_GE(sink.body.size(), 1000u);
        EXPECT_LT(sink.body.size(), body.size());
    }
    {
        CollectingSink sink;
        sink.acceptHeader = false;
        XPHttpReplyParser parser;
        EXPECT_EQ(XPHttpClient::REPLY_STOPPED, SinkGet(client, service.Port(), "/big", sink, parser));
        EXPECT_TRUE(sink.body.empty());
    }
    {
        // An endless reply into a sink ends when the sink says so.
        service.SetRoute("GET", "/endless", ScriptedReply::Endless(false));
        CollectingSink sink;
        // 1 << 20 is 1048576 bytes. The reply has no end of its own, so a stop that went unheeded
        // would keep this call reading.
        sink.stopAfter = 1 << 20;
        XPHttpReplyParser parser;
        EXPECT_EQ(XPHttpClient::REPLY_STOPPED, SinkGet(client, service.Port(), "/endless", sink, parser));
    }
}

// What a parser holds once a reply's bytes are in and the peer has closed.
struct ParseOutcome {
    XPHttpReplyParser::Result result;
    bool headerDone;
    int status;
    std::string header;
    std::string body;
    long long bodyBytes;
};

// Compares every field, so two outcomes are equal only if verdict, header, body and byte count all
// agree.
bool operator==(const ParseOutcome& a, const ParseOutcome& b)
{
    return a.result == b.result && a.headerDone == b.headerDone && a.status == b.status && a.header == b.header &&
           a.body == b.body && a.bodyBytes == b.bodyBytes;
}

// Lets the test framework print an outcome when a check fails. The header is given by size only,
// which keeps the message short.
std::ostream& operator<<(std::ostream& out, const ParseOutcome& o)
{
    return out << "result " << o.result << ", header done " << o.headerDone << ", status " << o.status << ", body \""
               << o.body << "\" (" << o.bodyBytes << " bytes), header of " << o.header.size() << " bytes";
}

// Feeds `raw` in the pieces whose sizes `cuts` gives (the rest in one piece
// at the end).
void FeedInPieces(XPHttpReplyParser& parser, const std::string& raw, const std::vector<size_t>& cuts)
{
    size_t at = 0;
    for (size_t piece : cuts) {
        // Random cuts may add up to more than the text, so each is trimmed to what is left. With
        // 10 bytes and cuts of 7 and 7 the pieces are 7 and 3, and the closing Feed gets 0 bytes.
        // Empty feeds, and feeds after a verdict, are thus part of what is tested.
        piece = std::min(piece, raw.size() - at);
        parser.Feed(raw.data() + at, piece);
        at += piece;
    }
    parser.Feed(raw.data() + at, raw.size() - at);
}

// FeedInPieces, then tells the parser of the close.
ParseOutcome ParseInPieces(const XPHttpReplyParser::Limits& limits, const std::string& raw,
                           const std::vector<size_t>& cuts)
{
    XPHttpReplyParser parser(limits);
    FeedInPieces(parser, raw, cuts);
    // The close is reported only while the parser still wants bytes. A verdict already reached
    // stands, and only a body that runs until the close becomes complete here.
    if (parser.GetResult() == XPHttpReplyParser::PARSE_MORE) parser.FinishAtClose();
    return {parser.GetResult(), parser.HeaderDone(), parser.Status(), parser.Header(), parser.Body(), parser.BodyBytes()};
}

// The splits every reply is fed in: whole, byte by byte, and random pieces.
std::vector<std::vector<size_t>> Splits(size_t size)
{
    // An empty list of cuts means that the final Feed gets everything at once; the second list
    // cuts after every byte.
    std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(size, 1)};
    // The seed is fixed for a given size, so a split that fails does so again on the next run.
    std::mt19937 random(20261216u + static_cast<unsigned>(size));
    for (int round = 0; round < 24; ++round) {
        std::vector<size_t> cuts;
        // Small pieces in some rounds, large ones in others.
        std::uniform_int_distribution<size_t> piece(0, round % 2 == 0 ? 7 : size);
        // Cuts of 0 are possible and do not move the total, so a list may hold more cuts than
        // there are bytes. The loop ends once the cuts cover the text.
        for (size_t total = 0; total < size;) {
            cuts.push_back(piece(random));
            total += cuts.back();
        }
        splits.push_back(cuts);
    }
    return splits;
}

// The two verdicts after which a parser must hold nothing of the reply. A stop asked for by the
// caller is not one of them.
bool Refused(XPHttpReplyParser::Result result)
{
    return result == XPHttpReplyParser::PARSE_MALFORMED || result == XPHttpReplyParser::PARSE_TOO_LARGE;
}

// Every reply gives the same verdict, header and body whether its bytes come
// whole, one by one or in random pieces; a refused one keeps nothing of
// itself, however much of it was read before the fault.
TEST(ReplyParserTest, FeedingInAnyPiecesGivesTheSameResult)
{
    // Caps small enough that short literals reach them exactly or pass them by a single byte.
    XPHttpReplyParser::Limits limits = XPHttpReplyParser::StreamLimits();
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 64;
    // A header of `size` bytes, the blank line included.
    auto sized = [](const std::string& statusLine, size_t size) {
        std::string start = statusLine + "\r\nX: ";
        return start + std::string(size - start.size() - 4, 'v') + "\r\n\r\n";
    };
    const size_t overCap = limits.maxHeaderBytes + 1;
    const XPHttpReplyParser::Result complete = XPHttpReplyParser::PARSE_COMPLETE;
    const XPHttpReplyParser::Result malformed = XPHttpReplyParser::PARSE_MALFORMED;
    const XPHttpReplyParser::Result tooLarge = XPHttpReplyParser::PARSE_TOO_LARGE;
    struct Case {
        const char* name;
        std::string raw;
        XPHttpReplyParser::Result result;  // after the peer closes
        std::string body;
    };
    // Near the cap the order of the checks shows: a bad status line is malformed even when the
    // header is also too long, while a stray CR later in the line is outranked by the length.
    // Chunk sizes are hexadecimal, so 20 and 21 stand for 32 and 33 bytes, 65 together and one
    // past the cap of 64.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA", complete, "abc"},
        {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 No\r\n\r\nbody", complete, "body"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n2;e=1\r\nyz\r\n0\r\nT: 1\r\n\r\n", complete, "xyz"},
        {"transfer codings in several fields, empty elements left out",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nTRANSFER-ENCODING: , Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", complete, "ab"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", complete, ""},
        {"no body for 204, whatever chunks follow",
         "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", complete, ""},
        {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nabcde", complete, ""},
        {"no body for 304, whatever its codings", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip\r\n\r\nbody",
         complete, ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nuntil close", complete, "until close"},
        {"status 599", "HTTP/1.1 599 Last\r\nContent-Length: 1\r\n\r\nz", complete, "z"},
        {"header at the cap", sized("HTTP/1.1 200 OK", limits.maxHeaderBytes), complete, ""},
        {"body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", malformed, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", malformed, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", malformed, ""},
        {"redirect with two lengths", "HTTP/1.1 302 Found\r\nLocation: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         malformed, ""},
        {"bad chunk end after data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", malformed, ""},
        {"chunked in a second field, then a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n"
         "1\r\nx\r\n0\r\n\r\n",
         malformed, ""},
        {"chunked and a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         malformed, ""},
        {"a coding before chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", malformed,
         ""},
        {"chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\nbody",
         malformed, ""},
        {"a coding alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nbody", malformed, ""},
        {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", malformed, ""},
        {"no coding named", "HTTP/1.1 200 OK\r\nTransfer-Encoding: \r\n\r\nbody", malformed, ""},
        {"bare CR in a value", "HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"bare LF in a value", "HTTP/1.1 200 OK\r\nX: a\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"NUL in a value", "HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 1\r\n\r\nz"s, malformed, ""},
        {"bare CR in a Location", "HTTP/1.1 302 Found\r\nLocation: /a\rb\r\nContent-Length: 0\r\n\r\n", malformed, ""},
        {"bare LF in an interim reply", "HTTP/1.1 100 Go\r\nX: a\nb\r\n\r\nHTTP/1.1 200 OK\r\n\r\nz", malformed, ""},
        {"bare LF in the status line", "HTTP/1.1 200 OK\nX: y\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"blank before the colon of a length", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc", malformed, ""},
        {"tab before the colon of a length", "HTTP/1.1 200 OK\r\nContent-Length\t: 3\r\n\r\nabc", malformed, ""},
        {"blank before the colon of the coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", malformed, ""},
        {"blank inside a field name", "HTTP/1.1 200 OK\r\nX Y: z\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"blank before a colon in a 204", "HTTP/1.1 204 No Content\r\nX : y\r\n\r\n", malformed, ""},
        {"folded length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n 4\r\n\r\nabcd", malformed, ""},
        {"folded value, tab", "HTTP/1.1 200 OK\r\nX: a\r\n\tb\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"blank at the start of the first field", "HTTP/1.1 200 OK\r\n Content-Length: 1\r\n\r\nz", malformed, ""},
        {"folded line in an interim reply", "HTTP/1.1 100 Go\r\nX: a\r\n b\r\n\r\nHTTP/1.1 200 OK\r\n\r\nz", malformed,
         ""},
        {"status 000", "HTTP/1.1 000 Zero\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"status 099", "HTTP/1.1 099 Low\r\n\r\nz", malformed, ""},
        {"status 600", "HTTP/1.1 600 High\r\nContent-Length: 1\r\n\r\nz", malformed, ""},
        {"HTTP/2", "HTTP/2 200\r\n\r\n", malformed, ""},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", malformed, ""},
        {"no blank after the status", "HTTP/1.1 200OK\r\n\r\n", malformed, ""},
        {"header cut off", "HTTP/1.1 200 OK\r\nX: y", malformed, ""},
        {"bad status line one byte over the cap", sized("HTTP/1.2 200 OK", overCap), malformed, ""},
        {"good status line one byte over the cap", sized("HTTP/1.1 200 OK", overCap), tooLarge, ""},
        {"stray byte one byte over the cap", sized("HTTP/1.1 200 O\rK", overCap), tooLarge, ""},
        {"body past the cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'b'), tooLarge, ""},
        {"chunked body past the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') + "\r\n21\r\n" +
             std::string(33, 'c') + "\r\n0\r\n\r\n",
         tooLarge, ""},
    };
    for (const Case& c : cases) {
        // Feeding the text whole gives the reference. It is checked against the table first, so
        // the splits below need only be compared with it.
        const ParseOutcome whole = ParseInPieces(limits, c.raw, {});
        EXPECT_EQ(c.result, whole.result) << c.name;
        EXPECT_EQ(c.body, whole.body) << c.name;
        if (Refused(c.result)) {
            // A refused reply leaves a parser that looks as if nothing had been read: no header,
            // status 0, no body and no count.
            EXPECT_EQ((ParseOutcome{c.result, false, 0, "", "", 0}), whole) << c.name;
        } else {
            EXPECT_TRUE(whole.headerDone) << c.name;
            EXPECT_EQ(static_cast<long long>(c.body.size()), whole.bodyBytes) << c.name;
        }
        for (const std::vector<size_t>& cuts : Splits(c.raw.size())) {
            const ParseOutcome split = ParseInPieces(limits, c.raw, cuts);
            // Compared by hand and not with EXPECT_EQ, so the message can name the row and the
            // number of cuts, and the loop can end at the first bad split.
            if (!(split == whole)) {
                ADD_FAILURE() << c.name << ", " << cuts.size() << " cuts: " << split << "; whole: " << whole;
                break;  // one report per row
            }
        }
    }
}

// With the stop at a redirect, a redirect is judged on its header alone:
// the same stop, status and Location whatever body follows and however the
// bytes come. A refused redirect header is no redirect.
TEST(ReplyParserTest, StopAtRedirectJudgesTheHeaderAlone)
{
    struct Case {
        const char* name;
        std::string raw;
        XPHttpReplyParser::Result result;
        int status;
    };
    // The bodies in the first two rows would be malformed if they were read: "zz" is no chunk
    // size, and 5 bytes are not the 50 announced. The last row is refused although it is a
    // redirect, because its coding is already wrong in the header.
    const std::vector<Case> cases = {
        {"broken chunks after the header",
         "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", XPHttpReplyParser::PARSE_STOPPED,
         302},
        {"body cut off", "HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 50\r\n\r\nshort",
         XPHttpReplyParser::PARSE_STOPPED, 301},
        {"not a redirect", "HTTP/1.1 200 OK\r\nLocation: /next\r\nContent-Length: 2\r\n\r\nok", XPHttpReplyParser::PARSE_COMPLETE,
         200},
        {"redirect with a coding", "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: gzip\r\n\r\n",
         XPHttpReplyParser::PARSE_MALFORMED, 0},
    };
    for (const Case& c : cases) {
        for (const std::vector<size_t>& cuts : Splits(c.raw.size())) {
            XPHttpReplyParser parser;
            parser.SetStopAtRedirect(true);
            // Reset clears what was parsed but not how the parser was set up, so one parser can
            // read the next reply under the same rules.
            parser.Reset();  // the stop stays
            FeedInPieces(parser, c.raw, cuts);
            if (parser.GetResult() == XPHttpReplyParser::PARSE_MORE) parser.FinishAtClose();
            ASSERT_EQ(c.result, parser.GetResult()) << c.name << ", " << cuts.size() << " cuts";
            ASSERT_EQ(c.status, parser.Status()) << c.name;
            std::string location;
            // The name is given in lower case and still finds "Location". After a refusal the
            // lookup must fail, because no header is kept.
            ASSERT_EQ(c.status != 0, parser.GetHeader("location", location)) << c.name;
            if (c.status != 0) {
                EXPECT_EQ("/next", location) << c.name;
            }
            if (c.result == XPHttpReplyParser::PARSE_STOPPED) {
                // The stop comes right at the end of the header, so body bytes that arrived in the
                // same piece are not counted.
                EXPECT_EQ(0, parser.BodyBytes()) << c.name;
            }
        }
    }
}

// A reply to HEAD ends with its header, whatever its framing fields say: the
// bytes after it are no body, and nothing waits for one.
TEST(ReplyParserTest, ReplyToHeadEndsWithItsHeader)
{
    struct Case {
        const char* name;
        std::string header;
        std::string after;  // bytes that follow the header
        XPHttpReplyParser::Result result;
    };
    // In the first row the bytes that follow look like another reply. Taking five of them as the
    // body, as the length field suggests, would be wrong. Only faults in the header itself still
    // count, as in the last row.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n",
         XPHttpReplyParser::PARSE_COMPLETE},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n0\r\n\r\n",
         XPHttpReplyParser::PARSE_COMPLETE},
        {"no framing", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n", "until close", XPHttpReplyParser::PARSE_COMPLETE},
        {"an unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "", XPHttpReplyParser::PARSE_COMPLETE},
        {"a field name with a blank", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n", "",
         XPHttpReplyParser::PARSE_MALFORMED},
    };
    for (const Case& c : cases) {
        const std::string raw = c.header + c.after;
        for (const std::vector<size_t>& cuts : Splits(raw.size())) {
            XPHttpReplyParser parser;
            parser.SetReplyToHead(true);
            // Reset comes after the setting on purpose: it has to survive, or every row with a
            // length would go on to wait for a body.
            parser.Reset();  // the knob stays
            FeedInPieces(parser, raw, cuts);
            // Complete without the close: nothing waits for a body.
            ASSERT_EQ(c.result, parser.GetResult()) << c.name << ", " << cuts.size() << " cuts";
            // A refused reply keeps no status or header, so the checks below apply only to the
            // complete ones.
            if (c.result != XPHttpReplyParser::PARSE_COMPLETE) continue;
            EXPECT_EQ(200, parser.Status()) << c.name;
            // The header is kept byte for byte, its blank line included, and nothing of what
            // follows is added to it.
            EXPECT_EQ(c.header, parser.Header()) << c.name;
            EXPECT_EQ(XPHttpReplyParser::FRAME_EMPTY, parser.GetFraming()) << c.name;
            EXPECT_EQ(0, parser.BodyBytes()) << c.name;
            EXPECT_EQ("", parser.Body()) << c.name;
        }
    }
    // The same header read as the answer to a GET waits for its body.
    XPHttpReplyParser get;
    const std::string header = cases[0].header;
    // Contrast to the first row: without the HEAD setting the announced five bytes are still to
    // come, so the same header leaves the parser asking for more.
    EXPECT_EQ(XPHttpReplyParser::PARSE_MORE, get.Feed(header.data(), header.size()));
}

// A sink sees only a header the parser accepted, and a reply refused after
// its body began leaves no byte count behind.
TEST(ReplyParserTest, SinkSeesNoRefusedHeader)
{
    // Agrees to everything it is offered, so a reply that ends badly was refused by the parser and
    // not by the sink.
    class Sink : public IHttpBodySink {
    public:
        bool OnReplyHeader(const XPHttpReplyParser&) override
        {
            ++headers;
            return true;
        }
        bool OnReplyBody(const char*, size_t length) override
        {
            bytes += length;
            return true;
        }
        int headers = 0;
        size_t bytes = 0;
    };
    struct Case {
        const char* name;
        std::string raw;
        int headers;
    };
    // The count is how many headers the sink may see. The first two rows fail in the header, so it
    // sees none. In the last row the header and the data "abc" are good and only the bytes after
    // them are wrong, so the sink has seen one header by the time the refusal comes.
    const std::vector<Case> cases = {
        {"chunked after a coding, then a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         0},
        {"bare CR in a value", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/2\rX\r\nContent-Length: 2\r\n\r\nab", 0},
        {"chunks broken after some data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", 1},
    };
    for (const Case& c : cases) {
        for (const std::vector<size_t>& cuts : Splits(c.raw.size())) {
            Sink sink;
            XPHttpReplyParser parser;
            parser.SetSink(&sink);
            FeedInPieces(parser, c.raw, cuts);
            ASSERT_EQ(XPHttpReplyParser::PARSE_MALFORMED, parser.GetResult()) << c.name;
            // This holds for every split, so not even a header arriving byte by byte may be shown
            // before all of it has been checked.
            ASSERT_EQ(c.headers, sink.headers) << c.name;
            // The parser's own count goes back to zero even where data had already been passed to
            // the sink.
            EXPECT_EQ(0, parser.BodyBytes()) << c.name;
            EXPECT_FALSE(parser.HeaderDone()) << c.name;
        }
    }
}

TEST(ReplyParserTest, CapsHeaderInterimRepliesAndKeptBody)
{
    // The caps are tried one at a time: 64 header bytes, 2 interim replies before the real one,
    // and 10 bytes of kept body.
    XPHttpReplyParser::Limits limits = XPHttpReplyParser::StreamLimits();
    limits.maxHeaderBytes = 64;
    limits.maxInterimReplies = 2;
    limits.maxBodyBytes = 10;
    struct Case {
        const char* name;
        std::string raw;
        XPHttpReplyParser::Result result;
    };
    // The status line, its line end and "X: " take 20 bytes and the ending 4, so 40 times "v"
    // makes exactly 64 and 41 makes 65. The endless header has no blank line at all and must be
    // refused without waiting for one. A trailer after the last chunk is capped too.
    const std::vector<Case> cases = {
        {"header at the cap", "HTTP/1.1 200 OK\r\nX: " + std::string(40, 'v') + "\r\n\r\n", XPHttpReplyParser::PARSE_MORE},
        {"header past the cap", "HTTP/1.1 200 OK\r\nX: " + std::string(41, 'v') + "\r\n\r\n", XPHttpReplyParser::PARSE_TOO_LARGE},
        {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(1000, 'h'), XPHttpReplyParser::PARSE_TOO_LARGE},
        {"interim replies at the cap", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         XPHttpReplyParser::PARSE_MORE},
        {"interim replies past the cap",
         "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\n\r\nHTTP/1.1 100 C\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         XPHttpReplyParser::PARSE_TOO_LARGE},
        {"body at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", XPHttpReplyParser::PARSE_COMPLETE},
        {"body past the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789A", XPHttpReplyParser::PARSE_TOO_LARGE},
        {"trailer past the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(80, 't') + "\r\n\r\n",
         XPHttpReplyParser::PARSE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        XPHttpReplyParser parser(limits);
        // The close is never reported here, so the rows within the caps that announce no length
        // stay at PARSE_MORE, waiting for a body. What counts is that they are not refused.
        EXPECT_EQ(c.result, parser.Feed(c.raw.data(), c.raw.size())) << c.name;
    }
}

}  // namespace
