// The ranged block download of the transfer client on the wire, and the
// block cache's writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/TransferClient.h"
#include "pro/transfer/download/DownloadCacheManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"
#include "support/FileService.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"
#include "tests/common/FileFixture.h"

namespace {

using namespace transfer;
using kivtest::FileService;
using kivtest::LoopbackService;
using kivtest::ScriptedReply;

// Drives single block downloads against a loopback server and checks which bytes reach the write
// callback, which blocks become free again and what counts as progress. The fixture's Run claims a
// block and calls DownloadConnection, whose two callbacks fill file-wide globals that the tests
// read back. SetUp clears those globals for each test; loops that run several downloads in one
// test clear them again per row. The two cache tests at the end hand buffers straight to
// DownloadCacheManager and use real files instead of the network.
const int kBlock = 262144;

// What the write callback was handed.
struct Write {
    long long offset;
    long long size;
    int block;
    std::string data;
};
// Guards g_writes. Writes() takes this lock itself and std::mutex is not recursive, so a test that
// clears the list must let go of the lock before it calls Writes(), hence the small scopes around
// the clears.
std::mutex g_writesMutex;
std::vector<Write> g_writes;
// A running sum of signed deltas, so bytes reported and later taken back with a negative delta
// cancel out.
std::atomic<long long> g_progress{0};

// Copies the first `size` bytes and ignores both the file and the task. Nothing is marked done
// here, so a test can tell a block handed over from one given back, which is free.
void RecordWrite(FILE*, long long offset, long long size, BlockBytes& data, int block, DownloadTaskObj*)
{
    std::lock_guard<std::mutex> lock(g_writesMutex);
    g_writes.push_back(Write{offset, size, block, std::string(data.data(), static_cast<size_t>(size))});
}

void CountProgress(ITaskObj*, long long delta) { g_progress += delta; }

// Chunk sizes in a chunked body are hexadecimal without a prefix: 20 bytes are announced as "14".
std::string Hex(size_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%zx", value);
    return text;
}

// Returns a copy, so callers can loop over it without holding the lock.
std::vector<Write> Writes()
{
    std::lock_guard<std::mutex> lock(g_writesMutex);
    return g_writes;
}

class BlockDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_writesMutex);
            g_writes.clear();
        }
        g_progress = 0;
        ASSERT_TRUE(service_.Start());
    }
    void TearDown() override
    {
        // The stall test never releases its held reply itself, so that is done here, ahead of
        // stopping the service that plays it.
        files_.ReleaseStalls();
        service_.Stop();
    }

    // A transferring task of `total` bytes with its table sized.
    TaskPtr<DownloadTaskObj> NewTask(long long total)
    {
        TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
        // InitBlock derives block size and count from the total, so the total has to be set first.
        // 8 * 262144 + 123 bytes give nine blocks with 123 bytes in the last; 5 GiB gives blocks
        // of 2097152.
        task->SetTotalSize(total);
        EXPECT_TRUE(BlockManager::InitBlock(task.get()));
        task->SetReferer("http://ref.test/page");
        task->SetStatus(TASK_TRANSFERRING);
        return task;
    }

    // Runs one block download from `block` (claimed first).
    bool Run(DownloadTaskObj* task, const std::string& url, int block, DownloadObj* connection = nullptr)
    {
        DownloadObj local;
        // A caller passes its own connection when it wants to read m_nBlockIndex afterwards, which
        // shows the block where the download stopped.
        DownloadObj& use = connection ? *connection : local;
        use.m_strUrl = url;
        use.m_nBlockIndex = block;
        use.m_pTask = task;
        // The claim takes the block out of the free state, so a later BlockIsInit on it proves
        // that the download gave it back. It fails if the block was not free to begin with.
        EXPECT_TRUE(task->ClaimBlock(block));
        XPHttpClientEx client;
        return DownloadConnection(client, url, use, RecordWrite, CountProgress);
    }

    // Every write carries the file's own bytes at its offset.
    static void ExpectWritesMatch(const FileService::Content& content)
    {
        // With no writes this passes without checking anything, so callers also check the number
        // of writes. Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of
        // 262144 bytes.
        for (const Write& write : Writes()) {
            SCOPED_TRACE(write.block);
            std::string expected(static_cast<size_t>(write.size), '\0');
            content.Read(write.offset, &expected[0], expected.size());
            EXPECT_TRUE(write.data == expected);
        }
    }

    LoopbackService service_;
    FileService files_{service_};
};

