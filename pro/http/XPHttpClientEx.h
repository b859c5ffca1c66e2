#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pro/common/thread/SideWork.h"
#include "pro/http/XPHttpClient.h"

// Where a ranged download takes its blocks from and hands them to: the
// block table and the buffer of the block being filled stay with the
// caller, the client only reads bytes into them. Called on the thread of
// the download.
class IBlockSource {
public:
    virtual ~IBlockSource() {}
    // The block the download starts at and how many the file has.
    virtual int FirstBlock() const = 0;
    virtual int BlockCount() const = 0;
    virtual long long BlockOffset(int index) const = 0;
    virtual long long BlockLength(int index) const = 0;
    // The file's size, which a partial reply must state.
    virtual long long TotalSize() const = 0;
    virtual std::string Referer() const = 0;
    // Blocks are still wanted (asked per piece and by the cancel watch).
    virtual bool Wanted() const = 0;
    // Status of the reply.
    virtual void OnStatus(int status) = 0;
    // Bytes received (negative: taken back); the speed is measured from
    // them by the caller.
    virtual void OnProgress(long long delta) = 0;
    // The buffer of the block being filled: made ready for `length` bytes,
    // appended to, and its size so far.
    virtual void StartBlock(long long length) = 0;
    virtual void Append(const char* data, size_t length) = 0;
    virtual size_t Filled() const = 0;
    // A full block: false drops its bytes and keeps reading it (nothing
    // takes blocks); true hands them over.
    virtual bool HandOver(int index, long long offset, long long length) = 0;
    // Claims the block after a handed one; false when another connection
    // has it or the file ends.
    virtual bool Claim(int index) = 0;
    // The block being read failed: it is free for another connection.
    virtual void Release(int index) = 0;
};

// The HTTP client that moves file bytes: one chunk of a file as a
// multipart/form-data POST over a fresh connection, with the chunk's range
// and block hash, reporting progress per piece sent. A stop or delete of the
// chunk's task ends the attempt within moments, wherever it stands.
class XPHttpClientEx : public XPHttpClient {
public:
    XPHttpClientEx();
    ~XPHttpClientEx() override;

    // The ranged reader of a download: one GET from the source's first block
    // on, streaming on into each following block it can claim. True: every
    // block it claimed was handed over. False: the block being read failed
    // and was released.
    bool DownloadBlocks(const std::string& url, IBlockSource& source);
    // Status, location (301/302) and content length of a reply header.
    void _ParserHeader(const std::string& header);

    // Status, and Location of a 301/302, of the last reply header read.
    int GetHttpCode() const { return m_nHttpCode; }
    std::string GetLocation() const { return m_strHttpLocation; }

    // One chunk of a file as Upload sends it, with what it needs of its
    // task (the engine fills it from its upload, a test by hand).
    struct Chunk {
        FILE* file = nullptr;
        long long offset = 0;    // first byte
        long long length = 0;    // bytes
        // Length of the chunk that follows, 0 for none: it is read and
        // hashed while this one is sent, on a core of its own where one is
        // free (else while the server works on this one).
        long long nextLength = 0;
        std::string fileId;
        std::string quickId;
        std::string pickCode;
        // The task is still transferring (asked per piece and by the watch).
        std::function<bool()> transferring;
        // An attempt of the chunk sets out (the chunk is on its way).
        std::function<void()> starting;
        // Bytes the peer has taken (acknowledged), as they are; what is
        // left when the reply comes; 0 after a failed attempt.
        std::function<void(long long)> progress;
        // A failed attempt: the task stopped moving.
        std::function<void()> stopped;
    };
    // One attempt of `chunk` to `url`: framed, sent and its reply read.
    // True: `reply` holds the reply body. False: `networkError` is set for
    // failures worth sending again and left alone otherwise.
    bool Upload(const std::string& url, const Chunk& chunk, std::string& reply, bool& networkError);

    // Multipart boundary of one attempt: 23 "-", "kivupload.", the time in
    // milliseconds.
    static std::string MakeBoundary(long long nowMs);

    // The multipart parts around the chunk's bytes.
    static std::string OpeningPart(const std::string& boundary, const Chunk& chunk, const std::string& blockHash);
    static std::string ClosingPart(const std::string& boundary);

    // Bytes put on the wire per send of the chunk's data; progress and the
    // stop test run once per piece. The socket is corked while a chunk is
    // sent, so the pieces leave in full segments and the peer is not woken
    // for each of them.
    static constexpr size_t kSendPiece = 8096;
    // Over TLS a piece is one whole record (16 KiB, the largest): smaller
    // ones cost the server a record and a wake-up each.
    static constexpr size_t kTlsSendPiece = 16384;
    // Nanoseconds that sending threads of the process spent on block hashes
    // themselves (reading and hashing a chunk, or waiting for its read
    // ahead), for the benchmarks: what is left of the block hashing that
    // the read ahead did not hide.
    static long long SenderBlockHashNanoseconds();

    // A chunk larger than this is refused rather than read into memory.
    static constexpr long long kMaxChunkLength = 64LL << 20;

protected:
    int m_nHttpCode;
    long long m_nHttpContentLength;
    std::string m_strHttpLocation;

private:
    // A chunk ready for the wire: where it goes, its bytes and the parts
    // around them.
    struct Framed {
        std::string host;
        int port = 80;
        bool tls = false;
        std::string header;
        std::string opening;
        std::string closing;
        const unsigned char* data = nullptr;
        size_t length = 0;
    };
    // Counts the chunk's data as the peer takes it (XPHttpClientEx.cpp).
    class TakenBytes;

    // The three steps of an attempt; each failure is recorded by Fail.
    bool FrameChunk(const std::string& url, const Chunk& chunk, Framed& framed, bool& networkError);
    bool SendFramed(CProxySocket& socket, const Framed& framed, const Chunk& chunk, TakenBytes& taken,
                    bool& networkError);
    bool ReadChunkReply(CProxySocket& socket, const Framed& framed, TakenBytes& taken, std::string& reply,
                        bool& networkError);
    // Reads and hashes the chunk after `chunk`: on the side while `chunk`
    // is sent (false when no core is free for it), or now.
    bool ReadAheadNext(const Chunk& chunk);
    void PrefetchNext(const Chunk& chunk);

    // A chunk read from its file, with its block hash.
    struct Prepared {
        std::string owner;  // ids and pick code of the upload it belongs to
        FILE* file = nullptr;
        long long offset = -1;
        long long length = 0;
        std::string hash;
        std::vector<unsigned char> bytes;
        bool holdsStem = false;  // the bytes hold how every boundary begins
    };
    // Reads through `fd` when there is one (-1: through `file`); `file`
    // names the chunk's file either way.
    static bool Prepare(Prepared& into, FILE* file, int fd, long long offset, long long length);

    // The chunk being sent and the one after it; at most two chunks are
    // held whatever the file's size. While read-ahead work is out, m_next
    // is its own until m_readAhead.Wait().
    Prepared m_current;
    Prepared m_next;
    // Cancelled by the watch of an attempt; made once, reset between.
    std::shared_ptr<CCancelToken> m_pAttemptToken;
    // Last, so that it ends (waiting for the work out) before the rest.
    SideWork m_readAhead;
};
