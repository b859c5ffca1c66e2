// Downloads from end to end, driven through the engine's facade as its
// users drive it: a pick code resolves through the loopback endpoint and the
// file comes in blocks from the loopback file routes. Each test runs in a
// process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "tests/transfer/DownloadFixture.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/UploadFixture.h"
#include "support/UploadService.h"

namespace {

using namespace kivtest;
using namespace transfer;

const long long kThreeMiB = 3LL * 1048576 + 123;
const long long kBlock = 262144;

std::set<long long> BlockSet(const std::string& list)
{
    std::set<long long> blocks;
    for (int index : DownloadResumeManager::BlockListFromString(list)) blocks.insert(index);
    return blocks;
}

class DownloadEndToEnd : public DownloadTest {
protected:
    // Starts the download with all four connections held until they have
    // arrived (so they start at blocks 0, 6, 3 and 9 of 13), then lets each
    // send `blocks` whole blocks and a little of the next, and waits until
    // those are written and every connection stalls.
    ::testing::AssertionResult StartStalled(const std::string& pick, long long blocks)
    {
        files_.CloseGate();
        files_.AddFault(
            FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(-1).AfterBytes(blocks * kBlock + 1000));
        Download(pick, downloads_ + "/" + pick);
        if (!files_.WaitFor([&] { return files_.Gated() == 4; }))
            return ::testing::AssertionFailure() << files_.Gated() << " connections came";
        files_.OpenGate();
        const int finished = static_cast<int>(4 * blocks);
        if (!files_.WaitFor([&] {
                TaskPtr<DownloadTaskObj> task = Live(pick);
                return files_.Stalled() == 4 && task && task->GetFinishBlockCount() == finished;
            }))
            return ::testing::AssertionFailure() << files_.Stalled() << " stalled";
        return ::testing::AssertionSuccess();
    }

    // Starts every task again as the user's "start all" does, with the
    // faults gone, and checks that the download ends right, that it came back
    // as its listed entry (not as a new task) and that only blocks not in
    // `written` were asked for.
    void StartAllAndExpectTheMissingBlocksOnly(const std::string& pick, const std::string& final,
                                               const std::set<long long>& written,
                                               const FileService::Content& content)
    {
        files_.ClearFaults();
        files_.ReleaseStalls();
        ASSERT_TRUE(files_.WaitFor([&] { return files_.Connections(0) + files_.Connections(1) == 0; }));
        files_.ClearLog();
        observer_->Clear();
        ASSERT_TRUE(facade_->StartAll(7, false));
        ASSERT_TRUE(observer_->WaitForKind('S'));
        for (const Event& e : observer_->Events()) {
            if (e.kind != 'S') continue;
            EXPECT_EQ(e.tag, 7);
        }
        ASSERT_TRUE(WaitForStatus(pick, TASK_FINISHED));
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(Sha1OfFile(final), FileService::Sha1(content));
        EXPECT_EQ(LastReport(pick).path, Utils::StringS2W(final));

        std::vector<Event> events = observer_->EventsOf(ShareLink(pick));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().kind, 'U');  // the stopped entry, not a new task
        EXPECT_EQ(events.front().status, TASK_WAITING);
        EXPECT_EQ(facade_->GetTaskCount(), 0);
        EXPECT_EQ(facade_->GetWorkCount(), 0);
        EXPECT_EQ(facade_->GetTotalSize(), 0);
        EXPECT_EQ(RecordValue(pick, "path"), "<none>");

        // Only blocks that were not written were asked for, each once.
        std::vector<FileService::Served> log = files_.Log();
        ASSERT_FALSE(log.empty());
        std::set<long long> asked;
        for (const FileService::Served& served : log) {
            SCOPED_TRACE(served.start);
            EXPECT_EQ(served.start % kBlock, 0);
            EXPECT_EQ(written.count(served.start / kBlock), 0u);
            asked.insert(served.start / kBlock);
        }
        EXPECT_EQ(asked.size(), log.size());
    }
};

