#include "pro/http/XPHttpClient.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "pro/common/ErrorManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"

namespace {

// A chunk larger than this is taken for garbage rather than waited for.
const unsigned long long kMaxChunkSize = 0x7FFFFFFFull;
// A chunk-size or trailer line longer than this is not HTTP.
const size_t kMaxLine = 8192;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls `visit` with the raw value of every field `name` (lower case) among
// the lines of `header` after its status line, in order; names match without
// regard to case. Stops early when `visit` answers false.
template <typename Visit>
void ForEachField(const std::string& header, const std::string& name, Visit visit)
{
    size_t lineStart = header.find("\r\n");
    if (lineStart == std::string::npos) return;
    lineStart += 2;
    for (;;) {
        size_t lineEnd = header.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd == lineStart) return;
        size_t colon = header.find(':', lineStart);
        if (colon != std::string::npos && colon < lineEnd && colon - lineStart == name.size() &&
            Utils::StringToLowerCase(header.substr(lineStart, colon - lineStart)) == name &&
            !visit(header.substr(colon + 1, lineEnd - colon - 1)))
            return;
        lineStart = lineEnd + 2;
    }
}

// First field `name` (lower case), blanks around the value removed.
bool FindField(const std::string& header, const std::string& name, std::string& value)
{
    bool found = false;
    ForEachField(header, name, [&](const std::string& raw) {
        value = Utils::StringTrimBlanks(raw);
        found = true;
        return false;
    });
    return found;
}

bool ParseDecimal(const std::string& text, long long& out)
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

// Every Content-Length field (and every element of a listed one) must give
// the same number; two different lengths leave the reply's end in doubt.
enum LengthVerdict { LENGTH_NONE, LENGTH_ONE, LENGTH_BAD };
LengthVerdict ContentLengthOf(const std::string& header, long long& length)
{
    LengthVerdict verdict = LENGTH_NONE;
    ForEachField(header, "content-length", [&](const std::string& list) {
        size_t at = 0;
        for (;;) {
            size_t comma = list.find(',', at);
            std::string item = Utils::StringTrimBlanks(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            long long value = 0;
            if (!ParseDecimal(item, value) || (verdict == LENGTH_ONE && value != length)) {
                verdict = LENGTH_BAD;
                return false;
            }
            length = value;
            verdict = LENGTH_ONE;
            if (comma == std::string::npos) return true;
            at = comma + 1;
        }
    });
    return verdict;
}

// All Transfer-Encoding fields read as one list. The client asks for no
// coding, so the only list it can read is the chunked framing alone; any
// other coding, or chunked twice, would be read as something it is not.
enum CodingVerdict { CODING_NONE, CODING_CHUNKED, CODING_BAD };
CodingVerdict TransferCodingOf(const std::string& header)
{
    bool present = false;
    int codings = 0;
    bool chunkedOnly = true;
    ForEachField(header, "transfer-encoding", [&](const std::string& list) {
        present = true;
        size_t at = 0;
        for (;;) {
            size_t comma = list.find(',', at);
            std::string item = Utils::StringTrimBlanks(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            // Empty list elements count for nothing.
            if (!item.empty()) {
                ++codings;
                if (Utils::StringToLowerCase(item) != "chunked") chunkedOnly = false;
            }
            if (comma == std::string::npos) return true;
            at = comma + 1;
        }
    });
    if (!present) return CODING_NONE;
    return codings == 1 && chunkedOnly ? CODING_CHUNKED : CODING_BAD;
}

// Only CR LF pairs end lines: a lone CR or LF, or a NUL, inside a line
// would be read one way here and another way by whatever else sees it.
bool HoldsStrayLineBytes(const std::string& header)
{
    for (size_t i = 0; i < header.size(); ++i) {
        char c = header[i];
        if (c == '\0') return true;
        if (c == '\r' && (i + 1 == header.size() || header[i + 1] != '\n')) return true;
        if (c == '\n' && (i == 0 || header[i - 1] != '\r')) return true;
    }
    return false;
}

// A field line that starts with a blank continues the one before (obs-fold),
// and a blank before the colon leaves the field's name in doubt: either way
// one reader takes the line for a Content-Length or Transfer-Encoding and
// another does not, and the two see the reply end in different places.
bool HoldsBadFieldLine(const std::string& header)
{
    size_t lineStart = header.find("\r\n");
    if (lineStart == std::string::npos) return false;
    lineStart += 2;
    for (;;) {
        size_t lineEnd = header.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd == lineStart) return false;
        if (IsBlank(header[lineStart])) return true;
        size_t colon = header.find(':', lineStart);
        if (colon < lineEnd)
            for (size_t i = lineStart; i < colon; ++i)
                if (IsBlank(header[i])) return true;
        lineStart = lineEnd + 2;
    }
}

// How far the start of `header` can still be a status line "HTTP/1.0 " or
// "HTTP/1.1 ", three digits, then a blank and any reason text, or the line
// end. False as soon as it cannot.
bool StatusLinePrefixOk(const std::string& header)
{
    static const char kPrefix[] = "HTTP/1.";
    size_t avail = header.size();
    for (size_t i = 0; i < 7 && i < avail; ++i)
        if (header[i] != kPrefix[i]) return false;
    if (avail > 7 && header[7] != '0' && header[7] != '1') return false;
    if (avail > 8 && header[8] != ' ') return false;
    for (size_t i = 9; i < 12 && i < avail; ++i)
        if (header[i] < '0' || header[i] > '9') return false;
    if (avail > 12 && header[12] != ' ' && header[12] != '\r') return false;
    return true;
}

// Origin of a URL: lower-case host and port.
bool SameOrigin(const std::string& urlA, const std::string& urlB)
{
    std::string scheme, hostA, hostB, path;
    int portA = 0, portB = 0;
    XPHttpClient::GetUrlInfo(urlA, scheme, hostA, portA, path);
    std::string schemeB;
    XPHttpClient::GetUrlInfo(urlB, schemeB, hostB, portB, path);
    return portA == portB && XPHttpClient::IsTlsScheme(scheme) == XPHttpClient::IsTlsScheme(schemeB) &&
           Utils::StringToLowerCase(hostA) == Utils::StringToLowerCase(hostB);
}

}  // namespace

