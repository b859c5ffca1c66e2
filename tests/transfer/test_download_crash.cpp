// A process killed in the middle of a download: a helper program linked
// with the engine downloads from this test's loopback service, whose
// replies stall after a few blocks, and is killed with SIGKILL once the
// blocks are on disk; a new helper on the same configuration folder
// restores the task and finishes it from its own temporary file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/transfer/DownloadFixture.h"
#include "tests/transfer/HelperChild.h"

namespace kivtest {
namespace {

const long long kBlock = 262144;
const long long kSize = 13 * kBlock - 1000;  // 13 blocks

class DownloadCrashTest : public DownloadTest {
protected:
    // Starts the helper with HOME at the test's folder.
    bool Spawn(const std::string& pick, const std::string& mode)
    {
        return child_.Spawn(KIV_DOWNLOAD_HELPER, {service_.BaseUrl(), ShareLink(pick), downloads_ + "/" + pick, mode},
                            m_root);
    }

    // The helper's exit code, or -1 when it did not end in time.
    int WaitExit() { return child_.WaitExit(); }

    void KillChild() { EXPECT_TRUE(child_.Kill()); }

    // The blocks the task file on disk lists for the link now.
    std::set<int> BlocksOnDisk(const std::string& pick)
    {
        IniSections records = ParseIni(ReadFile(m_root + "/.kiv/downloads.ini"));
        auto it = records.find(ShareLink(pick));
        std::set<int> blocks;
        if (it == records.end() || it->second.count("blocklist") == 0) return blocks;
        for (int index : DownloadResumeManager::BlockListFromString(it->second["blocklist"])) blocks.insert(index);
        return blocks;
    }

    HelperChild child_;
};

// Killed with 8 of 13 blocks written: the record on disk already lists them
// (it is written every few seconds while blocks come in, not only at the
// store's slow pass), and the restart takes over its own temporary file
// under the name it had: only the missing blocks are fetched again, and no
// numbered name or temporary file is left.
TEST_F(DownloadCrashTest, AKilledDownloadResumesFromItsOwnTemporaryFile)
{
    auto content = FileService::Pattern(kSize, 41);
    Publish("k1llD0w", "report.bin", content);
    // All four connections claim their first block before any data, then
    // each sends two blocks and a little more and stalls.
    files_.CloseGate();
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(-1).AfterBytes(2 * kBlock + 1000));
    ASSERT_TRUE(Spawn("k1llD0w", "download"));
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Gated() == 4; }, std::chrono::milliseconds(60000)));
    files_.OpenGate();
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Stalled() == 4; }, std::chrono::milliseconds(60000)));
    // Well inside the store's 30 s pass.
    ASSERT_TRUE(WaitFor([&] { return BlocksOnDisk("k1llD0w").size() == 8; }, std::chrono::milliseconds(20000)))
        << BlocksOnDisk("k1llD0w").size() << " blocks on disk";
    KillChild();
    const std::set<int> written = BlocksOnDisk("k1llD0w");
    const std::string final = downloads_ + "/report.bin";
    EXPECT_FALSE(Utils::IsExist(final));
    EXPECT_TRUE(Utils::IsExist(final + ".tmp"));

    files_.ClearFaults();
    files_.ReleaseStalls();
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Connections(0) + files_.Connections(1) == 0; }));
    files_.ClearLog();
    ASSERT_TRUE(Spawn("k1llD0w", "resume"));
    ASSERT_EQ(0, WaitExit());

    EXPECT_EQ(Sha1OfFile(final), FileService::Sha1(*content));
    EXPECT_EQ(EntryCount(downloads_), 1);  // no "report(1).bin", no ".tmp"
    // Only blocks that were not on disk were asked for, each once.
    std::vector<FileService::Served> log = files_.Log();
    ASSERT_FALSE(log.empty());
    std::set<long long> asked;
    for (const FileService::Served& served : log) {
        SCOPED_TRACE(served.start);
        EXPECT_EQ(served.start % kBlock, 0);
        EXPECT_EQ(written.count(static_cast<int>(served.start / kBlock)), 0u);
        asked.insert(served.start / kBlock);
    }
    EXPECT_EQ(asked.size(), log.size());
}

}  // namespace
}  // namespace kivtest