TEST_F(DownloadEndToEnd, FileFromTwoUrlsIsCheckedAndRenamed)
{
    auto content = FileService::Pattern(kThreeMiB, 1);
    Publish("Tw0url5", "季度报告.bin", content);
    StartEngine();
    Download("Tw0url5", downloads_ + "/Tw0url5");
    ASSERT_TRUE(WaitForStatus("Tw0url5", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());

    // Resolved through the endpoint, once.
    EXPECT_EQ(endpoint_.Valid(), 1);
    EXPECT_EQ(endpoint_.Attempts(), 1);
    const std::string final = downloads_ + "/季度报告.bin";
    EXPECT_EQ(Sha1OfFile(final), FileService::Sha1(*content));
    EXPECT_EQ(EntryCount(downloads_), 1);  // no ".tmp" left
    Event last = LastReport("Tw0url5");
    EXPECT_EQ(last.path, Utils::StringS2W(final));
    EXPECT_EQ(last.transferred, kThreeMiB);
    EXPECT_EQ(last.total, kThreeMiB);
    // Added waiting, then resolving, transferring, checking, finished.
    std::vector<Event> events = observer_->EventsOf(ShareLink("Tw0url5"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, 'A');
    std::vector<int> statuses = observer_->StatusesOf(ShareLink("Tw0url5"));
    EXPECT_EQ(statuses.front(), TASK_WAITING);
    EXPECT_EQ(statuses.back(), TASK_FINISHED);
    for (int status : {TASK_CONNECTING, TASK_TRANSFERRING, TASK_VERIFYING})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
    // A finished download leaves the list and the totals.
    EXPECT_EQ(ListedStatus("Tw0url5"), 0);
    EXPECT_EQ(facade_->GetTaskCount(), 0);
    EXPECT_EQ(facade_->GetWorkCount(), 0);
    EXPECT_EQ(facade_->GetTotalSize(), 0);

    // Both URLs, two connections each at most, every request a part.
    EXPECT_GE(files_.Requests(0), 1);
    EXPECT_GE(files_.Requests(1), 1);
    EXPECT_LE(files_.PeakConnections(0), 2);
    EXPECT_LE(files_.PeakConnections(1), 2);
    for (const FileService::Served& served : files_.Log()) {
        EXPECT_TRUE(served.ranged);
        EXPECT_EQ(served.status, 206);
        EXPECT_EQ(served.start % kBlock, 0);
    }
    EXPECT_EQ(RecordValue("Tw0url5", "path"), "<none>");  // a finished task leaves no record
}

TEST_F(DownloadEndToEnd, ABlockCutMidWayIsFetchedAgain)
{
    auto content = FileService::Pattern(kThreeMiB, 2);
    Publish("cutMid1", "cut.bin", content);
    // The first connection (block 0 from the smaller URL) is closed half
    // way into its second block. The other three (at blocks 6, 3 and 9) hold
    // before their first byte until that block has been asked for anew: one
    // that ended its share first could otherwise take the block over before
    // the cut, and the cut would leave nothing to fetch again.
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::CloseMidBody).Url(0).MaxStart(0).AfterBytes(
        kBlock + kBlock / 2));
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(3).MinStart(kBlock));
    files_.CloseGate();
    StartEngine();
    Download("cutMid1", downloads_ + "/cutMid1");
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Gated() == 4; })) << files_.Gated() << " connections came";
    files_.OpenGate();
    auto isCut = [](const FileService::Served& s) { return s.fault == FileService::Fault::Kind::CloseMidBody; };
    // The block it was cut in is asked for anew.
    EXPECT_TRUE(files_.WaitFor([&] {
        const std::vector<FileService::Served> log = files_.Log();
        const auto cutAt = std::find_if(log.begin(), log.end(), isCut);
        return cutAt != log.end() &&
               std::any_of(cutAt + 1, log.end(), [](const FileService::Served& s) { return s.start == kBlock; });
    }));
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Stalled() == 3; })) << files_.Stalled() << " held";
    files_.ReleaseStalls();
    ASSERT_TRUE(WaitForStatus("cutMid1", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Sha1OfFile(downloads_ + "/cut.bin"), FileService::Sha1(*content));

    std::vector<FileService::Served> log = files_.Log();
    auto cutAt = std::find_if(log.begin(), log.end(), isCut);
    ASSERT_NE(cutAt, log.end());
    EXPECT_EQ(cutAt->start, 0);
}

TEST_F(DownloadEndToEnd, AWholeFileForALaterBlockIsRefused)
{
    auto content = FileService::Pattern(kThreeMiB, 3);
    Publish("wh0le22", "whole.bin", content);
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::WholeFile).MinStart(1));  // not for block 0
    StartEngine();
    Download("wh0le22", downloads_ + "/wh0le22");
    ASSERT_TRUE(WaitForStatus("wh0le22", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    // Had its bytes been taken for that block, the digest would not match.
    EXPECT_EQ(Sha1OfFile(downloads_ + "/whole.bin"), FileService::Sha1(*content));
    std::vector<FileService::Served> log = files_.Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const FileService::Served& s) { return s.status == 200 && s.start > 0; }));
}

