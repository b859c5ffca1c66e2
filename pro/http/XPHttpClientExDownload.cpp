// The block download of the transfer client: one ranged GET that reads a
// block of a file and streams on into the blocks after it while it can
// claim them.
#include <cstdio>
#include <memory>

#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"

namespace {

// A decimal number of at most 18 digits at `at`, which moves past it;
// false when there is none.
bool ReadNumber(const std::string& text, size_t& at, long long& value)
{
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || end - at > 18) return false;
    value = Utils::StringS2I(text.substr(at, end - at));
    at = end;
    return true;
}

// How many fields of the header are named `name` (lower case): the first
// one alone is what the parser answers for, so a second one would be read
// another way by whatever else looked at the reply.
int CountFields(const std::string& header, const std::string& name)
{
    int count = 0;
    size_t lineStart = header.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        const size_t lineEnd = header.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd == lineStart) break;
        const size_t colon = header.find(':', lineStart);
        if (colon != std::string::npos && colon < lineEnd &&
            Utils::StringToLowerCase(Utils::StringTrimBlanks(header.substr(lineStart, colon - lineStart))) == name)
            ++count;
        lineStart = lineEnd;
    }
    return count;
}

// The part a 206 says it carries ("bytes 100-199/1000"); false when the
// field is missing, given twice or unreadable, or its total is not given.
bool ReadContentRange(const XPHttpReplyParser& reply, long long& first, long long& last, long long& total)
{
    std::string value;
    if (CountFields(reply.Header(), "content-range") != 1 || !reply.GetHeader("content-range", value)) return false;
    value = Utils::StringToLowerCase(value);
    if (value.compare(0, 6, "bytes ") != 0) return false;
    size_t at = 6;
    while (at < value.size() && value[at] == ' ') ++at;
    if (!ReadNumber(value, at, first) || at >= value.size() || value[at++] != '-') return false;
    if (!ReadNumber(value, at, last) || at >= value.size() || value[at++] != '/') return false;
    if (!ReadNumber(value, at, total)) return false;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    return at == value.size();
}

// Receives the body straight from the receive buffer into the block being
// filled; a full block goes to the source, which takes it over, so no block
// sits in memory twice.
//
// Only the bytes of the reply's range are written. The last block that lies
// whole inside the range is held until the reply has ended where its range
// does: a body that goes on past its range is no reply to trust, and that
// block goes back with the failed connection instead of to the disk.
class BlockSink : public IHttpBodySink {
public:
    enum End {
        END_NONE,       // still reading (or the reply ended by itself)
        END_CAUGHT_UP,  // the next block is taken, or the reply's range is done
        END_REFUSED,    // a status or range this download cannot use
        END_LEFT,       // the source no longer wants blocks
        END_PAST_RANGE, // the body went on past the end of its range
    };

    BlockSink(XPHttpClientEx& client, IBlockSource& source)
        : m_client(client),
          m_source(source),
          m_index(source.FirstBlock()),
          m_offset(source.BlockOffset(m_index)),
          m_length(source.BlockLength(m_index)),
          m_end(END_NONE),
          m_at(m_offset),
          m_rangeEnd(m_offset),
          m_last(false)
    {
        m_source.StartBlock(m_length);
    }

    bool OnReplyHeader(const XPHttpReplyParser& reply) override
    {
        m_client._ParserHeader(reply.Header());
        std::printf("http response code:%d\n", reply.Status());
        std::fflush(stdout);
        const int status = reply.Status();
        m_source.OnStatus(status);
        bool usable;
        if (status == 206) {
            // Only a part that says it is the one asked for (from the block
            // to at least its end, of a file of the source's size) is written:
            // any other would land at the wrong offset.
            long long first = -1, last = -1, total = -1;
            const long long size = m_source.TotalSize();
            usable = ReadContentRange(reply, first, last, total) && first == m_offset && total == size &&
                     last >= m_offset + m_length - 1 && last < size;
            m_rangeEnd = last + 1;
        } else {
            // A whole file is usable only from its start.
            usable = status == 200 && m_index == 0;
            m_rangeEnd = m_source.TotalSize();
        }
        // A length that is not the range's says the body is something else.
        if (usable && reply.GetFraming() == XPHttpReplyParser::FRAME_LENGTH &&
            reply.ContentLength() != m_rangeEnd - m_offset)
            usable = false;
        if (!usable) {
            m_end = END_REFUSED;
            return false;
        }
        return true;
    }

