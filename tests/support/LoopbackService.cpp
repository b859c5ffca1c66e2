/*
 * Answers HTTP/1.1 requests on the loopback address with scripted replies and records what
 * arrived. The TCP server hands each connection to ServeGuarded, and Serve then loops over its
 * requests: read the head, check the limits, apply the intake rule, read the body, record, run the
 * route, send its reply. Bytes read past one request stay for the next. One mutex guards the
 * routes, limits, records and counters, and is released before a rule or route runs, so these may
 * call back into the service. The connection limit is read in Start and must be set before it.
 */
#include "LoopbackService.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pro/common/Utils.h"

namespace kivtest {
namespace {

std::string Lower(const std::string& text) { return Utils::StringToLowerCase(text); }

std::string Trim(const std::string& text) { return Utils::StringTrimBlanks(text); }

// Lower-case digits without a prefix, as chunk sizes need them: 65536 gives "10000".
std::string Hex(size_t value)
{
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%zx", value);
    return buffer;
}

int HexDigit(char c) { return Utils::HexDigitValue(c); }

// Undoes form encoding: "a%20b+c" gives "a b c". An escape cut short, such as "%4" at the end, is
// kept as it stands.
std::string FormDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Parses the request line and headers of `head` (without the blank line).
void ParseHead(const std::string& head, RecordedRequest& request)
{
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
    if (a != std::string::npos) request.method = line.substr(0, a);
    if (b != std::string::npos) {
        request.target = line.substr(a + 1, b - a - 1);
        request.version = line.substr(b + 1);
    }
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string field = head.substr(at, end - at);
        size_t colon = field.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(field.substr(0, colon), Trim(field.substr(colon + 1)));
        at = end + 2;
    }
}

// The body length a request announces: false for a value that is no
// plain decimal number or that two headers give differently. A value too
// large for the type reads as the largest one (over every limit).
bool BodyLength(const RecordedRequest& request, long long& length)
{
    length = 0;
    bool seen = false;
    for (const auto& header : request.headers) {
        if (Lower(header.first) != "content-length") continue;
        const std::string& text = header.second;
        // A list such as "5, 5" is turned down here because of its comma.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
        long long value = 0;
        for (char c : text) {
            const int digit = c - '0';
            // Tests before multiplying, so that the sum cannot overflow. 9223372036854775807 still
            // comes out exactly; with a last digit of 8 the value would not fit and becomes
            // LLONG_MAX, where further digits keep it.
            value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
        }
        // Compares numbers, not text, so "5" and "005" in two headers agree.
        if (seen && value != length) return false;
        length = value;
        seen = true;
    }
    return true;
}

// Whether the request's Connection headers carry the "close" option: the
// connection ends with its answer.
bool AsksToClose(const RecordedRequest& request)
{
    for (const auto& header : request.headers) {
        if (Lower(header.first) != "connection") continue;
        const std::string options = Lower(header.second);
        // Compares whole options between commas: "keep-alive, Close" matches, "closed" does not.
        // After the last option `at` becomes size + 1, which ends the loop.
        for (size_t at = 0; at <= options.size();) {
            size_t end = options.find(',', at);
            if (end == std::string::npos) end = options.size();
            if (Trim(options.substr(at, end - at)) == "close") return true;
            at = end + 1;
        }
    }
    return false;
}

bool HasHeader(const ScriptedReply& reply, const std::string& name)
{
    for (const auto& header : reply.headers)
        if (Lower(header.first) == Lower(name)) return true;
    return false;
}

// A reply that ends the connection: the request cannot be served.
std::string Refusal(int status, const char* reason)
{
    const std::string body = std::string("{\"state\":false,\"error\":\"") + reason + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Gives the first header of that name, in any case. An absent header and an empty one both read as
// ""; HasHeader tells them apart.
std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& h : headers)
        if (Lower(h.first) == Lower(name)) return h.second;
    return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const
{
    for (const auto& h : headers)
        if (Lower(h.first) == Lower(name)) return true;
    return false;
}

// A name given twice keeps its last value: "a=1&a=2" gives a = "2". ParsePairs keeps both.
std::map<std::string, std::string> RecordedRequest::ParseForm(const std::string& text)
{
    std::map<std::string, std::string> fields;
    for (auto& pair : ParsePairs(text)) fields[pair.first] = pair.second;
    return fields;
}

// Splits first and decodes afterwards, so an encoded "&" or "=" stays part of its value. Just the
// first "=" divides: "k=a=b" gives "a=b" for k. Empty pieces count as pairs, so "a=1&" gives two,
// while empty text gives none.
std::vector<std::pair<std::string, std::string>> RecordedRequest::ParsePairs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        size_t end = text.find('&', at);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(at, end - at);
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            fields.emplace_back(FormDecode(pair), "");
        else
            fields.emplace_back(FormDecode(pair.substr(0, eq)), FormDecode(pair.substr(eq + 1)));
        at = end + 1;
    }
    return fields;
}

