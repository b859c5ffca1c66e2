#include "pro/http/XPHttpClient.h"

#include <cstring>

#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace {

// A chunk larger than this is taken for garbage rather than allocated for.
const unsigned long long kMaxChunkSize = 0x7FFFFFFFull;
// A status or chunk-size line longer than this is not HTTP.
const size_t kMaxLine = 8192;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string TrimSpaces(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Finds header `name` (lower case) among the lines from `from` up to the
// line that ends at `to`; names match without regard to case.
bool FindHeader(const std::string& raw, size_t from, size_t to, const char* name, std::string& value)
{
    size_t nameLength = strlen(name);
    size_t lineStart = from;
    while (lineStart <= to) {
        size_t lineEnd = raw.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > to) break;
        if (lineEnd - lineStart > nameLength && raw[lineStart + nameLength] == ':') {
            bool same = true;
            for (size_t i = 0; i < nameLength && same; ++i) same = LowerAscii(raw[lineStart + i]) == name[i];
            if (same) {
                size_t valueStart = lineStart + nameLength + 1;
                value = TrimSpaces(raw.substr(valueStart, lineEnd - valueStart));
                return true;
            }
        }
        lineStart = lineEnd + 2;
    }
    return false;
}

bool ParseContentLength(const std::string& text, long long& out)
{
    if (text.empty() || text.size() > 18) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// The last transfer coding decides: chunked means chunk framing.
bool IsChunked(const std::string& value)
{
    size_t comma = value.rfind(',');
    std::string last = TrimSpaces(comma == std::string::npos ? value : value.substr(comma + 1));
    if (last.size() != 7) return false;
    for (size_t i = 0; i < 7; ++i)
        if (LowerAscii(last[i]) != "chunked"[i]) return false;
    return true;
}

// Status line at `p`: "HTTP/1.0 " or "HTTP/1.1 ", three digits, then a space
// and any reason text, or the line end.
XPHttpClient::ScanResult ParseStatusLine(const std::string& raw, size_t p, int& status, size_t& lineEnd)
{
    static const char kPrefix[] = "HTTP/1.";
    size_t avail = raw.size() - p;
    for (size_t i = 0; i < 7 && i < avail; ++i)
        if (raw[p + i] != kPrefix[i]) return XPHttpClient::SCAN_MALFORMED;
    if (avail > 7 && raw[p + 7] != '0' && raw[p + 7] != '1') return XPHttpClient::SCAN_MALFORMED;
    if (avail > 8 && raw[p + 8] != ' ') return XPHttpClient::SCAN_MALFORMED;
    for (size_t i = 9; i < 12 && i < avail; ++i)
        if (raw[p + i] < '0' || raw[p + i] > '9') return XPHttpClient::SCAN_MALFORMED;
    lineEnd = raw.find("\r\n", p);
    if (lineEnd == std::string::npos) return avail > kMaxLine ? XPHttpClient::SCAN_MALFORMED : XPHttpClient::SCAN_INCOMPLETE;
    if (lineEnd - p < 12) return XPHttpClient::SCAN_MALFORMED;
    if (lineEnd - p > 12 && raw[p + 12] != ' ') return XPHttpClient::SCAN_MALFORMED;
    status = (raw[p + 9] - '0') * 100 + (raw[p + 10] - '0') * 10 + (raw[p + 11] - '0');
    return XPHttpClient::SCAN_COMPLETE;
}

// Walks the chunks from `q`; on completion `end` is one past the trailer.
XPHttpClient::ScanResult ScanChunks(const std::string& raw, size_t q, std::string* body, size_t& end)
{
    for (;;) {
        size_t lineEnd = raw.find("\r\n", q);
        if (lineEnd == std::string::npos)
            return raw.size() - q > kMaxLine ? XPHttpClient::SCAN_MALFORMED : XPHttpClient::SCAN_INCOMPLETE;
        unsigned long long size = 0;
        size_t i = q;
        for (; i < lineEnd; ++i) {
            int digit = HexValue(raw[i]);
            if (digit < 0) break;
            size = size * 16 + static_cast<unsigned long long>(digit);
            if (size > kMaxChunkSize) return XPHttpClient::SCAN_MALFORMED;
        }
        if (i == q) return XPHttpClient::SCAN_MALFORMED;
        while (i < lineEnd && IsSpace(raw[i])) ++i;
        if (i < lineEnd && raw[i] != ';') return XPHttpClient::SCAN_MALFORMED;
        size_t data = lineEnd + 2;
        if (size == 0) {
            // Trailer lines, then the empty line that ends the message.
            size_t t = data;
            for (;;) {
                size_t te = raw.find("\r\n", t);
                if (te == std::string::npos)
                    return raw.size() - t > kMaxLine ? XPHttpClient::SCAN_MALFORMED : XPHttpClient::SCAN_INCOMPLETE;
                if (te == t) {
                    end = t + 2;
                    return XPHttpClient::SCAN_COMPLETE;
                }
                t = te + 2;
            }
        }
        if (raw.size() < data || raw.size() - data < size + 2) return XPHttpClient::SCAN_INCOMPLETE;
        if (raw.compare(data + size, 2, "\r\n") != 0) return XPHttpClient::SCAN_MALFORMED;
        if (body) body->append(raw, data, size);
        q = data + size + 2;
    }
}

bool SameOrigin(const std::string& hostA, int portA, const std::string& hostB, int portB)
{
    return portA == portB && Utils::StringToLowerCase(hostA) == Utils::StringToLowerCase(hostB);
}

}  // namespace

