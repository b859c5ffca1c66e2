#include "pro/http/XPHttpClientEx.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "pro/common/Utils.h"
#include "pro/http/sockets/RequestDeadline.h"

namespace {

void Debug(const std::string& what, const std::string& host, int port)
{
    Utils::OutputDebugStringEx(what + host + ":" + Utils::StringI2S(port) +
                               " ErrorCode:" + Utils::StringI2S(Utils::GetLastErrorEx()));
}

// Restores the client's own cancel token when an attempt ends.
class TokenSwap {
public:
    TokenSwap(XPHttpClient& client, std::shared_ptr<CCancelToken> token)
        : m_client(client), m_saved(client.GetCancelToken())
    {
        client.SetCancelToken(std::move(token));
    }
    ~TokenSwap() { m_client.SetCancelToken(m_saved); }

private:
    XPHttpClient& m_client;
    std::shared_ptr<CCancelToken> m_saved;
};

// While the last bytes are on their way, their progress is looked at this
// often until the reply begins.
const long long kTakenPollMs = 50;

// While a chunk is sent the socket holds back partial segments: the pieces
// leave in full ones, and the peer is not woken for every piece. Uncorking
// sends what is left at once. Where the system refuses, pieces just go out
// as they come.
void Cork(CProxySocket& socket, bool on)
{
    const int value = on ? 1 : 0;
    setsockopt(socket.GetSocketDescriptor(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

std::atomic<long long> g_senderBlockHashNs{0};

// Adds the time from its making to its end to what the sender spent on
// block hashes.
class SenderHashTime {
public:
    SenderHashTime() : m_start(std::chrono::steady_clock::now()) {}
    ~SenderHashTime()
    {
        g_senderBlockHashNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - m_start)
                                   .count();
    }

private:
    const std::chrono::steady_clock::time_point m_start;
};

// Whose chunk a prepared one is: the ids and pick code of its upload.
std::string OwnerOf(const XPHttpClientEx::Chunk& chunk)
{
    return chunk.fileId + "|" + chunk.quickId + "|" + chunk.pickCode;
}

}  // namespace

// The chunk's data counted as the peer takes it: bytes written less those it
// has not acknowledged. A piece handed to the socket has only reached a
// buffer, and a whole chunk may fit into the buffers: counted as written, a
// slow link would show a burst and then nothing until the reply.
class XPHttpClientEx::TakenBytes {
public:
    TakenBytes(const CSimpleSocket& socket, long long length, const std::function<void(long long)>& progress)
        : m_socket(socket), m_length(length), m_progress(progress)
    {
    }
    // `data` bytes of the chunk written so far, `after` bytes behind them
    // (the closing part). The queue is the tail of what was written.
    void Update(long long data, long long after = 0)
    {
        const long long queued = m_socket.GetUnacknowledgedBytes();
        m_allTaken = queued == 0;
        // Where the system cannot say, written counts as taken. Over TLS
        // the queue holds record framing too: the data reads a little low
        // until the reply.
        long long taken = queued < 0 ? data : data + after - queued;
        taken = std::max(0LL, std::min(taken, data));
        Report(taken);
    }
    // The peer has acknowledged every byte written (the queue is empty).
    bool AllTaken() const { return m_allTaken; }
    // The reply has come: the whole chunk was taken.
    void Finish() { Report(m_length); }

private:
    void Report(long long taken)
    {
        if (taken <= m_reported) return;
        if (m_progress) m_progress(taken - m_reported);
        m_reported = taken;
    }
    const CSimpleSocket& m_socket;
    const long long m_length;
    const std::function<void(long long)>& m_progress;
    long long m_reported = 0;
    bool m_allTaken = false;
};

XPHttpClientEx::XPHttpClientEx() : m_nHttpCode(0), m_nHttpContentLength(0)
{
    // A chunk on a slow line may take minutes: no overall deadline, only the
    // idle limit and the low-speed floor.
    SetRequestTimeoutMs(0);
}

XPHttpClientEx::~XPHttpClientEx() {}

long long XPHttpClientEx::SenderBlockHashNanoseconds() { return g_senderBlockHashNs.load(); }

namespace {

// How every boundary begins: data without it holds no boundary.
std::string BoundaryStem() { return std::string(23, '-') + "kivupload."; }

}  // namespace

std::string XPHttpClientEx::MakeBoundary(long long nowMs) { return BoundaryStem() + Utils::StringI2S(nowMs); }

std::string XPHttpClientEx::OpeningPart(const std::string& boundary, const Chunk& chunk, const std::string& blockHash)
{
    const std::string dash = "--" + boundary + "\r\n";
    const char* const disposition = "Content-Disposition: form-data; name=\"";
    return dash + disposition + "fileid\"\r\n\r\n" + chunk.fileId + "\r\n" + dash + disposition +
           "quickid\"\r\n\r\n" + chunk.quickId + "\r\n" + dash + disposition + "ctrange\"\r\n\r\n" +
           Utils::StringI2S(chunk.offset) + "-" + Utils::StringI2S(chunk.offset + chunk.length) + "\r\n" + dash +
           disposition + "cthash\"\r\n\r\n" + blockHash + "\r\n" + dash + disposition + "uploadfile\"; filename=\"" +
           chunk.pickCode + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

std::string XPHttpClientEx::ClosingPart(const std::string& boundary) { return "\r\n--" + boundary + "--"; }

bool XPHttpClientEx::Prepare(Prepared& into, FILE* file, int fd, long long offset, long long length)
{
    into.file = nullptr;
    into.bytes.resize(static_cast<size_t>(length));
    if (fd >= 0) {
        for (size_t got = 0; got < into.bytes.size();) {
            const ssize_t n = pread(fd, into.bytes.data() + got, into.bytes.size() - got,
                                    static_cast<off_t>(offset + static_cast<long long>(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
    } else if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
               fread(into.bytes.data(), 1, into.bytes.size(), file) != into.bytes.size()) {
        return false;
    }
    if (!Utils::GetHash(into.bytes.data(), static_cast<unsigned int>(length), into.hash)) return false;
    // Looked for here, on the side where there is one, so that the sender
    // searches the bytes for its boundary only when they might hold it.
    const std::string stem = BoundaryStem();
    into.holdsStem = memmem(into.bytes.data(), into.bytes.size(), stem.data(), stem.size()) != nullptr;
    into.file = file;
    into.offset = offset;
    into.length = length;
    return true;
}

bool XPHttpClientEx::Upload(const std::string& url, const Chunk& chunk, std::string& reply, bool& networkError)
{
    BeginCall();
    reply.clear();
    if (chunk.file == nullptr || chunk.offset < 0 || chunk.length <= 0 || chunk.length > kMaxChunkLength)
        return Fail(FAILURE_PLAIN, networkError);
    if (chunk.starting) chunk.starting();

    // From here on every failure reports a stopped speed and no bytes.
    bool sent = false;
    struct OnFailure {
        const Chunk& chunk;
        bool& sent;
        ~OnFailure()
        {
            if (sent) return;
            if (chunk.stopped) chunk.stopped();
            if (chunk.progress) chunk.progress(0);
        }
    } onFailure{chunk, sent};

    Framed framed;
    if (!FrameChunk(url, chunk, framed, networkError)) return false;

    // A stop or delete from another thread cancels the attempt wherever it
    // waits; a token the caller set still counts.
    std::shared_ptr<CCancelToken> outer = GetCancelToken();
    if (!m_pAttemptToken) m_pAttemptToken = std::make_shared<CCancelToken>();
    if (m_pAttemptToken->IsCancelled()) m_pAttemptToken->Reset();  // its last watch is gone
    std::function<bool()> transferring = chunk.transferring;
    XPCancelWatch watch(
        [transferring, outer] { return (!transferring || transferring()) && !(outer && outer->IsCancelled()); },
        m_pAttemptToken);
    TokenSwap swap(*this, m_pAttemptToken);

    CProxySocket socket;
    if (!socket.Initialize()) return Fail(FAILURE_PLAIN, networkError);
    struct Closer {
        CProxySocket& socket;
        ~Closer() { socket.Close(); }
    } closer{socket};
    TakenBytes taken(socket, chunk.length, chunk.progress);
    const bool aside = ReadAheadNext(chunk);
    if (!SendFramed(socket, framed, chunk, taken, networkError)) return false;
    if (!aside) {
        SenderHashTime spent;
        PrefetchNext(chunk);
    }
    if (!ReadChunkReply(socket, framed, taken, reply, networkError)) return false;
    sent = true;
    return true;
}

// The chunk's bytes and block hash (read ahead by the last attempt, or read
// now), the checks of what goes on the wire, and the multipart framing.
bool XPHttpClientEx::FrameChunk(const std::string& url, const Chunk& chunk, Framed& framed, bool& networkError)
{
    const std::string owner = OwnerOf(chunk);
    {
        SenderHashTime spent;
        m_readAhead.Wait();
        if (m_next.file == chunk.file && m_next.owner == owner && m_next.offset == chunk.offset &&
            m_next.length == chunk.length) {
            std::swap(m_current, m_next);
        } else if (!Prepare(m_current, chunk.file, fileno(chunk.file), chunk.offset, chunk.length)) {
            return Fail(FAILURE_PLAIN, networkError);
        }
    }
    m_next.file = nullptr;
    framed.data = m_current.bytes.data();
    framed.length = static_cast<size_t>(chunk.length);

    std::string scheme, path;
    if (!GetUrlInfo(url, scheme, framed.host, framed.port, path)) return Fail(FAILURE_URL, networkError);
    framed.tls = IsTlsScheme(scheme);
    if (!IsValidPort(framed.port) || !IsSafeToken(framed.host) || !IsSafeToken(path))
        return Fail(FAILURE_PLAIN, networkError);
    if (!IsSafeHeaderValue(chunk.fileId) || !IsSafeHeaderValue(chunk.quickId) ||
        !IsSafeHeaderValue(chunk.pickCode) || chunk.pickCode.find('"') != std::string::npos)
        return Fail(FAILURE_PLAIN, networkError);

    // The boundary must not occur in what it separates; a file that holds
    // it by chance gets a longer one.
    std::string boundary = MakeBoundary(Utils::GetCurTime());
    for (int extra = 0;; ++extra) {
        const std::string fields = chunk.fileId + chunk.quickId + chunk.pickCode;
        if ((!m_current.holdsStem || memmem(framed.data, framed.length, boundary.data(), boundary.size()) == nullptr) &&
            fields.find(boundary) == std::string::npos)
            break;
        boundary += Utils::StringI2S(extra % 10);
    }
    framed.opening = OpeningPart(boundary, chunk, m_current.hash);
    framed.closing = ClosingPart(boundary);
    const long long contentLength = chunk.length + static_cast<long long>(framed.opening.size()) +
                                    static_cast<long long>(framed.closing.size());
    framed.header = "POST " + path + " HTTP/1.1" + "\r\n" + "Connection: " + "Keep-Alive" + "\r\n" + "Host: " +
                    framed.host + "\r\n" + "Accept: " + "*/*" + "\r\n" + "Content-Length: " +
                    Utils::StringI2S(contentLength) + "\r\n" + "Content-Type: multipart/form-data; boundary=" +
                    boundary + "\r\n" + "User-Agent: " + m_strUserAgent + "\r\n\r\n";
    if (!IsSafeHeaderValue(m_strUserAgent)) return Fail(FAILURE_PLAIN, networkError);
    return true;
}

// Connects and sends the framed chunk, its data in pieces: progress and the
// stop test run once per piece.
bool XPHttpClientEx::SendFramed(CProxySocket& socket, const Framed& framed, const Chunk& chunk, TakenBytes& taken,
                                bool& networkError)
{
    if (!_connect_server(socket, framed.host, framed.port, framed.tls)) {
        Debug("Connect Server Failed ", framed.host, framed.port);
        return Fail(FAILURE_NETWORK, networkError);
    }
    // Small pieces go out at once rather than wait for the peer's ACK.
    socket.DisableNagleAlgoritm();
    Cork(socket, true);
    if (!_send_all(socket, framed.header)) {
        Debug("Send Header Failed ", framed.host, framed.port);
        return Fail(FAILURE_NETWORK, networkError);
    }
    if (!_send_all(socket, framed.opening)) {
        Debug("Send strPostBegin Failed ", framed.host, framed.port);
        return Fail(FAILURE_NETWORK, networkError);
    }
    for (size_t at = 0; at < framed.length;) {
        if (IsCancelled() || (chunk.transferring && !chunk.transferring())) return Fail(FAILURE_PLAIN, networkError);
        size_t piece = std::min(socket.IsTls() ? kTlsSendPiece : kSendPiece, framed.length - at);
        if (!_send_all(socket, reinterpret_cast<const char*>(framed.data) + at, piece)) {
            Debug("Send Data Failed ", framed.host, framed.port);
            return Fail(FAILURE_NETWORK, networkError);
        }
        at += piece;
        taken.Update(static_cast<long long>(at));
    }
    if (!_send_all(socket, framed.closing)) {
        Debug("Send strPostEnd Failed ", framed.host, framed.port);
        return Fail(FAILURE_NETWORK, networkError);
    }
    Cork(socket, false);
    return true;
}

// The next chunk is read and hashed on the side while this one is sent, so
// the sender finds its bytes and block hash ready. It reads through a
// descriptor of its own (the caller may close the file while the work is
// out); a reply that moves elsewhere just leaves the chunk unused.
bool XPHttpClientEx::ReadAheadNext(const Chunk& chunk)
{
    if (chunk.nextLength <= 0 || chunk.nextLength > kMaxChunkLength) return true;  // nothing to read
    const int source = fileno(chunk.file);
    const int fd = source >= 0 ? fcntl(source, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) return false;
    FILE* const file = chunk.file;
    const long long offset = chunk.offset + chunk.length;
    const long long length = chunk.nextLength;
    std::string owner = OwnerOf(chunk);
    const bool started = m_readAhead.Start([this, file, fd, offset, length, owner] {
        if (Prepare(m_next, file, fd, offset, length)) m_next.owner = owner;
        close(fd);
    });
    if (!started) close(fd);
    return started;
}

// With no core free for the side, the next chunk is read and hashed while
// the server takes this one in and checks it.
void XPHttpClientEx::PrefetchNext(const Chunk& chunk)
{
    if (chunk.nextLength > 0 && chunk.nextLength <= kMaxChunkLength &&
        Prepare(m_next, chunk.file, fileno(chunk.file), chunk.offset + chunk.length, chunk.nextLength))
        m_next.owner = OwnerOf(chunk);
}

// The reply to a sent chunk, its body into `reply`; any status but 200 is a
// network failure.
bool XPHttpClientEx::ReadChunkReply(CProxySocket& socket, const Framed& framed, TakenBytes& taken,
                                    std::string& reply, bool& networkError)
{
    // The rest goes on counting as the peer takes it, until the reply (or a
    // stop, or a limit) comes; the reply's own wait keeps its limits.
    for (;;) {
        taken.Update(static_cast<long long>(framed.length), static_cast<long long>(framed.closing.size()));
        if (taken.AllTaken()) break;
        if (socket.WaitFor(POLLIN, kTakenPollMs) != CSimpleSocket::WaitTimedOut) break;
        CRequestDeadline* limits = socket.GetDeadline();
        if (limits && limits->Check() != CRequestDeadline::EXPIRY_NONE) break;
    }

    XPHttpReplyParser parser(XPHttpReplyParser::ApiLimits());
    ReplyEnd end = _receive_reply(socket, parser, false);
    if (parser.HeaderDone()) {
        m_nHttpCode = parser.Status();
        m_nHttpContentLength = m_nContentLength;
        if (m_nHttpCode == 301 || m_nHttpCode == 302) m_strHttpLocation = XPHttpClient::GetLocation();
    }
    if (end != REPLY_COMPLETE) {
        Debug("Receive Failed ", framed.host, framed.port);
        return Fail(FAILURE_NETWORK, networkError);
    }
    if (!IsSuccess(parser)) {
        Utils::OutputDebugStringEx("GetBody Failed:" + parser.Header());
        return Fail(FAILURE_NETWORK, networkError);
    }
    taken.Finish();
    reply.swap(parser.Body());
    return true;
}
