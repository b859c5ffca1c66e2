// One file through the engine facade against the loopback upload service:
// hashing, dispatch, flash upload, check and chunks, the service's reply
// codes, network faults, stop, delete and resume.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_CONNECTING;
using transfer::TASK_DELETED;
using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using transfer::TASK_LOADED;
using transfer::TASK_STOPPED;
using transfer::TASK_TRANSFERRING;
using transfer::TASK_VERIFYING;
using transfer::TASK_WAITING;
using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

const long long kMiB = 1048576;

class UploadWorkerTest : public TransferFixture {
protected:
    // The file's bytes as the service assembled them under its pick code.
    std::string ServiceBytes(const std::string& name)
    {
        UploadService::DiskFile file;
        if (!ServiceFile("0", name, file)) return "<missing>";
        return uploads.Bytes(file.pickCode);
    }

    // A record of a top-level file in the task file, as a stopped upload
    // leaves it.
    void WriteRecord(const std::string& path, const std::string& fileId, const std::string& quickId,
                     const std::string& pickCode, long long total, long long transferred)
    {
        WriteFile(TaskFile(), "[" + path + "]\nfileid=" + fileId + "\nflag=-1\nisfolder=0\npath=\npickcode=" +
                                  pickCode + "\nquickid=" + quickId + "\ntarget=0\ntotalsize=" +
                                  std::to_string(total) + "\ntransfersize=" + std::to_string(transferred) + "\n");
    }
};

TEST_F(UploadWorkerTest, FlashUploadSendsNoChunkAndLeavesNothingBehind)
{
    const std::string bytes = RandomBytes(40000, 1);
    const std::string path = MakeFile("flash.bin", bytes);
    uploads.AddHeldContent(FileIdOf(bytes), std::string());
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));

    EXPECT_EQ((std::vector<int>{TASK_WAITING, TASK_VERIFYING, TASK_CONNECTING, TASK_FINISHED}),
              observer->StatusesOf(path));
    EXPECT_EQ(0, uploads.Requests(Route::Check));
    EXPECT_EQ(0, uploads.Requests(Route::Chunk));
    UploadService::DiskFile file;
    ASSERT_TRUE(ServiceFile("0", "flash.bin", file));
    EXPECT_TRUE(file.flash);
    EXPECT_EQ(0u, Records().count(path));
    transfer::CTaskItemEx item;
    EXPECT_FALSE(facade->GetTaskItem(Utils::StringS2W(path), item));
    EXPECT_TRUE(WaitFor([&] { return facade->GetTaskCount() == 0 && facade->GetWorkCount() == 0; }));
    EXPECT_EQ(0, facade->GetTotalSize());
    EXPECT_EQ(0, Manager()->GetTaskCount());
}

// A stopped upload's record: the service holds the first MiB; the second
// chunk is refused once with 404; the worker asks again and goes on.
TEST_F(UploadWorkerTest, ChunksResumeFromTheServersOffsetAndAskAgainAfterA404)
{
    const long long size = 5 * kMiB / 2 + 17;
    const std::string bytes = RandomBytes(size, 2);
    const std::string path = MakeFile("big.bin", bytes);
    const std::string fileId = FileIdOf(bytes);
    const std::string quickId = QuickIdOf(path);
    const std::string pick = uploads.AddUpload(UploadSession::kUserId, fileId, quickId, size, bytes.substr(0, kMiB));
    WriteRecord(path, fileId, quickId, pick, size, kMiB);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::StatusCode).StatusCode(404, "range错误").After(1));

    Start();
    ASSERT_TRUE(observer->WaitForStatus(path, TASK_LOADED));
    ASSERT_TRUE(facade->StartAll(1, false));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));

    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    EXPECT_EQ(0, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(2, uploads.Requests(Route::Check));
    // The second MiB, the rest refused, the rest again.
    EXPECT_EQ(3, uploads.Requests(Route::Chunk));
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
    UploadService::Upload upload;
    ASSERT_TRUE(uploads.FindUpload(pick, upload));
    EXPECT_TRUE(upload.complete);
    EXPECT_EQ(0u, Records().count(path));
}

