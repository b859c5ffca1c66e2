// A process killed in the middle of an upload: a helper program linked with
// the engine uploads against this test's slow service and is killed with
// SIGKILL once the task file shows the upload's pick code and progress; a
// new helper on the same configuration folder restores the task and
// finishes it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

const long long kMiB = 1048576;

class CrashResumeTest : public UploadHelperTest {
protected:
    void SetUp() override
    {
        UploadHelperTest::SetUp();
        file = home + "/data.bin";
    }

    bool Spawn(const std::string& mode) { return SpawnUpload(file, mode); }

    // The helper's exit code, or -1 when it did not end in time.
    int WaitExit(std::chrono::seconds limit = std::chrono::seconds(90)) { return child->WaitExit(limit); }

    void KillChild() { ASSERT_TRUE(child->Kill()); }

    // The first run, killed once its task file shows a pick code and bytes
    // the service holds; the pick code.
    std::string RunAndKill()
    {
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(700).Times(-1));
        EXPECT_TRUE(Spawn("upload"));
        std::string pick;
        EXPECT_TRUE(WaitFor(
            [&] {
                IniSections records = ParseIni(ReadFile(TaskFile()));
                auto it = records.find(file);
                if (it == records.end() || it->second["pickcode"].empty()) return false;
                if (std::atoll(it->second["transfersize"].c_str()) <= 0) return false;
                pick = it->second["pickcode"];
                return true;
            },
            std::chrono::milliseconds(60000)));
        KillChild();
        uploads.ClearFaults();
        return pick;
    }

    std::string file;
};

TEST_F(CrashResumeTest, AKilledUploadIsRestoredAndFinishesWithoutSendingItAgain)
{
    const long long size = 10 * kMiB + 3;
    const std::string bytes = RandomBytes(size, 1);
    WriteFile(file, bytes);
    const std::string pick = RunAndKill();
    ASSERT_FALSE(pick.empty());
    UploadService::Upload before;
    ASSERT_TRUE(uploads.FindUpload(pick, before));
    EXPECT_FALSE(before.complete);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    EXPECT_EQ(1, uploads.Requests(Route::Dispatch));
    UploadService::Upload after;
    ASSERT_TRUE(uploads.FindUpload(pick, after));
    EXPECT_TRUE(after.complete);
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
    EXPECT_LE(uploads.ChunkDataBytes(), size + kMiB);
    EXPECT_EQ(0u, ParseIni(ReadFile(TaskFile())).count(file));
}

// Killed once the service has taken 2 of its 5 chunks, with nothing
// awaited on the client's side: the upload handed out is on the record by
// then, and the next run goes on with it from the offset the service holds.
TEST_F(CrashResumeTest, KilledAfterTwoOfFiveChunksItGoesOnUnderTheSameUpload)
{
    const long long size = 5 * kMiB - 7;
    const std::string bytes = RandomBytes(size, 5);
    WriteFile(file, bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(400).Times(-1));
    ASSERT_TRUE(Spawn("upload"));
    std::string pick;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const UploadService::Upload& upload : uploads.Uploads())
                if (upload.chunks >= 2) pick = upload.pickCode;
            return !pick.empty();
        },
        std::chrono::milliseconds(60000)));
    KillChild();
    uploads.ClearFaults();
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(1, uploads.Requests(Route::Dispatch)) << "no second upload handed out";
    UploadService::Upload after;
    ASSERT_TRUE(uploads.FindUpload(pick, after));
    EXPECT_TRUE(after.complete);
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
}

TEST_F(CrashResumeTest, AFileChangedBetweenTheRunsStartsOverWithNewIds)
{
    const long long size = 10 * kMiB;
    WriteFile(file, RandomBytes(size, 2));
    const std::string pick = RunAndKill();
    ASSERT_FALSE(pick.empty());
    const std::string changed = RandomBytes(size - 100, 3);
    WriteFile(file, changed);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(0, uploads.Requests(Route::Resume));
    EXPECT_EQ(2, uploads.Requests(Route::Dispatch));
    UploadService::DiskFile disk;
    ASSERT_TRUE(uploads.FindFile("0", "data.bin", disk));
    EXPECT_NE(pick, disk.pickCode);
    EXPECT_EQ(Sha1Text(changed), disk.fileId);
    EXPECT_TRUE(changed == uploads.Bytes(disk.pickCode));
}