TEST_F(DownloadEndToEnd, AStoppedDownloadResumesWithTheMissingBlocksOnly)
{
    auto content = FileService::Pattern(kThreeMiB, 4);
    Publish("st0pGo9", "resume.bin", content);
    StartEngine();
    ASSERT_TRUE(StartStalled("st0pGo9", 2));
    facade_->Stop(ShareLink("st0pGo9"), true);
    ASSERT_TRUE(WaitForStatus("st0pGo9", TASK_STOPPED));
    ASSERT_TRUE(WaitEnded());

    // Stopped: the temporary file under the final name, a record of the
    // blocks written, a stopped entry that still counts as a task but no
    // longer as work.
    const std::string final = downloads_ + "/resume.bin";
    EXPECT_FALSE(Utils::IsExist(final));
    long long size = -1;
    ASSERT_TRUE(Utils::GetFileSize(final + ".tmp", size));
    EXPECT_EQ(size, kThreeMiB);
    EXPECT_EQ(RecordValue("st0pGo9", "path"), final);
    const std::set<long long> written = BlockSet(RecordValue("st0pGo9", "blocklist"));
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(RecordValue("st0pGo9", "transfersize"), std::to_string(8 * kBlock));
    EXPECT_EQ(ListedStatus("st0pGo9"), TASK_STOPPED);
    EXPECT_EQ(facade_->GetTaskCount(), 1);
    EXPECT_EQ(facade_->GetWorkCount(), 0);

    StartAllAndExpectTheMissingBlocksOnly("st0pGo9", final, written, *content);
}

TEST_F(DownloadEndToEnd, ADownloadResumesAfterARestartWithTheMissingBlocksOnly)
{
    // The sign-out waits for the worker's last record, however slow.
    ITaskManager::SetUnInitWaitForTest(60000);
    auto content = FileService::Pattern(kThreeMiB, 13);
    Publish("r3st4rt", "restart.bin", content);
    StartEngine();
    ASSERT_TRUE(StartStalled("r3st4rt", 2));
    // Shut down in the middle of the download, with no stop first.
    facade_->UnInit();
    ASSERT_TRUE(WaitEnded());
    const std::string final = downloads_ + "/restart.bin";
    EXPECT_FALSE(Utils::IsExist(final));
    EXPECT_TRUE(Utils::IsExist(final + ".tmp"));

    // A new engine on the same task file lists the download as stopped.
    StartEngine();
    std::vector<Event> loaded = observer_->EventsOf(ShareLink("r3st4rt"));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].kind, 'A');
    EXPECT_EQ(loaded[0].status, TASK_STOPPED);
    EXPECT_EQ(loaded[0].total, kThreeMiB);
    EXPECT_EQ(loaded[0].transferred, 8 * kBlock);
    EXPECT_EQ(ListedStatus("r3st4rt"), TASK_STOPPED);
    EXPECT_EQ(facade_->GetTaskCount(), 1);
    EXPECT_EQ(facade_->GetWorkCount(), 0);
    const std::set<long long> written = BlockSet(RecordValue("r3st4rt", "blocklist"));
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(RecordValue("r3st4rt", "path"), final);

    StartAllAndExpectTheMissingBlocksOnly("r3st4rt", final, written, *content);
}

// A stopped download has no worker: deleting it through the facade takes
// its entry, its record and its temporary file.
TEST_F(DownloadEndToEnd, DeletingAStoppedDownloadLeavesNothing)
{
    Publish("de1ete9", "del.bin", FileService::Pattern(kThreeMiB, 14));
    StartEngine();
    ASSERT_TRUE(StartStalled("de1ete9", 2));
    facade_->Stop(ShareLink("de1ete9"), true);
    ASSERT_TRUE(WaitForStatus("de1ete9", TASK_STOPPED));
    ASSERT_TRUE(WaitEnded());
    ASSERT_TRUE(Utils::IsExist(downloads_ + "/del.bin.tmp"));
    facade_->Delete(ShareLink("de1ete9"));
    ASSERT_TRUE(observer_->WaitForKind('D', ShareLink("de1ete9")));
    EXPECT_EQ(EntryCount(downloads_), 0);
    EXPECT_EQ(RecordValue("de1ete9", "path"), "<none>");
    EXPECT_EQ(ListedStatus("de1ete9"), 0);
    EXPECT_EQ(facade_->GetTaskCount(), 0);
}

TEST_F(DownloadEndToEnd, HostileFileNamesStayInsideTheFolder)
{
    struct Row {
        const char* pick;
        const char* name;
        const char* expected;  // name in the folder
    };
    const Row rows[] = {
        {"h0stileA", "../x", "h0stileA"},
        {"h0stileB", "a/b", "h0stileB"},
        {"h0stileC", "..", "h0stileC"},
        {"h0stileD", ".", "h0stileD"},
        {"h0stileE", "", "h0stileE"},
        {"h0stileF", "line\nbreak", "h0stileF"},
        {"h0stileG", "/etc/passwd", "h0stileG"},
        {"h0stileH", "good name.txt", "good name.txt"},
        {"h0stileJ", ".bash_login", "h0stileJ"},
        {"h0stileK", ".hidden.txt", "h0stileK"},
    };
    for (const Row& row : rows) Publish(row.pick, row.name, FileService::Pattern(3000, 5));
    StartEngine();
    for (const Row& row : rows) Download(row.pick, downloads_ + "/" + row.pick);
    // Only the last component changes, and the folder holding the pick
    // code in its name stays.
    Publish("h0stileI", "../../up.txt", FileService::Pattern(3000, 5));
    Download("h0stileI", downloads_ + "/h0stileI-dir/h0stileI");
    for (const Row& row : rows) ASSERT_TRUE(WaitForStatus(row.pick, TASK_FINISHED)) << row.pick;
    ASSERT_TRUE(WaitForStatus("h0stileI", TASK_FINISHED));

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_)) names.insert(entry.path().filename());
    std::set<std::string> expected = {"h0stileI-dir"};
    for (const Row& row : rows) expected.insert(row.expected);
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(Utils::IsExist(downloads_ + "/h0stileI-dir/h0stileI"));
    // Nothing beside the folder.
    std::set<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(m_root)) top.insert(entry.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"config", "downloads"}));
}