XPHttpClient::XPHttpClient()
    : m_strUserAgent("dodozezid"),
      m_bUseProxy(true),
      m_nStatusCode(0),
      m_nContentLength(0),
      m_bLocationSeen(false)
{
}

XPHttpClient::~XPHttpClient() {}

void XPHttpClient::GetUrlInfo(const std::string& url, std::string& scheme, std::string& host, int& port,
                              std::string& path)
{
    scheme = "http";
    port = 80;
    path = "/";
    std::string rest = url;
    size_t mark = url.find("://");
    if (mark != std::string::npos) {
        if (mark > 0) scheme = url.substr(0, mark);
        rest = url.substr(mark + 3);
    }
    size_t slash = rest.find('/');
    bool hasPath = slash != std::string::npos && slash > 0;
    host = hasPath ? rest.substr(0, slash) : rest;
    size_t colon = host.find(':');
    if (colon != std::string::npos && colon > 0) {
        port = static_cast<int>(Utils::StringS2I(host.substr(colon + 1)));
        host = host.substr(0, colon);
    }
    if (hasPath) path = rest.substr(slash);
}

bool XPHttpClient::_connect_server(CProxySocket& socket, const std::string& host, int port)
{
    if (port <= 0 || port > 0xFFFF) return false;
    long long connectMs = Settings::ConnectTimeoutMs();
    long long ioMs = Settings::ReceiveTimeoutMs();
    if (ioMs > 0) {
        int seconds = static_cast<int>(ioMs / 1000);
        int micros = static_cast<int>((ioMs % 1000) * 1000);
        if (!socket.SetReceiveTimeout(seconds, micros) || !socket.SetSendTimeout(seconds, micros)) return false;
    }
    // A connect with a time limit runs non-blocking and waits for the result.
    if (connectMs > 0) {
        socket.SetConnectTimeout(static_cast<int>(connectMs / 1000), static_cast<int>((connectMs % 1000) * 1000));
        if (!socket.SetNonblocking()) return false;
    }
    bool connected;
    if (m_bUseProxy && socket.DetectProxy())
        connected = socket.ConnectProxy(reinterpret_cast<const unsigned char*>(host.c_str()),
                                        static_cast<short>(port));
    else
        connected = socket.Open(reinterpret_cast<const unsigned char*>(host.c_str()), static_cast<short>(port));
    if (!connected) return false;
    return !socket.IsNonblocking() || socket.SetBlocking();
}