TEST_F(UploadWorkerTest, QuickIdCollisionSendsTheWholeFilesIdOnce)
{
    // Quick id only for every file: the service knows it and asks for more.
    pro::CSessionManager::AddHashRange(pro::HASH_QUICKID, 0, 0);
    const std::string bytes = RandomBytes(100000, 3);
    const std::string path = MakeFile("twin.bin", bytes);
    uploads.AddHeldContent(FileIdOf(bytes), QuickIdOf(path));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));

    EXPECT_EQ((std::vector<int>{TASK_WAITING, TASK_VERIFYING, TASK_CONNECTING, TASK_VERIFYING, TASK_CONNECTING,
                                TASK_FINISHED}),
              observer->StatusesOf(path));
    EXPECT_EQ(2, uploads.Requests(Route::Dispatch));
    std::vector<RecordedRequest> dispatches;
    for (const RecordedRequest& r : loopback.Requests())
        if (r.path == UploadService::Path(Route::Dispatch)) dispatches.push_back(r);
    ASSERT_EQ(2u, dispatches.size());
    EXPECT_EQ("", RecordedRequest::ParseForm(dispatches[0].body)["fileid"]);
    EXPECT_EQ(FileIdOf(bytes), RecordedRequest::ParseForm(dispatches[1].body)["fileid"]);
}

// The service's own codes end the task with their text, except 410, which
// takes the client's table text.
TEST_F(UploadWorkerTest, ReplyCodesEndTheTaskWithTheirText)
{
    struct Case {
        Route route;
        int code;
        std::string message;
        std::string tips;
    };
    const Case cases[] = {
        {Route::Dispatch, 410, "空间不足", ErrorManager::GetErrorMessage(410)},
        {Route::Dispatch, 405, "文件名非法", "文件名非法"},
        {Route::Check, 406, "校验失败", "校验失败"},
        {Route::Chunk, 409, "写入冲突", "写入冲突"},
    };
    Start();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ++n;
        const std::string path = MakeFile("code" + std::to_string(n), RandomBytes(3000, n));
        uploads.SetFault(c.route, Fault::Of(Fault::Kind::StatusCode).StatusCode(c.code, c.message));
        ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(path, TASK_ERROR));
        transfer::CTaskItemEx item;
        ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(path), item));
        EXPECT_EQ(c.tips, Utils::StringW2S(item.errorTips));
        // A failed file stays listed, as a key without a task.
        EXPECT_TRUE(Manager()->_IsStopOrErrorTask(path));
        EXPECT_EQ(1u, Records().count(path));
        uploads.ClearFaults();
    }
}

TEST_F(UploadWorkerTest, QuotaExceededIsTheTablesText)
{
    uploads.SetQuota(UploadSession::kUserId, 10);
    const std::string path = MakeFile("full.bin", RandomBytes(5000, 4));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_ERROR));
    std::vector<Event> events = observer->EventsOf(path);
    EXPECT_EQ(L"空间不足!立即扩容", events.back().tips);
}

// A connection dropped on the dispatch and one on a chunk: each is sent
// again after the pause, and the service's file holds every byte once.
TEST_F(UploadWorkerTest, DroppedConnectionsAreSentAgainAfterThePause)
{
    const long long size = 2 * kMiB + 5;
    const std::string bytes = RandomBytes(size, 5);
    const std::string path = MakeFile("drop.bin", bytes);
    const Fault drop = Fault::Of(Fault::Kind::CloseBeforeReply);
    uploads.SetFault(Route::Dispatch, drop);
    // The second chunk is stored, but its reply is lost: sent again, it is
    // refused (the service holds it), and the check says where to go on.
    uploads.SetFault(Route::Chunk, drop.After(1).ApplyFirst());
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));

    auto gapMs = [](const std::vector<std::chrono::steady_clock::time_point>& times, size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
    };
    std::vector<std::chrono::steady_clock::time_point> dispatches = uploads.RequestTimes(Route::Dispatch);
    ASSERT_EQ(2u, dispatches.size());
    EXPECT_GE(gapMs(dispatches, 1), 900);
    std::vector<std::chrono::steady_clock::time_point> chunks = uploads.RequestTimes(Route::Chunk);
    ASSERT_EQ(4u, chunks.size());
    EXPECT_GE(gapMs(chunks, 2), 900);
    EXPECT_EQ(2, uploads.Requests(Route::Check));
    EXPECT_TRUE(bytes == ServiceBytes("drop.bin"));
    EXPECT_EQ(size + kMiB, uploads.ChunkDataBytes());  // the lost chunk once more, nothing else
}

