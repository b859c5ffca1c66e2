#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pro/http/XPHttpClient.h"
#include "pro/transfer/download/BlockBytes.h"

class ITransferProgressDelegate;
namespace transfer {
class ITaskObj;
class DownloadTaskObj;
}

// Cancels a token as soon as a condition stops holding. One process-wide
// thread looks at every live watch every few tens of milliseconds, so a
// worker blocked in a connect, send or receive for a task leaves promptly
// when another thread stops or deletes that task.
class XPCancelWatch {
public:
    // `holds` is asked on the watch thread until this object is destroyed.
    XPCancelWatch(std::function<bool()> holds, std::shared_ptr<CCancelToken> token);
    // Once it returns, `holds` is never asked again.
    ~XPCancelWatch();
    XPCancelWatch(const XPCancelWatch&) = delete;
    XPCancelWatch& operator=(const XPCancelWatch&) = delete;

    static constexpr int kIntervalMs = 50;

    struct Entry;

private:
    Entry* m_pEntry;
};

// The HTTP client that moves file bytes: one chunk of a file as a
// multipart/form-data POST over a fresh connection, with the chunk's range
// and block hash, reporting progress per piece sent. A stop or delete of the
// chunk's task ends the attempt within moments, wherever it stands.
class XPHttpClientEx : public XPHttpClient {
public:
    XPHttpClientEx();
    ~XPHttpClientEx() override;

    // Sends the chunk that `uploadObj` (a transfer::UploadObj) describes.
    // True: `reply` holds the reply body. False: `networkError` is set for
    // failures worth sending again and left alone otherwise.
    bool Upload(const std::string& url, void* uploadObj, std::string& reply, bool& networkError,
                ITransferProgressDelegate* delegate);

    // Where a block download hands each full block: write the first `size`
    // bytes of `data` at `offset`; the callee may take `data` over.
    typedef void (*DownloadWriteCallback)(FILE* file, long long offset, long long size, transfer::BlockBytes& data,
                                          int blockIndex, transfer::DownloadTaskObj* task);
    // Bytes received for the task (its transferred size grows by them).
    typedef void (*DownloadProgressCallback)(transfer::ITaskObj* task, long long delta);
    // One ranged GET of the download that `downloadObj` (a
    // transfer::DownloadObj) describes, from its block on, streaming on into
    // each following block it can claim. True: the connection ended
    // normally. False: the block being read failed and is free again.
    bool Download(const std::string& url, void* downloadObj, DownloadWriteCallback write,
                  DownloadProgressCallback progress);
    // Status, location (301/302) and content length of a reply header.
    void _ParserHeader(const std::string& header);

    // Status, and Location of a 301/302, of the last reply header read.
    int GetHttpCode() const { return m_nHttpCode; }
    std::string GetLocation() const { return m_strHttpLocation; }

    // One chunk as Upload sends it, with what it needs of its task.
    struct Chunk {
        FILE* file = nullptr;
        long long offset = 0;    // first byte
        long long length = 0;    // bytes
        // Length of the chunk that follows, 0 for none: it is read and
        // hashed while the server works on this one.
        long long nextLength = 0;
        std::string fileId;
        std::string quickId;
        std::string pickCode;
        // The task is still transferring (asked per piece and by the watch).
        std::function<bool()> transferring;
        // Bytes put on the wire, a piece at a time; 0 after a failed attempt.
        std::function<void(long long)> progress;
        std::function<void(long long)> setSpeed;
    };
    // One attempt of `chunk` to `url` (Upload fills it from its task).
    bool SendChunk(const std::string& url, const Chunk& chunk, std::string& reply, bool& networkError);

    // Multipart boundary of one attempt: 23 "-", "kivupload.", the time in
    // milliseconds.
    static std::string MakeBoundary(long long nowMs);

    // The multipart parts around the chunk's bytes.
    static std::string OpeningPart(const std::string& boundary, const Chunk& chunk, const std::string& blockHash);
    static std::string ClosingPart(const std::string& boundary);

    // Bytes put on the wire per send of the chunk's data; progress and the
    // stop test run once per piece. (Larger pieces bought nothing measurable
    // in the chunk benchmark once the next chunk is hashed during the reply.)
    static constexpr size_t kSendPiece = 8096;
    // Over TLS a piece is one whole record (16 KiB, the largest): smaller
    // ones cost the server a record and a wake-up each.
    static constexpr size_t kTlsSendPiece = 16384;
    // A chunk larger than this is refused rather than read into memory.
    static constexpr long long kMaxChunkLength = 64LL << 20;

protected:
    int m_nHttpCode;
    long long m_nHttpContentLength;
    std::string m_strHttpLocation;

private:
    // A chunk read from its file, with its block hash.
    struct Prepared {
        std::string owner;  // ids and pick code of the upload it belongs to
        FILE* file = nullptr;
        long long offset = -1;
        long long length = 0;
        std::string hash;
        std::vector<unsigned char> bytes;
    };
    static bool Prepare(Prepared& into, FILE* file, long long offset, long long length);

    // The chunk being sent and the one after it; at most two chunks are
    // held whatever the file's size.
    Prepared m_current;
    Prepared m_next;
    // Cancelled by the watch of an attempt; made once, reset between.
    std::shared_ptr<CCancelToken> m_pAttemptToken;
};