// A folder killed with three large files on the wire: the record keeps each
// file's own upload under a key of its own (read while it runs, it never
// pairs the fields of two files), and the restored folder goes on with each
// through the resume URL from the offset the service holds.
TEST_F(CrashResumeTest, AKilledFolderResumesEveryFileInFlightFromTheHeldOffset)
{
    const std::string root = home + "/F";
    file = root;
    std::map<std::string, std::string> contents;  // path -> bytes
    long long total = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string path = root + "/big" + std::to_string(i) + ".bin";
        contents[path] = RandomBytes(8 * kMiB + 1000 * i, 40 + i);
        WriteFile(path, contents[path]);
        total += static_cast<long long>(contents[path].size());
    }
    std::map<std::string, std::string> fileIds;
    for (const auto& c : contents) fileIds[c.first] = Sha1Text(c.second);

    // Replies come slowly: the kill lands while every file still has chunks
    // to send.
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(800).Times(-1));
    ASSERT_TRUE(Spawn("upload"));
    std::vector<std::string> mixed;
    std::map<std::string, std::string> picks;  // path -> pick code in the record
    ASSERT_TRUE(WaitFor(
        [&] {
            IniSections records = ParseIni(ReadFile(TaskFile()));
            auto it = records.find(root);
            if (it == records.end()) return false;
            // The folder's own identity keys belong to no file of it.
            if (!it->second["pickcode"].empty() || !it->second["fileid"].empty())
                mixed.push_back("folder keys hold " + it->second["pickcode"]);
            std::map<std::string, std::string> seen;
            for (const auto& key : it->second) {
                if (key.first.compare(0, 8, "inflight") != 0) continue;
                std::vector<std::string> f = Utils::StringSplit(key.second, "|");
                if (f.size() != 5 || !contents.count(f[4])) {
                    mixed.push_back(key.second);
                    continue;
                }
                const std::string& path = f[4];
                UploadService::Upload upload;
                bool own = std::to_string(contents[path].size()) == f[0] && fileIds[path] == f[2] &&
                           uploads.FindUpload(f[1], upload) && upload.fileId == f[2] && upload.quickId == f[3] &&
                           upload.fileName == Utils::GetFileName(path) &&
                           upload.size == static_cast<long long>(contents[path].size());
                if (!own) mixed.push_back(key.second);
                if (own && upload.held >= kMiB && !upload.complete) seen[path] = f[1];
            }
            if (seen.size() < 3) return false;
            picks = seen;
            return true;
        },
        std::chrono::milliseconds(60000)));
    KillChild();
    uploads.ClearFaults();
    EXPECT_TRUE(mixed.empty()) << mixed.front();
    const long long before = uploads.ChunkDataBytes();

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(3, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(3, uploads.Requests(Route::Resume));
    std::string folderId;
    for (const UploadService::Folder& f : uploads.Folders())
        if (f.name == "F" && f.parentId == "0") folderId = f.id;
    for (const auto& c : contents) {
        SCOPED_TRACE(c.first);
        UploadService::DiskFile disk;
        ASSERT_TRUE(uploads.FindFile(folderId, Utils::GetFileName(c.first), disk));
        EXPECT_EQ(picks[c.first], disk.pickCode);
        EXPECT_TRUE(c.second == uploads.Bytes(disk.pickCode));
    }
    EXPECT_EQ(3u, uploads.Files().size());
    EXPECT_LE(uploads.ChunkDataBytes(), total + 3 * kMiB);
    // Each file held at least its first chunk at the kill, and none of it
    // came again.
    EXPECT_LE(uploads.ChunkDataBytes() - before, total - 3 * kMiB);
    EXPECT_EQ(0u, ParseIni(ReadFile(TaskFile())).count(root));
}

}  // namespace
}  // namespace kivtest
