#include "pro/TransferRequest.h"

#include <algorithm>
#include <memory>

#include "pro/UploadResponse.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

namespace pro {
namespace {

// More chunk bytes than this for one file is a server that keeps taking
// bytes without holding them: twice the file and a few chunks more.
long long ChunkByteBudget(long long fileSize) { return 2 * std::max(fileSize, 0LL) + (4LL << 20); }

// A reply that left the server's offset where it was; false once there
// were too many in a row (and the count starts again).
bool CountNoProgress(ChunkCounts& counts)
{
    if (++counts.repliesWithoutProgress < CTransferRequest::kMaxAttemptsWithoutProgress) return true;
    counts.repliesWithoutProgress = 0;
    return false;
}

ChunkReply Outcome(ChunkOutcome outcome, long long offset = 0)
{
    ChunkReply reply;
    reply.outcome = outcome;
    reply.offset = offset;
    return reply;
}

// What the service said of the chunk, in its own words.
ChunkReply Said(ChunkOutcome outcome, CHttpResponse& reply)
{
    ChunkReply said = Outcome(outcome);
    said.code = reply.errorCode();
    said.message = reply.errorMessage();
    return said;
}

}  // namespace

CTransferRequest::CTransferRequest(long long fileSize) : m_nFileSize(fileSize) {}

CTransferRequest::~CTransferRequest() {}

CHttpResponse* CTransferRequest::responseClass(std::string& body)
{
    return new CUploadBiguploadResponse(body, m_nFileSize);
}

ChunkReply CTransferRequest::upload(const XPHttpClientEx::Chunk& chunk, ChunkCounts& counts, INetError* policy)
{
    buildParameters(m_strUrl, m_method, m_params);
    const long long mark = std::max(chunk.offset, counts.highOffset);
    // The bytes each attempt puts on the wire count against the budget.
    XPHttpClientEx::Chunk counted = chunk;
    counted.progress = [&counts, &chunk](long long delta) {
        if (delta > 0) counts.sentBytes += delta;
        if (chunk.progress) chunk.progress(delta);
    };
    CRetryRule retry(policy, policy ? policy->netErrorGate() : std::shared_ptr<CCallbackGate>());
    for (;;) {
        if (counts.sentBytes > ChunkByteBudget(m_nFileSize)) {
            Utils::OutputDebugStringEx("Upload: chunk bytes past the budget at offset " + Utils::StringI2S(chunk.offset));
            return Outcome(ChunkOutcome::OverBudget);
        }
        std::string body;
        bool networkError = false;
        if (m_httpClientEx.Upload(m_strUrl, counted, body, networkError)) {
            const ChunkReply judged = Judge(body, mark, counts);
            if (judged.outcome == ChunkOutcome::Stalled)
                Utils::OutputDebugStringEx("Upload: no progress at offset " + Utils::StringI2S(chunk.offset));
            return judged;
        }
        if (!networkError || !retry.Again(m_httpClientEx, chunk.transferring)) {
            ChunkReply none = Outcome(ChunkOutcome::NoReply);
            none.code = XPHttpClient::ErrorCodeOf(m_httpClientEx.GetLastFailure());
            return none;
        }
        Utils::OutputDebugStringEx("Upload Return false && Network Error");
    }
}

ChunkReply CTransferRequest::Judge(std::string& body, long long mark, ChunkCounts& counts)
{
    CUploadBiguploadResponse reply(body, m_nFileSize);
    if (reply.isError()) {
        if (reply.errorCode() != ErrorCode::kRangeRefused) return Said(ChunkOutcome::Refused, reply);
        // A refused range sends the worker back to the check: counted, so
        // that a server refusing every chunk ends the upload.
        return CountNoProgress(counts) ? Said(ChunkOutcome::RangeRefused, reply) : Outcome(ChunkOutcome::Stalled);
    }
    const long long offset = reply.GetOffset();
    if (offset > mark) {
        counts.highOffset = offset;
        counts.repliesWithoutProgress = 0;
        return Outcome(ChunkOutcome::Progress, offset);
    }
    return CountNoProgress(counts) ? Outcome(ChunkOutcome::NoProgress, offset) : Outcome(ChunkOutcome::Stalled);
}

}  // namespace pro