ScriptedReply ScriptedReply::Ok(const std::string& body) { return Status(200, "OK", body); }

ScriptedReply ScriptedReply::Status(int status, const std::string& reason, const std::string& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::Chunked(const std::string& body, size_t chunkSize)
{
    ScriptedReply reply = Ok(body);
    reply.chunked = true;
    reply.chunkSize = chunkSize;
    return reply;
}

// Any status but 301 gets the reason "Found". An empty location leaves the header out, for a
// redirect that leads nowhere.
ScriptedReply ScriptedReply::Redirect(const std::string& location, int status)
{
    ScriptedReply reply = Status(status, status == 301 ? "Moved Permanently" : "Found", "");
    if (!location.empty()) reply.Header("Location", location);
    return reply;
}

ScriptedReply ScriptedReply::Raw(const std::string& bytes, bool closeAfter)
{
    ScriptedReply reply;
    reply.kind = Kind::Raw;
    reply.raw = bytes;
    reply.closeAfter = closeAfter;
    return reply;
}

ScriptedReply ScriptedReply::CloseWithoutReply()
{
    ScriptedReply reply;
    reply.kind = Kind::CloseWithoutReply;
    return reply;
}

ScriptedReply ScriptedReply::Stall()
{
    ScriptedReply reply;
    reply.kind = Kind::Stall;
    return reply;
}

ScriptedReply ScriptedReply::Endless(bool chunked)
{
    ScriptedReply reply;
    reply.kind = Kind::Endless;
    reply.chunked = chunked;
    return reply;
}

// An endless reply with a length: SendEndless stops after `size` bytes. The size must be above
// zero, or the reply counts as one without end.
ScriptedReply ScriptedReply::Streamed(long long size)
{
    ScriptedReply reply = Endless(false);
    reply.streamBytes = size;
    return reply;
}

// Works for replies that go through SendReply, the normal and the raw ones; streams and endless
// replies pay no attention to these fields.
ScriptedReply ScriptedReply::Drip(const ScriptedReply& reply, int intervalMs)
{
    ScriptedReply dripping = reply;
    dripping.oneBytePieces = true;
    dripping.dripMs = intervalMs;
    return dripping;
}

ScriptedReply& ScriptedReply::Header(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
    return *this;
}

// Gives bytes for normal and raw replies; the other kinds are acted out by Serve and give "".
std::string ScriptedReply::Serialize() const
{
    if (kind == Kind::Raw) return raw;
    if (kind != Kind::Normal) return "";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
    // Chunked wins over a length. With neither, the client can tell the end of the body just by
    // the close, so such a reply needs closeAfter.
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (contentLength)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    if (!chunked) return out + body;
    // A chunk size of 0 sends the body as one chunk. Ten bytes in chunks of 4 go out as 4, 4 and
    // 2, then the closing "0" chunk; an empty body has that last one alone.
    size_t step = chunkSize == 0 ? body.size() : chunkSize;
    for (size_t at = 0; at < body.size(); at += step) {
        size_t n = std::min(step, body.size() - at);
        out += Hex(n) + "\r\n" + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

LoopbackService::LoopbackService() {}

LoopbackService::~LoopbackService() { Stop(); }

bool LoopbackService::Start()
{
    // Handed over once: a later SetLimits does not change how many connections are allowed.
    m_server.SetMaxConnections(m_limits.maxConnections);
    return m_server.Start([this](int fd) { ServeGuarded(fd); });
}

void LoopbackService::ServeGuarded(int fd)
{
    // Whatever a request makes a route or the parsing throw ends that
    // connection, never the service.
    try {
        Serve(fd);
    } catch (...) {
        // By now the unwinding of Serve has already taken the request out of the in-flight count.
        const std::string reply = Refusal(500, "Internal Server Error");
        m_server.SendAll(fd, reply.data(), reply.size());
        shutdown(fd, SHUT_WR);
    }
}

void LoopbackService::SetLimits(const ServiceLimits& limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}

// Replaces the general maxBody for this method and path, and may be larger as well as smaller.
void LoopbackService::SetBodyLimit(const std::string& method, const std::string& path, long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyLimits[std::make_pair(method, path)] = bytes;
}

long long LoopbackService::BodyLimit(const std::pair<std::string, std::string>& route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_bodyLimits.find(route);
    return it == m_bodyLimits.end() ? m_limits.maxBody : it->second;
}

// The pace is shared by the connections, not given to each. A rate of zero or less turns it off.
void LoopbackService::SetReceiveRate(long long bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(m_paceMutex);
    m_rate = bytesPerSecond;
    m_paceStart = std::chrono::steady_clock::now();
    m_paceBytes = 0;
}

// Returns the count of bytes read, or zero or less when the connection should end: the read gave
// nothing, the deadline has passed, or the pause was broken off.
long LoopbackService::ReceiveRequest(int fd, char* buffer, size_t max, std::chrono::steady_clock::time_point deadline)
{
    const long long rate = m_rate.load();
    // Small reads under a rate, so that it holds over short spans too.
    if (rate > 0) max = std::min(max, static_cast<size_t>(std::max(rate / 50, 1024LL)));
    int idleMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idleMs = m_limits.idleMs;
    }
    // The idle limit holds per read; the deadline over the whole request,
    // so that a peer sending a byte now and then is closed all the same.
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        // The shorter limit counts: with 5000 ms of idle time and 1200 ms left, the read waits
        // 1200. Without an idle limit the time left is used alone.
        if (idleMs <= 0 || left < idleMs) idleMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    long got = m_server.ReceiveWithin(fd, buffer, max, idleMs);
    if (got <= 0) return got;
    // Set once bytes of a request have come; Serve clears it when the request has been read in
    // full.
    m_server.SetWaiting(fd, true);
    m_received += got;
    if (rate <= 0) return got;
    long long waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_paceMutex);
        const auto now = std::chrono::steady_clock::now();
        // Worked out from the total since the pace began, so rounding does not add up. At 100000
        // bytes a second, two connections that each read 2000 bytes at the same moment wait 20 ms
        // and 40 ms.
        auto due = m_paceStart + std::chrono::microseconds(m_paceBytes * 1000000 / rate);
        // After a quiet spell the pace starts again rather than allow a burst.
        if (due < now) {
            m_paceStart = now;
            m_paceBytes = 0;
            due = now;
        }
        m_paceBytes += got;
        due = m_paceStart + std::chrono::microseconds(m_paceBytes * 1000000 / rate);
        // Less than a millisecond becomes 0 and is not waited for, but its bytes stay in
        // m_paceBytes and lengthen a later wait.
        waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    }
    // Outside the pace lock, so that other connections can work out their own wait meanwhile.
    if (waitMs > 0 && !m_server.Pause(static_cast<int>(waitMs))) return 0;
    return got;
}