// ---------------------------------------------------------------- parser

XPHttpReplyParser::Limits XPHttpReplyParser::StreamLimits()
{
    Limits limits;
    limits.maxHeaderBytes = kMaxHeaderBytes;
    limits.maxInterimReplies = kMaxInterimReplies;
    limits.maxBodyBytes = -1;
    return limits;
}

XPHttpReplyParser::Limits XPHttpReplyParser::ApiLimits()
{
    Limits limits = StreamLimits();
    limits.maxBodyBytes = Settings::MaxReplyBodyBytes();
    return limits;
}

XPHttpReplyParser::XPHttpReplyParser() : XPHttpReplyParser(StreamLimits()) {}

XPHttpReplyParser::XPHttpReplyParser(const Limits& limits)
    : m_limits(limits), m_pSink(nullptr), m_bStopAtRedirect(false), m_bReplyToHead(false)
{
    Reset();
}

void XPHttpReplyParser::Reset()
{
    m_result = PARSE_MORE;
    m_stage = STAGE_HEADER;
    m_bHeaderDone = false;
    m_nStatus = 0;
    m_nInterim = 0;
    m_framing = FRAME_NONE;
    m_nContentLength = -1;
    m_nLeft = 0;
    m_strHeader.clear();
    m_nHeaderScan = 0;
    m_strLine.clear();
    m_nTrailerBytes = 0;
    m_nBodyBytes = 0;
    m_strBody.clear();
}

XPHttpReplyParser::Result XPHttpReplyParser::Fail(Result result)
{
    // A refused reply leaves nothing of itself behind for anyone to act on;
    // a stopped one keeps what was read up to the stop.
    if (result != PARSE_STOPPED) Reset();
    m_result = result;
    m_stage = STAGE_DONE;
    return result;
}