// Stopped while a chunk is on the wire; start-all takes the upload up
// again through the resume URL with the pick code it was given.
TEST_F(UploadWorkerTest, StopMidTransferThenStartAllResumesWithThePickCode)
{
    const long long size = 3 * kMiB;
    const std::string bytes = RandomBytes(size, 6);
    const std::string path = MakeFile("stop.bin", bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall).After(1));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitFor([&] { return uploads.Requests(Route::Chunk) == 2 && uploads.InFlight(Route::Chunk) == 1; }));
    facade->Stop(path, true);
    ASSERT_TRUE(observer->WaitForStatus(path, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    IniSections records = Records();
    ASSERT_EQ(1u, records.count(path));
    const std::string pick = records[path]["pickcode"];
    EXPECT_FALSE(pick.empty());
    // What the service confirmed, and at most the pieces of the cut chunk.
    EXPECT_GE(std::stoll(records[path]["transfersize"]), kMiB);
    EXPECT_LE(std::stoll(records[path]["transfersize"]), 2 * kMiB);
    EXPECT_EQ(1, facade->GetTaskCount());
    EXPECT_EQ(0, facade->GetWorkCount());

    uploads.ClearFaults();
    ASSERT_TRUE(facade->StartAll(7, false));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    std::vector<RecordedRequest> resumes;
    for (const RecordedRequest& r : loopback.Requests())
        if (r.path == UploadService::Path(Route::Resume)) resumes.push_back(r);
    ASSERT_EQ(1u, resumes.size());
    EXPECT_EQ(pick, RecordedRequest::ParseForm(resumes[0].body)["pickcode"]);
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
    EXPECT_TRUE(observer->WaitForKind('S'));
}

TEST_F(UploadWorkerTest, DeleteMidTransferSendsOneCancelAndLeavesNoRecord)
{
    const std::string bytes = RandomBytes(3 * kMiB, 7);
    const std::string path = MakeFile("del.bin", bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall).After(1));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitFor([&] { return uploads.Requests(Route::Chunk) == 2 && uploads.InFlight(Route::Chunk) == 1; }));
    facade->Delete(path);
    ASSERT_TRUE(observer->WaitForKind('D', path));
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(uploads.WaitForRequests(Route::Cancel, 1));
    EXPECT_EQ(1, uploads.Requests(Route::Cancel));
    std::vector<UploadService::Upload> all = uploads.Uploads();
    ASSERT_EQ(1u, all.size());
    EXPECT_TRUE(all[0].cancelled);
    EXPECT_EQ(0u, Records().count(path));
    for (int status : observer->StatusesOf(path)) EXPECT_NE(TASK_ERROR, status);
    EXPECT_EQ(0, Manager()->GetTaskCount());
    EXPECT_EQ(0, facade->GetTaskCount());
}

// Held between the dispatcher's claim and the worker's start.
std::mutex g_claimMutex;
std::condition_variable g_claimCond;
bool g_claimed = false;
bool g_release = false;

void HoldClaimed(transfer::ITaskObj*)
{
    std::unique_lock<std::mutex> lock(g_claimMutex);
    g_claimed = true;
    g_claimCond.notify_all();
    g_claimCond.wait(lock, [] { return g_release; });
}

