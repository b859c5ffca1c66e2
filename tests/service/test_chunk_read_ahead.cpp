// The chunk after the one being sent is read and hashed ahead (on a core of
// its own where one is free). What goes on the wire must still be each
// chunk's own bytes and block hash: after a retry, after a reply that sends
// the upload elsewhere, for another upload on the same file, and after the
// file changed under a chunk that was not read ahead for that upload.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"
#include "support/LoopbackService.h"
#include "support/TestUtil.h"

namespace kivtest {
namespace {

const long long kChunk = 64 * 1024;

std::string Field(const std::string& body, const std::string& name)
{
    const std::string key = "name=\"" + name + "\"\r\n\r\n";
    const size_t at = body.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    return body.substr(from, body.find("\r\n", from) - from);
}

// The chunk's bytes: after the part's header, up to the closing boundary.
std::string Data(const RecordedRequest& request)
{
    const std::string& body = request.body;
    const std::string key = "Content-Type: application/octet-stream\r\n\r\n";
    const size_t from = body.find(key);
    const size_t to = body.rfind("\r\n--");
    if (from == std::string::npos || to == std::string::npos || to < from + key.size()) return std::string();
    return body.substr(from + key.size(), to - from - key.size());
}

std::string Sha1(const std::string& bytes)
{
    std::string hash;
    Utils::GetHash(bytes, hash);
    return hash;
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

class ChunkReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_service.SetRoute("POST", "/up", ScriptedReply::Ok(R"({"state":true})"));
        ASSERT_TRUE(m_service.Start());
        m_file = tmpfile();
        ASSERT_NE(nullptr, m_file);
        m_bytes.resize(size_t(4 * kChunk + 1000));
        for (size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = char((i * 7 + i / 251) & 0xFF);
        Write(0, m_bytes);
    }
    void TearDown() override
    {
        if (m_file) fclose(m_file);
        m_service.Stop();
    }
    void Write(long long offset, const std::string& bytes)
    {
        ASSERT_EQ(0, fseeko(m_file, off_t(offset), SEEK_SET));
        ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), m_file));
        ASSERT_EQ(0, fflush(m_file));
        m_bytes.replace(size_t(offset), bytes.size(), bytes);
    }
    XPHttpClientEx::Chunk ChunkAt(long long index, const std::string& pickCode = "pc") const
    {
        XPHttpClientEx::Chunk chunk;
        chunk.file = m_file;
        chunk.offset = index * kChunk;
        const long long total = static_cast<long long>(m_bytes.size());
        chunk.length = std::min(kChunk, total - chunk.offset);
        const long long next = chunk.offset + chunk.length;
        chunk.nextLength = std::min(kChunk, total - next);
        chunk.fileId = "fid";
        chunk.quickId = "qid";
        chunk.pickCode = pickCode;
        return chunk;
    }
    bool Send(XPHttpClientEx& client, const XPHttpClientEx::Chunk& chunk)
    {
        std::string reply;
        bool networkError = false;
        return client.Upload(m_service.BaseUrl() + "/up", chunk, reply, networkError);
    }
    // Every request carried the range, bytes and block hash of the file as
    // it was when the chunk was sent (`expected`, one per request).
    void ExpectSent(const std::vector<std::pair<long long, std::string>>& expected)
    {
        const std::vector<RecordedRequest> requests = m_service.Requests();
        ASSERT_EQ(requests.size(), expected.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            const long long offset = expected[i].first;
            const std::string& bytes = expected[i].second;
            EXPECT_EQ(Field(requests[i].body, "ctrange"),
                      std::to_string(offset) + "-" + std::to_string(offset + (long long)bytes.size()))
                << "request " << i;
            EXPECT_TRUE(Data(requests[i]) == bytes) << "request " << i;
            EXPECT_EQ(Field(requests[i].body, "cthash"), Sha1(bytes)) << "request " << i;
        }
    }
    std::pair<long long, std::string> Slice(long long index) const
    {
        return {index * kChunk, m_bytes.substr(size_t(index * kChunk), size_t(kChunk))};
    }

    LoopbackService m_service;
    FILE* m_file = nullptr;
    std::string m_bytes;
};

TEST_F(ChunkReadAhead, EachChunkCarriesItsOwnBytesAndHash)
{
    XPHttpClientEx client;
    std::vector<std::pair<long long, std::string>> expected;
    // In order to the end, the short last chunk included.
    for (long long i = 0; i < 5; ++i) {
        ASSERT_TRUE(Send(client, ChunkAt(i)));
        expected.push_back(Slice(i));
    }
    // A retry of a chunk, then one that a reply sent back to the start.
    ASSERT_TRUE(Send(client, ChunkAt(1)));
    expected.push_back(Slice(1));
    ASSERT_TRUE(Send(client, ChunkAt(1)));
    expected.push_back(Slice(1));
    ASSERT_TRUE(Send(client, ChunkAt(0)));
    expected.push_back(Slice(0));
    ExpectSent(expected);
}

// The chunk read ahead belongs to its upload: another upload of the same
// file (another pick code) reads the bytes as they are now.
TEST_F(ChunkReadAhead, AnotherUploadReadsTheFileAsItIsNow)
{
    XPHttpClientEx client;
    ASSERT_TRUE(Send(client, ChunkAt(0)));  // chunk 1 read ahead for "pc"
    const std::pair<long long, std::string> first = Slice(0);
    Write(kChunk, std::string(size_t(kChunk), 'x'));
    ASSERT_TRUE(Send(client, ChunkAt(1, "other")));
    ExpectSent({first, Slice(1)});
    EXPECT_EQ(Slice(1).second, std::string(size_t(kChunk), 'x'));
}

// The caller may close the file and end the client while the next chunk is
// read ahead: the read has a descriptor of its own, which goes with it.
TEST_F(ChunkReadAhead, TheFileMayCloseWhileTheNextChunkIsReadAhead)
{
    const int before = OpenDescriptors();
    for (int round = 0; round < 20; ++round) {
        FILE* file = tmpfile();
        ASSERT_NE(nullptr, file);
        ASSERT_EQ(m_bytes.size(), fwrite(m_bytes.data(), 1, m_bytes.size(), file));
        ASSERT_EQ(0, fflush(file));
        {
            XPHttpClientEx client;
            XPHttpClientEx::Chunk chunk = ChunkAt(0);
            chunk.file = file;
            ASSERT_TRUE(Send(client, chunk));
            fclose(file);
        }
    }
    // The service's side of the last connection may still be closing.
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == before; })) << OpenDescriptors() << " against " << before;
}

}  // namespace
}  // namespace kivtest
