// The engine facade: its counts from the reports, its observers, the bulk
// passes and their flags, the delete of vanished folders, the text form of
// an item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pro/transfer/download/DownloadManager.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using namespace transfer;

CTaskItemEx Item(const std::string& key, int status, long long total, long long sent, int prev = 0)
{
    CTaskItemEx item;
    item.key = Utils::StringS2W(key);
    item.path = item.key;
    item.name = Utils::StringS2W(Utils::GetFileName(key));
    item.status = static_cast<unsigned char>(status);
    item.totalSize = total;
    item.transferSize = sent;
    item.prevStatus = prev;
    return item;
}

// Reports handed to a facade whose engine was never started.
class FacadeCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        facade = NewFacade();
        observer = NewObserver();
        facade->AddObserver(observer);
        facade->AddObserver(observer);  // registered once
    }
    void Expect(int tasks, int work, long long total)
    {
        EXPECT_EQ(tasks, facade->GetTaskCount());
        EXPECT_EQ(work, facade->GetWorkCount());
        EXPECT_EQ(total, facade->GetTotalSize());
    }
    CTransferManager* facade = nullptr;
    RecordingObserver* observer = nullptr;
};

TEST_F(FacadeCountTest, ANewTaskIsCountedUntilItFinishes)
{
    facade->AddTask(Item("/a", TASK_WAITING, 1000, 0));
    Expect(1, 1, 1000);
    facade->UpdateTask(Item("/a", TASK_TRANSFERRING, 1000, 300, TASK_TRANSFERRING));
    Expect(1, 1, 700);
    // A report that reads less (the file started over): the rest is what
    // the row has left now.
    facade->UpdateTask(Item("/a", TASK_TRANSFERRING, 1000, 250, TASK_TRANSFERRING));
    Expect(1, 1, 750);
    facade->UpdateTask(Item("/a", TASK_FINISHED, 1000, 900, TASK_TRANSFERRING));
    Expect(0, 0, 0);
    CTaskItemEx left;
    EXPECT_FALSE(facade->GetTaskItem(L"/a", left));
    std::vector<Event> events = observer->Events();
    ASSERT_EQ(4u, events.size());  // one add, three updates
    EXPECT_EQ('A', events[0].kind);
    EXPECT_EQ(1000, events.back().transferred);
}

// The bytes left follow every running row's size and bytes as they stand:
// a file that starts over because it grew mid-upload counts its new size
// from 0, once, beside a file that fails; the time left is reckoned from
// that rest, to the end.
TEST_F(FacadeCountTest, TheRestFollowsEachRowAsItStandsNow)
{
    facade->AddTask(Item("/grows", TASK_WAITING, 1000, 0));
    facade->AddTask(Item("/fails", TASK_WAITING, 4000, 0));
    Expect(2, 2, 5000);
    auto running = [](const std::string& key, long long total, long long sent) {
        CTaskItemEx item = Item(key, TASK_TRANSFERRING, total, sent, TASK_TRANSFERRING);
        item.speed = 100;
        return item;
    };
    facade->UpdateTask(running("/grows", 1000, 600));
    facade->UpdateTask(running("/fails", 4000, 1000));
    Expect(2, 2, 400 + 3000);
    // It grew: it starts over at its new size, while the other fails.
    facade->UpdateTask(running("/grows", 1500, 0));
    facade->UpdateTask(Item("/fails", TASK_ERROR, 4000, 1000, TASK_TRANSFERRING));
    Expect(2, 1, 1500);
    EXPECT_EQ(1500 / 100, facade->GetLeftTime());
    const struct {
        long long sent;
        long long left;
    } steps[] = {{300, 1200}, {600, 900}, {1200, 300}, {1400, 100}, {1500, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sent);
        facade->UpdateTask(running("/grows", 1500, step.sent));
        Expect(2, 1, step.left);
        EXPECT_EQ(step.left / 100, facade->GetLeftTime());
    }
    facade->UpdateTask(Item("/grows", TASK_FINISHED, 1500, 1500, TASK_TRANSFERRING));
    Expect(1, 0, 0);
}