bool XPHttpReplyParser::GetHeader(const std::string& name, std::string& value) const
{
    if (!m_bHeaderDone) return false;
    return FindField(m_strHeader, Utils::StringToLowerCase(name), value);
}

XPHttpReplyParser::Result XPHttpReplyParser::Emit(const char* data, size_t length)
{
    if (length == 0) return PARSE_MORE;
    m_nBodyBytes += static_cast<long long>(length);
    if (m_pSink) {
        if (!m_pSink->OnReplyBody(data, length)) return Fail(PARSE_STOPPED);
        return PARSE_MORE;
    }
    if (m_limits.maxBodyBytes >= 0 &&
        static_cast<unsigned long long>(m_strBody.size()) + length > static_cast<unsigned long long>(m_limits.maxBodyBytes))
        return Fail(PARSE_TOO_LARGE);
    m_strBody.append(data, length);
    return PARSE_MORE;
}

// Takes header bytes until the blank line; only the new bytes (and the three
// before them) are searched each time. The checks run in one order however
// the bytes are split: the status line so far, the cap, then the whole header.
XPHttpReplyParser::Result XPHttpReplyParser::FeedHeader(const char*& data, size_t& length)
{
    size_t before = m_strHeader.size();
    // Never more than one byte past the cap: a header that large fails.
    size_t room = m_limits.maxHeaderBytes + 1 - before;
    size_t take = length < room ? length : room;
    m_strHeader.append(data, take);
    size_t end = m_strHeader.find("\r\n\r\n", m_nHeaderScan);
    if (end == std::string::npos) {
        m_nHeaderScan = m_strHeader.size() >= 3 ? m_strHeader.size() - 3 : 0;
    } else {
        take = end + 4 - before;  // bytes of this feed that belong to the header
        m_strHeader.resize(end + 4);
    }
    data += take;
    length -= take;
    if (!StatusLinePrefixOk(m_strHeader)) return Fail(PARSE_MALFORMED);
    if (m_strHeader.size() > m_limits.maxHeaderBytes) return Fail(PARSE_TOO_LARGE);
    if (end == std::string::npos) return PARSE_MORE;
    return HeaderComplete();
}

// Everything about the header is judged before any of it is kept.
XPHttpReplyParser::Result XPHttpReplyParser::HeaderComplete()
{
    const std::string& h = m_strHeader;
    size_t lineEnd = h.find("\r\n");
    if (lineEnd < 12 || HoldsStrayLineBytes(h) || HoldsBadFieldLine(h)) return Fail(PARSE_MALFORMED);
    int status = (h[9] - '0') * 100 + (h[10] - '0') * 10 + (h[11] - '0');
    if (status < 100 || status > 599) return Fail(PARSE_MALFORMED);
    if (status < 200) {
        // An interim reply: the real one follows.
        if (++m_nInterim > m_limits.maxInterimReplies) return Fail(PARSE_TOO_LARGE);
        m_strHeader.clear();
        m_nHeaderScan = 0;
        return PARSE_MORE;
    }

    long long length = 0;
    const LengthVerdict lengthVerdict = ContentLengthOf(h, length);
    Framing framing;
    // These have no body, whatever their framing fields say.
    const bool bodiless = m_bReplyToHead || status == 204 || status == 304;
    switch (bodiless ? CODING_NONE : TransferCodingOf(h)) {
    case CODING_BAD:
        return Fail(PARSE_MALFORMED);
    case CODING_CHUNKED:
        // Two framings at once leave the reply's end in doubt.
        if (lengthVerdict != LENGTH_NONE) return Fail(PARSE_MALFORMED);
        framing = FRAME_CHUNKED;
        break;
    default:
        if (bodiless) {
            framing = FRAME_EMPTY;
        } else if (lengthVerdict == LENGTH_BAD) {
            return Fail(PARSE_MALFORMED);
        } else {
            framing = lengthVerdict == LENGTH_ONE ? FRAME_LENGTH : FRAME_CLOSE;
        }
        break;
    }

    m_nStatus = status;
    m_bHeaderDone = true;
    m_framing = framing;
    switch (framing) {
    case FRAME_CHUNKED:
        m_stage = STAGE_CHUNK_SIZE;
        break;
    case FRAME_LENGTH:
        m_nContentLength = length;
        m_nLeft = length;
        m_stage = length > 0 ? STAGE_BODY : STAGE_DONE;
        break;
    case FRAME_CLOSE:
        m_stage = STAGE_BODY;
        break;
    default:
        m_stage = STAGE_DONE;
        break;
    }
    // A redirect is judged on its header alone, whatever body follows.
    if (m_bStopAtRedirect && (status == 301 || status == 302)) return Fail(PARSE_STOPPED);
    if (m_pSink && !m_pSink->OnReplyHeader(*this)) return Fail(PARSE_STOPPED);
    if (m_stage == STAGE_DONE) {
        m_result = PARSE_COMPLETE;
        return PARSE_COMPLETE;
    }
    return PARSE_MORE;
}