XPHttpClient::ScanResult XPHttpClient::ScanReply(const std::string& raw, bool peerClosed, HttpReplyFrame& frame,
                                                 std::string* body)
{
    frame = HttpReplyFrame();
    ScanResult waiting = peerClosed ? SCAN_MALFORMED : SCAN_INCOMPLETE;
    size_t p = 0;
    size_t lineEnd = 0;
    for (;;) {
        int status = 0;
        ScanResult line = ParseStatusLine(raw, p, status, lineEnd);
        if (line == SCAN_MALFORMED) return SCAN_MALFORMED;
        if (line == SCAN_INCOMPLETE) return waiting;
        size_t headerEnd = raw.find("\r\n\r\n", lineEnd);
        if (headerEnd == std::string::npos) return waiting;
        if (status >= 100 && status < 200) {
            p = headerEnd + 4;  // interim reply: the real one follows
            continue;
        }
        frame.headerDone = true;
        frame.status = status;
        frame.statusStart = p;
        frame.headerEnd = headerEnd;
        frame.bodyStart = headerEnd + 4;
        break;
    }

    std::string value;
    size_t headersFrom = lineEnd + 2;
    if (FindHeader(raw, headersFrom, frame.headerEnd, "transfer-encoding", value) && IsChunked(value)) {
        frame.framing = HttpReplyFrame::FRAME_CHUNKED;
    } else if (frame.status == 204 || frame.status == 304) {
        frame.framing = HttpReplyFrame::FRAME_EMPTY;
    } else if (FindHeader(raw, headersFrom, frame.headerEnd, "content-length", value)) {
        if (!ParseContentLength(value, frame.contentLength)) return SCAN_MALFORMED;
        frame.framing = HttpReplyFrame::FRAME_LENGTH;
    } else {
        frame.framing = HttpReplyFrame::FRAME_CLOSE;
    }

    if (body) body->clear();
    size_t available = raw.size() - frame.bodyStart;
    switch (frame.framing) {
    case HttpReplyFrame::FRAME_EMPTY:
        frame.end = frame.bodyStart;
        return SCAN_COMPLETE;
    case HttpReplyFrame::FRAME_LENGTH:
        if (available < static_cast<unsigned long long>(frame.contentLength)) return waiting;
        frame.end = frame.bodyStart + static_cast<size_t>(frame.contentLength);
        if (body) body->assign(raw, frame.bodyStart, static_cast<size_t>(frame.contentLength));
        return SCAN_COMPLETE;
    case HttpReplyFrame::FRAME_CLOSE:
        if (!peerClosed) return SCAN_INCOMPLETE;
        frame.end = raw.size();
        if (body) body->assign(raw, frame.bodyStart, std::string::npos);
        return SCAN_COMPLETE;
    case HttpReplyFrame::FRAME_CHUNKED: {
        ScanResult chunks = ScanChunks(raw, frame.bodyStart, body, frame.end);
        if (chunks == SCAN_INCOMPLETE) return waiting;
        return chunks;
    }
    }
    return SCAN_MALFORMED;
}

void XPHttpClient::_parse_header(const std::string& header)
{
    HttpReplyFrame frame;
    ScanReply(header, false, frame, nullptr);
    m_bLocationSeen = false;
    if (!frame.headerDone) return;
    m_nStatusCode = frame.status;
    size_t from = header.find("\r\n", frame.statusStart) + 2;
    std::string value;
    if ((m_nStatusCode == 301 || m_nStatusCode == 302) && FindHeader(header, from, frame.headerEnd, "location", value)) {
        m_strLocation = value;
        m_bLocationSeen = true;
    }
    long long length = 0;
    if (FindHeader(header, from, frame.headerEnd, "content-length", value) && ParseContentLength(value, length))
        m_nContentLength = length;
}

bool XPHttpClient::_get_body(std::string& reply)
{
    HttpReplyFrame frame;
    std::string body;
    if (ScanReply(reply, true, frame, &body) != SCAN_COMPLETE) return false;
    if (frame.status != 200) return false;
    reply.swap(body);
    return true;
}

