/*
 * Serves test files over HTTP and misbehaves on request. AddFile registers one route per URL on
 * the LoopbackService; Handle then runs for each request, checks the range, picks a matching
 * fault, writes a log entry and returns a reply whose stream callback is Stream. Stream sends the
 * header and body on the connection's thread, passing the gate first and stalling or cutting where
 * the fault says. One mutex guards the faults, log, counters and gate, and changes to them can
 * wake WaitFor through m_changed. Faults must be added before the requests they are meant for.
 */
#include "FileService.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "pro/common/SHA1.h"

namespace kivtest {

namespace {

class ByteContent : public FileService::Content {
public:
    explicit ByteContent(std::string bytes) : m_bytes(std::move(bytes)) {}
    long long Size() const override { return static_cast<long long>(m_bytes.size()); }
    // No bounds check: the caller keeps offset + length within Size().
    void Read(long long offset, char* out, size_t length) const override
    {
        std::memcpy(out, m_bytes.data() + offset, length);
    }

private:
    std::string m_bytes;
};

// Holds just one table however large the file is; byte i of the file is table byte i % kTable.
// With blocks of 1048576 bytes, block 1 starts at table place 3 and block 2 at 6.
class PatternContent : public FileService::Content {
public:
    // A prime length: block sizes are powers of two, so each block starts
    // at another place of the table.
    static const size_t kTable = 1048573;

    PatternContent(long long size, uint32_t seed) : m_size(size), m_table(kTable, '\0')
    {
        std::mt19937 random(seed);
        // Keeps the low eight bits of each draw. The generator's sequence is fixed by the C++
        // standard, so a seed gives the same file on each run.
        for (char& c : m_table) c = static_cast<char>(random());
    }
    long long Size() const override { return m_size; }
    void Read(long long offset, char* out, size_t length) const override
    {
        size_t at = static_cast<size_t>(offset % static_cast<long long>(kTable));
        while (length > 0) {
            // A read that crosses the end of the table goes on at its start. Offset 1048570 with
            // length 10 copies 3 bytes from the end, then 7 from place 0.
            size_t n = std::min(length, kTable - at);
            std::memcpy(out, m_table.data() + at, n);
            out += n;
            length -= n;
            at = 0;
        }
    }

private:
    long long m_size;
    std::string m_table;
};

// "bytes=N-" or "bytes=N-M": first and last byte asked for (last -1 when
// open); false when it is no such range.
bool ParseRange(const std::string& value, long long& first, long long& last)
{
    if (value.compare(0, 6, "bytes=") != 0) return false;
    size_t dash = value.find('-', 6);
    // A dash right after "bytes=" is the suffix form ("bytes=-500"), which is not supported here.
    if (dash == std::string::npos || dash == 6) return false;
    std::string a = value.substr(6, dash - 6), b = value.substr(dash + 1);
    if (a.find_first_not_of("0123456789") != std::string::npos) return false;
    // This also turns down a list of ranges: in "bytes=0-1,4-5" the text after the first dash
    // holds a comma.
    if (b.find_first_not_of("0123456789") != std::string::npos) return false;
    first = std::stoll(a);
    last = b.empty() ? -1 : std::stoll(b);
    return last < 0 || last >= first;
}

// The peer has gone (its close or reset has arrived).
bool PeerGone(int fd)
{
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

}  // namespace

std::shared_ptr<FileService::Content> FileService::Bytes(std::string bytes)
{
    return std::make_shared<ByteContent>(std::move(bytes));
}

std::shared_ptr<FileService::Content> FileService::Pattern(long long size, uint32_t seed)
{
    return std::make_shared<PatternContent>(size, seed);
}

// Reads in pieces of 1 MiB, so a large pattern file is hashed without being held in memory. Empty
// content skips the loop and gives the hash of no bytes.
std::string FileService::Sha1(const Content& content)
{
    SHA1Context context;
    SHA1Reset(&context);
    std::vector<char> piece(1 << 20);
    for (long long at = 0; at < content.Size();) {
        size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(piece.size()), content.Size() - at));
        content.Read(at, piece.data(), n);
        SHA1Input(&context, reinterpret_cast<const unsigned char*>(piece.data()), static_cast<unsigned int>(n));
        at += static_cast<long long>(n);
    }
    SHA1Result(&context);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(40, '0');
    // Each of the five 32-bit words gives eight digits, highest first: nibble 0 is shifted down by
    // 28 bits, nibble 7 by 0.
    for (int word = 0; word < 5; ++word)
        for (int nibble = 0; nibble < 8; ++nibble)
            text[static_cast<size_t>(word * 8 + nibble)] = kHex[(context.Message_Digest[word] >> (28 - 4 * nibble)) & 0xF];
    return text;
}

FileService::FileService(LoopbackService& service) : m_service(service) {}

// Wakes replies that wait at the gate or in Hold. The routes set by AddFile keep this object's
// address, so the service must not run them once it is gone.
FileService::~FileService()
{
    OpenGate();
    ReleaseStalls();
}

