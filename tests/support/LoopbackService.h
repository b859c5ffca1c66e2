#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TcpServer.h"

namespace kivtest {

// One request as the service received it.
struct RecordedRequest {
    std::string raw;     // request line, headers, blank line and body, as bytes
    std::string method;  // "GET", "POST", ...
    std::string target;  // as on the request line: path and query
    std::string path;    // target without its query
    std::string query;   // text after the first "?", "" without one
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;

    // Value of the first header of that name (any case); "" when missing.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // key=value pairs of a form body or query, with + and %XX decoded.
    static std::map<std::string, std::string> ParseForm(const std::string& text);
    // The same pairs in the order they came.
    static std::vector<std::pair<std::string, std::string>> ParsePairs(const std::string& text);
};

// What a route answers. Kinds and fault options can be combined where they
// make sense (a chunked reply sent in 1-byte pieces, ...).
struct ScriptedReply {
    enum class Kind {
        Normal,             // status line, headers, body framed as below
        Raw,                // `raw` exactly as given
        CloseWithoutReply,  // the connection is closed, nothing sent
        Stall,              // nothing sent; held until the service stops
        Endless,            // the header, then body bytes without end (chunks
                            // when `chunked`) until the client goes away, or
                            // `streamBytes` of them under a Content-Length
        Stream              // `stream` writes the whole reply itself
    };

    Kind kind = Kind::Normal;
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;        // Transfer-Encoding: chunked
    size_t chunkSize = 0;        // bytes per chunk; 0: one chunk
    bool contentLength = true;   // send Content-Length (not with chunked)
    bool closeAfter = false;     // close after the reply; else keep it open
    bool oneBytePieces = false;  // send the reply one byte per write
    int dripMs = 0;              // with oneBytePieces: pause between bytes
    int delayMs = 0;             // pause before the reply starts
    long long streamBytes = 0;   // Endless: a body of this size (0: no end)
    std::string raw;
    // Stream: puts the reply on `fd`; true keeps the connection for the
    // next request, false closes it.
    std::function<bool(const TcpServer& server, int fd)> stream;

    static ScriptedReply Ok(const std::string& body);
    static ScriptedReply Status(int status, const std::string& reason, const std::string& body);
    static ScriptedReply Chunked(const std::string& body, size_t chunkSize);
    static ScriptedReply Redirect(const std::string& location, int status = 302);
    static ScriptedReply Raw(const std::string& bytes, bool closeAfter = true);
    static ScriptedReply CloseWithoutReply();
    static ScriptedReply Stall();
    static ScriptedReply Endless(bool chunked);
    // A body of `size` bytes streamed under its Content-Length, never held
    // in memory whole.
    static ScriptedReply Streamed(long long size);
    // The reply sent one byte every `intervalMs`.
    static ScriptedReply Drip(const ScriptedReply& reply, int intervalMs);

    ScriptedReply& Header(const std::string& name, const std::string& value);
    // The bytes a Normal or Raw reply puts on the wire.
    std::string Serialize() const;
};

using Route = std::function<ScriptedReply(const RecordedRequest&)>;

// How a route takes in a request's body, decided once its header is in.
// The default reads the whole body and hands the request to the route.
struct Intake {
    // Close the connection once this many body bytes have come (-1: read
    // it all); the route is not called.
    long long closeAfterBodyBytes = -1;
    // Read nothing of the body, so the client's sends back up; held until
    // the client's close arrives or the service stops; the route is not
    // called.
    bool stall = false;
};

using IntakeRule = std::function<Intake(const RecordedRequest& head)>;

// What a client may ask of the service before it gives up on the
// connection: the service runs where any local user can reach it.
struct ServiceLimits {
    long long maxBody = 2LL << 20;  // body bytes a request may announce; above: 413
    size_t maxHead = 64 * 1024;     // request line, headers and the blank line; above: 431
    int idleMs = 60000;             // a request that sends nothing this long is closed
    // A request not in whole and answered this long after its first byte
    // is closed, whatever the route does (a held or slow answer included).
    int requestMs = 120000;
    // Served at once; at the cap the connection idle longest is closed for
    // a new one.
    int maxConnections = 128;
};

// HTTP/1.1 test service on 127.0.0.1 (port from the system). Records every
// request and answers by route (method + path without query); unknown
// routes get a 404. Several requests may come over one connection. A
// request body is framed by Content-Length only: a request with
// Transfer-Encoding is refused and its connection closed.
class LoopbackService {
public:
    LoopbackService();
    ~LoopbackService();