// Reads through ReceiveRequest, so the rate, the idle limit and the deadline hold for bodies as
// they do for heads.
bool LoopbackService::ReceiveRequestExact(int fd, size_t count, std::string& out,
                                          std::chrono::steady_clock::time_point deadline)
{
    return TcpServer::ReceiveExactWith(
        count, out, [&](char* buffer, size_t max) { return ReceiveRequest(fd, buffer, max, deadline); });
}

void LoopbackService::Stop() { m_server.Stop(); }

std::string LoopbackService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

// Replaces an earlier route of the same method and path. Requests whose route has already been
// looked up finish with the old one.
void LoopbackService::SetRoute(const std::string& method, const std::string& path, Route route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[std::make_pair(method, path)] = std::move(route);
}

void LoopbackService::SetRoute(const std::string& method, const std::string& path, const ScriptedReply& reply)
{
    SetRoute(method, path, [reply](const RecordedRequest&) { return reply; });
}

// Used when no route fits exactly; with an empty function the answer is 404 again.
void LoopbackService::SetDefaultRoute(Route route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(route);
}

std::vector<RecordedRequest> LoopbackService::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Counts requests even when recording keeps none of them, so it can be larger than
// Requests().size().
size_t LoopbackService::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestCount;
}

// Counts from the last ClearRequests, including requests that came before this call.
bool LoopbackService::WaitForRequests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requestCount >= count; });
}

