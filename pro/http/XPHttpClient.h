#pragma once

#include <cstddef>
#include <string>

#include "pro/http/sockets/ProxySocket.h"

// Where the final reply of a raw HTTP/1.x reply stream stands: interim 1xx
// replies are skipped, and the framing says where the body ends.
struct HttpReplyFrame {
    enum Framing { FRAME_LENGTH, FRAME_CHUNKED, FRAME_CLOSE, FRAME_EMPTY };

    bool headerDone = false;   // the final reply's header has arrived whole
    int status = 0;            // its status code
    size_t statusStart = 0;    // offset of its status line
    size_t headerEnd = 0;      // offset of its blank line ("\r\n\r\n")
    size_t bodyStart = 0;      // first byte after the blank line
    size_t end = 0;            // one past its last byte, once complete
    Framing framing = FRAME_CLOSE;
    long long contentLength = -1;
};

// The system's HTTP/1.1 client: one GET or form POST over a fresh plain TCP
// connection, at most one redirect, the reply read to its end (length,
// chunked end or close) and its body cut out. Used by one thread at a time.
class XPHttpClient {
public:
    enum ScanResult { SCAN_INCOMPLETE, SCAN_COMPLETE, SCAN_MALFORMED };
    enum ReplyEnd { REPLY_COMPLETE, REPLY_REDIRECT, REPLY_FAILED };

    XPHttpClient();
    virtual ~XPHttpClient();

    // True: `reply` holds the body of a 200 reply. False: `reply` holds the
    // raw bytes of the last attempt and `networkError` is set for failures
    // worth retrying (it is never cleared here).
    bool Get(const std::string& url, std::string& reply, bool& networkError);
    bool Post(const std::string& url, const std::string& body, std::string& reply, bool& networkError);

    static void GetUrlInfo(const std::string& url, std::string& scheme, std::string& host, int& port,
                           std::string& path);

    // Connects a socket that already holds a descriptor, within the connect
    // time limit, and leaves it blocking with the receive/send time limits.
    bool _connect_server(CProxySocket& socket, const std::string& host, int port);

    // Reads status code, location (301/302 only) and content length of the
    // final reply's header in `header`.
    void _parse_header(const std::string& header);

    // Success test on a whole raw reply: the final status line says 200
    // (HTTP/1.0 or 1.1, any reason). On success `reply` becomes the body
    // (chunks decoded); otherwise it is left as it was.
    static bool _get_body(std::string& reply);

    // Receives a reply into `reply` until it is complete. With
    // `stopAtRedirect` a 301/302 header ends the reading at once.
    ReplyEnd _receive_reply(CProxySocket& socket, std::string& reply, bool stopAtRedirect);

    // Frames the raw bytes received so far; `peerClosed` says no more will
    // come. When `body` is given it receives the decoded body of a complete
    // reply.
    static ScanResult ScanReply(const std::string& raw, bool peerClosed, HttpReplyFrame& frame,
                                std::string* body);

    void SetCookie(const std::string& cookie) { m_strCookie = cookie; }
    void SetUserAgent(const std::string& agent) { m_strUserAgent = agent; }
    void EnableProxy(bool on) { m_bUseProxy = on; }
    std::string _get_proxy_string(ProxyType type);

    int GetStatusCode() const { return m_nStatusCode; }
    const std::string& GetLocation() const { return m_strLocation; }
    long long GetContentLength() const { return m_nContentLength; }

    // Size of one Receive while reading a reply.
    static const int kReceiveSize = 5120;

protected:
    std::string m_strUserAgent;
    std::string m_strCookie;
    bool m_bUseProxy;
    int m_nStatusCode;
    std::string m_strLocation;
    long long m_nContentLength;

private:
    bool _request(bool post, const std::string& url, const std::string& body, std::string& reply,
                  bool& networkError);

    bool m_bLocationSeen;  // the last header parsed carried a Location
};
