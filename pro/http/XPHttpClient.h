#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pro/http/sockets/CancelToken.h"
#include "pro/http/sockets/ProxySocket.h"
#include "pro/http/sockets/RequestDeadline.h"

class XPHttpReplyParser;

// Receives the body of a reply as it arrives instead of having it gathered
// in memory. Called on the thread that reads the reply.
class IHttpBodySink {
public:
    // The final reply's header is whole (interim 1xx replies skipped); the
    // parser answers for status and header lines. False stops the reading.
    virtual bool OnReplyHeader(const XPHttpReplyParser& reply)
    {
        (void)reply;
        return true;
    }
    // The next `length` body bytes, framing removed, in order. False stops
    // the reading.
    virtual bool OnReplyBody(const char* data, size_t length) = 0;

protected:
    ~IHttpBodySink() = default;
};

// Incremental reader of one HTTP/1.x reply: bytes are fed as they arrive and
// each byte is looked at once (the cursor of the frame and of the chunks is
// kept between feeds). Interim 1xx replies are skipped; the final reply ends
// by its Content-Length, the end of its chunks (the only transfer coding read,
// never with a Content-Length), or the peer's close; a 204 or 304 has no body.
// A field line folded onto the one before, or a blank between a field's name
// and its colon, is malformed. The header, the number
// of interim replies and (without a sink) the body are capped; going over a
// cap is PARSE_TOO_LARGE. The same bytes give the same verdict however they
// are split. A refused reply (PARSE_MALFORMED, PARSE_TOO_LARGE) keeps nothing:
// no header, status, body or byte count.
class XPHttpReplyParser {
public:
    enum Result { PARSE_MORE, PARSE_COMPLETE, PARSE_STOPPED, PARSE_MALFORMED, PARSE_TOO_LARGE };
    enum Framing { FRAME_NONE, FRAME_LENGTH, FRAME_CHUNKED, FRAME_CLOSE, FRAME_EMPTY };

    struct Limits {
        size_t maxHeaderBytes;    // one header: status line, fields, blank line
        int maxInterimReplies;    // 1xx replies before the final one
        long long maxBodyBytes;   // body kept without a sink; < 0: no cap
    };
    // The header and interim caps with no body cap.
    static Limits StreamLimits();
    // StreamLimits with the web-API body cap of the settings.
    static Limits ApiLimits();

    static const size_t kMaxHeaderBytes = 64 * 1024;
    static const int kMaxInterimReplies = 8;

    XPHttpReplyParser();
    explicit XPHttpReplyParser(const Limits& limits);

    // Ready for a new reply; the sink stays.
    void Reset();
    // Null: the body is kept in Body(). The sink is not owned.
    void SetSink(IHttpBodySink* sink) { m_pSink = sink; }
    // On: a final 301/302 header stops the reading (PARSE_STOPPED) before the
    // sink sees it and before any body byte is looked at. Stays over Reset.
    void SetStopAtRedirect(bool on) { m_bStopAtRedirect = on; }
    // On: the reply answers a HEAD request, so it ends with its header
    // whatever its framing fields say (as a 204 or 304 does). Stays over
    // Reset.
    void SetReplyToHead(bool on) { m_bReplyToHead = on; }

    // Feeds the next bytes. Once the reply is complete, stopped or broken
    // the result stays and further bytes are ignored.
    Result Feed(const char* data, size_t length);
    // The peer closed: completes a close-delimited body; anything else that
    // is not complete yet is malformed.
    Result FinishAtClose();
    Result GetResult() const { return m_result; }

    bool HeaderDone() const { return m_bHeaderDone; }
    int Status() const { return m_nStatus; }
    // The final reply's status line and fields up to and with the blank line.
    const std::string& Header() const { return m_strHeader; }
    // First field of that name (any case), blanks around the value removed.
    bool GetHeader(const std::string& name, std::string& value) const;
    Framing GetFraming() const { return m_framing; }
    long long ContentLength() const { return m_nContentLength; }
    int InterimReplies() const { return m_nInterim; }

    // Body bytes decoded so far (also those handed to a sink).
    long long BodyBytes() const { return m_nBodyBytes; }
    // The body kept when there is no sink.
    std::string& Body() { return m_strBody; }

private:
    enum Stage { STAGE_HEADER, STAGE_BODY, STAGE_CHUNK_SIZE, STAGE_CHUNK_DATA, STAGE_CHUNK_END, STAGE_TRAILER, STAGE_DONE };