TEST_F(BlockDownload, RequestAsksFromTheBlockOnPastFourGiB)
{
    service_.SetRoute("GET", "/big", ScriptedReply::Status(416, "Range Not Satisfiable", ""));
    TaskPtr<DownloadTaskObj> task = NewTask(5LL << 30);
    ASSERT_EQ(task->GetBlockSize(), 2097152);
    // Block 2048 of 2097152 bytes starts at 4294967296, which is 2^32 and would wrap to 0 in 32
    // bits. The 416 ends the download without data, leaving just the request to look at.
    EXPECT_FALSE(Run(task.get(), service_.BaseUrl() + "/big", 2048));
    EXPECT_TRUE(task->BlockIsInit(2048));  // free again
    ASSERT_EQ(service_.RequestCount(), 1u);
    const kivtest::RecordedRequest request = service_.Requests()[0];
    // The whole request is compared, so header order, the empty Cookie line and the Host without
    // its port are all fixed by this test. The Range has no end: one connection asks for the rest
    // of the file and can run on into the blocks that follow.
    EXPECT_EQ(request.raw, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: dodozezid\r\nReferer: http://ref.test/page\r\nAccept: */*\r\n"
                               "Cookie: \r\nConnection: Keep-Alive\r\nRange: bytes=4294967296-\r\n\r\n");
    EXPECT_TRUE(Writes().empty());
}

TEST_F(BlockDownload, StreamsIntoFreeBlocksAndStopsAtATakenOne)
{
    auto content = FileService::Pattern(8LL * kBlock + 123, 3);
    files_.AddFile("f", content);
    TaskPtr<DownloadTaskObj> task = NewTask(content->Size());
    // With block 5 already written, a connection that starts at 2 may fill 2, 3 and 4 and must
    // then stop, though the server has more to send. Stopping there is a success, and it does not
    // jump over to the free block 6.
    task->MarkBlockDone(5);
    DownloadObj connection;
    EXPECT_TRUE(Run(task.get(), files_.Url(0, "f"), 2, &connection));
    std::vector<Write> writes = Writes();
    ASSERT_EQ(writes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[static_cast<size_t>(i)].block, 2 + i);
        EXPECT_EQ(writes[static_cast<size_t>(i)].offset, (2LL + i) * kBlock);
        EXPECT_EQ(writes[static_cast<size_t>(i)].size, kBlock);
    }
    ExpectWritesMatch(*content);
    EXPECT_EQ(connection.m_nBlockIndex, 5);
    EXPECT_TRUE(task->BlockIsSucceed(5));  // never touched
    EXPECT_EQ(task->GetBlockStatus(6), BLOCK_FREE);
    // Only a lower bound, which leaves room for bytes that arrived beyond block 4 before the
    // connection stopped.
    EXPECT_GE(g_progress.load(), 3LL * kBlock);
    EXPECT_EQ(files_.Log().at(0).status, 206);

    // From the last whole block on into the short one at the end.
    EXPECT_TRUE(Run(task.get(), files_.Url(1, "f"), 7));
    // The list was not cleared between the runs, so entries 0 to 2 are still blocks 2 to 4 and the
    // second run adds entries 3 and 4.
    writes = Writes();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[3].block, 7);
    EXPECT_EQ(writes[4].block, 8);
    EXPECT_EQ(writes[4].size, 123);
    ExpectWritesMatch(*content);
}

TEST_F(BlockDownload, WholeFileIsAcceptedForBlockZeroOnly)
{
    auto content = FileService::Pattern(6LL * kBlock, 5);
    files_.AddFile("f", content);
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::WholeFile).Times(-1));

    TaskPtr<DownloadTaskObj> later = NewTask(content->Size());
    // A 200 carries the file from byte 0. Taken as an answer for block 3, its first bytes would
    // land at offset 786432, so it has to be refused there and is usable only when block 0 was
    // asked for.
    EXPECT_FALSE(Run(later.get(), files_.Url(0, "f"), 3));
    EXPECT_TRUE(later->BlockIsInit(3));
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(files_.Log().at(0).status, 200);

    TaskPtr<DownloadTaskObj> first = NewTask(content->Size());
    EXPECT_TRUE(Run(first.get(), files_.Url(0, "f"), 0));
    EXPECT_EQ(Writes().size(), 6u);
    ExpectWritesMatch(*content);
}