XPHttpReplyParser::Result XPHttpReplyParser::Feed(const char* data, size_t length)
{
    while (m_result == PARSE_MORE && length > 0) {
        Result step = PARSE_MORE;
        switch (m_stage) {
        case STAGE_HEADER:
            step = FeedHeader(data, length);
            break;
        case STAGE_BODY: {
            size_t take = length;
            if (m_framing == FRAME_LENGTH && static_cast<unsigned long long>(m_nLeft) < take)
                take = static_cast<size_t>(m_nLeft);
            step = Emit(data, take);
            data += take;
            length -= take;
            if (step == PARSE_MORE && m_framing == FRAME_LENGTH) {
                m_nLeft -= static_cast<long long>(take);
                if (m_nLeft == 0) m_stage = STAGE_DONE;
            }
            break;
        }
        case STAGE_CHUNK_SIZE:
        case STAGE_TRAILER: {
            const char* newline = static_cast<const char*>(memchr(data, '\n', length));
            size_t take = newline ? static_cast<size_t>(newline - data) + 1 : length;
            m_strLine.append(data, take);
            data += take;
            length -= take;
            if (m_stage == STAGE_TRAILER) m_nTrailerBytes += take;
            if (m_strLine.size() > kMaxLine || m_nTrailerBytes > m_limits.maxHeaderBytes) {
                step = Fail(m_stage == STAGE_TRAILER ? PARSE_TOO_LARGE : PARSE_MALFORMED);
                break;
            }
            if (!newline) break;
            if (m_strLine.size() < 2 || m_strLine[m_strLine.size() - 2] != '\r') {
                step = Fail(PARSE_MALFORMED);  // a bare line feed
                break;
            }
            std::string line = m_strLine.substr(0, m_strLine.size() - 2);
            m_strLine.clear();
            if (m_stage == STAGE_TRAILER) {
                if (line.empty()) m_stage = STAGE_DONE;  // the blank line ends the message
                break;
            }
            unsigned long long size = 0;
            size_t i = 0;
            for (; i < line.size(); ++i) {
                int digit = Utils::HexDigitValue(line[i]);
                if (digit < 0) break;
                size = size * 16 + static_cast<unsigned long long>(digit);
                if (size > kMaxChunkSize) break;
            }
            if (i == 0 || size > kMaxChunkSize) {
                step = Fail(PARSE_MALFORMED);
                break;
            }
            while (i < line.size() && IsBlank(line[i])) ++i;
            if (i < line.size() && line[i] != ';') {
                step = Fail(PARSE_MALFORMED);
                break;
            }
            if (size == 0) {
                m_stage = STAGE_TRAILER;
            } else {
                m_nLeft = static_cast<long long>(size);
                m_stage = STAGE_CHUNK_DATA;
            }
            break;
        }
        case STAGE_CHUNK_DATA: {
            size_t take = static_cast<unsigned long long>(m_nLeft) < length ? static_cast<size_t>(m_nLeft) : length;
            step = Emit(data, take);
            data += take;
            length -= take;
            m_nLeft -= static_cast<long long>(take);
            if (step == PARSE_MORE && m_nLeft == 0) m_stage = STAGE_CHUNK_END;
            break;
        }
        case STAGE_CHUNK_END:
            // Exactly "\r\n" after each chunk's data.
            m_strLine.push_back(*data);
            ++data;
            --length;
            if (m_strLine.size() == 1 && m_strLine[0] != '\r') {
                step = Fail(PARSE_MALFORMED);
            } else if (m_strLine.size() == 2) {
                if (m_strLine[1] != '\n') {
                    step = Fail(PARSE_MALFORMED);
                } else {
                    m_strLine.clear();
                    m_stage = STAGE_CHUNK_SIZE;
                }
            }
            break;
        case STAGE_DONE:
            length = 0;
            break;
        }
        if (step != PARSE_MORE) return m_result = step;
        if (m_stage == STAGE_DONE && m_result == PARSE_MORE) m_result = PARSE_COMPLETE;
    }
    if (m_result == PARSE_MORE && m_stage == STAGE_DONE) m_result = PARSE_COMPLETE;
    return m_result;
}