TEST_F(FacadeCountTest, ARestoredTaskCountsItsRestAtItsFirstTransfer)
{
    facade->AddTask(Item("/r", TASK_WAITING, 1000, 400));
    Expect(1, 1, 0);
    facade->UpdateTask(Item("/r", TASK_TRANSFERRING, 1000, 400, TASK_CONNECTING));
    Expect(1, 1, 600);
}

// A download learns its size only once it transfers, and its last bytes
// often come with the first report of its check.
TEST_F(FacadeCountTest, BytesReportedOutsideTheTransferLeaveTheRestOnce)
{
    facade->AddTask(Item("/other", TASK_WAITING, 500, 0));
    facade->AddTask(Item("/d", TASK_WAITING, 0, 0));
    Expect(2, 2, 500);
    facade->UpdateTask(Item("/d", TASK_TRANSFERRING, 1000, 0, TASK_CONNECTING));
    facade->UpdateTask(Item("/d", TASK_TRANSFERRING, 1000, 300, TASK_TRANSFERRING));
    Expect(2, 2, 1200);
    facade->UpdateTask(Item("/d", TASK_VERIFYING, 1000, 1000, TASK_TRANSFERRING));
    Expect(2, 2, 500);
    facade->UpdateTask(Item("/d", TASK_FINISHED, 1000, 1000, TASK_VERIFYING));
    Expect(1, 1, 500);
}

TEST_F(FacadeCountTest, AStoppedTaskLeavesTheWorkAndComesBack)
{
    facade->AddTask(Item("/s", TASK_WAITING, 1000, 0));
    facade->UpdateTask(Item("/s", TASK_TRANSFERRING, 1000, 200, TASK_CONNECTING));
    facade->UpdateTask(Item("/s", TASK_STOPPED, 1000, 200, TASK_TRANSFERRING));
    Expect(1, 0, 0);
    facade->UpdateTask(Item("/s", TASK_WAITING, 1000, 200, TASK_STOPPED));
    Expect(1, 1, 0);
    facade->UpdateTask(Item("/s", TASK_TRANSFERRING, 1000, 200, TASK_CONNECTING));
    Expect(1, 1, 800);
    facade->UpdateTask(Item("/s", TASK_ERROR, 1000, 500, TASK_TRANSFERRING));
    Expect(1, 0, 0);
    facade->DelTask(L"/s");
    Expect(0, 0, 0);
}

TEST_F(FacadeCountTest, ASecondAddKeepsTheCountsAndUnknownKeysAreHandled)
{
    facade->AddTask(Item("/k", TASK_WAITING, 10, 0));
    facade->AddTask(Item("/k", TASK_LOADED, 10, 0));
    Expect(1, 1, 10);
    CTaskItemEx item;
    ASSERT_TRUE(facade->GetTaskItem(L"/k", item));
    EXPECT_EQ(TASK_LOADED, item.status);
    // An update of a key without an item reaches nobody; a delete does.
    facade->UpdateTask(Item("/none", TASK_TRANSFERRING, 10, 5));
    facade->DelTask(L"/none");
    std::vector<Event> events = observer->EventsOf("/none");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ('D', events[0].kind);
}

// The status bar reads the rows: its speed is the sum of what the running
// rows last reported, and its time left the bytes left at that speed, so
// both agree with the rows at any moment.
TEST_F(FacadeCountTest, TheStatusBarSumsTheRunningRowsSpeeds)
{
    facade->AddTask(Item("/a", TASK_WAITING, 10000, 0));
    facade->AddTask(Item("/b", TASK_WAITING, 20000, 0));
    CTaskItemEx a = Item("/a", TASK_TRANSFERRING, 10000, 1000, TASK_TRANSFERRING);
    a.speed = 300;
    CTaskItemEx b = Item("/b", TASK_TRANSFERRING, 20000, 2000, TASK_TRANSFERRING);
    b.speed = 600;
    facade->UpdateTask(a);
    facade->UpdateTask(b);
    EXPECT_EQ(900, facade->GetCurrentSpeed());
    EXPECT_EQ(27000 / 900, facade->GetLeftTime());
    // A row that stopped moving, then one that stopped.
    b.speed = 0;
    facade->UpdateTask(b);
    EXPECT_EQ(300, facade->GetCurrentSpeed());
    facade->UpdateTask(Item("/a", TASK_STOPPED, 10000, 1000, TASK_TRANSFERRING));
    EXPECT_EQ(0, facade->GetCurrentSpeed());
    EXPECT_EQ(0, facade->GetLeftTime());
}

