// Servers that misbehave in ways a file upload must survive: offsets that go
// back, a server that takes bytes without holding them, an upload server
// that goes out of reach, a dispatch reply without a pick code; and files
// added to a folder that was partly sent.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using transfer::TASK_LOADED;
using transfer::TASK_STOPPED;
using transfer::TASK_TRANSFERRING;
using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

const long long kMiB = 1048576;

class UploadFaultTest : public TransferFixture {
protected:
    std::string Tips(const std::string& key)
    {
        transfer::CTaskItemEx item;
        if (!facade->GetTaskItem(Utils::StringS2W(key), item)) return "<no item>";
        return Utils::StringW2S(item.errorTips);
    }
};

// A server whose offsets never add up: one that loses what it held each
// time a chunk does not start at 0 (1 MiB, 0, 1 MiB, 0, ...), and one that
// keeps a single byte of every chunk. Either file ends with 1010. The one
// that goes back gains nothing past the highest offset it ever answered, so
// it ends a few chunks after the file's size; the one that creeps ahead by
// a byte a time ends on the chunk byte budget (twice the file and a few
// chunks more).
struct OffsetCase {
    const char* name;
    Fault::Kind kind;
    long long maxChunkBytes;  // for a file of kOffsetFileSize
};

const long long kOffsetFileSize = 2 * kMiB;
const long long kChunk = kMiB;

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class OffsetFaultTest : public UploadFaultTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetFaultTest, AServerThatNeverHoldsMoreEndsTheFileWith1010)
{
    const long long size = kOffsetFileSize;
    const std::string path = MakeFile("pingpong.bin", RandomBytes(size, 7));
    uploads.SetFault(Route::Chunk, Fault::Of(GetParam().kind).Times(-1));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(observer->WaitForStatus(path, TASK_ERROR, 60));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ErrorManager::GetErrorMessage(1010), Tips(path));
    EXPECT_LE(uploads.ChunkDataBytes(), GetParam().maxChunkBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OffsetFaultTest,
    ::testing::Values(OffsetCase{"OffsetGoesBack", Fault::Kind::Rewind, kOffsetFileSize + 3 * kChunk},
                      OffsetCase{"KeepsOneByte", Fault::Kind::Creep, 2 * kOffsetFileSize + 4 * kMiB + kChunk}),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

// The upload server goes away in the middle of a file: retried, the file
// ends with 1015 once nothing has moved for the idle limit, keeps its
// record, and started again goes on from the offset the service holds.
TEST_F(UploadFaultTest, AnUnreachableServiceEndsTheFileWith1015AndItResumesLater)
{
    ScopedSetting idle(Settings::Key::TransferIdleLimitMs, "1500");
    const long long size = 4 * kMiB + 11;
    const std::string bytes = RandomBytes(size, 8);
    const std::string path = MakeFile("away.bin", bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    std::string pick;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const UploadService::Upload& u : uploads.Uploads())
                if (u.held >= kMiB) pick = u.pickCode;
            return !pick.empty();
        },
        std::chrono::milliseconds(30000)));
    loopback.Stop();
    ASSERT_TRUE(observer->WaitForStatus(path, TASK_ERROR, 60));
    ASSERT_TRUE(WaitFor([&] { return Manager()->GetWorkingCount() == 0; }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(ErrorManager::GetErrorMessage(1015), Tips(path));
    IniSections records = Records();
    ASSERT_EQ(1u, records.count(path));
    EXPECT_EQ(pick, records[path]["pickcode"]);

    uploads.ClearFaults();
    ASSERT_TRUE(loopback.Start());
    UploadSession::SendTo(uploads);
    const long long before = uploads.ChunkDataBytes();
    UploadService::Upload held;
    ASSERT_TRUE(uploads.FindUpload(pick, held));
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
    EXPECT_EQ(size - held.held, uploads.ChunkDataBytes() - before);
}

// A dispatch reply without a pick code: the file is sent from offset 0 under
// the empty pick code, without a check.
TEST_F(UploadFaultTest, ADispatchReplyWithoutAPickCodeSendsTheFileFromTheStart)
{
    const long long size = 2 * kMiB + 99;
    const std::string bytes = RandomBytes(size, 9);
    const std::string path = MakeFile("nopick.bin", bytes);
    uploads.SetFault(Route::Dispatch, Fault::Of(Fault::Kind::WithoutPickCode));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    UploadService::DiskFile disk;
    ASSERT_TRUE(ServiceFile("0", "nopick.bin", disk));
    EXPECT_TRUE(bytes == uploads.Bytes(disk.pickCode));
    EXPECT_EQ(0, uploads.Requests(Route::Check));
    EXPECT_EQ(3, uploads.Requests(Route::Chunk));
    for (const RecordedRequest& r : loopback.Requests()) {
        if (r.path != UploadService::Path(Route::Chunk)) continue;
        EXPECT_NE(std::string::npos, r.body.find("name=\"uploadfile\"; filename=\"\"\r\n"));
    }
}

// Files added to a folder that stopped after sending some of its files all
// arrive, wherever the listing puts them, in the same run of the program or
// after a restart from the task file.
class AddedFilesTest : public UploadFaultTest, public ::testing::WithParamInterface<bool> {
protected:
    int DiskFilesNamed(const std::string& name)
    {
        int n = 0;
        for (const UploadService::DiskFile& f : uploads.Files()) n += f.name == name;
        return n;
    }
};

TEST_P(AddedFilesTest, FilesAddedToAStoppedFolderAllArrive)
{
    const bool restart = GetParam();
    const std::string root = At("F");
    for (int i = 1; i <= 6; ++i) MakeFile("F/f" + std::to_string(i), RandomBytes(3000 + i, 60 + i));
    std::vector<std::string> order;
    Utils::ListDir(root, order, nullptr, nullptr);
    ASSERT_EQ(6u, order.size());
    ASSERT_TRUE(WaitPastChangeTimes(order));
    // The first three go up at once; the fourth stalls on the wire.
    for (int i = 0; i < 3; ++i) uploads.AddHeldContent(FileIdOf(ReadFile(order[i])), std::string());
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall));
    facade->SetMaxWorkCount(1);
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(uploads.WaitForInFlight(Route::Chunk, 1));
    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    uploads.ClearFaults();
    const std::string marker = Records()[root]["path"];
    ASSERT_EQ(order[2], marker);

    // New files until one of them lands before the marker in the listing.
    std::set<std::string> added;
    for (int i = 0; i < 64; ++i) {
        added.insert(MakeFile("F/new" + std::to_string(i), RandomBytes(500 + i, 200 + i)));
        std::vector<std::string> now;
        Utils::ListDir(root, now, nullptr, nullptr);
        bool before = false;
        for (const std::string& path : now) {
            if (path == marker) break;
            before = before || added.count(path) > 0;
        }
        if (before) break;
    }
    // An old file rewritten in place is sent again as well.
    const std::string rewritten = order[0];
    WriteFile(rewritten, RandomBytes(4000, 99));

    if (restart) {
        facade->UnInit();
        Start();
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
        ASSERT_TRUE(facade->StartAll(0, false));
    } else {
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    }
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    for (const std::string& path : added) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(path))) << path;
    for (size_t i = 3; i < order.size(); ++i) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(order[i]))) << order[i];
    EXPECT_EQ(2, DiskFilesNamed(Utils::GetFileName(rewritten)));
    // What stood there unchanged before the first listing is not sent again.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(order[i]))) << order[i];
    EXPECT_TRUE(WaitFolderGone(root));
}

INSTANTIATE_TEST_SUITE_P(SameRunOrRestart, AddedFilesTest, ::testing::Values(false, true));

}  // namespace
}  // namespace kivtest