void FileService::AddFile(const std::string& name, std::shared_ptr<Content> content)
{
    for (int url = 0; url < 2; ++url) {
        // Both routes share one Content, kept alive by the captured pointer. The captured url is
        // the index into m_requests, m_streaming and m_peak.
        m_service.SetRoute("GET", std::string(url == 0 ? kPathA : kPathB) + name,
                           [this, url, content](const RecordedRequest& request) { return Handle(url, content, request); });
    }
}

std::string FileService::Url(int which, const std::string& name) const
{
    return m_service.BaseUrl() + (which == 0 ? kPathA : kPathB) + name;
}

void FileService::AddFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void FileService::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// A counter rather than a flag: Hold remembers the round it began in and leaves when the number
// differs. A reply stalled in round 3 ends when this makes it 4, while one that stalls afterwards
// waits for round 5.
void FileService::ReleaseStalls()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_releaseRound;
    }
    m_changed.notify_all();
}

// Holds back replies that have not yet passed the gate in Stream; those already sending go on.
// Nobody waits for the gate to close, so there is no wake-up.
void FileService::CloseGate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateClosed = true;
}

void FileService::OpenGate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateClosed = false;
    }
    m_changed.notify_all();
}

int FileService::Gated() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gated;
}

// Returns a copy, in the order the requests were entered. Entries of replies still running have
// `ended` false and a `sent` that is still growing.
std::vector<FileService::Served> FileService::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

// Meant for a time when no reply is in progress, because Handle and Stream reach their entry by
// its index in this vector.
void FileService::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

int FileService::Requests(int url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests[url];
}

int FileService::Connections(int url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_streaming[url].size());
}

int FileService::PeakConnections(int url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak[url];
}

int FileService::Stalled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
}

// The condition runs without the lock, since it will often call Log() or Stalled(), which take the
// same non-recursive mutex. A change between the check and the wait could therefore go unnoticed,
// and the 10 ms limit on each wait makes up for it. A condition that already holds gives true even
// with a limit of zero.
bool FileService::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

// Clearing out finished streams before the insert keeps the peak honest: a client that closes one
// connection and opens another counts as one, not two.
void FileService::Enter(int url, int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::set<int>& streaming = m_streaming[url];
        // A stream whose client has already closed is over, even if its
        // thread has not noticed yet.
        for (auto it = streaming.begin(); it != streaming.end();) it = PeerGone(*it) ? streaming.erase(it) : std::next(it);
        streaming.insert(fd);
        m_peak[url] = std::max(m_peak[url], static_cast<int>(streaming.size()));
    }
    m_changed.notify_all();
}

// Erasing does nothing if Enter has already dropped this descriptor. It must happen before the
// connection is closed, as the system may then give the same number to a new one.
void FileService::Leave(int url, int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streaming[url].erase(fd);
    }
    m_changed.notify_all();
}

// Decides the whole answer but sends none of the body: that is left to the stream callback, which
// runs after this returns.
ScriptedReply FileService::Handle(int url, const std::shared_ptr<Content>& content, const RecordedRequest& request)
{
    const long long size = content->Size();
    Served served;
    served.url = url;
    served.at = std::chrono::steady_clock::now();
    long long first = 0, last = -1;
    std::string range = request.Header("Range");
    served.ranged = !range.empty();
    // A start at or past the end cannot be served, so for an empty file any range is refused. This
    // returns before the faults are looked at and so uses none of them up.
    if (served.ranged && (!ParseRange(range, first, last) || first >= size)) {
        served.status = 416;
        served.ended = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests[url];
        m_log.push_back(served);
        return ScriptedReply::Status(416, "Range Not Satisfiable", "");
    }
    // An open end, or one past the file, becomes the last byte: with 1000 bytes, "bytes=900-5000"
    // gives 900 to 999. An empty file asked for without a range keeps last at -1, a length of 0.
    if (last < 0 || last >= size) last = size - 1;
    served.start = first;

    Fault fault;
    size_t entry;  // this request's place in the log
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first fault that fits wins, so the order of adding is the priority. It is copied
        // before the count goes down, because the erase that follows the last use destroys it; the
        // loop must then stop, as the iterator is no longer valid.
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if ((it->url >= 0 && it->url != url) || first < it->minStart) continue;
            if (it->maxStart >= 0 && first > it->maxStart) continue;
            fault = *it;
            if (it->times > 0 && --it->times == 0) m_faults.erase(it);
            break;
        }
        served.fault = fault.kind;
        // The condition is the whole "WholeFile or not ranged": either one gives 200, and
        // otherwise the answer is 206.
        served.status = fault.kind == Fault::Kind::WholeFile || !served.ranged ? 200 : 206;
        if (fault.kind == Fault::Kind::Status) served.status = fault.status;
        // A 200 carries the whole file. The log keeps the start that was asked for: a WholeFile
        // fault on "bytes=500-" is logged with start 500 but sends from 0.
        if (served.status == 200) {
            first = 0;
            last = size - 1;
        }
        ++m_requests[url];
        // Taken with the entry: other connections add theirs meanwhile.
        entry = m_log.size();
        m_log.push_back(served);
    }
    m_changed.notify_all();
    if (fault.kind == Fault::Kind::Status) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log[entry].ended = true;
        }
        return ScriptedReply::Status(fault.status, "Refused", "");
    }
    ScriptedReply reply;
    reply.kind = ScriptedReply::Kind::Stream;
    const int status = served.status;
    // Captures copies, as the callback outlives this call; the shared pointer keeps the content
    // alive while it is sent.
    reply.stream = [this, entry, content, first, last, status, fault](const TcpServer& server, int fd) {
        return Stream(server, fd, entry, content, first, last, status, fault);
    };
    return reply;
}