XPHttpClient::ReplyEnd XPHttpClient::_receive_reply(CProxySocket& socket, std::string& reply, bool stopAtRedirect)
{
    HttpReplyFrame frame;
    bool headerParsed = false;
    for (;;) {
        int got = socket.Receive(kReceiveSize);
        if (got == 0) {
            // The peer closed: complete only if the framing allows it.
            return ScanReply(reply, true, frame, nullptr) == SCAN_COMPLETE ? REPLY_COMPLETE : REPLY_FAILED;
        }
        if (got < 0 || socket.GetData() == nullptr || got > kReceiveSize) return REPLY_FAILED;
        reply.append(reinterpret_cast<const char*>(socket.GetData()), static_cast<size_t>(got));
        ScanResult scan = ScanReply(reply, false, frame, nullptr);
        if (scan == SCAN_MALFORMED) return REPLY_FAILED;
        if (frame.headerDone && !headerParsed) {
            headerParsed = true;
            _parse_header(reply);
            if (stopAtRedirect && (frame.status == 301 || frame.status == 302)) return REPLY_REDIRECT;
        }
        if (scan == SCAN_COMPLETE) return REPLY_COMPLETE;
    }
}

bool XPHttpClient::_request(bool post, const std::string& url, const std::string& body, std::string& reply,
                            bool& networkError)
{
    std::string currentUrl = url;
    std::string scheme, host, path;
    int port = 0;
    GetUrlInfo(url, scheme, host, port, path);
    const std::string originHost = host;
    const int originPort = port;

    CProxySocket socket;
    for (int attempt = 0;; ++attempt) {
        if (!socket.Initialize()) return false;
        GetUrlInfo(currentUrl, scheme, host, port, path);
        reply.clear();
        // The session cookie belongs to the host it came from; a redirect
        // elsewhere goes without it.
        const std::string cookie = SameOrigin(host, port, originHost, originPort) ? m_strCookie : std::string();
        std::string header;
        if (post) {
            header = "POST " + path + " HTTP/1.1" + "\r\n" + "Host: " + host + "\r\n" + "Content-Length: " +
                     Utils::StringI2S(static_cast<long long>(body.size())) + "\r\n" + "Accept: */*" + "\r\n" +
                     "User-Agent: " + m_strUserAgent + "\r\n" +
                     "Content-Type: application/x-www-form-urlencoded" + "\r\n" + "Cookie: " + cookie + "\r\n" +
                     "\r\n";
        } else {
            header = "GET " + path + " HTTP/1.1" + "\r\n" + "Host: " + host + "\r\n" + "User-Agent: " +
                     m_strUserAgent + "\r\n" + "Cookie: " + cookie + "\r\n" + "\r\n";
        }

        bool ok = _connect_server(socket, host, port);
        if (ok) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(header.data());
            ok = socket.SendAll(bytes, header.size()) == header.size();
        }
        if (ok && post && !body.empty()) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(body.data());
            ok = socket.SendAll(bytes, body.size()) == body.size();
        }
        if (!ok) {
            socket.Close();
            networkError = true;
            return false;
        }

        ReplyEnd end = _receive_reply(socket, reply, true);
        socket.Close();
        if (end == REPLY_REDIRECT) {
            // One redirect is followed, and only to a place it names.
            if (attempt > 0 || !m_bLocationSeen || m_strLocation.empty()) {
                networkError = true;
                return false;
            }
            currentUrl = m_strLocation;
            continue;
        }
        if (end != REPLY_COMPLETE || !_get_body(reply)) {
            networkError = true;
            return false;
        }
        return true;
    }
}

bool XPHttpClient::Get(const std::string& url, std::string& reply, bool& networkError)
{
    return _request(false, url, std::string(), reply, networkError);
}

bool XPHttpClient::Post(const std::string& url, const std::string& body, std::string& reply, bool& networkError)
{
    return _request(true, url, body, reply, networkError);
}

std::string XPHttpClient::_get_proxy_string(ProxyType type)
{
    switch (type) {
    case PROXY_HTTP:
        return "HTTP";
    case PROXY_HTTPS:
        return "HTTPS";
    case PROXY_SOCKS4:
        return "SOCKS4";
    case PROXY_SOCKS5:
        return "SOCKS5";
    case PROXY_UNKNOWN:
        return "UNKNOWN";
    default:
        return "NONE";
    }
}