    bool Start();
    void Stop();
    int Port() const { return m_server.Port(); }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    void SetRoute(const std::string& method, const std::string& path, Route route);
    void SetRoute(const std::string& method, const std::string& path, const ScriptedReply& reply);
    void SetDefaultRoute(Route route);
    void SetIntake(const std::string& method, const std::string& path, IntakeRule rule);

    // Call before Start.
    void SetLimits(const ServiceLimits& limits);
    // Listens on this port when it is free; call before Start.
    void SetPreferredPort(int port) { m_server.SetPreferredPort(port); }
    // As TcpServer::SetIdleHook; set before Start.
    void SetIdleHook(std::function<void()> hook, std::chrono::milliseconds quiet)
    {
        m_server.SetIdleHook(std::move(hook), quiet);
    }
    // Segments as a network link carries them; call before Start.
    void SetSegmentSize(int bytes) { m_server.SetSegmentSize(bytes); }
    // A route whose bodies may be larger than the limit (a chunk and its
    // framing).
    void SetBodyLimit(const std::string& method, const std::string& path, long long bytes);
    // Request bytes are read at most this fast over all connections (0: as
    // fast as they come), as a slow link would take them.
    void SetReceiveRate(long long bytesPerSecond);
    // Request bytes received so far.
    long long ReceivedBytes() const { return m_received.load(); }
    // The receive buffer of each connection accepted from now on (0: the
    // system's, which grows with the traffic). Bytes in it are acknowledged
    // to the client before the service has read them: a slow link holds
    // little in flight, a slow reader with a large buffer a lot.
    void SetConnectionReceiveBuffer(int bytes) { m_receiveBuffer = bytes; }

    // Off: requests are still counted and their heads kept, but not their
    // bodies (for runs that move hundreds of MiB).
    void SetRecording(bool on);
    // Nothing: requests are only counted (RequestCount, WaitForRequests),
    // for a service that runs for hours; Requests() gives none.
    enum class Recording { Whole, Heads, Nothing };
    void SetRecording(Recording what);
    Recording GetRecording() const;

    // Requests of a route (method + path) whose header has come and that
    // are not answered or closed yet.
    int InFlight(const std::string& method, const std::string& path) const;
    bool WaitForInFlight(const std::string& method, const std::string& path, int count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    // Replies of a route that was set whose first byte has gone to the
    // client (after any delay the reply asks for). A request leaves
    // InFlight only once its reply is sent whole: the client may read the
    // reply before that.
    int Answered(const std::string& method, const std::string& path) const;

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    // Waits until at least `count` requests have come.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    void ClearRequests();

private:
    void Serve(int fd);
    Route FindRoute(const std::string& method, const std::string& path) const;
    Intake FindIntake(const RecordedRequest& head) const;
    bool SendReply(int fd, const ScriptedReply& reply, const std::pair<std::string, std::string>& route);
    void Record(const RecordedRequest& request);
    void ChangeInFlight(const std::pair<std::string, std::string>& route, int delta);
    void SendEndless(int fd, const ScriptedReply& reply);
    void ServeGuarded(int fd);
    // One read of request bytes, paced and idle-limited; as TcpServer::Receive.
    // -1 also once `deadline` has passed.
    long ReceiveRequest(int fd, char* buffer, size_t max, std::chrono::steady_clock::time_point deadline);
    // Appends exactly `count` request bytes to `out`.
    bool ReceiveRequestExact(int fd, size_t count, std::string& out, std::chrono::steady_clock::time_point deadline);
    long long BodyLimit(const std::pair<std::string, std::string>& route) const;

    TcpServer m_server;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::pair<std::string, std::string>, Route> m_routes;
    Route m_default;
    std::map<std::pair<std::string, std::string>, IntakeRule> m_intakes;
    std::map<std::pair<std::string, std::string>, int> m_inFlight;
    std::map<std::pair<std::string, std::string>, int> m_answered;  // routes that were set only
    Recording m_recording = Recording::Whole;
    size_t m_requestCount = 0;  // since the last ClearRequests
    ServiceLimits m_limits;
    std::map<std::pair<std::string, std::string>, long long> m_bodyLimits;
    std::atomic<long long> m_received{0};
    std::atomic<long long> m_rate{0};
    std::atomic<int> m_receiveBuffer{0};
    std::chrono::steady_clock::time_point m_paceStart;  // under m_paceMutex
    long long m_paceBytes = 0;
    std::mutex m_paceMutex;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace kivtest