TEST_F(UploadWorkerTest, DeletedWhileClaimedNeverUploads)
{
    const std::string path = MakeFile("claimed.bin", RandomBytes(5000, 8));
    transfer::UploadHandler::SetBeforeStartHookForTest(HoldClaimed);
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    {
        std::unique_lock<std::mutex> lock(g_claimMutex);
        ASSERT_TRUE(g_claimCond.wait_for(lock, std::chrono::seconds(20), [] { return g_claimed; }));
    }
    facade->Delete(path);
    // Added again, stopped, before the old worker has gone: the old one's
    // end leaves the new entry alone.
    ASSERT_TRUE(facade->Upload(path, "", "", -1, false));
    {
        std::lock_guard<std::mutex> lock(g_claimMutex);
        g_release = true;
        g_claimCond.notify_all();
    }
    ASSERT_TRUE(WaitIdle());
    transfer::UploadHandler::SetBeforeStartHookForTest(nullptr);
    EXPECT_EQ(0, uploads.Requests(Route::Dispatch));
    EXPECT_EQ(0, uploads.Requests(Route::Cancel));
    EXPECT_TRUE(Manager()->_IsStopOrErrorTask(path));
    EXPECT_EQ(1, Manager()->GetTaskCount());
    IniSections records = Records();
    ASSERT_EQ(1u, records.count(path));
    EXPECT_EQ("", records[path]["pickcode"]);
    for (int status : observer->StatusesOf(path)) {
        EXPECT_NE(TASK_VERIFYING, status);
        EXPECT_NE(TASK_ERROR, status);
    }
}

// Which ids a file is announced with: the session's size ranges, and types
// that are always hashed whole.
TEST_F(UploadWorkerTest, TheSessionsHashRuleChoosesTheIds)
{
    pro::CSessionManager::AddHashRange(pro::HASH_FILEID, 0, 50000);
    pro::CSessionManager::AddHashRange(pro::HASH_QUICKID, 50000, 0);
    pro::CSessionManager::AddNeedHashAllType("mp4");
    struct Case {
        const char* name;
        size_t size;
        bool fileId;
        bool quickId;
    };
    const Case cases[] = {
        {"small.bin", 30000, true, false},
        {"large.bin", 60000, false, true},
        {"movie.MP4", 60000, true, true},
    };
    Start();
    unsigned seed = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = RandomBytes(c.size, ++seed);
        const std::string path = MakeFile(c.name, bytes);
        ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
        std::map<std::string, std::string> body;
        for (const RecordedRequest& r : loopback.Requests())
            if (r.path == UploadService::Path(Route::Dispatch)) body = RecordedRequest::ParseForm(r.body);
        EXPECT_EQ(c.fileId ? FileIdOf(bytes) : "", body["fileid"]);
        EXPECT_EQ(c.quickId ? QuickIdOf(path) : "", body["quickid"]);
        EXPECT_TRUE(bytes == ServiceBytes(c.name));
    }
}

// The session's pause before a dispatch, in whole seconds.
// When the worker took the task over (before it hashed a small file and
// paused).
std::atomic<long long> g_workerStartedNs{0};
void NoteWorkerStart(transfer::ITaskObj*)
{
    g_workerStartedNs = std::chrono::steady_clock::now().time_since_epoch().count();
}

TEST_F(UploadWorkerTest, TheDispatchWaitsTheSessionsPause)
{
    pro::CSessionManager::SetUploadTimeLimit(1.9);
    const std::string path = MakeFile("pause.bin", RandomBytes(100, 71));
    transfer::UploadHandler::SetBeforeStartHookForTest(NoteWorkerStart);
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    transfer::UploadHandler::SetBeforeStartHookForTest(nullptr);
    // Timed on the worker's side: its reports reach the observers later,
    // once what they tell is on the disk.
    const std::chrono::steady_clock::time_point started{std::chrono::steady_clock::duration(g_workerStartedNs.load())};
    std::vector<std::chrono::steady_clock::time_point> dispatches = uploads.RequestTimes(Route::Dispatch);
    ASSERT_EQ(1u, dispatches.size());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(dispatches[0] - started).count(), 900);
}

// First dispatches that may make a remote folder (they carry a folder path)
// go one at a time, for the whole process, so that no two make the same
// folder.
TEST_F(UploadWorkerTest, FirstDispatchesThatMakeAFolderGoOneAtATime)
{
    uploads.SetFault(Route::Dispatch, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(MakeFile("gate" + std::to_string(i), RandomBytes(500, 72 + i)));
    Start();
    for (const std::string& path : paths) ASSERT_TRUE(facade->Upload(path, "", "made", -1, true));
    for (const std::string& path : paths) ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    std::vector<std::chrono::steady_clock::time_point> times = uploads.RequestTimes(Route::Dispatch);
    ASSERT_EQ(3u, times.size());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count(), 280);
    EXPECT_EQ(1u, uploads.Folders().size());
}