TEST_F(DownloadEndToEnd, ADigestMismatchFailsWith1024)
{
    auto content = FileService::Pattern(kThreeMiB, 6);
    Publish("bad5um7", "bad.bin", content, "0123456789ABCDEF0123456789ABCDEF01234567");
    StartEngine();
    Download("bad5um7", downloads_ + "/bad5um7");
    ASSERT_TRUE(WaitForStatus("bad5um7", TASK_ERROR));
    ASSERT_TRUE(WaitEnded());
    Event last = LastReport("bad5um7");
    EXPECT_EQ(last.status, TASK_ERROR);
    EXPECT_EQ(last.tips, Utils::StringS2W("文件校验失败"));  // the text of 1024
    // No file under the final name; the bytes that failed are gone and the
    // record, kept, lists no block: a later start fetches the file anew.
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/bad.bin"));
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/bad.bin.tmp"));
    EXPECT_EQ(RecordValue("bad5um7", "path"), downloads_ + "/bad.bin");
    EXPECT_EQ(RecordValue("bad5um7", "blocklist"), "");
    EXPECT_EQ(RecordValue("bad5um7", "transfersize"), "0");
    EXPECT_EQ(ListedStatus("bad5um7"), TASK_ERROR);
    EXPECT_EQ(last.transferred, 0);
}

// A source that spoils one byte of one block once: the digest fails, and
// the next start asks for the whole file again and finishes with it.
TEST_F(DownloadEndToEnd, ADownloadThatFailsItsDigestOnceSucceedsOnTheNextStart)
{
    auto content = FileService::Pattern(kThreeMiB, 8);
    Publish("fl1pd01", "flip.bin", content);
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::FlipByte)
                        .MaxStart(0)  // the connection that starts at block 0
                        .AfterBytes(1000));
    StartEngine();
    Download("fl1pd01", downloads_ + "/fl1pd01");
    ASSERT_TRUE(WaitForStatus("fl1pd01", TASK_ERROR));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(LastReport("fl1pd01").tips, Utils::StringS2W("文件校验失败"));
    const std::string final = downloads_ + "/flip.bin";
    EXPECT_FALSE(Utils::IsExist(final));
    std::vector<FileService::Served> log = files_.Log();
    ASSERT_EQ(std::count_if(log.begin(), log.end(),
                            [](const FileService::Served& s) { return s.fault == FileService::Fault::Kind::FlipByte; }),
              1);

    files_.ClearLog();
    facade_->Download(ShareLink("fl1pd01"), "", "", "");
    ASSERT_TRUE(WaitForStatus("fl1pd01", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Sha1OfFile(final), FileService::Sha1(*content));
    EXPECT_FALSE(Utils::IsExist(final + ".tmp"));
    EXPECT_EQ(RecordValue("fl1pd01", "path"), "<none>");
    // Every block was asked for again.
    log = files_.Log();
    long long sent = 0;
    for (const FileService::Served& served : log) sent += served.sent;
    EXPECT_GE(sent, kThreeMiB);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const FileService::Served& s) { return s.start == 0; }), 1);
}

TEST_F(DownloadEndToEnd, ARefusedPickCodeFailsWithTheServicesText)
{
    endpoint_.AddRefusal("n0suchF", 412, "提取码不存在!");
    StartEngine();
    Download("n0suchF", downloads_ + "/n0suchF");
    ASSERT_TRUE(WaitForStatus("n0suchF", TASK_ERROR));
    EXPECT_EQ(LastReport("n0suchF").tips, Utils::StringS2W("提取码不存在!"));
    EXPECT_EQ(ListedStatus("n0suchF"), TASK_ERROR);
    EXPECT_FALSE(Utils::IsExist(downloads_));  // nothing made
}