    bool OnReplyBody(const char* data, size_t length) override
    {
        if (!m_source.Wanted()) {
            m_end = END_LEFT;
            return false;
        }
        if (m_index < 0) return false;  // nothing claimed (cannot happen)
        while (length > 0) {
            if (m_at >= m_rangeEnd) {
                m_end = END_PAST_RANGE;
                return false;
            }
            const long long inRange = m_rangeEnd - m_at;
            size_t take = static_cast<long long>(length) < inRange ? length : static_cast<size_t>(inRange);
            if (m_last) {
                // The rest of a range that ends inside a block: no block of
                // this connection, never written.
                data += take;
                length -= take;
                m_at += static_cast<long long>(take);
                continue;
            }
            size_t room = static_cast<size_t>(m_length) - m_source.Filled();
            if (take > room) take = room;
            m_source.Append(data, take);
            data += take;
            length -= take;
            m_at += static_cast<long long>(take);
            if (take > 0) m_source.OnProgress(static_cast<long long>(take));
            if (static_cast<long long>(m_source.Filled()) < m_length) continue;
            const int next = m_index + 1;
            if (next >= m_source.BlockCount() ||
                m_source.BlockOffset(next) + m_source.BlockLength(next) > m_rangeEnd) {
                // The range's last whole block: held until the reply ends.
                m_last = true;
                continue;
            }
            // A full block; one nobody takes is dropped and the connection
            // stays at it.
            if (!m_source.HandOver(m_index, m_offset, m_length)) continue;
            if (!m_source.Claim(next)) {
                // Taken by another connection, or past the end: this
                // connection's work is done; what else came is dropped.
                m_index = -1;
                m_end = END_CAUGHT_UP;
                return false;
            }
            m_index = next;
            m_offset = m_source.BlockOffset(next);
            m_length = m_source.BlockLength(next);
            m_source.StartBlock(m_length);
        }
        return true;
    }

    // The reply has ended (`complete`: by its own framing): the held last
    // block of the range is handed over when the body was exactly the
    // range. True when it was.
    bool Finish(bool complete)
    {
        if (!complete || m_end != END_NONE || !m_last || m_at != m_rangeEnd || m_index < 0) return false;
        if (!m_source.HandOver(m_index, m_offset, m_length)) return false;
        m_index = -1;
        m_end = END_CAUGHT_UP;
        return true;
    }

    // The block this connection holds and has not handed over (-1: none).
    int HeldBlock() const { return m_index; }
    // The bytes of the held block counted as progress so far.
    long long HeldBytes() const { return m_index >= 0 ? static_cast<long long>(m_source.Filled()) : 0; }
    End GetEnd() const { return m_end; }

private:
    XPHttpClientEx& m_client;
    IBlockSource& m_source;
    int m_index;
    long long m_offset;
    long long m_length;
    End m_end;
    long long m_at;        // where in the file the next body byte belongs
    long long m_rangeEnd;  // one past the last byte the reply carries
    bool m_last;           // the held block is the range's last whole one, full
};

}  // namespace

void XPHttpClientEx::_ParserHeader(const std::string& header)
{
    std::string lower = Utils::StringToLowerCase(header);
    for (const char* version : {"http/1.1 ", "http/1.0 "}) {
        size_t at = lower.find(version);
        if (at == std::string::npos) continue;
        at += 9;
        size_t end = lower.find(' ', at);
        m_nHttpCode = static_cast<int>(Utils::StringS2I(lower.substr(at, end == std::string::npos ? std::string::npos : end - at)));
        break;
    }
    std::string compact;
    compact.reserve(lower.size());
    for (char c : lower)
        if (c != ' ') compact += c;
    auto between = [&compact](const std::string& name, std::string& value) {
        size_t at = compact.find(name);
        if (at == std::string::npos) return false;
        at += name.size();
        size_t end = compact.find("\r\n", at);
        value = compact.substr(at, end == std::string::npos ? std::string::npos : end - at);
        return true;
    };
    std::string value;
    if ((m_nHttpCode == 301 || m_nHttpCode == 302) && between("location:", value)) m_strHttpLocation = value;
    if (between("content-length:", value)) m_nHttpContentLength = Utils::StringS2I(value);
}