// Rows whose first chunks move without a reply yet have no figure (-1):
// the status bar then shows none either (-1, and no time left), never a 0
// beside them; it sums the rows that have one, and reads 0 only when the
// rows with a figure all read 0 and none is without.
TEST_F(FacadeCountTest, RowsWithoutAFigureLeaveTheStatusBarWithoutOne)
{
    facade->AddTask(Item("/a", TASK_WAITING, 10000, 0));
    facade->AddTask(Item("/b", TASK_WAITING, 20000, 0));
    auto row = [](const std::string& key, long long total, long long speed) {
        CTaskItemEx item = Item(key, TASK_TRANSFERRING, total, 0, TASK_TRANSFERRING);
        item.speed = speed;
        item.leftTime = -1;
        return item;
    };
    const struct {
        long long a, b;  // the rows' speeds
        long long bar;
    } cases[] = {{-1, -1, -1}, {0, -1, -1}, {300, -1, 300}, {300, 600, 900}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        facade->UpdateTask(row("/a", 10000, c.a));
        facade->UpdateTask(row("/b", 20000, c.b));
        EXPECT_EQ(c.bar, facade->GetCurrentSpeed());
        if (c.bar < 0) {
            EXPECT_EQ(-1, facade->GetLeftTime());
        }
    }
}

// The status bar's figures as the window reads them, each on its own: the
// time left asked before (or without) the speed is that of the rows' speeds
// now; a stopped row is no longer summed, whatever speed its last report
// carried; and while a running row's speed is too young to say, no time
// left is known (-1).
TEST_F(FacadeCountTest, TheStatusBarsFiguresStandOnTheirOwn)
{
    facade->AddTask(Item("/a", TASK_WAITING, 10000, 0));
    facade->AddTask(Item("/b", TASK_WAITING, 20000, 0));
    CTaskItemEx a = Item("/a", TASK_TRANSFERRING, 10000, 1000, TASK_TRANSFERRING);
    a.speed = 300;
    CTaskItemEx b = Item("/b", TASK_TRANSFERRING, 20000, 2000, TASK_TRANSFERRING);
    b.speed = 600;
    facade->UpdateTask(a);
    facade->UpdateTask(b);
    EXPECT_EQ(27000 / 900, facade->GetLeftTime()) << "asked before the speed";
    b.speed = 1200;
    facade->UpdateTask(b);
    EXPECT_EQ(27000 / 1500, facade->GetLeftTime()) << "after a row's speed changed, asked first";
    EXPECT_EQ(1500, facade->GetCurrentSpeed());

    // Stopped with the speed its last report still carried.
    CTaskItemEx stopped = Item("/a", TASK_STOPPED, 10000, 1000, TASK_TRANSFERRING);
    stopped.speed = 300;
    facade->UpdateTask(stopped);
    EXPECT_EQ(1200, facade->GetCurrentSpeed()) << "a stopped row is not summed";
    EXPECT_EQ(18000 / 1200, facade->GetLeftTime());

    // A row that runs again with a speed too young to say.
    CTaskItemEx young = Item("/a", TASK_TRANSFERRING, 10000, 1000, TASK_WAITING);
    young.speed = 50;
    young.leftTime = -1;
    facade->UpdateTask(young);
    EXPECT_EQ(-1, facade->GetLeftTime());
    young.leftTime = 0;
    facade->UpdateTask(young);
    EXPECT_EQ(27000 / 1250, facade->GetLeftTime());
}

TEST_F(FacadeCountTest, AFlashUploadShowsTheSessionsTestSpeed)
{
    pro::CSessionManager::SetTestSpeed(5000);
    facade->AddTask(Item("/f", TASK_WAITING, 10, 0));
    CTaskItemEx flash = Item("/f", TASK_TRANSFERRING, 10, 5, TASK_TRANSFERRING);
    flash.speed = 7;
    flash.flashUpload = true;
    facade->UpdateTask(flash);
    CTaskItemEx item;
    ASSERT_TRUE(facade->GetTaskItem(L"/f", item));
    EXPECT_EQ(5000, item.speed);
    // No byte moves: the status bar has no figure (nor a 0 that reads as
    // a stall), whatever the row shows.
    EXPECT_EQ(-1, facade->GetCurrentSpeed());
    EXPECT_EQ(-1, facade->GetLeftTime());
}