    Result FeedHeader(const char*& data, size_t& length);
    Result HeaderComplete();
    Result Emit(const char* data, size_t length);
    Result Fail(Result result);

    Limits m_limits;
    IHttpBodySink* m_pSink;
    bool m_bStopAtRedirect;
    bool m_bReplyToHead;
    Result m_result;
    Stage m_stage;
    bool m_bHeaderDone;
    int m_nStatus;
    int m_nInterim;
    Framing m_framing;
    long long m_nContentLength;
    long long m_nLeft;        // body bytes (length framing) or chunk bytes left
    std::string m_strHeader;  // the header being read, then the final one
    size_t m_nHeaderScan;     // where the search for the blank line goes on
    std::string m_strLine;    // chunk size or trailer line being read
    size_t m_nTrailerBytes;
    long long m_nBodyBytes;
    std::string m_strBody;
};

// The system's HTTP/1.1 client: one GET or form POST over a fresh TCP
// connection (TLS for an https URL), at most one redirect (never from https
// to http), the reply read to its end (length,
// chunked end or close) and its body cut out. Used by one thread at a time.
//
// Every call runs under one deadline and a low-speed floor (settings), waits
// with poll, and stops within moments when its cancel token is set. Request
// lines, hosts, cookies and header values holding control bytes are refused.
// Clients built on this one (the transfer client) reuse its pieces:
// BeginCall, _connect_server, _send_all, _receive_reply, Fail and the checks.
class XPHttpClient {
public:
    enum ReplyEnd { REPLY_COMPLETE, REPLY_REDIRECT, REPLY_STOPPED, REPLY_FAILED };
    // How the last call failed. A cancelled call is a plain failure: the
    // network flag stays clear, so nothing retries it. So is a refused TLS
    // handshake or server certificate (FAILURE_TLS): trying again would
    // meet the same certificate. So is a URL that is neither http nor https
    // (FAILURE_URL), which fails before anything is sent.
    enum Failure { FAILURE_NONE, FAILURE_PLAIN, FAILURE_NETWORK, FAILURE_CANCELLED, FAILURE_TLS, FAILURE_URL };
    // The error code of a failure that has its own, or 0: FAILURE_TLS ends
    // with ErrorCode::kSecureConnectionFailed, FAILURE_URL with kUnusableUrl.
    static int ErrorCodeOf(Failure failure);

    XPHttpClient();
    virtual ~XPHttpClient();

    // True: `reply` holds the body of a 200 reply. False: `reply` is empty,
    // and `networkError` is set for failures worth retrying (it is never
    // cleared here).
    bool Get(const std::string& url, std::string& reply, bool& networkError);
    bool Post(const std::string& url, const std::string& body, std::string& reply, bool& networkError);

    // Splits a URL; a port outside 1-65535 (or not a number) comes back as
    // 0, a missing one as 443 for https and 80 otherwise. False, with port
    // 0, unless the URL starts with "http://" or "https://" (any case) and
    // names a host: nothing else is spoken, and never in the clear.
    static bool GetUrlInfo(const std::string& url, std::string& scheme, std::string& host, int& port,
                           std::string& path);
    // Where a Location points from `current`: absolute URLs as they are,
    // "//host/p", "/p", "p" and "?q" resolved against `current`.
    static std::string ResolveLocation(const std::string& current, const std::string& location);

    // Reads status code, location (301/302 only) and content length of the
    // final reply's header in `header`.
    void _parse_header(const std::string& header);

    // Success test on a whole raw reply: the final status line says 200
    // (HTTP/1.0 or 1.1, any reason). On success `reply` becomes the body
    // (chunks decoded); otherwise it is left as it was.
    static bool _get_body(std::string& reply);
    // The success test on a reply read with a parser.
    static bool IsSuccess(const XPHttpReplyParser& reply) { return reply.HeaderDone() && reply.Status() == 200; }

    void SetCookie(const std::string& cookie) { m_strCookie = cookie; }
    void SetUserAgent(const std::string& agent) { m_strUserAgent = agent; }
    void EnableProxy(bool on) { m_bUseProxy = on; }
    std::string _get_proxy_string(ProxyType type);