bool XPHttpClientEx::DownloadBlocks(const std::string& url, IBlockSource& source)
{
    // A stream of a large file may take long: no overall deadline unless the
    // caller set one; the idle limit and the low-speed floor still hold.
    const long long timeout = m_nRequestTimeoutMs;
    if (timeout < 0) m_nRequestTimeoutMs = 0;
    BeginCall();
    m_nRequestTimeoutMs = timeout;

    BlockSink sink(*this, source);
    bool ok = false;
    {
        std::string scheme, host, path;
        int port = 80;
        const bool spoken = GetUrlInfo(url, scheme, host, port, path);
        const std::string referer = source.Referer();
        const std::string offset = Utils::StringI2S(source.BlockOffset(source.FirstBlock()));
        bool networkError = false;
        if (!spoken) {
            Fail(FAILURE_URL, networkError);
        } else if (!IsValidPort(port) || !IsSafeToken(host) || !IsSafeToken(path) || !IsSafeHeaderValue(referer) ||
            !IsSafeHeaderValue(m_strUserAgent) || sink.HeldBlock() < 0 || sink.HeldBlock() >= source.BlockCount()) {
            Fail(FAILURE_PLAIN, networkError);
        } else {
            const std::string request = "GET " + path + " HTTP/1.1" + "\r\n" + "Host: " + host + "\r\n" +
                                        "User-Agent: " + m_strUserAgent + "\r\n" + "Referer: " + referer + "\r\n" +
                                        "Accept: */*" + "\r\n" + "Cookie: " + "\r\n" +
                                        "Connection: Keep-Alive" + "\r\n" + "Range: bytes=" + offset + "-" +
                                        "\r\n\r\n";
            // Blocks no longer wanted end the connection wherever it waits;
            // a token the caller set still counts.
            std::shared_ptr<CCancelToken> outer = GetCancelToken();
            auto token = std::make_shared<CCancelToken>();
            XPCancelWatch watch(
                [&source, outer] { return source.Wanted() && !(outer && outer->IsCancelled()); },
                token);
            SetCancelToken(token);
            CProxySocket socket;
            if (!socket.Initialize()) {
                Fail(FAILURE_PLAIN, networkError);
            } else {
                if (!_connect_server(socket, host, port, IsTlsScheme(scheme)) || !_send_all(socket, request)) {
                    Utils::OutputDebugStringEx("Download Connect or Send Failed " + host + ":" + Utils::StringI2S(port));
                    Fail(FAILURE_NETWORK, networkError);
                } else {
                    XPHttpReplyParser parser(XPHttpReplyParser::StreamLimits());
                    parser.SetSink(&sink);
                    ReplyEnd end = _receive_reply(socket, parser, false);
                    sink.Finish(end == REPLY_COMPLETE);
                    // Only a connection that handed over every block it
                    // claimed has ended well; a body that stopped short (a
                    // close, a shorter reply) leaves its block unfinished.
                    ok = sink.HeldBlock() < 0 && sink.GetEnd() == BlockSink::END_CAUGHT_UP;
                    if (!ok) Fail(end == REPLY_FAILED ? FAILURE_NETWORK : FAILURE_PLAIN, networkError);
                }
                socket.Close();
            }
            SetCancelToken(outer);
        }
    }
    if (!ok && sink.HeldBlock() >= 0) {
        // The block being read goes back for another connection, and its
        // bytes are no longer progress: they come again with the block.
        if (sink.HeldBytes() > 0) source.OnProgress(-sink.HeldBytes());
        source.Release(sink.HeldBlock());
    }
    return ok;
}