TEST_F(DownloadEndToEnd, ExistingFilesAreNeverReplaced)
{
    auto content = FileService::Pattern(kThreeMiB, 7);
    Publish("n0Clob1", "keep.bin", content);
    ASSERT_TRUE(Utils::CreateDir(downloads_));
    WriteText(downloads_ + "/keep.bin", "the user's own file");
    StartEngine();
    ASSERT_TRUE(StartStalled("n0Clob1", 1));
    // The free name was taken at the start; another program takes it
    // before the download ends.
    EXPECT_TRUE(Utils::IsExist(downloads_ + "/keep(1).bin.tmp"));
    WriteText(downloads_ + "/keep(1).bin", "another program's file");
    files_.ClearFaults();
    files_.ReleaseStalls();
    ASSERT_TRUE(WaitForStatus("n0Clob1", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(ReadText(downloads_ + "/keep.bin"), "the user's own file");
    EXPECT_EQ(ReadText(downloads_ + "/keep(1).bin"), "another program's file");
    EXPECT_EQ(Sha1OfFile(downloads_ + "/keep(2).bin"), FileService::Sha1(*content));
    EXPECT_EQ(LastReport("n0Clob1").path, Utils::StringS2W(downloads_ + "/keep(2).bin"));
    EXPECT_EQ(EntryCount(downloads_), 3);
}

TEST_F(DownloadEndToEnd, ATemporaryFileOfNoRecordIsNotTakenOver)
{
    auto content = FileService::Pattern(kThreeMiB, 8);
    Publish("str4yTm", "stray.bin", content);
    ASSERT_TRUE(Utils::CreateDir(downloads_));
    // Of the same size, even: it is not this task's.
    const std::string stray(static_cast<size_t>(kThreeMiB), 's');
    WriteText(downloads_ + "/stray.bin.tmp", stray);
    StartEngine();
    Download("str4yTm", downloads_ + "/str4yTm");
    ASSERT_TRUE(WaitForStatus("str4yTm", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(ReadText(downloads_ + "/stray.bin.tmp") == stray);
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/stray.bin"));
    EXPECT_EQ(Sha1OfFile(downloads_ + "/stray(1).bin"), FileService::Sha1(*content));
}

TEST_F(DownloadEndToEnd, ATemporaryFileOfAnotherSizeMeansStartingOver)
{
    auto content = FileService::Pattern(kThreeMiB, 9);
    Publish("r3size0", "resized.bin", content);
    StartEngine();
    ASSERT_TRUE(StartStalled("r3size0", 2));
    facade_->Stop(ShareLink("r3size0"), true);
    ASSERT_TRUE(WaitEnded());
    ASSERT_EQ(BlockSet(RecordValue("r3size0", "blocklist")).size(), 8u);
    // Cut down behind the engine's back: the recorded blocks are gone.
    ASSERT_EQ(truncate((downloads_ + "/resized.bin.tmp").c_str(), 1000), 0);

    files_.ClearFaults();
    files_.ReleaseStalls();
    files_.ClearLog();
    facade_->Download(ShareLink("r3size0"), "", "", "");
    ASSERT_TRUE(WaitForStatus("r3size0", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Sha1OfFile(downloads_ + "/resized.bin"), FileService::Sha1(*content));
    std::vector<FileService::Served> log = files_.Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const FileService::Served& s) { return s.start == 0; }));
}

TEST_F(DownloadEndToEnd, AFailedWriteEndsTheTaskWithTheSystemsErrorAndKeepsItsProgress)
{
    auto content = FileService::Pattern(kThreeMiB, 10);
    Publish("fu11Dsk", "full.bin", content);
    StartEngine();
    ASSERT_TRUE(StartStalled("fu11Dsk", 2));

    // From here on no file of this process may grow past 1 MiB, as if the
    // disk were full.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    files_.ClearFaults();
    files_.ReleaseStalls();
    bool failed = WaitForStatus("fu11Dsk", TASK_ERROR);
    bool ended = WaitEnded();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(ended);

    // The system's error, which has no text of its own.
    EXPECT_EQ(LastReport("fu11Dsk").tips, Utils::StringS2W(ErrorManager::GetErrorMessage(EFBIG)));
    EXPECT_FALSE(WaitForStatus("fu11Dsk", TASK_FINISHED, 0));
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/full.bin"));
    EXPECT_TRUE(Utils::IsExist(downloads_ + "/full.bin.tmp"));
    const std::set<long long> written = BlockSet(RecordValue("fu11Dsk", "blocklist"));
    EXPECT_GE(written.size(), 8u);
    EXPECT_LT(written.size(), 13u);

    // A later start takes up where it stood.
    files_.ClearLog();
    facade_->Download(ShareLink("fu11Dsk"), "", "", "");
    ASSERT_TRUE(WaitForStatus("fu11Dsk", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Sha1OfFile(downloads_ + "/full.bin"), FileService::Sha1(*content));
    for (const FileService::Served& served : files_.Log()) EXPECT_EQ(written.count(served.start / kBlock), 0u);
}

TEST_F(DownloadEndToEnd, AFailingSourceIsTriedAboutOnceASecondPerConnection)
{
    auto content = FileService::Pattern(kThreeMiB, 11);
    Publish("p4uSe01", "pause.bin", content);
    // The larger URL closes every request before any data; the smaller
    // one holds its two connections, so the download cannot end.
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::CloseMidBody).Times(-1).Url(1));
    files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(-1).Url(0).AfterBytes(1000));
    StartEngine();
    Download("p4uSe01", downloads_ + "/p4uSe01");
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Requests(1) >= 6; }));
    facade_->Stop(ShareLink("p4uSe01"), true);
    ASSERT_TRUE(WaitEnded());

    std::vector<std::chrono::steady_clock::time_point> times;
    for (const FileService::Served& served : files_.Log())
        if (served.url == 1) times.push_back(served.at);
    // Two connections: a request and the one two after it are a pause apart.
    for (size_t i = 2; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 2]).count(), 900);
    }
}

