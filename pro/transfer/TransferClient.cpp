// The engine's side of the transfer client: Upload and Download read what
// they send or fetch from the task objects and hand the bytes, progress and
// block table over to the task-free client in pro/http.
#include <algorithm>
#include <cstdio>

#include "pro/TransferRequest.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/download/BlockBytes.h"
#include "pro/transfer/download/DownloadTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace {

using transfer::DownloadObj;
using transfer::DownloadTaskObj;

// One connection of a download as the ranged reader sees it: the task's
// block table, and the buffer of the block being filled.
class ConnectionBlocks : public IBlockSource {
public:
    ConnectionBlocks(DownloadObj* connection, XPHttpClientEx::DownloadWriteCallback write,
                     XPHttpClientEx::DownloadProgressCallback progress)
        : m_connection(connection), m_task(connection->m_pTask), m_write(write), m_progress(progress)
    {
    }

    int FirstBlock() const override { return m_connection->m_nBlockIndex; }
    int BlockCount() const override { return m_task->GetBlockCount(); }
    long long BlockOffset(int index) const override { return m_task->BlockOffset(index); }
    long long BlockLength(int index) const override { return m_task->BlockLength(index); }
    long long TotalSize() const override { return m_task->GetTotalSize(); }
    std::string Referer() const override { return m_task->GetReferer(); }
    // Transferring, and no write of the task failed.
    bool Wanted() const override
    {
        return m_task->GetStatus() == transfer::TASK_TRANSFERRING && m_task->GetWriteError() == 0;
    }
    void OnStatus(int status) override { m_connection->m_nHttpStatus = status; }
    void OnProgress(long long delta) override
    {
        if (m_progress) m_progress(m_task, delta);
    }
    void StartBlock(long long length) override
    {
        m_data.clear();
        m_data.reserve(static_cast<size_t>(length));
    }
    void Append(const char* data, size_t length) override { m_data.insert(m_data.end(), data, data + length); }
    size_t Filled() const override { return m_data.size(); }
    bool HandOver(int index, long long offset, long long length) override
    {
        if (!m_write) {
            m_data.clear();
            return false;
        }
        m_write(m_connection->m_pFile, offset, length, m_data, index, m_task);
        ++m_connection->m_nBlocksHanded;
        return true;
    }
    bool Claim(int index) override
    {
        m_connection->m_nBlockIndex = index;
        return m_task->ClaimBlock(index);
    }
    void Release(int index) override { m_task->UpdateBlockStatus(index, transfer::BLOCK_FREE); }

private:
    DownloadObj* m_connection;
    DownloadTaskObj* m_task;
    XPHttpClientEx::DownloadWriteCallback m_write;
    XPHttpClientEx::DownloadProgressCallback m_progress;
    transfer::BlockBytes m_data;
};

}  // namespace

bool XPHttpClientEx::Upload(const std::string& url, void* uploadObj, std::string& reply, bool& networkError,
                            ITransferProgressDelegate* delegate)
{
    transfer::UploadObj* upload = static_cast<transfer::UploadObj*>(uploadObj);
    if (upload == nullptr || upload->m_pTask == nullptr || upload->m_pFile == nullptr) return false;
    transfer::ITaskObj* task = upload->m_pTask;

    Chunk chunk;
    chunk.file = upload->m_pFile;
    chunk.offset = upload->m_nOffset;
    const long long total = task->GetTotalSize();
    chunk.length = upload->m_nOffset + upload->m_nBlockSize <= total ? upload->m_nBlockSize : total - upload->m_nOffset;
    const long long next = chunk.offset + chunk.length;
    chunk.nextLength = next < total ? std::min(upload->m_nBlockSize, total - next) : 0;
    chunk.fileId = task->GetFileId();
    chunk.quickId = task->GetQuickId();
    chunk.pickCode = task->GetPickCode();
    chunk.transferring = [task] { return task->GetStatus() == transfer::TASK_TRANSFERRING; };
    chunk.progress = [task, delegate](long long delta) {
        if (delegate) delegate->TransferProgressCallback(task, delta);
    };
    chunk.stopped = [task] { task->ResetSpeed(); };
    // Each attempt is a chunk on its way from now on.
    task->BeginChunk(chunk.length);
    return SendChunk(url, chunk, reply, networkError);
}

bool XPHttpClientEx::Download(const std::string& url, void* downloadObj, DownloadWriteCallback write,
                              DownloadProgressCallback progress)
{
    DownloadObj* connection = static_cast<DownloadObj*>(downloadObj);
    if (!connection || !connection->m_pTask) return false;
    ConnectionBlocks blocks(connection, write, progress);
    return DownloadBlocks(url, blocks);
}