TEST_F(BlockDownload, ABlockCutShortIsFreeAgainAndNotWritten)
{
    auto content = FileService::Pattern(4LL * kBlock, 9);
    files_.AddFile("f", content);
    struct Row {
        const char* what;
        FileService::Fault::Kind kind;
        long long afterBytes;
        size_t writes;  // whole blocks handed over before the cut
    };
    // Each download starts at block 0, so the number of whole blocks received is also the index of
    // the block being read at the cut. 393216 bytes fill block 0 and half of block 1: one write,
    // and block 1 is free again. A cut exactly at 524288 still fails, because the reply promised
    // more, and block 2 goes back without having received a byte.
    const Row rows[] = {
        {"closed in the second block", FileService::Fault::Kind::CloseMidBody, kBlock + kBlock / 2, 1},
        {"closed at a block boundary", FileService::Fault::Kind::CloseMidBody, 2LL * kBlock, 2},
        {"closed before any data", FileService::Fault::Kind::CloseMidBody, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard<std::mutex> lock(g_writesMutex);
            g_writes.clear();
        }
        files_.AddFault(FileService::Fault::Of(row.kind).AfterBytes(row.afterBytes));
        TaskPtr<DownloadTaskObj> task = NewTask(content->Size());
        DownloadObj connection;
        g_progress = 0;
        EXPECT_FALSE(Run(task.get(), files_.Url(0, "f"), 0, &connection));
        EXPECT_EQ(Writes().size(), row.writes);
        // Only the blocks handed over count as progress: the cut one comes again.
        EXPECT_EQ(g_progress.load(), static_cast<long long>(row.writes) * kBlock);
        ExpectWritesMatch(*content);
        // The block it was reading goes back; those handed over stay with
        // the writer.
        EXPECT_EQ(connection.m_nBlockIndex, static_cast<int>(row.writes));
        EXPECT_TRUE(task->BlockIsInit(static_cast<int>(row.writes)));
    }
    // A connection closed without any reply.
    service_.SetRoute("GET", "/gone", ScriptedReply::CloseWithoutReply());
    TaskPtr<DownloadTaskObj> task = NewTask(content->Size());
    EXPECT_FALSE(Run(task.get(), service_.BaseUrl() + "/gone", 1));
    EXPECT_TRUE(task->BlockIsInit(1));
}

TEST_F(BlockDownload, APartThatStartsElsewhereIsRefused)
{
    ScriptedReply wrong = ScriptedReply::Status(206, "Partial Content", std::string(kBlock, 'x'));
    // The status, the body length and the total of 1048576 all fit the task; only the start is
    // wrong. Block 2 begins at 524288, while this part begins at 0.
    wrong.Header("Content-Range", "bytes 0-262143/1048576");
    service_.SetRoute("GET", "/wrong", wrong);
    TaskPtr<DownloadTaskObj> task = NewTask(4LL * kBlock);
    EXPECT_FALSE(Run(task.get(), service_.BaseUrl() + "/wrong", 2));
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(task->BlockIsInit(2));
}

