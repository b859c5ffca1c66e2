#include "pro/TransferRequest.h"

#include <algorithm>
#include <map>
#include <utility>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace pro {
namespace {

// Chunk replies in a row that left the server's offset where it was, per
// upload (its upload object and chunk URL: a new chunk request object after
// a refused chunk still counts on). Entries untouched for a while are
// forgotten, so an upload that ended mid-count leaves nothing behind.
struct NoProgress {
    int count = 0;
    long long touched = 0;
};

struct NoProgressTable {
    Mutex mutex;
    std::map<std::pair<const void*, std::string>, NoProgress> entries;
};

NoProgressTable& Table()
{
    static NoProgressTable* table = new NoProgressTable;  // used by detached threads
    return *table;
}

const long long kForgetAfterMs = 10 * 60 * 1000;

// Counts one chunk reply; false once too many in a row made no progress.
bool NoteChunkReply(const void* uploadObj, const std::string& url, bool progress)
{
    NoProgressTable& table = Table();
    MutexLocker lock(table.mutex);
    const long long now = Utils::GetCurTime();
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        if (now - it->second.touched > kForgetAfterMs || now < it->second.touched)
            it = table.entries.erase(it);
        else
            ++it;
    }
    const auto key = std::make_pair(uploadObj, url);
    if (progress) {
        table.entries.erase(key);
        return true;
    }
    NoProgress& entry = table.entries[key];
    entry.touched = now;
    if (++entry.count < CTransferRequest::kMaxAttemptsWithoutProgress) return true;
    table.entries.erase(key);
    return false;
}

bool Transferring(transfer::ITaskObj* task) { return task->GetStatus() == transfer::TASK_TRANSFERRING; }

// More chunk bytes than this for one file is a server that keeps taking
// bytes without holding them: twice the file and a few chunks more.
long long ChunkByteBudget(long long fileSize) { return 2 * std::max(fileSize, 0LL) + (4LL << 20); }

// Counts the bytes an attempt puts on the wire, for the budget and the idle
// limit, and passes them on.
class CountingDelegate : public ITransferProgressDelegate {
public:
    CountingDelegate(ITransferProgressDelegate* inner, transfer::UploadObj* upload) : m_inner(inner), m_upload(upload)
    {
    }
    void TransferProgressCallback(transfer::ITaskObj* task, long long delta) override
    {
        if (delta > 0 && m_upload) {
            m_upload->m_nSentBytes += delta;
            if (auto* file = dynamic_cast<transfer::UploadTaskObj*>(task)) file->MarkMoved();
        }
        if (m_inner) m_inner->TransferProgressCallback(task, delta);
    }

private:
    ITransferProgressDelegate* m_inner;
    transfer::UploadObj* m_upload;
};

}  // namespace

CTransferRequest::CTransferRequest() {}

CTransferRequest::~CTransferRequest() {}

CTransferRequest::ChunkOutcome CTransferRequest::chunkOutcome(CHttpResponse*, long long, long long&)
{
    return CHUNK_NOT_COUNTED;
}

bool CTransferRequest::PauseWhileTransferring(transfer::ITaskObj* task)
{
    // The 1 s pause in short steps: a stop or delete ends it at once.
    const int steps = 20;
    for (int i = 0; i < steps; ++i) {
        if (!Transferring(task)) return false;
        if (!m_httpClientEx.RetryPause(1000 / steps)) return false;
    }
    return Transferring(task);
}

CHttpResponse* CTransferRequest::upload(void* uploadObj, ITransferProgressDelegate* delegate)
{
    buildParameters(m_strUrl, m_method, m_params);
    transfer::UploadObj* upload = static_cast<transfer::UploadObj*>(uploadObj);
    const long long chunkOffset = upload ? upload->m_nOffset : 0;
    // Progress means more than the server ever answered: an offset that
    // went back and came forward again has gained nothing.
    const long long mark = upload ? std::max(chunkOffset, upload->m_nHighOffset) : 0;
    CountingDelegate counting(delegate, upload);
    for (;;) {
        if (upload && upload->m_pTask &&
            upload->m_nSentBytes > ChunkByteBudget(upload->m_pTask->GetTotalSize())) {
            Utils::OutputDebugStringEx("Upload: chunk bytes past the budget at offset " + Utils::StringI2S(chunkOffset));
            return nullptr;
        }
        std::string reply;
        bool networkError = false;
        if (m_httpClientEx.Upload(m_strUrl, uploadObj, reply, networkError, &counting)) {
            CHttpResponse* response = responseClass(reply);
            long long offset = 0;
            ChunkOutcome outcome = chunkOutcome(response, mark, offset);
            if (outcome == CHUNK_NOT_COUNTED) return response;
            if (outcome == CHUNK_PROGRESS && upload) upload->m_nHighOffset = offset;
            if (!NoteChunkReply(uploadObj, m_strUrl, outcome == CHUNK_PROGRESS)) {
                Utils::OutputDebugStringEx("Upload: no progress at offset " + Utils::StringI2S(chunkOffset));
                delete response;
                return nullptr;
            }
            return response;
        }
        if (!networkError || upload == nullptr || upload->m_pTask == nullptr) return nullptr;
        auto* file = dynamic_cast<transfer::UploadTaskObj*>(upload->m_pTask);
        if (file && file->IsIdleTooLong()) {
            Utils::OutputDebugStringEx("Upload: no byte moved for too long");
            file->SetErrorCode(ErrorCode::kNoNetwork);
            return nullptr;
        }
        if (!PauseWhileTransferring(upload->m_pTask)) return nullptr;
        Utils::OutputDebugStringEx("Upload Return false && Network Error");
    }
}

}  // namespace pro
