// The engine's side of the transfer client: a download's connection reads
// what it fetches from the task objects and hands the bytes, progress and
// block table over to the task-free client in pro/http.
#include "pro/transfer/TransferClient.h"

#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {
namespace {

// One connection of a download as the ranged reader sees it: the task's
// block table, and the buffer of the block being filled.
class ConnectionBlocks : public IBlockSource {
public:
    ConnectionBlocks(DownloadObj* connection, BlockWriteCallback write, BlockProgressCallback progress)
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
        return m_task->GetStatus() == TASK_TRANSFERRING && m_task->GetWriteError() == 0;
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
    void Release(int index) override { m_task->UpdateBlockStatus(index, BLOCK_FREE); }

private:
    DownloadObj* m_connection;
    DownloadTaskObj* m_task;
    BlockWriteCallback m_write;
    BlockProgressCallback m_progress;
    BlockBytes m_data;
};

}  // namespace

bool DownloadConnection(XPHttpClientEx& client, const std::string& url, DownloadObj& connection,
                        BlockWriteCallback write, BlockProgressCallback progress)
{
    if (!connection.m_pTask) return false;
    ConnectionBlocks blocks(&connection, write, progress);
    return client.DownloadBlocks(url, blocks);
}

}  // namespace transfer