XPHttpReplyParser::Result XPHttpReplyParser::FinishAtClose()
{
    if (m_result != PARSE_MORE) return m_result;
    if (m_stage == STAGE_BODY && m_framing == FRAME_CLOSE) {
        m_stage = STAGE_DONE;
        return m_result = PARSE_COMPLETE;
    }
    return Fail(PARSE_MALFORMED);
}

// ---------------------------------------------------------------- client

XPHttpClient::XPHttpClient()
    : m_strUserAgent("dodozezid"),
      m_bUseProxy(true),
      m_nStatusCode(0),
      m_nContentLength(0),
      m_nRequestTimeoutMs(-1),
      m_lastFailure(FAILURE_NONE),
      m_bLocationSeen(false),
      m_bTlsRefused(false)
{
}

XPHttpClient::~XPHttpClient() {}

bool XPHttpClient::GetUrlInfo(const std::string& url, std::string& scheme, std::string& host, int& port,
                              std::string& path)
{
    scheme.clear();
    port = 80;
    path = "/";
    std::string rest = url;
    size_t mark = url.find("://");
    if (mark != std::string::npos) {
        scheme = url.substr(0, mark);
        rest = url.substr(mark + 3);
    }
    size_t slash = rest.find('/');
    bool hasPath = slash != std::string::npos && slash > 0;
    host = hasPath ? rest.substr(0, slash) : rest;
    size_t colon = host.find(':');
    if (colon != std::string::npos && colon > 0) {
        // Read whole and range-checked: a port cut to 32 or 16 bits would
        // connect somewhere the URL does not name.
        long long value = 0;
        port = ParseDecimal(host.substr(colon + 1), value) && value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
        host = host.substr(0, colon);
    }
    if (hasPath) path = rest.substr(slash);
    if (colon == std::string::npos || colon == 0) port = IsTlsScheme(scheme) ? 443 : 80;
    // Only the two schemes are spoken: " https", "htps" or "https\t" would
    // otherwise go out in the clear, cookie and signed body with them.
    if ((!IsTlsScheme(scheme) && Utils::StringToLowerCase(scheme) != "http") || host.empty() || host[0] == '/') {
        port = 0;
        return false;
    }
    return true;
}

bool XPHttpClient::IsTlsScheme(const std::string& scheme) { return Utils::StringToLowerCase(scheme) == "https"; }

bool XPHttpClient::IsUsableUrl(const std::string& url)
{
    std::string scheme, host, path;
    int port = 0;
    return GetUrlInfo(url, scheme, host, port, path) && IsValidPort(port) && IsSafeToken(host) && IsSafeToken(path);
}