bool FileService::Send(const TcpServer& server, int fd, const char* data, size_t length)
{
    // Waits in short polls, so that a client that stops reading cannot hold
    // the service's stop.
    while (length > 0) {
        if (server.Stopping()) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        int rc = poll(&p, 1, 100);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        if (rc == 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process. MSG_DONTWAIT keeps a large send from blocking when the socket has
        // room for just a part; the rest goes in the next round.
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Ends on a release, on the service's stop or when the client leaves. The last two do not signal
// m_changed here, so the wait wakes every 20 ms to look.
void FileService::Hold(const TcpServer& server, int fd)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned round = m_releaseRound;
    ++m_stalled;
    m_changed.notify_all();
    while (m_releaseRound == round && !server.Stopping() && !PeerGone(fd))
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
    --m_stalled;
    m_changed.notify_all();
}

bool FileService::Stream(const TcpServer& server, int fd, size_t entry, std::shared_ptr<Content> content,
                         long long first, long long last, int status, Fault fault)
{
    // Read under the lock because a request on another connection may grow m_log and move its
    // entries.
    const int url = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log[entry].url;
    }();
    // Comes before the gate, so replies waiting there already count as connections.
    Enter(url, fd);
    {
        // The lock is given up only inside the wait, so Gated() never counts a reply that walks
        // through an open gate.
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_gated;
        m_changed.notify_all();
        while (m_gateClosed && !server.Stopping() && !PeerGone(fd)) m_changed.wait_for(lock, std::chrono::milliseconds(20));
        --m_gated;
    }
    const long long size = content->Size();
    // A wrong part carries the bytes one later than asked for, up to the
    // end of the file.
    const long long shift = fault.kind == Fault::Kind::WrongPart && first < last ? 1 : 0;
    const long long length = last - first + 1 - shift;
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") + "\r\n";
    if (fault.kind == Fault::Kind::WrongPart) {
        if (fault.contentRange != kNoHeader) head += "Content-Range: " + fault.contentRange + "\r\n";
        if (!fault.extraHeader.empty()) head += fault.extraHeader + "\r\n";
    } else if (status == 206) {
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n";
    }
    const bool closeDelimited = fault.kind == Fault::Kind::WrongPart && fault.closeDelimited;
    // Announces the full length even if the fault cuts the body: with a length of 1000 and
    // afterBytes 300, the client is told 1000 and gets 300.
    if (!closeDelimited) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "\r\n";
    bool ok = Send(server, fd, head.data(), head.size());

    long long limit = length;
    if (fault.kind == Fault::Kind::CloseMidBody || fault.kind == Fault::Kind::Stall)
        limit = std::min(length, fault.afterBytes);
    std::vector<char> piece(256 * 1024);
    long long sent = 0;
    while (ok && sent < limit) {
        size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(piece.size()), limit - sent));
        content->Read(first + shift + sent, piece.data(), n);
        // afterBytes counts from the start of the body, not of the file. At 300000 it falls in the
        // second piece, which starts at 262144, so index 37856 is inverted. The change is made in
        // the buffer and leaves the content as it was; a place past the body changes nothing.
        if (fault.kind == Fault::Kind::FlipByte && fault.afterBytes >= sent &&
            fault.afterBytes < sent + static_cast<long long>(n))
            piece[static_cast<size_t>(fault.afterBytes - sent)] ^= static_cast<char>(0xFF);
        ok = Send(server, fd, piece.data(), n);
        // A piece is counted once it has gone out in full.
        if (ok) {
            sent += static_cast<long long>(n);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log[entry].sent = sent;
        }
    }
    if (ok && fault.kind == Fault::Kind::Stall) Hold(server, fd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log[entry].ended = true;
    }
    Leave(url, fd);
    // A cut reply closes; a whole one keeps the connection for the next.
    const bool whole = fault.kind == Fault::Kind::None || fault.kind == Fault::Kind::FlipByte;
    // False makes the service shut the connection, which is also what ends a body sent without a
    // Content-Length.
    return ok && whole && sent == length;
}

}  // namespace kivtest