// Only the bytes of a 206's Content-Range are written, and only from a
// reply whose body is that range: a body that goes on past its range fails
// the connection, and the blocks it held go back. A 40-byte file in blocks
// of 16 (0-15, 16-31, 32-39) shows where each byte would land.
TEST_F(BlockDownload, OnlyTheBytesOfTheRangeAreWrittenAndNothingPastIt)
{
    // All 40 characters differ, so a slice written at the wrong offset cannot match by chance.
    const std::string file = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // How the client learns where the body ends. A length that disagrees with the range is known
    // before any body byte is used; with the other two the surplus shows only as it arrives.
    enum Framing { LENGTH, CLOSE, CHUNKED };
    struct Row {
        const char* what;
        int first;  // the block asked from
        const char* status;
        std::vector<std::string> fields;
        std::string body;
        Framing framing;
        bool ok;
        std::vector<int> written;
    };
    const std::string range0to15 = "Content-Range: bytes 0-15/40";
    const std::string range0to38 = "Content-Range: bytes 0-38/40";
    const std::string whole = "Content-Range: bytes 0-39/40";
    // A wrong Content-Length fails with nothing written. Without one, the last whole block of the
    // range is held back until the body has ended where the range does. So 40 bytes for 0-38 write
    // block 0 but not block 1, and 41 bytes for 0-39 write 0 and 1 but not 2. When 0-38 ends
    // exactly, blocks 0 and 1 are written; block 2 lacks byte 39 and is not.
    const Row rows[] = {
        {"one block's range, the whole file under its length", 0, "206", {range0to15}, file, LENGTH, false, {}},
        {"one block's range, the whole file up to the close", 0, "206", {range0to15}, file, CLOSE, false, {}},
        {"one block's range, the whole file in chunks", 0, "206", {range0to15}, file, CHUNKED, false, {}},
        {"one block's range, exactly", 0, "206", {range0to15}, file.substr(0, 16), LENGTH, true, {0}},
        {"one block's range, exactly, up to the close", 0, "206", {range0to15}, file.substr(0, 16), CLOSE, true, {0}},
        {"a range ending inside a block, 40 bytes under their length", 0, "206", {range0to38}, file, LENGTH, false, {}},
        {"a range ending inside a block, 40 bytes up to the close", 0, "206", {range0to38}, file, CLOSE, false, {0}},
        {"a range ending inside a block, exactly", 0, "206", {range0to38}, file.substr(0, 39), LENGTH, true, {0, 1}},
        {"the whole file and one byte more up to the close", 0, "206", {whole}, file + "!", CLOSE, false, {0, 1}},
        {"the whole file in chunks", 0, "206", {whole}, file, CHUNKED, true, {0, 1, 2}},
        {"block 1's range and one byte more", 1, "206", {"Content-Range: bytes 16-31/40"}, file.substr(16, 16) + "!",
         CLOSE, false, {}},
        {"a second Content-Range, the same", 0, "206", {whole, whole}, file, LENGTH, false, {}},
        {"a second Content-Range elsewhere", 0, "206", {whole, "content-range: bytes 16-39/40"}, file, CLOSE, false, {}},
        {"a whole file one byte too long under its length", 0, "200", {}, file + "!", LENGTH, false, {}},
        {"a whole file one byte too long up to the close", 0, "200", {}, file + "!", CLOSE, false, {0, 1}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard<std::mutex> lock(g_writesMutex);
            g_writes.clear();
        }
        g_progress = 0;
        std::string reply = std::string("HTTP/1.1 ") + row.status + " Partial\r\n";
        for (const std::string& field : row.fields) reply += field + "\r\n";
        if (row.framing == LENGTH) reply += "Content-Length: " + std::to_string(row.body.size()) + "\r\n";
        if (row.framing == CHUNKED) {
            // 40 bytes split into 20 and 20, so the chunk boundary falls inside block 1 (16-31)
            // and that block has to be put together from two chunks.
            const size_t half = row.body.size() / 2;
            reply += "Transfer-Encoding: chunked\r\n\r\n";
            reply += Hex(half) + "\r\n" + row.body.substr(0, half) + "\r\n";
            reply += Hex(row.body.size() - half) + "\r\n" + row.body.substr(half) + "\r\n0\r\n\r\n";
        } else {
            reply += "\r\n" + row.body;
        }
        const std::string path = "/range" + std::to_string(n++);
        service_.SetRoute("GET", path, ScriptedReply::Raw(reply, true));

        TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
        task->SetTotalSize(40);
        // Set by hand because BlockManager::InitBlock would choose 262144 and make the file a
        // single block. 40 bytes in blocks of 16 need three, the last with 8 bytes.
        task->SetBlockSize(16);
        task->InitBlock(3);
        task->SetStatus(TASK_TRANSFERRING);
        EXPECT_EQ(Run(task.get(), service_.BaseUrl() + path, row.first), row.ok);

        std::vector<int> written;
        long long bytes = 0;
        for (const Write& write : Writes()) {
            written.push_back(write.block);
            bytes += write.size;
            EXPECT_EQ(write.offset, task->BlockOffset(write.block));
            EXPECT_EQ(write.data, file.substr(static_cast<size_t>(write.offset), static_cast<size_t>(write.size)));
        }
        EXPECT_EQ(written, row.written);
        // Only what was written counts as received.
        EXPECT_EQ(g_progress.load(), bytes);
        // Every block not handed to the writer is free.
        for (int block = 0; block < 3; ++block) {
            // This holds for rows that succeed as well: after 0-38 ends exactly, block 2 must be
            // free for another connection to fetch.
            if (std::find(written.begin(), written.end(), block) == written.end()) {
                EXPECT_TRUE(task->BlockIsInit(block)) << block;
            }
        }
    }
}