bool XPHttpClient::IsUsableBaseUrl(const std::string& url)
{
    std::string scheme, host, path;
    int port = 0;
    if (!IsUsableUrl(url) || !GetUrlInfo(url, scheme, host, port, path)) return false;
    // Request paths go after the base: a query or fragment would swallow them.
    if (url.find_first_of("?#") != std::string::npos) return false;
    // What is left of the authority once the port is cut off: "a@b" names
    // a user, ":443" or ":@" no host at all, "%31..." a host no resolver
    // reads as written.
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

std::string XPHttpClient::ShownUrl(const std::string& url)
{
    // A URL as it may be printed, whatever its form: a scheme and the
    // slashes after it stay; from there to the last "@" anywhere in the
    // text (a password may hold "/", "?", "#" or "@", and the scheme may be
    // short of a slash) could be a user name and password, and is hidden.
    size_t start = 0;
    const size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < url.size() && url[colon + 1] == '/' &&
        std::isalpha(static_cast<unsigned char>(url[0]))) {
        bool scheme = true;
        for (size_t i = 0; i < colon && scheme; ++i) {
            const unsigned char c = static_cast<unsigned char>(url[i]);
            scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) {
            start = colon + 1;
            while (start < url.size() && url[start] == '/') ++start;
        }
    }
    const size_t at = url.rfind('@');
    std::string hidden =
        at == std::string::npos || at < start ? url : url.substr(0, start) + "***" + url.substr(at);
    // A ":" in what is left of the authority followed by anything but a
    // port number may begin a password whose "@" is missing, encoded or
    // another sign: all after the ":" is hidden too (the password may hold
    // "/").
    const size_t authority = at == std::string::npos || at < start ? start : start + 4;
    size_t end = hidden.find_first_of("/?#", authority);
    if (end == std::string::npos) end = hidden.size();
    // A bracketed address's own colons are not that one.
    size_t from = authority;
    if (from < end && hidden[from] == '[') {
        const size_t close = hidden.find(']', from);
        from = close == std::string::npos || close > end ? end : close;
    }
    const size_t portColon = hidden.find(':', from);
    if (portColon != std::string::npos && portColon < end) {
        const std::string port = hidden.substr(portColon + 1, end - portColon - 1);
        if (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos)
            hidden = hidden.substr(0, portColon + 1) + "***";
    }
    // Control bytes are printed as escapes, never raw (and so is the
    // escape's own backslash).
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : hidden) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int XPHttpClient::ErrorCodeOf(Failure failure)
{
    switch (failure) {
    case FAILURE_TLS:
        return ErrorCode::kSecureConnectionFailed;
    case FAILURE_URL:
        return ErrorCode::kUnusableUrl;
    default:
        return 0;
    }
}

std::string XPHttpClient::ResolveLocation(const std::string& current, const std::string& location)
{
    // A full URL names its scheme before any "/", "?" or "#"; a relative
    // one may still carry "://" in its query.
    const size_t colon = location.find("://");
    if (colon != std::string::npos && location.find_first_of("/?#") > colon) return location;
    std::string scheme, host, path;
    int port = 80;
    GetUrlInfo(current, scheme, host, port, path);
    const int defaultPort = IsTlsScheme(scheme) ? 443 : 80;
    std::string origin = scheme + "://" + host + (port != defaultPort ? ":" + Utils::StringI2S(port) : std::string());
    if (location.compare(0, 2, "//") == 0) return scheme + ":" + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string base = path.substr(0, path.find('?'));
    if (!location.empty() && location[0] == '?') return origin + base + location;
    return origin + base.substr(0, base.rfind('/') + 1) + location;
}

bool XPHttpClient::IsSafeHeaderValue(const std::string& text) { return !Utils::HoldsControlBytes(text); }

bool XPHttpClient::IsSafeToken(const std::string& text)
{
    return !text.empty() && text.find(' ') == std::string::npos && !Utils::HoldsControlBytes(text);
}

bool XPHttpClient::RetryPause(long long milliseconds) const
{
    if (m_pCancel) return m_pCancel->SleepFor(milliseconds);
    if (milliseconds <= 0) return true;
    struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    while (nanosleep(&left, &left) != 0) {
    }
    return true;
}

void XPHttpClient::BeginCall()
{
    m_lastFailure = FAILURE_NONE;
    m_bTlsRefused = false;
    long long total = m_nRequestTimeoutMs < 0 ? Settings::RequestTimeoutMs() : m_nRequestTimeoutMs;
    m_deadline.Start(total, Settings::ReceiveTimeoutMs(), Settings::LowSpeedBytesPerSec(),
                     Settings::LowSpeedWindowMs());
}