void LoopbackService::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_requestCount = 0;
}

// The rule sees the head alone and decides before the rest of the body is read.
void LoopbackService::SetIntake(const std::string& method, const std::string& path, IntakeRule rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intakes[std::make_pair(method, path)] = std::move(rule);
}

// Off still keeps the heads; it is the bodies that are dropped.
void LoopbackService::SetRecording(bool on) { SetRecording(on ? Recording::Whole : Recording::Heads); }

void LoopbackService::SetRecording(Recording what)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = what;
}

LoopbackService::Recording LoopbackService::GetRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recording;
}

// A request counts from the moment its head is parsed until its answer is over, however that ends.
int LoopbackService::InFlight(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_inFlight.find(std::make_pair(method, path));
    return it == m_inFlight.end() ? 0 : it->second;
}

// Waits for exactly `count`, not for at least that many, so a number that is passed quickly may be
// missed. Zero waits for the route to come to rest.
bool LoopbackService::WaitForInFlight(const std::string& method, const std::string& path, int count,
                                      std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        auto it = m_inFlight.find(std::make_pair(method, path));
        return (it == m_inFlight.end() ? 0 : it->second) == count;
    });
}

// Counts replies sent by SendReply for a route that was set. Default answers, streams, stalls and
// refusals are not included.
int LoopbackService::Answered(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_answered.find(std::make_pair(method, path));
    return it == m_answered.end() ? 0 : it->second;
}

void LoopbackService::ChangeInFlight(const std::pair<std::string, std::string>& route, int delta)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Paths are the client's choice: a route at rest keeps no entry.
        if ((m_inFlight[route] += delta) == 0) m_inFlight.erase(route);
    }
    m_changed.notify_all();
}

void LoopbackService::Record(const RecordedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requestCount;
        if (m_recording == Recording::Whole) {
            m_requests.push_back(request);
        } else if (m_recording == Recording::Heads) {
            // Copies field by field to leave out the body and the raw bytes, which may be large.
            RecordedRequest head;
            head.method = request.method;
            head.target = request.target;
            head.path = request.path;
            head.query = request.query;
            head.version = request.version;
            head.headers = request.headers;
            m_requests.push_back(std::move(head));
        }
    }
    m_changed.notify_all();
}

// Copies the rule and calls it after unlocking: a rule that used the service would otherwise wait
// for a mutex its own thread holds.
Intake LoopbackService::FindIntake(const RecordedRequest& head) const
{
    IntakeRule rule;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_intakes.find(std::make_pair(head.method, head.path));
        if (it != m_intakes.end()) rule = it->second;
    }
    return rule ? rule(head) : Intake();
}

// Returns a copy, so the caller runs it without the lock and a route replaced meanwhile stays
// valid for this request.
Route LoopbackService::FindRoute(const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_routes.find(std::make_pair(method, path));
    if (it != m_routes.end()) return it->second;
    if (m_default) return m_default;
    return [](const RecordedRequest&) { return ScriptedReply::Status(404, "Not Found", "no route"); };
}

bool LoopbackService::SendReply(int fd, const ScriptedReply& reply, const std::pair<std::string, std::string>& route)
{
    std::string bytes = reply.Serialize();
    if (reply.delayMs > 0 && !m_server.Pause(reply.delayMs)) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the first byte goes out, so a client that has its answer finds it
        // counted. Asking for a set route also keeps paths made up by clients out of the map.
        if (m_routes.count(route)) ++m_answered[route];
    }
    if (!reply.oneBytePieces) return m_server.SendAll(fd, bytes.data(), bytes.size());
    for (char c : bytes) {
        if (!m_server.SendAll(fd, &c, 1)) return false;
        // Paced so that each byte reaches the client as a piece of its own.
        if (!m_server.Pause(reply.dripMs > 0 ? reply.dripMs : 1)) return false;
    }
    return true;
}

