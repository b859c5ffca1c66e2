// The ranged reader of the byte-moving client with a block table of the
// test's own: it needs no task objects, only a block source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pro/http/XPHttpClientEx.h"
#include "support/FileService.h"
#include "support/LoopbackService.h"

namespace {

using kivtest::FileService;
using kivtest::LoopbackService;
using kivtest::ScriptedReply;

// Offsets and lengths all derive from this size: block 1 starts at byte 65536, the figure the
// refusal test spells out in its Range check.
const long long kBlock = 65536;

// Blocks of kBlock bytes; `taken` ones belong to another connection.
class TableSource : public IBlockSource {
public:
    // A copy of one finished block, kept because the buffer it came from is emptied for the next
    // one.
    struct Handed {
        int index;
        long long offset;
        std::string bytes;
    };

    // `first` must index into `taken`: it is used unchecked.
    TableSource(long long total, int first, std::vector<bool> taken)
        : total_(total), first_(first), taken_(std::move(taken))
    {
        // The starting block counts as claimed from the outset, whatever the table passed in says,
        // so a later Release of it is a real change.
        taken_[static_cast<size_t>(first)] = true;
    }

    int FirstBlock() const override { return first_; }
    int BlockCount() const override { return static_cast<int>(taken_.size()); }
    long long BlockOffset(int index) const override { return index * kBlock; }
    long long BlockLength(int index) const override
    {
        // The last block may be short: with 393316 bytes in all, block 6 starts at 393216 and
        // holds 100. A total that is an exact multiple leaves it full.
        return index * kBlock + kBlock <= total_ ? kBlock : total_ - index * kBlock;
    }
    long long TotalSize() const override { return total_; }
    std::string Referer() const override { return "http://ref.test/"; }
    bool Wanted() const override { return true; }
    void OnStatus(int status) override { status_ = status; }
    void OnProgress(long long delta) override { progress_ += delta; }
    void StartBlock(long long length) override
    {
        buffer_.clear();
        buffer_.reserve(static_cast<size_t>(length));
    }
    void Append(const char* data, size_t length) override { buffer_.append(data, length); }
    size_t Filled() const override { return buffer_.size(); }
    // A wrong length fails the test but does not stop it: the block is still recorded and the
    // buffer emptied.
    bool HandOver(int index, long long offset, long long length) override
    {
        EXPECT_EQ(static_cast<long long>(buffer_.size()), length);
        handed_.push_back(Handed{index, offset, buffer_});
        buffer_.clear();
        return true;
    }
    bool Claim(int index) override
    {
        // The bound is tested first, so an index one past the last block is refused without
        // reading outside the table.
        if (index >= BlockCount() || taken_[static_cast<size_t>(index)]) return false;
        taken_[static_cast<size_t>(index)] = true;
        return true;
    }
    void Release(int index) override
    {
        released_.push_back(index);
        taken_[static_cast<size_t>(index)] = false;
    }

    long long total_;
    int first_;
    std::vector<bool> taken_;
    int status_ = 0;
    long long progress_ = 0;
    std::string buffer_;
    std::vector<Handed> handed_;
    std::vector<int> released_;
};

TEST(BlockReader, StreamsThroughClaimedBlocksAndStopsAtATakenOne)
{
    LoopbackService service;
    FileService files(service);
    ASSERT_TRUE(service.Start());
    // Six full blocks and 100 bytes over make seven, the size of the `taken` table below.
    auto content = FileService::Pattern(6 * kBlock + 100, 7);
    files.AddFile("f", content);

    struct Case {
        const char* name;
        int first;
        int takenAt;  // -1: none
        std::vector<int> handed;
    };
    // The first case runs into the end of the file with the short block 6; the second must stop
    // after block 2, as Claim(3) finds the block taken.
    const Case cases[] = {
        {"to the end", 4, -1, {4, 5, 6}},
        {"up to a taken block", 1, 3, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> taken(7, false);
        if (c.takenAt >= 0) taken[static_cast<size_t>(c.takenAt)] = true;
        TableSource source(content->Size(), c.first, taken);
        XPHttpClientEx client;
        EXPECT_TRUE(client.DownloadBlocks(files.Url(0, "f"), source));
        EXPECT_EQ(source.status_, 206);
        EXPECT_TRUE(source.released_.empty());
        // Fatal on a mismatch, since the loop below indexes handed_ by the expected count.
        ASSERT_EQ(source.handed_.size(), c.handed.size());
        long long bytes = 0;
        for (size_t i = 0; i < c.handed.size(); ++i) {
            const TableSource::Handed& handed = source.handed_[i];
            EXPECT_EQ(handed.index, c.handed[i]);
            EXPECT_EQ(handed.offset, c.handed[i] * kBlock);
            std::string expected(handed.bytes.size(), '\0');
            content->Read(handed.offset, &expected[0], expected.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print two blocks of raw
            // bytes.
            EXPECT_TRUE(handed.bytes == expected);
            bytes += static_cast<long long>(handed.bytes.size());
        }
        // Progress covers just the blocks handed over: 131172 bytes in the first case (two full
        // blocks and 100), 131072 in the second.
        EXPECT_EQ(source.progress_, bytes);
    }
    service.Stop();
}

TEST(BlockReader, RefusedReplyReleasesTheFirstBlock)
{
    LoopbackService service;
    ASSERT_TRUE(service.Start());
    service.SetRoute("GET", "/gone", ScriptedReply::Status(416, "Range Not Satisfiable", ""));
    TableSource source(3 * kBlock, 1, std::vector<bool>(3, false));
    XPHttpClientEx client;
    EXPECT_FALSE(client.DownloadBlocks(service.BaseUrl() + "/gone", source));
    EXPECT_EQ(source.status_, 416);
    EXPECT_TRUE(source.handed_.empty());
    // The block the constructor claimed comes back exactly once.
    EXPECT_EQ(source.released_, std::vector<int>{1});
    EXPECT_EQ(source.progress_, 0);
    // One request means the refusal was not retried, and it makes reading Requests()[0] valid.
    ASSERT_EQ(service.RequestCount(), 1u);
    // The range starts at block 1's offset and names no end, so one reply can run on through the
    // blocks claimed after it.
    EXPECT_NE(service.Requests()[0].raw.find("Range: bytes=65536-\r\n"), std::string::npos);
    service.Stop();
}

// A URL of no spoken scheme fails before a byte goes out, as a URL that
// cannot be used, and its block is free again.
TEST(BlockReader, AUrlOfNoSpokenSchemeIsNeverRequested)
{
    LoopbackService service;
    ASSERT_TRUE(service.Start());
    // The prefixes are put before the address of a service that is really listening; a request
    // sent by mistake would therefore be counted.
    const std::string hostPort = service.BaseUrl().substr(service.BaseUrl().find("://") + 3);
    for (const char* prefix : {" http://", "htps://", "http ://", "shttp://", "ftp://"}) {
        SCOPED_TRACE(prefix);
        TableSource source(3 * kBlock, 1, std::vector<bool>(3, false));
        XPHttpClientEx client;
        EXPECT_FALSE(client.DownloadBlocks(prefix + hostPort + "/f", source));
        EXPECT_EQ(client.GetLastFailure(), XPHttpClient::FAILURE_URL);
        EXPECT_EQ(source.released_, std::vector<int>{1});
        EXPECT_TRUE(source.handed_.empty());
    }
    EXPECT_EQ(service.RequestCount(), 0u);
    service.Stop();
}

}  // namespace