bool XPHttpClient::Fail(Failure failure, bool& networkError)
{
    if (IsCancelled())
        failure = FAILURE_CANCELLED;
    else if (m_bTlsRefused && failure != FAILURE_NONE)
        failure = FAILURE_TLS;
    m_lastFailure = failure;
    if (failure == FAILURE_NETWORK) networkError = true;
    return false;
}

bool XPHttpClient::_connect_server(CProxySocket& socket, const std::string& host, int port, bool tls)
{
    if (!IsValidPort(port)) return false;
    if (!m_deadline.Started()) BeginCall();
    socket.SetCancelToken(m_pCancel.get());
    socket.SetDeadline(&m_deadline);
    long long connectMs = Settings::ConnectTimeoutMs();
    if (connectMs > 0)
        socket.SetConnectTimeout(static_cast<int>(connectMs / 1000), static_cast<int>((connectMs % 1000) * 1000));
    else
        socket.SetConnectTimeout(0, 0);
    socket.SetResolveTimeout(Settings::ResolveTimeoutMs());
    bool connected;
    if (m_bUseProxy && socket.DetectProxy())
        connected = socket.ConnectProxy(reinterpret_cast<const unsigned char*>(host.c_str()),
                                        static_cast<short>(port));
    else
        connected = socket.Open(reinterpret_cast<const unsigned char*>(host.c_str()), static_cast<short>(port));
    // Idle limit and speed window count from the connection on.
    if (connected) m_deadline.BeginTransfer();
    if (connected && tls && !socket.StartTls(host, Settings::ExtraCaFile())) {
        if (socket.GetSocketError() == CSimpleSocket::SocketTlsFailed) {
            m_bTlsRefused = true;
            Utils::OutputDebugStringEx("TLS refused for " + host + ": " + socket.TlsReason());
        }
        socket.Close();
        return false;
    }
    return connected;
}

bool XPHttpClient::_send_all(CProxySocket& socket, const char* data, size_t length)
{
    return socket.SendAll(reinterpret_cast<const unsigned char*>(data), length) == length;
}

void XPHttpClient::NoteHeader(const XPHttpReplyParser& parser)
{
    m_bLocationSeen = false;
    m_nStatusCode = parser.Status();
    std::string value;
    if ((m_nStatusCode == 301 || m_nStatusCode == 302) && parser.GetHeader("location", value)) {
        m_strLocation = value;
        m_bLocationSeen = true;
    }
    long long length = 0;
    if (ContentLengthOf(parser.Header(), length) == LENGTH_ONE) m_nContentLength = length;
}

void XPHttpClient::ForgetHeader()
{
    m_bLocationSeen = false;
    m_nStatusCode = 0;
    m_strLocation.clear();
    m_nContentLength = 0;
}

void XPHttpClient::_parse_header(const std::string& header)
{
    XPHttpReplyParser parser;
    parser.Feed(header.data(), header.size());
    m_bLocationSeen = false;
    if (parser.HeaderDone()) NoteHeader(parser);
}

bool XPHttpClient::_get_body(std::string& reply)
{
    XPHttpReplyParser parser;
    if (parser.Feed(reply.data(), reply.size()) == XPHttpReplyParser::PARSE_MORE) parser.FinishAtClose();
    if (parser.GetResult() != XPHttpReplyParser::PARSE_COMPLETE || !IsSuccess(parser)) return false;
    reply.swap(parser.Body());
    return true;
}