// Into a folder that is known, dispatches go side by side: three held
// unanswered by the service stand on the wire at once.
TEST_F(UploadWorkerTest, FirstDispatchesIntoAKnownFolderGoTogether)
{
    ScopedSetting patient{Settings::Key::ReceiveTimeoutMs, "120000"};
    uploads.SetFault(Route::Dispatch, Fault::Of(Fault::Kind::Stall).Times(-1));
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(MakeFile("side" + std::to_string(i), RandomBytes(500, 82 + i)));
    Start();
    for (const std::string& path : paths) ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    EXPECT_TRUE(uploads.WaitForInFlight(Route::Dispatch, 3, std::chrono::milliseconds(30000)))
        << "dispatches in flight: " << uploads.InFlight(Route::Dispatch);
    for (const std::string& path : paths) facade->Stop(path, true);
    for (const std::string& path : paths) ASSERT_TRUE(observer->WaitForStatus(path, transfer::TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    uploads.ClearFault(Route::Dispatch);
}

TEST_F(UploadWorkerTest, AnEmptyFileFinishesWithoutAChunk)
{
    const std::string path = MakeFile("empty.bin", "");
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_FINISHED));
    EXPECT_EQ(0, uploads.Requests(Route::Chunk));
    UploadService::DiskFile file;
    ASSERT_TRUE(ServiceFile("0", "empty.bin", file));
    EXPECT_EQ(0, file.size);
}

TEST_F(UploadWorkerTest, AFileLargerThanTheSessionAllowsIsRefused)
{
    pro::CSessionManager::SetUploadMaxSize(100);
    const std::string path = MakeFile("large.bin", RandomBytes(101, 9));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(path, TASK_ERROR));
    EXPECT_EQ(L"单文件过大!立即升级", observer->EventsOf(path).back().tips);
    EXPECT_EQ(0, uploads.Requests(Route::Dispatch));
    EXPECT_TRUE(Manager()->_IsStopOrErrorTask(path));
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// Sign-out while files are on the wire, then another user signs in at once:
// what the first user's workers do on their way out never reaches the
// second user's task file.
TEST_F(UploadWorkerTest, SignOutDuringUploadsLeavesTheNextUsersTaskFileAlone)
{
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) first.push_back(MakeFile("u1_" + std::to_string(i), RandomBytes(2 * kMiB, 50 + i)));
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall).Times(-1));
    Start();
    for (const std::string& path : first) ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    ASSERT_TRUE(uploads.WaitForInFlight(Route::Chunk, 3));
    // Nothing waits for the workers: they end while the next user starts.
    transfer::ITaskManager::SetUnInitWaitForTest(0);
    facade->UnInit();

    uploads.AddUser("u2", "userkey-2");
    pro::CSessionManager::SetUserId("u2");
    pro::CSessionManager::SetUserKey("userkey-2");
    const std::string secondFile = At("u2_0_upload.ini");
    facade->Init(transfer::TRANSFER_UPLOAD, secondFile);
    uploads.ClearFaults();
    const std::string mine = MakeFile("u2_own", RandomBytes(1000, 60));
    ASSERT_TRUE(facade->Upload(mine, "", "", -1, false));
    ASSERT_TRUE(WaitIdle());

    Manager()->GetResumeManager()->Flush();
    IniSections second = ParseIni(ReadFile(secondFile));
    EXPECT_EQ(1u, second.size());
    EXPECT_EQ(1u, second.count(mine));
    IniSections firsts = ParseIni(ReadFile(TaskFile()));
    for (const std::string& path : first) EXPECT_EQ(1u, firsts.count(path)) << path;
    // The facade counts the tasks it has heard of: the report of the new
    // one goes out once its record is on the disk, after the workers rest.
    ASSERT_TRUE(Manager()->GetNotificationManager()->Drain());
    EXPECT_EQ(1, facade->GetTaskCount());
    EXPECT_EQ(1, Manager()->GetTaskCount());
}

}  // namespace
}  // namespace kivtest