TEST_F(BlockDownload, AStopEndsAStalledConnectionAtOnce)
{
    auto content = FileService::Pattern(4LL * kBlock, 11);
    files_.AddFile("f", content);
    // After 1000 bytes the reply hangs in the middle of block 0 with the connection open, so
    // neither data nor a close can end the download; only the status change below does.
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::Stall).AfterBytes(1000));
    TaskPtr<DownloadTaskObj> task = NewTask(content->Size());
    std::atomic<bool> done{false};
    std::thread run([&] {
        EXPECT_FALSE(Run(task.get(), files_.Url(0, "f"), 0));
        done = true;
    });
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Stalled() == 1; }));
    auto stopped = std::chrono::steady_clock::now();
    task->SetStatus(TASK_STOPPED);
    // The flag is polled because join has no time limit. The wait is longer than the 2000 ms
    // allowed, so a stop that is merely slow fails on the measured time.
    EXPECT_TRUE(kivtest::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(5000)));
    EXPECT_LT(kivtest::ElapsedMs(stopped), 2000);
    run.join();
    EXPECT_TRUE(task->BlockIsInit(0));
}

// ---------------------------------------------------------------- cache

class CacheTest : public TempFolderTest {};

// A write that comes while the writer is busy with the last batch is taken
// at its next look, not after the writer's long wait.
TEST_F(CacheTest, WritesQueuedWhileTheWriterWorksAreNotDelayed)
{
    DownloadCacheManager& cache = DownloadCacheManager::GetInstance();
    // The cache is one object for the whole process and both cache tests call Init on it, so Init
    // has to bear being called again.
    cache.Init();
    const int kBig = 8 << 20;
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetTotalSize(64LL << 20);
    ASSERT_TRUE(BlockManager::InitBlock(task.get()));
    FILE* file = fopen(At("cache.bin").c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    const int blocks = task->GetBlockCount();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        BlockBytes big(static_cast<size_t>(kBig), static_cast<char>('a' + round));
        BlockBytes small(4096, 'z');
        int index = round % blocks;
        task->UpdateBlockStatus(index, BLOCK_DOWNLOADING);
        task->UpdateBlockStatus(blocks - 1, BLOCK_DOWNLOADING);
        // Index -1 names no block, so this write changes nothing in the table. Its 8 MiB are there
        // to keep the writer busy while the small write is queued behind it.
        cache.AddCacheObj(file, 0, kBig, big, -1, task.get());
        EXPECT_TRUE(big.empty());  // handed over, not copied
        // 4096 bytes are far less than a block, yet the block is expected to be done afterwards:
        // the cache goes by the index it is given, not by the length.
        cache.AddCacheObj(file, task->BlockOffset(index), 4096, small, index, task.get());
        auto start = std::chrono::steady_clock::now();
        // Returns once nothing is pending for the task, so the block status and the pending count
        // can be checked right after it.
        cache.WaitForTask(task.get());
        EXPECT_LT(kivtest::ElapsedMs(start), 10000);
        EXPECT_TRUE(task->BlockIsSucceed(index));
        EXPECT_EQ(cache.PendingFor(task.get()), 0);
        task->UpdateBlockStatus(index, BLOCK_FREE);
    }
    // The cache writes through this handle but the test owns it. Closing is allowed only with no
    // write pending, which the last WaitForTask made sure of.
    fclose(file);
}

TEST_F(CacheTest, AFailedWriteFreesTheBlockAndSetsTheTasksError)
{
    DownloadCacheManager& cache = DownloadCacheManager::GetInstance();
    cache.Init();
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetTotalSize(4LL * kBlock);
    ASSERT_TRUE(BlockManager::InitBlock(task.get()));
    // Open for reading only: every write fails.
    WriteText(At("ro.bin"), "x");
    FILE* file = fopen(At("ro.bin").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    task->UpdateBlockStatus(1, BLOCK_DOWNLOADING);
    BlockBytes data(kBlock, 'q');
    cache.AddCacheObj(file, kBlock, kBlock, data, 1, task.get());
    cache.WaitForTask(task.get());
    // The failed block becomes free rather than done, so it could be fetched again. A free block
    // alone looks untouched, which is why the errno is kept on the task: EBADF, from writing to a
    // descriptor opened for reading only.
    EXPECT_TRUE(task->BlockIsInit(1));
    EXPECT_EQ(task->GetWriteError(), EBADF);
    EXPECT_EQ(task->GetFinishBlockCount(), 0);
    fclose(file);
}

}  // namespace