// Sends filler bytes, either a fixed number of them or until the sending fails. Without chunks or
// a length, the header leaves the end of the body to the close.
void LoopbackService::SendEndless(int fd, const ScriptedReply& reply)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (reply.chunked) head += "Transfer-Encoding: chunked\r\n";
    if (reply.streamBytes > 0) head += "Content-Length: " + std::to_string(reply.streamBytes) + "\r\n";
    head += "\r\n";
    if (!m_server.SendAll(fd, head.data(), head.size())) return;
    std::string piece(64 * 1024, 'x');
    if (reply.streamBytes > 0) {
        for (long long left = reply.streamBytes; left > 0;) {
            size_t n = left < static_cast<long long>(piece.size()) ? static_cast<size_t>(left) : piece.size();
            if (!m_server.SendAll(fd, piece.data(), n)) return;
            left -= static_cast<long long>(n);
        }
        // The announced bytes are out; the connection is held rather than closed at once.
        m_server.Hold(fd);
        return;
    }
    // Each piece is a complete chunk, "10000" and its 65536 bytes. The closing "0" chunk never
    // comes, so the client keeps waiting for more.
    if (reply.chunked) piece = Hex(piece.size()) + "\r\n" + piece + "\r\n";
    // Until the client gives up (the send then fails) or the service stops.
    while (m_server.SendAll(fd, piece.data(), piece.size())) {
    }
}