XPHttpClient::ReplyEnd XPHttpClient::_receive_reply(CProxySocket& socket, XPHttpReplyParser& parser,
                                                    bool stopAtRedirect)
{
    bool headerNoted = false;
    ForgetHeader();  // what an earlier reply said is no answer to this one
    parser.SetStopAtRedirect(stopAtRedirect);
    for (;;) {
        int got = socket.Receive(kReceiveSize);
        XPHttpReplyParser::Result result;
        if (got == 0) {
            // The peer closed: complete only if the framing allows it.
            result = parser.FinishAtClose();
        } else if (got < 0 || socket.GetData() == nullptr || got > kReceiveSize) {
            return REPLY_FAILED;
        } else {
            result = parser.Feed(reinterpret_cast<const char*>(socket.GetData()), static_cast<size_t>(got));
        }
        if (result == XPHttpReplyParser::PARSE_MALFORMED || result == XPHttpReplyParser::PARSE_TOO_LARGE) {
            // The header may have been noted from an earlier piece.
            ForgetHeader();
            return REPLY_FAILED;
        }
        if (parser.HeaderDone() && !headerNoted) {
            headerNoted = true;
            NoteHeader(parser);
        }
        switch (result) {
        case XPHttpReplyParser::PARSE_MORE:
            if (got == 0) return REPLY_FAILED;
            break;
        case XPHttpReplyParser::PARSE_COMPLETE:
            return REPLY_COMPLETE;
        case XPHttpReplyParser::PARSE_STOPPED:
            // With stopAtRedirect the parser stops at a redirect's header.
            if (stopAtRedirect && (parser.Status() == 301 || parser.Status() == 302)) return REPLY_REDIRECT;
            return REPLY_STOPPED;
        default:
            return REPLY_FAILED;
        }
    }
}

bool XPHttpClient::_request(bool post, const std::string& url, const std::string& body, std::string& reply,
                            bool& networkError)
{
    BeginCall();
    reply.clear();
    std::string currentUrl = url;
    std::string scheme, host, path;
    int port = 0;
    const std::string originUrl = url;

    CProxySocket socket;
    for (int attempt = 0;; ++attempt) {
        if (!GetUrlInfo(currentUrl, scheme, host, port, path)) return Fail(FAILURE_URL, networkError);
        if (!socket.Initialize()) return Fail(FAILURE_PLAIN, networkError);
        reply.clear();
        // The session cookie belongs to the host it came from; a redirect
        // elsewhere goes without it.
        const std::string cookie = SameOrigin(currentUrl, originUrl) ? m_strCookie : std::string();
        // Nothing from a reply or a setting may add lines to the request.
        if (!IsValidPort(port) || !IsSafeToken(host) || !IsSafeToken(path) || !IsSafeHeaderValue(cookie) ||
            !IsSafeHeaderValue(m_strUserAgent)) {
            socket.Close();
            return Fail(FAILURE_PLAIN, networkError);
        }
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

        bool ok = _connect_server(socket, host, port, IsTlsScheme(scheme)) && _send_all(socket, header);
        if (ok && post && !body.empty()) ok = _send_all(socket, body);
        if (!ok) {
            socket.Close();
            return Fail(FAILURE_NETWORK, networkError);
        }

        XPHttpReplyParser parser(XPHttpReplyParser::ApiLimits());
        ReplyEnd end = _receive_reply(socket, parser, true);
        socket.Close();
        if (end == REPLY_REDIRECT) {
            // One redirect is followed, and only to a place it names.
            if (attempt > 0 || !m_bLocationSeen || m_strLocation.empty()) return Fail(FAILURE_NETWORK, networkError);
            std::string next = ResolveLocation(currentUrl, m_strLocation);
            std::string nextScheme, nextHost, nextPath;
            int nextPort = 0;
            if (!GetUrlInfo(next, nextScheme, nextHost, nextPort, nextPath)) return Fail(FAILURE_URL, networkError);
            // What was asked over TLS never goes on in the clear.
            if (IsTlsScheme(scheme) && !IsTlsScheme(nextScheme)) return Fail(FAILURE_PLAIN, networkError);
            // A signed form body goes to no other host than the one it was
            // meant for.
            if (post && !SameOrigin(next, currentUrl)) return Fail(FAILURE_PLAIN, networkError);
            currentUrl = next;
            continue;
        }
        if (end != REPLY_COMPLETE || !IsSuccess(parser)) return Fail(FAILURE_NETWORK, networkError);
        reply.swap(parser.Body());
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
