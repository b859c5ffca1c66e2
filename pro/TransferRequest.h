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

// A request that sends one chunk of a file over the transfer client, with
// its retry rule: a network failure while the task is still transferring is
// sent again after 1 s on a new connection; anything else ends the send.
class CTransferRequest : public CHttpRequest {
public:
    CTransferRequest();
    ~CTransferRequest() override;

    // `uploadObj` is a transfer::UploadObj. Returns the reply built by
    // responseClass, owned by the caller, or null when the chunk failed.
    CHttpResponse* upload(void* uploadObj, ITransferProgressDelegate* delegate);

    XPHttpClientEx& transferClient() { return m_httpClientEx; }

    // Replies in a row that leave the server's offset where it was before
    // the chunk step fails instead of going round again.
    static constexpr int kMaxAttemptsWithoutProgress = 3;

protected:
    enum ChunkOutcome {
        CHUNK_PROGRESS,     // the server holds more than before the chunk
        CHUNK_STALLED,      // refused, or the offset did not move
        CHUNK_NOT_COUNTED   // a reply the progress rule does not judge
    };
    // What `reply` says of the chunk that started at `chunkOffset`; the base
    // knows no offsets and counts nothing.
    virtual ChunkOutcome chunkOutcome(CHttpResponse* reply, long long chunkOffset, long long& offset);

    XPHttpClientEx m_httpClientEx;

private:
    // The pause before a retry; false as soon as the task leaves TASK_TRANSFERRING.
    bool PauseWhileTransferring(transfer::ITaskObj* task);
};

}  // namespace pro