// Handles one request per round and returns when the connection is to end. A round that reaches
// its end, or `continue`, has answered in full and left the connection fit for another request.
void LoopbackService::Serve(int fd)
{
    // Zero leaves the system's own buffer size.
    if (const int size = m_receiveBuffer.load()) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Bytes read but not yet used. It lives across rounds because a read may bring the start of
    // the next request along.
    std::string pending;
    char buffer[65536];
    using Clock = std::chrono::steady_clock;
    for (;;) {
        size_t headEnd;
        size_t maxHead;
        int requestMs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            maxHead = m_limits.maxHead;
            requestMs = m_limits.requestMs;
        }
        // Counted from the request's first byte to the end of its answer,
        // held or slow answers included; waiting for a next request is
        // bounded by the idle limit alone.
        Clock::time_point deadline = Clock::time_point::max();
        const auto startDeadline = [&] {
            // The largest time stands for "not started", so later calls in the same round do not
            // push the deadline back.
            if (requestMs > 0 && deadline == Clock::time_point::max()) {
                deadline = Clock::now() + std::chrono::milliseconds(requestMs);
                m_server.SetDeadline(fd, deadline);
            }
        };
        const auto refuse = [&](int status, const char* reason) {
            const std::string reply = Refusal(status, reason);
            m_server.SendAll(fd, reply.data(), reply.size());
            shutdown(fd, SHUT_WR);
        };
        // Left-over bytes are the beginning of this request, so its time runs from now and not
        // from the next read.
        if (!pending.empty()) startDeadline();
        // The head with its blank line may be maxHead bytes, not one more;
        // a read takes no more than that needs.
        size_t searched = 0;
        for (;;) {
            headEnd = pending.find("\r\n\r\n", searched);
            if (headEnd != std::string::npos) break;
            if (pending.size() >= maxHead) break;
            // Steps back three bytes because the blank line may be split between two reads: after
            // 100 bytes the search goes on at 97.
            searched = pending.size() < 3 ? 0 : pending.size() - 3;
            long got = ReceiveRequest(fd, buffer, std::min(sizeof(buffer), maxHead + 1 - pending.size()), deadline);
            // No reply here: the client has left or has used up its time.
            if (got <= 0) return;
            startDeadline();
            pending.append(buffer, static_cast<size_t>(got));
        }
        // The blank line may also be found beyond the limit. With maxHead 8192, a head whose blank
        // line starts at 8188 just fits, and one at 8189 is refused.
        if (headEnd == std::string::npos || headEnd + 4 > maxHead) {
            refuse(431, "Request Header Fields Too Large");
            return;
        }
        RecordedRequest request;
        ParseHead(pending.substr(0, headEnd), request);
        const auto routeKey = std::make_pair(request.method, request.path);
        ChangeInFlight(routeKey, 1);
        // Takes the request out of the in-flight count on each way out of the round: a return, a
        // `continue` or an exception.
        struct Done {
            LoopbackService* self;
            std::pair<std::string, std::string> key;
            ~Done() { self->ChangeInFlight(key, -1); }
        } done{this, routeKey};

        // Bodies are framed by Content-Length alone: a chunked body read as
        // none would have its bytes taken for the next request.
        if (request.HasHeader("Transfer-Encoding")) {
            refuse(501, "Not Implemented");
            return;
        }
        long long announced = 0;
        const bool known = BodyLength(request, announced);
        // Checked before the missing part of the body is read, so an announced size over the limit
        // costs no memory.
        if (!known || announced > BodyLimit(routeKey)) {
            if (known)
                refuse(413, "Payload Too Large");
            else
                refuse(400, "Bad Request");
            return;
        }
        size_t bodyLength = static_cast<size_t>(announced);
        size_t total = headEnd + 4 + bodyLength;
        Intake intake = FindIntake(request);
        if (intake.stall) {
            m_server.SetWaiting(fd, false);
            // Recorded with whatever had arrived by now; the body field stays empty.
            request.raw = pending;
            Record(request);
            m_server.HoldUnread(fd);
            return;
        }
        // A negative number means no cut, and one that reaches the body's length has no effect.
        // With a body of 1000 bytes and a cut at 300, the request is read up to the head plus 300
        // and the connection ends without a reply.
        if (intake.closeAfterBodyBytes >= 0 && static_cast<size_t>(intake.closeAfterBodyBytes) < bodyLength) {
            size_t keep = headEnd + 4 + static_cast<size_t>(intake.closeAfterBodyBytes);
            if (pending.size() < keep) ReceiveRequestExact(fd, keep - pending.size(), pending, deadline);
            // The client may have stopped sooner, so what is recorded is limited to the bytes that
            // came.
            request.raw = pending.substr(0, std::min(keep, pending.size()));
            request.body = request.raw.substr(std::min(headEnd + 4, request.raw.size()));
            Record(request);
            return;
        }
        // A body that does not arrive in full ends the connection and is not recorded.
        if (pending.size() < total && !ReceiveRequestExact(fd, total - pending.size(), pending, deadline)) return;
        m_server.SetWaiting(fd, false);
        // With nothing after this request the buffer is swapped, which spares a copy of a large
        // body. Otherwise the bytes past `total` stay for the next round.
        if (pending.size() == total) {
            request.raw.swap(pending);
            pending.clear();
        } else {
            request.raw = pending.substr(0, total);
            pending.erase(0, total);
        }
        request.body = request.raw.substr(headEnd + 4, bodyLength);

        // Looked up before Record wakes those who wait for requests: if one of them then sets
        // another route, that applies from the next request on.
        Route route = FindRoute(request.method, request.path);
        Record(request);

        // Runs without the lock. The time it takes counts towards the request's deadline.
        ScriptedReply reply = route(request);
        const bool closeAsked = AsksToClose(request);
        switch (reply.kind) {
        case ScriptedReply::Kind::CloseWithoutReply:
            return;
        case ScriptedReply::Kind::Stall:
            m_server.Hold(fd);
            return;
        case ScriptedReply::Kind::Endless:
            SendEndless(fd, reply);
            return;
        case ScriptedReply::Kind::Stream:
            // The callback writes its own header, so no Connection header can be added here. It
            // runs before closeAsked is looked at, and the client gets its answer either way.
            if (!reply.stream || !reply.stream(m_server, fd) || closeAsked) {
                shutdown(fd, SHUT_WR);
                return;
            }
            // The answer is over, so the deadline is lifted; the next request starts its own with
            // its first byte.
            m_server.SetDeadline(fd, Clock::time_point::max());
            continue;
        case ScriptedReply::Kind::Normal:
            // Told, so that the client does not send a next request on it.
            if (closeAsked && !HasHeader(reply, "Connection")) reply.Header("Connection", "close");
            break;
        // Raw replies come here and are sent exactly as scripted, without an added header.
        default:
            break;
        }
        if (!SendReply(fd, reply, routeKey) || reply.closeAfter || closeAsked) {
            // Shuts the sending side alone, so the client sees the end of the stream after the
            // last byte of the reply.
            shutdown(fd, SHUT_WR);
            return;
        }
        m_server.SetDeadline(fd, Clock::time_point::max());
    }
}

}  // namespace kivtest