// The text form: "|" inside texts escaped, every character as \uXXXX.
TEST_F(FacadeCountTest, ObjectToStringEscapesTheSeparator)
{
    auto decode = [](const std::string& text) {
        std::wstring out;
        for (size_t i = 0; i + 6 <= text.size(); i += 6) {
            EXPECT_EQ("\\u", text.substr(i, 2));
            out += static_cast<wchar_t>(std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16));
        }
        return out;
    };
    CTaskItemEx item = Item("/a|b/c|d", TASK_TRANSFERRING, 0, 0);
    item.speed = 12;
    item.leftTime = 3725;
    item.errorTips = L"失败";
    EXPECT_EQ(L"/a=1_k-1-c_5=b/c=1_k-1-c_5=d|0|4|0|0|c=1_k-1-c_5=d|/a=1_k-1-c_5=b/c=1_k-1-c_5=d|12|01:02:05|0.00%||失败",
              decode(facade->ObjectToString(&item)));
    item.totalSize = 200;
    item.transferSize = 50;
    EXPECT_NE(std::wstring::npos, decode(facade->ObjectToString(&item)).find(L"|25.00%|"));
    EXPECT_EQ("", facade->ObjectToString(nullptr));
}

// The download direction has its own manager; a direction that does not
// exist has none, and every command does nothing.
TEST(FacadeDirections, EachDirectionHasItsManager)
{
    static CTransferManager* downloads = new CTransferManager(TRANSFER_DOWNLOAD);
    EXPECT_NE(nullptr, dynamic_cast<DownloadManager*>(downloads->GetTaskManager()));
    EXPECT_EQ(TRANSFER_DOWNLOAD, downloads->GetTransferType());
    EXPECT_FALSE(downloads->Upload("/tmp/x", "", "", -1, true));

    static CTransferManager* none = new CTransferManager(static_cast<TransferType>(5));
    RecordingObserver* observer = NewObserver();
    none->AddObserver(observer);
    EXPECT_EQ(nullptr, none->GetTaskManager());
    EXPECT_FALSE(none->Upload("/tmp/x", "", "", -1, true));
    none->Download("http://x/y", "/tmp/y", "", "");
    none->Stop("k", true);
    none->Delete("k");
    none->Init(TRANSFER_UPLOAD, "/tmp/none.ini");
    EXPECT_TRUE(none->StartAll(1, false));
    EXPECT_TRUE(none->StopAll(2, false));
    EXPECT_TRUE(none->DeleteAll(L"", 3, false));
    EXPECT_TRUE(observer->Events().empty());
    EXPECT_EQ(0, none->GetCurrentSpeed());
    EXPECT_TRUE(none->GetErrorList("k").empty());
}

// The passes and the commands against a started engine (nothing runs: a
// work limit of 0).
class FacadePassTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        facade->SetMaxWorkCount(0);
        Start();
    }
};

TEST_F(FacadePassTest, PassesRunOnTheCallerOrOnAThreadAndReportTheirTag)
{
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) files.push_back(MakeFile("f" + std::to_string(i), "x"));
    for (const std::string& f : files) ASSERT_TRUE(facade->Upload(f, "", "", -1, false));
    EXPECT_EQ(0, facade->GetWorkCount());

    ASSERT_TRUE(facade->StartAll(7, false));
    EXPECT_EQ(1, Finished('S', 7));
    for (const std::string& f : files) EXPECT_EQ(TASK_WAITING, Manager()->Get(f)->GetStatus());
    EXPECT_EQ(3, facade->GetWorkCount());

    ASSERT_TRUE(facade->StopAll(8, true));
    ASSERT_TRUE(observer->WaitFor([](const std::vector<Event>& events) {
        for (const Event& e : events)
            if (e.kind == 'T' && e.tag == 8) return true;
        return false;
    }));
    for (const std::string& f : files) EXPECT_TRUE(Manager()->_IsStopOrErrorTask(f));
    EXPECT_EQ(0, facade->GetWorkCount());

    ASSERT_TRUE(facade->StartAll(9, true));
    ASSERT_TRUE(WaitFor([&] { return Finished('S', 9) == 1; }));
    EXPECT_EQ(3, facade->GetWorkCount());

    // Delete with a filter takes the keys that contain it.
    ASSERT_TRUE(facade->DeleteAll(Utils::StringS2W("/f1"), 10, false));
    EXPECT_EQ(1, Finished('X', 10));
    EXPECT_EQ((std::vector<std::string>{files[0], files[2]}), Keys());
    ASSERT_TRUE(facade->DeleteAll(L"", 11, true));
    ASSERT_TRUE(WaitFor([&] { return Finished('X', 11) == 1; }));
    EXPECT_TRUE(Keys().empty());
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(0, facade->GetTaskCount());
    // Nothing left: still a finish report.
    ASSERT_TRUE(facade->DeleteAll(L"", 12, false));
    EXPECT_EQ(1, Finished('X', 12));
}

