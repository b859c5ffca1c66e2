#pragma once

#include <string>

#include "pro/HttpRequest.h"
#include "pro/http/XPHttpClientEx.h"

namespace transfer {
class ITaskObj;
}

// Told of the bytes a chunk upload has put on the wire, piece by piece; a
// failed attempt reports 0.
class ITransferProgressDelegate {
public:
    virtual void TransferProgressCallback(transfer::ITaskObj* task, long long delta) = 0;

protected:
    ~ITransferProgressDelegate() = default;
};

namespace pro {

// What the chunks of one file's upload count from one chunk to the next,
// for the judge of their replies. Kept by the upload: a new upload counts
// from nothing.
struct ChunkCounts {
    long long highOffset = 0;        // the most a reply ever said the server holds
    long long sentBytes = 0;         // chunk bytes put on the wire, every attempt counted
    int repliesWithoutProgress = 0;  // in a row
};

// What one chunk step came to.
enum class ChunkOutcome {
    Progress,      // the server holds more of the file than it ever did
    NoProgress,    // accepted, and the server holds no more than before
    RangeRefused,  // the server holds other than the chunk assumed: ask it
    Refused,       // the service's own error
    NoReply,       // nothing came back: a stop, a failure not worth repeating,
                   // or network failures until the retry rule gave up (the
                   // policy sets the task's code when it was idle too long)
    Stalled,       // one reply too many in a row without progress
    OverBudget,    // more chunk bytes went out than the file can need
};

struct ChunkReply {
    ChunkOutcome outcome = ChunkOutcome::NoReply;
    long long offset = 0;  // Progress, NoProgress: the bytes the server holds now
    // Refused, RangeRefused: the service's code and text. NoReply: the code
    // of a failure that has its own (XPHttpClient::ErrorCodeOf), else 0.
    int code = 0;
    std::string message;
};

// A request that sends one chunk of a file over the transfer client and
// judges its reply. A network failure is sent again under the retry rule
// (CRetryRule, with the caller's policy) while the chunk's task is still
// transferring; anything else ends the step.
class CTransferRequest : public CHttpRequest {
public:
    // `fileSize`: the size of the file the chunks belong to, which bounds
    // the offsets a reply may give and the chunk bytes sent for it.
    explicit CTransferRequest(long long fileSize);
    ~CTransferRequest() override;

    // One chunk step: `chunk` sent, again after network failures, and what
    // came of it. `counts` are the upload's; `policy` is the chunk's task's
    // (as a send's, CHttpClient::sendSync).
    ChunkReply upload(const XPHttpClientEx::Chunk& chunk, ChunkCounts& counts, INetError* policy);

    // The chunk's reply (CUploadBiguploadResponse).
    CHttpResponse* responseClass(std::string& body) final;

    XPHttpClientEx& transferClient() { return m_httpClientEx; }

    // Replies in a row that leave the server's offset where it was before
    // the chunk step fails instead of going round again.
    static constexpr int kMaxAttemptsWithoutProgress = 3;

protected:
    const long long m_nFileSize;
    XPHttpClientEx m_httpClientEx;

private:
    // The one judge of a chunk's reply body. Progress is more than the
    // server ever answered (`mark`): an offset that went back and came
    // forward again has gained nothing.
    ChunkReply Judge(std::string& body, long long mark, ChunkCounts& counts);
};

}  // namespace pro
