// Block tables of downloads: sizes, the choice of the next block, source
// URL slots, 64-bit offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pro/transfer/download/DownloadTaskObj.h"

namespace {

using namespace transfer;

// A task whose table is drawn as text: F free, D downloading, W written.
TaskPtr<DownloadTaskObj> TableOf(const std::string& blocks)
{
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetBlockSize(262144);
    task->SetTotalSize(static_cast<long long>(blocks.size()) * 262144);
    task->InitBlock(static_cast<int>(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        int index = static_cast<int>(i);
        if (blocks[i] == 'D') task->UpdateBlockStatus(index, BLOCK_DOWNLOADING);
        if (blocks[i] == 'W') task->MarkBlockDone(index);
    }
    return task;
}

TEST(BlockTable, AllocBlockPicksTheStartOfTheNextConnection)
{
    struct Row {
        const char* blocks;
        int expected;
    };
    const Row rows[] = {
        {"FFFFFFFFFF", 0},   // all free: from the start
        {"DFFFFFFFFF", 5},   // behind a running connection: the middle of the rest
        {"WWWWFFFFFF", 4},   // behind a written block: the front of the run
        {"DFFFDFFFFF", 7},   // the longer run wins
        {"DFFDFFDDDD", 1},   // equal runs: the first one, its middle
        {"FFFFFDFFFF", 2},   // a run at block 0 that is not the whole table
        {"WWWWWWWWWW", -1},  // nothing free
        {"DDDDWWWWDD", -1},
        {"", -1},            // no table
        {"F", 0},
        {"WF", 1},
        {"DF", 1},
        {"WWFFDFFFFW", 6},   // the longer run 5-8 is behind a running block: its middle
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.blocks);
        TaskPtr<DownloadTaskObj> task = TableOf(row.blocks);
        EXPECT_EQ(BlockManager::AllocBlock(task.get()), row.expected);
    }
    EXPECT_EQ(BlockManager::AllocBlock(nullptr), -1);
}

TEST(BlockTable, BlockSizesFollowTheTotalSize)
{
    struct Row {
        long long total;
        int blockSize;
        long long blocks;
    };
    const Row rows[] = {
        {0, 262144, 0},
        {1, 262144, 1},
        {262144, 262144, 1},
        {262145, 262144, 2},
        {3 * 1048576 + 123, 262144, 13},
        {134217728, 262144, 512},
        {134217729, 524288, 257},
        {268435456, 524288, 512},
        {268435457, 1048576, 257},
        {536870912, 1048576, 512},
        {536870913, 2097152, 257},
        {5LL * 1073741824 + 7, 2097152, 2561},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
        task->SetTotalSize(row.total);
        ASSERT_TRUE(BlockManager::InitBlock(task.get()));
        EXPECT_EQ(task->GetBlockSize(), row.blockSize);
        EXPECT_EQ(task->GetBlockCount(), row.blocks);
        // The last block holds what is left, the others a whole block.
        if (row.blocks > 0) {
            int last = static_cast<int>(row.blocks - 1);
            EXPECT_EQ(task->BlockOffset(last) + task->BlockLength(last), row.total);
            EXPECT_EQ(task->BlockLength(0), row.blocks == 1 ? row.total : row.blockSize);
        }
        EXPECT_EQ(task->IsFinished(), row.blocks == 0);
    }
    // A size from the network never sizes a table past the bound.
    TaskPtr<DownloadTaskObj> huge = MakeTask<DownloadTaskObj>();
    huge->SetTotalSize(1LL << 62);
    EXPECT_FALSE(BlockManager::InitBlock(huge.get()));
    EXPECT_EQ(huge->GetBlockCount(), 0);
    EXPECT_FALSE(BlockManager::InitBlock(nullptr));
}

TEST(BlockTable, OffsetsPastFourGiBAreExact)
{
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    const long long total = 6LL * 1073741824 + 5;
    task->SetTotalSize(total);
    ASSERT_TRUE(BlockManager::InitBlock(task.get()));
    EXPECT_EQ(task->BlockOffset(1024), 2147483648LL);
    EXPECT_EQ(task->BlockOffset(2048), 4294967296LL);
    EXPECT_EQ(task->BlockOffset(3000), 3000LL * 2097152);
    const int last = task->GetBlockCount() - 1;
    EXPECT_EQ(task->BlockLength(last), 5);
    // The written bytes of a record of such a file.
    for (int i : {0, 2048, last}) task->MarkBlockDone(i);
    EXPECT_EQ(task->GetFinishedBytes(), 2 * 2097152LL + 5);
}

TEST(BlockTable, IndicesOutsideTheTableChangeNothing)
{
    TaskPtr<DownloadTaskObj> task = TableOf("FFF");
    for (int index : {-1, 3, 1000}) {
        EXPECT_FALSE(task->BlockIsInit(index));
        EXPECT_FALSE(task->BlockIsSucceed(index));
        EXPECT_FALSE(task->ClaimBlock(index));
        EXPECT_FALSE(task->MarkBlockDone(index));
        task->UpdateBlockStatus(index, BLOCK_DONE);
        EXPECT_EQ(task->BlockOffset(index), 0);
        EXPECT_EQ(task->BlockLength(index), 0);
    }
    EXPECT_TRUE(task->GetFinishBlockList().empty());
    // A block is claimed once, counted finished once.
    EXPECT_TRUE(task->ClaimBlock(1));
    EXPECT_FALSE(task->ClaimBlock(1));
    EXPECT_TRUE(task->MarkBlockDone(1));
    EXPECT_FALSE(task->MarkBlockDone(1));
    EXPECT_EQ(task->GetFinishBlockCount(), 1);
    for (int i = 0; i < 10; ++i) task->AddFinishBlockCount();
    EXPECT_EQ(task->GetFinishBlockCount(), 3);
    EXPECT_TRUE(task->IsFinished());
    task->ResetBlocks();
    EXPECT_EQ(task->GetFinishBlockCount(), 0);
    EXPECT_TRUE(task->BlockIsInit(1));
}

TEST(BlockTable, SourceUrlsCarryTwoConnectionsEachSmallestFirst)
{
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    std::string url;
    EXPECT_FALSE(task->AssignSourceUrl(url));  // no URL at all
    task->AddSourceUrl("http://b/file");
    task->AddSourceUrl("http://a/file");
    std::vector<std::string> got;
    while (task->AssignSourceUrl(url)) got.push_back(url);
    EXPECT_EQ(got, (std::vector<std::string>{"http://a/file", "http://a/file", "http://b/file", "http://b/file"}));
    EXPECT_EQ(task->GetConnectionCount(), 4);
    task->ReleaseSourceUrl("http://b/file");
    ASSERT_TRUE(task->AssignSourceUrl(url));
    EXPECT_EQ(url, "http://b/file");
    // Unknown URLs and URLs at 0 stay as they are.
    task->ReleaseSourceUrl("http://c/file");
    for (int i = 0; i < 4; ++i) task->ReleaseSourceUrl("http://a/file");
    EXPECT_EQ(task->GetConnectionCount(), 2);
    ASSERT_TRUE(task->AssignSourceUrl(url));
    EXPECT_EQ(url, "http://a/file");
}

// A source is dropped after its budget of failures with no block handed
// over between them, at once on a 4xx; the task has no source left only
// once every source is dropped and none is read from any more.
TEST(BlockTable, FailingSourcesAreDroppedAfterTheirBudget)
{
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    const std::string a = "http://a/file", b = "http://b/file";
    task->AddSourceUrl(a);
    task->AddSourceUrl(b);
    EXPECT_FALSE(task->AllSourcesDropped());
    // a: two failures, a connection that handed over a block and then
    // failed (it starts the count again), two more: still under 3.
    task->SourceEnded(a, false, 0, 0, 3);
    task->SourceEnded(a, false, 0, 500, 3);
    task->SourceEnded(a, false, 1, 0, 3);
    task->SourceEnded(a, false, 0, 0, 3);
    task->SourceEnded(a, true, 2, 206, 3);  // a good connection clears them
    task->SourceEnded(a, false, 0, 0, 3);
    task->SourceEnded(a, false, 0, 0, 3);
    std::string url;
    ASSERT_TRUE(task->AssignSourceUrl(url));
    EXPECT_EQ(url, a);
    task->ReleaseSourceUrl(a);
    task->SourceEnded(a, false, 0, 503, 3);  // the third in a row
    ASSERT_TRUE(task->AssignSourceUrl(url));
    EXPECT_EQ(url, b);  // a is dropped
    // b refuses with a 4xx: dropped at once, but a connection still reads.
    task->SourceEnded(b, false, 0, 404, 3);
    EXPECT_FALSE(task->AllSourcesDropped());
    EXPECT_FALSE(task->AssignSourceUrl(url));
    task->ReleaseSourceUrl(b);
    EXPECT_TRUE(task->AllSourcesDropped());
    EXPECT_EQ(task->LastSourceStatus(), 404);
    // Unknown URLs change nothing; a task without URLs has none left.
    task->SourceEnded("http://c/file", false, 0, 403, 3);
    EXPECT_TRUE(MakeTask<DownloadTaskObj>()->AllSourcesDropped());
}

}  // namespace