    // The cancel token of every later call; shared with whoever cancels.
    // Null: calls cannot be cancelled.
    void SetCancelToken(std::shared_ptr<CCancelToken> token) { m_pCancel = std::move(token); }
    std::shared_ptr<CCancelToken> GetCancelToken() const { return m_pCancel; }
    bool IsCancelled() const { return m_pCancel && m_pCancel->IsCancelled(); }
    // The pause before a retry (pro::CRetryRule's): false at once (and as
    // soon as) the token is cancelled, true once the whole pause has passed.
    bool RetryPause(long long milliseconds) const;

    // Deadline of each later call in ms: > 0 that many, 0 none, < 0 (the
    // default) the RequestTimeoutMs setting.
    void SetRequestTimeoutMs(long long milliseconds) { m_nRequestTimeoutMs = milliseconds; }

    Failure GetLastFailure() const { return m_lastFailure; }
    int GetStatusCode() const { return m_nStatusCode; }
    const std::string& GetLocation() const { return m_strLocation; }
    long long GetContentLength() const { return m_nContentLength; }

    // ---- checks of what goes on the wire ----
    // No byte 0x00-0x1F or 0x7F (a header value, a cookie).
    static bool IsSafeHeaderValue(const std::string& text);
    // Not empty, no control byte and no blank (a request target, a host).
    static bool IsSafeToken(const std::string& text);
    static bool IsValidPort(int port) { return port >= 1 && port <= 65535; }
    // The scheme is spoken over TLS ("https", any case); "http" (any case)
    // is plain HTTP; GetUrlInfo refuses every other one.
    static bool IsTlsScheme(const std::string& scheme);
    // A URL GetUrlInfo accepts, with a port and a host fit for a request.
    static bool IsUsableUrl(const std::string& url);
    // A usable URL that request paths can be appended to (the service's
    // base): its host is a plain name or address (no user name, no empty or
    // percent-encoded host) and it holds no query or fragment.
    static bool IsUsableBaseUrl(const std::string& url);
    // A URL (a refused one too) as it may be printed: all that could be a
    // user name or password (from after the scheme and its slashes to the
    // last "@") stands as "***", and each control byte and backslash as
    // "\xHH"; the rest as it is.
    static std::string ShownUrl(const std::string& url);

    // Size of one Receive while reading a reply.
    static const int kReceiveSize = 64 * 1024;

    // ---- pieces for clients built on this one (one call at a time) ----
    // Starts the deadline of one call from the settings (and the timeout set
    // above) and clears the last failure. Every call starts with it.
    void BeginCall();
    // Connects a socket that already holds a descriptor, under the call's
    // deadline and cancel token and within the connect and lookup limits.
    // The socket keeps the guard for the sends and receives that follow.
    // With `tls` a TLS handshake for `host` follows (inside a proxy's
    // tunnel); a refused one marks the call, so Fail records FAILURE_TLS.
    bool _connect_server(CProxySocket& socket, const std::string& host, int port, bool tls = false);
    // Sends every byte; false when a send failed, timed out or was cancelled.
    bool _send_all(CProxySocket& socket, const char* data, size_t length);
    bool _send_all(CProxySocket& socket, const std::string& data) { return _send_all(socket, data.data(), data.size()); }
    // Reads a reply into `parser` (which may have a sink) until it is
    // complete. With `stopAtRedirect` a 301/302 header ends the reading at
    // once. The status code, location and content length are noted as soon
    // as the header is read (until then they are 0 and empty), and forgotten
    // again when the parser refuses the reply: a refused reply is a failure
    // and nothing of it counts.
    ReplyEnd _receive_reply(CProxySocket& socket, XPHttpReplyParser& parser, bool stopAtRedirect);
    // Records a failure and answers false: network failures set the flag,
    // unless the call was cancelled, which is a plain failure.
    bool Fail(Failure failure, bool& networkError);
    // The deadline of the current call (started by BeginCall).
    CRequestDeadline& Deadline() { return m_deadline; }

protected:
    std::string m_strUserAgent;
    std::string m_strCookie;
    bool m_bUseProxy;
    int m_nStatusCode;
    std::string m_strLocation;
    long long m_nContentLength;
    std::shared_ptr<CCancelToken> m_pCancel;
    CRequestDeadline m_deadline;
    long long m_nRequestTimeoutMs;
    Failure m_lastFailure;

private:
    bool _request(bool post, const std::string& url, const std::string& body, std::string& reply,
                  bool& networkError);
    void NoteHeader(const XPHttpReplyParser& parser);
    void ForgetHeader();

    bool m_bLocationSeen;  // the last header parsed carried a Location
    bool m_bTlsRefused;    // the current call met a refused TLS handshake
};