TEST_F(DownloadEndToEnd, AFailedRenameEndsTheTaskWithTheSystemsError)
{
    auto content = FileService::Pattern(kThreeMiB, 12);
    Publish("r3name0", "gone.bin", content);
    StartEngine();
    ASSERT_TRUE(StartStalled("r3name0", 1));
    // The temporary file goes while the blocks still come in.
    ASSERT_EQ(unlink((downloads_ + "/gone.bin.tmp").c_str()), 0);
    files_.ClearFaults();
    files_.ReleaseStalls();
    ASSERT_TRUE(WaitForStatus("r3name0", TASK_ERROR));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(LastReport("r3name0").tips, Utils::StringS2W("文件已经移动或删除"));  // ENOENT
    EXPECT_FALSE(WaitForStatus("r3name0", TASK_FINISHED, 0));
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/gone.bin"));
}

TEST_F(DownloadEndToEnd, AnEmptyFileIsCompleteAtOnce)
{
    auto content = FileService::Bytes("");
    Publish("emp7yFi", "empty.txt", content);
    StartEngine();
    Download("emp7yFi", downloads_ + "/emp7yFi");
    ASSERT_TRUE(WaitForStatus("emp7yFi", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    long long size = -1;
    EXPECT_TRUE(Utils::GetFileSize(downloads_ + "/empty.txt", size));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(files_.Log().size(), 0u);
}

}  // namespace

namespace {
using namespace kivtest;
using namespace transfer;

// A user signs out of an upload session and downloads in the next one,
// all in one process: nothing of the first session may hold the second.
TEST_F(DownloadEndToEnd, ADownloadAfterAnUploadSessionAndASignOutEnds)
{
    UploadService uploads(service_, UploadSession::kFiller);
    ScopedSetting filler(Settings::Key::SignatureFiller, UploadSession::kFiller);
    ScopedSetting appId(Settings::Key::ApplicationId, "0");
    ScopedSetting version(Settings::Key::ClientVersion, "1.0.2.26");
    UploadSession::SignIn(uploads);
    pro::CSessionManager::SetUploadMaxSize(1LL << 40);
    pro::CSessionManager::SetTarget("0");
    pro::CSessionManager::SetUploadTimeLimit(0);

    const std::string file = At("up.bin");
    WriteText(file, std::string(300000, 'u'));
    CTransferManager* up = NewFacade(TRANSFER_UPLOAD);
    RecordingObserver* upObserver = NewObserver();
    up->AddObserver(upObserver);
    up->Init(TRANSFER_UPLOAD, At("config/u1_0_upload.ini"));
    ASSERT_TRUE(up->Upload(file, "", "", -1, true));
    ASSERT_TRUE(upObserver->WaitForStatus(file, TASK_FINISHED, 30));
    uploads.SetFault(UploadService::RouteId::Chunk,
                     UploadService::Fault::Of(UploadService::Fault::Kind::Stall).Times(-1));
    const std::string second = At("up2.bin");
    WriteText(second, std::string(300000, 'v'));
    ASSERT_TRUE(up->Upload(second, "", "", -1, true));
    ASSERT_TRUE(WaitFor([&] { return uploads.InFlight(UploadService::RouteId::Chunk) > 0; }, std::chrono::milliseconds(20000)));
    up->UnInit();
    pro::CSessionManager::Clear();

    auto content = FileService::Pattern(kThreeMiB, 21);
    Publish("s1gnOut", "after.bin", content);
    StartEngine();
    Download("s1gnOut", downloads_ + "/s1gnOut");
    ASSERT_TRUE(WaitForStatus("s1gnOut", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(Sha1OfFile(downloads_ + "/after.bin"), FileService::Sha1(*content));
}

// A name longer than the folder takes is cut at a character, keeping its
// extension, so that the temporary file's name fits as well; a second
// download of the name is numbered within the limit.
TEST_F(DownloadEndToEnd, ANameLongerThanTheFolderTakesIsShortened)
{
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "报";  // 300 bytes
    longName += ".bin";
    auto first = FileService::Pattern(5000, 15);
    auto second = FileService::Pattern(6000, 16);
    Publish("l0ngNm1", longName, first);
    Publish("l0ngNm2", longName, second);
    StartEngine();
    Download("l0ngNm1", downloads_ + "/l0ngNm1");
    ASSERT_TRUE(WaitForStatus("l0ngNm1", TASK_FINISHED));
    Download("l0ngNm2", downloads_ + "/l0ngNm2");
    ASSERT_TRUE(WaitForStatus("l0ngNm2", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());

    const long limit = pathconf(downloads_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    ASSERT_LT(limit, 300);  // the name is longer than the folder takes
    // Room for ".tmp": whole characters of three bytes, then the extension.
    const size_t room = static_cast<size_t>(limit) - 4;
    const std::string expected = longName.substr(0, (room - 4) / 3 * 3) + ".bin";
    const std::string numbered = longName.substr(0, (room - 4 - 3) / 3 * 3) + "(1).bin";
    EXPECT_EQ(Sha1OfFile(downloads_ + "/" + expected), FileService::Sha1(*first));
    EXPECT_EQ(Sha1OfFile(downloads_ + "/" + numbered), FileService::Sha1(*second));
    EXPECT_EQ(EntryCount(downloads_), 2);
    EXPECT_EQ(LastReport("l0ngNm1").path, Utils::StringS2W(downloads_ + "/" + expected));
}

// A 206 is written only when its Content-Range says it is the part asked
// for; any other goes back like a cut block and is asked for again. Each
// faulty reply carries bytes from one byte later, so that writing it
// would spoil the file.
TEST_F(DownloadEndToEnd, APartThatDoesNotSayItIsThePartAskedForIsNotWritten)
{
    const long long size = 600000;  // three blocks
    const std::string total = std::to_string(size);
    const std::string end = std::to_string(size - 1);
    struct Row {
        const char* pick;
        std::string contentRange;
        bool closeDelimited;
        std::string extraHeader;
    };
    const std::string firstBlock = "bytes 0-" + std::to_string(kBlock - 1) + "/" + total;
    const Row rows[] = {
        {"rng0001", FileService::kNoHeader, false, ""},
        {"rng0002", "", false, ""},
        {"rng0003", "bytes", false, ""},
        {"rng0004", "bytes 0-" + end, false, ""},
        {"rng0005", "bytes 0-" + end + "/*", false, ""},
        {"rng0006", "bytes 1-" + end + "/" + total, false, ""},
        {"rng0007", "bytes 0-1000/" + total, false, ""},
        {"rng0008", "bytes 0-" + end + "/" + std::to_string(size + 1), false, ""},
        {"rng0009", "bytes 0-" + std::to_string(size) + "/" + total, false, ""},
        {"rng0010", "bytes 0-" + end + "/" + total + "x", false, ""},
        {"rng0011", "bits 0-" + end + "/" + total, false, ""},
        // The first block's range with the rest of the file after it.
        {"rng0012", firstBlock, false, ""},
        {"rng0013", firstBlock, true, ""},
        // The whole file's range under a length that is not the range's.
        {"rng0014", "bytes 0-" + end + "/" + total, false, ""},
        // A second Content-Range.
        {"rng0015", "bytes 0-" + end + "/" + total, true, "Content-Range: bytes 0-" + end + "/" + total},
    };
    StartEngine();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.contentRange);
        auto content = FileService::Pattern(size, static_cast<uint32_t>(30 + n++));
        Publish(row.pick, "part.bin", content);
        files_.ClearLog();
        files_.AddFault(FileService::Fault::Of(FileService::Fault::Kind::WrongPart)
                            .MaxStart(0)  // the request for the first block
                            .ContentRange(row.contentRange)
                            .CloseDelimited(row.closeDelimited)
                            .ExtraHeader(row.extraHeader));
        Download(row.pick, downloads_ + "/" + row.pick);
        ASSERT_TRUE(WaitForEnd(row.pick));
        ASSERT_TRUE(WaitEnded());
        ASSERT_EQ(LastReport(row.pick).status, TASK_FINISHED);
        EXPECT_EQ(Sha1OfFile(Utils::StringW2S(LastReport(row.pick).path)), FileService::Sha1(*content));
        // The first block was asked for again after the faulty reply.
        std::vector<FileService::Served> log = files_.Log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const FileService::Served& s) { return s.start == 0; }), 2);
        files_.ClearFaults();
    }
}

// Without a digest to check the bytes against, nothing is fetched.
TEST_F(DownloadEndToEnd, APickCodeReplyWithoutAUsableDigestFailsWith1023)
{
    const char* const digests[] = {"", "not a digest", "DA39A3EE5E6B4B0D3255BFEF95601890AFD8070",
                                   "DA39A3EE5E6B4B0D3255BFEF95601890AFD8070Z"};
    std::vector<std::string> picks;
    for (const char* digest : digests) {
        picks.push_back("n0sha" + std::to_string(picks.size()));
        Publish(picks.back(), "unchecked.bin", FileService::Pattern(5000, 17), digest);
    }
    StartEngine();
    for (const std::string& pick : picks) Download(pick, downloads_ + "/" + pick);
    for (const std::string& pick : picks) {
        SCOPED_TRACE(pick);
        ASSERT_TRUE(WaitForStatus(pick, TASK_ERROR));
        EXPECT_EQ(LastReport(pick).tips, Utils::StringS2W("解析提取码失败"));  // the text of 1023
    }
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(files_.Log().empty());
    EXPECT_FALSE(Utils::IsExist(downloads_));
}

// Every source refusing: each is dropped after its budget of failures (a
// 4xx at once) and the task fails with what the sources answered, keeping
// its record and temporary file; a later start resumes it.
TEST_F(DownloadEndToEnd, ATaskWhoseSourcesAllFailEndsInErrorAndResumesLater)
{
    ScopedSetting budget(Settings::Key::DownloadSourceFailures, "2");
    struct Row {
        const char* pick;
        FileService::Fault::Kind kind;
        const char* tips;
        int mostRequestsPerUrl;
    };
    const std::string forbidden = ErrorManager::GetErrorMessage(403);
    const Row rows[] = {
        {"f41lA01", FileService::Fault::Kind::Status, forbidden.c_str(), 2},
        {"f41lB02", FileService::Fault::Kind::CloseMidBody, "请检查你的网络连接", 4},
    };
    StartEngine();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pick);
        auto content = FileService::Pattern(kThreeMiB, static_cast<uint32_t>(50 + n++));
        Publish(row.pick, std::string(row.pick) + ".bin", content);
        files_.ClearLog();
        files_.AddFault(FileService::Fault::Of(row.kind).Times(-1).Status(403));
        Download(row.pick, downloads_ + "/" + row.pick);
        ASSERT_TRUE(WaitForStatus(row.pick, TASK_ERROR));
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(LastReport(row.pick).tips, Utils::StringS2W(row.tips));
        std::vector<FileService::Served> log = files_.Log();
        for (int url = 0; url < 2; ++url)
            EXPECT_LE(std::count_if(log.begin(), log.end(), [url](const FileService::Served& s) { return s.url == url; }),
                      row.mostRequestsPerUrl);
        const std::string final = downloads_ + "/" + row.pick + ".bin";
        EXPECT_EQ(RecordValue(row.pick, "path"), final);
        EXPECT_TRUE(Utils::IsExist(final + ".tmp"));

        files_.ClearFaults();
        files_.ClearLog();
        facade_->Download(ShareLink(row.pick), "", "", "");
        ASSERT_TRUE(WaitForStatus(row.pick, TASK_FINISHED));
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(Sha1OfFile(final), FileService::Sha1(*content));
        EXPECT_FALSE(Utils::IsExist(final + ".tmp"));
    }

    // A reply that names no source at all has none left from the start.
    PickCodeService::File file;
    file.name = "nowhere.bin";
    file.size = 5000;
    endpoint_.AddFile("n0Url00", file);
    Download("n0Url00", downloads_ + "/n0Url00");
    ASSERT_TRUE(WaitForStatus("n0Url00", TASK_ERROR));
    EXPECT_EQ(LastReport("n0Url00").tips, Utils::StringS2W("请检查你的网络连接"));
}

// A size past the free space fails before anything is made.
TEST_F(DownloadEndToEnd, AFileLargerThanTheFreeSpaceFailsWithENOSPCAndMakesNothing)
{
    ASSERT_TRUE(Utils::CreateDir(downloads_));
    PickCodeService::File file;
    file.name = "huge.bin";
    file.size = 15LL << 40;  // 15 TiB
    file.urls = {files_.Url(0, "fhuge"), files_.Url(1, "fhuge")};
    endpoint_.AddFile("hug3F1l", file);
    files_.AddFile("fhuge", FileService::Pattern(5000, 18));
    StartEngine();
    Download("hug3F1l", downloads_ + "/hug3F1l");
    ASSERT_TRUE(WaitForStatus("hug3F1l", TASK_ERROR));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(LastReport("hug3F1l").tips, Utils::StringS2W(ErrorManager::GetErrorMessage(ENOSPC)));
    EXPECT_EQ(EntryCount(downloads_), 0);
    EXPECT_TRUE(files_.Log().empty());
}

}  // namespace

