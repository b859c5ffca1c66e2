#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace kivtest {

// The file side of downloading, on a LoopbackService: each file is served
// under two URLs (".../dl/a/<name>" and ".../dl/b/<name>"), whole for a plain
// GET and as a 206 part for "Range: bytes=N-" (or "N-M"). It logs every
// request (which URL, where its range starts, what it answered and how many
// body bytes went out), counts the connections streaming from each URL at
// once, and has fault knobs.
class FileService {
public:
    // The bytes of a served file.
    class Content {
    public:
        virtual ~Content() = default;
        virtual long long Size() const = 0;
        // Copies `length` bytes from `offset` (inside the file) to `out`.
        virtual void Read(long long offset, char* out, size_t length) const = 0;
    };
    // These bytes.
    static std::shared_ptr<Content> Bytes(std::string bytes);
    // `size` bytes made from `seed`, without holding them: a random table
    // of a prime length repeated, so that no two blocks of a download look
    // alike.
    static std::shared_ptr<Content> Pattern(long long size, uint32_t seed);
    // The content's SHA-1 as a file id.
    static std::string Sha1(const Content& content);

    struct Fault {
        enum class Kind {
            None,
            CloseMidBody,  // the connection closed after `afterBytes` body bytes
            WholeFile,     // 200 with the whole file instead of the part
            Stall,         // `afterBytes` body bytes, then nothing more
            Status,        // a reply of `status` with an empty body
            WrongPart,     // a 206 whose Content-Range is `contentRange` (none
                           // for kNoHeader), its body the part's bytes from
                           // one byte later: wrong bytes for any block
            FlipByte,      // the part as asked, its body byte at `afterBytes`
                           // inverted: one wrong block
        };
        Kind kind = Kind::None;
        int times = 1;           // requests it applies to; -1 every one
        int url = -1;            // 0 or 1: only that URL; -1 both
        long long minStart = 0;  // only ranges that start at or past this byte
        long long maxStart = -1; // ... and at or before this one (-1: any)
        long long afterBytes = 0;
        int status = 403;
        std::string contentRange;
        // WrongPart: no Content-Length, the body ends at the close.
        bool closeDelimited = false;
        // WrongPart: a header line added as it stands ("Name: value").
        std::string extraHeader;

        // A set-up in one line: Fault::Of(Fault::Kind::Stall).Times(-1).AfterBytes(1000).
        static Fault Of(Kind kind) { return Fault().With(&Fault::kind, kind); }
        Fault Times(int n) const { return With(&Fault::times, n); }
        Fault Url(int which) const { return With(&Fault::url, which); }
        Fault MinStart(long long byte) const { return With(&Fault::minStart, byte); }
        Fault MaxStart(long long byte) const { return With(&Fault::maxStart, byte); }
        Fault AfterBytes(long long bytes) const { return With(&Fault::afterBytes, bytes); }
        Fault Status(int code) const { return With(&Fault::status, code); }
        Fault ContentRange(const std::string& range) const { return With(&Fault::contentRange, range); }
        Fault CloseDelimited(bool delimited) const { return With(&Fault::closeDelimited, delimited); }
        Fault ExtraHeader(const std::string& line) const { return With(&Fault::extraHeader, line); }
        // A copy with one field changed.
        template <class Field, class Value>
        Fault With(Field Fault::*field, const Value& value) const
        {
            Fault copy = *this;
            copy.*field = value;
            return copy;
        }
    };
    static constexpr const char* kNoHeader = "<no header>";

    // One request as served.
    struct Served {
        int url = 0;
        bool ranged = false;
        long long start = 0;  // first byte asked for (0 without a range)
        int status = 0;
        long long sent = 0;   // body bytes put on the wire
        Fault::Kind fault = Fault::Kind::None;
        bool ended = false;   // the reply is over (sent, cut, or the client left)
        std::chrono::steady_clock::time_point at;  // when the request came
    };

    explicit FileService(LoopbackService& service);
    ~FileService();
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    void AddFile(const std::string& name, std::shared_ptr<Content> content);
    // URL `which` (0 or 1) of a file.
    std::string Url(int which, const std::string& name) const;

    // Faults apply in the order they were added, each to its next `times`
    // matching requests.
    void AddFault(const Fault& fault);
    void ClearFaults();
    // Stalled replies end (as if the client had gone) once this is called.
    void ReleaseStalls();
    // While the gate is closed, replies wait before their first byte.
    void CloseGate();
    void OpenGate();
    // Replies waiting at the gate now.
    int Gated() const;

    std::vector<Served> Log() const;
    void ClearLog();
    int Requests(int url) const;
    // Connections streaming from the URL now, and the most at one time.
    int Connections(int url) const;
    int PeakConnections(int url) const;
    // Stalled replies now.
    int Stalled() const;
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;

    static constexpr const char* kPathA = "/dl/a/";
    static constexpr const char* kPathB = "/dl/b/";

private:
    ScriptedReply Handle(int url, const std::shared_ptr<Content>& content, const RecordedRequest& request);
    bool Stream(const TcpServer& server, int fd, size_t entry, std::shared_ptr<Content> content, long long start,
                long long end, int status, Fault fault);
    bool Send(const TcpServer& server, int fd, const char* data, size_t length);
    void Hold(const TcpServer& server, int fd);
    void Enter(int url, int fd);
    void Leave(int url, int fd);

    LoopbackService& m_service;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Fault> m_faults;
    std::vector<Served> m_log;
    std::set<int> m_streaming[2];
    int m_peak[2] = {0, 0};
    int m_requests[2] = {0, 0};
    int m_stalled = 0;
    bool m_gateClosed = false;
    int m_gated = 0;
    unsigned m_releaseRound = 0;
};

}  // namespace kivtest