TEST_F(FacadePassTest, APassOfAnotherKindAskedForEndsAPass)
{
    const std::string file = MakeFile("f", "x");
    ASSERT_TRUE(facade->Upload(file, "", "", -1, true));
    facade->SetStopAll(true);
    EXPECT_TRUE(facade->IsStopAll());
    facade->SetStartAll(true);  // clears the other two
    EXPECT_FALSE(facade->IsStopAll());
    EXPECT_TRUE(facade->IsStartAll());
    ASSERT_TRUE(facade->StopAll(3, false));
    EXPECT_EQ(1, Finished('T', 3));
    EXPECT_EQ(TASK_WAITING, Manager()->Get(file)->GetStatus());
    facade->SetStartAll(false);
    ASSERT_TRUE(facade->StopAll(4, false));
    EXPECT_TRUE(Manager()->_IsStopOrErrorTask(file));
}

// A report that a file has gone: when its folder has gone as well, that
// folder's tasks are deleted, and only those (a sibling whose name begins
// the same way stays).
TEST_F(FacadePassTest, TheTasksOfAVanishedFolderAreDeleted)
{
    const std::string photo = At("u/Photo");
    std::vector<std::string> gone = {MakeFile("u/Photo/x", "x"), MakeFile("u/Photo/sub/y", "y")};
    const std::string kept = MakeFile("u/Photos2/z", "z");
    const std::string other = MakeFile("u/Pho", "p");
    for (const std::string& f : gone) ASSERT_TRUE(facade->Upload(f, "", "", -1, false));
    ASSERT_TRUE(facade->Upload(kept, "", "", -1, false));
    ASSERT_TRUE(facade->Upload(other, "", "", -1, false));
    ASSERT_TRUE(facade->Upload(photo, "", "", -1, false));

    // Only the file itself is gone: nothing is deleted.
    std::filesystem::remove(gone[0]);
    CTaskItemEx report = Item(gone[0], TASK_ERROR, 1, 0, TASK_VERIFYING);
    report.errorCode = 2;
    facade->UpdateTask(report);
    EXPECT_EQ(5u, Keys().size());

    std::filesystem::remove_all(photo);
    report = Item(gone[1], TASK_ERROR, 1, 0, TASK_VERIFYING);
    report.errorCode = 2;
    facade->UpdateTask(report);
    ASSERT_TRUE(WaitFor([&] { return Finished('X', 0) == 1; }));
    EXPECT_EQ((std::vector<std::string>{kept, other}), Keys());
}

TEST_F(FacadePassTest, TheErrorListIsAFoldersOnly)
{
    const std::string file = MakeFile("f", "x");
    ASSERT_TRUE(facade->Upload(file, "", "", -1, true));
    EXPECT_TRUE(facade->GetErrorList(file).empty());
    EXPECT_TRUE(facade->GetErrorList(At("none")).empty());
    const std::string root = At("F");
    MakeFile("F/a", "a");
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(Manager()->Get(root));
    folder->AddErrorList(root + "/a", "bad");
    EXPECT_EQ("bad", facade->GetErrorList(root)[root + "/a"]);
    EXPECT_EQ(TRANSFER_UPLOAD, facade->GetTransferType());
}

}  // namespace
}  // namespace kivtest
