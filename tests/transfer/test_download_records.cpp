// Download records and the download manager's table: what the download
// task file holds, how it reads back, how stored tasks come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/common/XPIniFile.h"
#include "pro/transfer/download/DownloadManager.h"
#include "pro/transfer/download/DownloadResumeManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"
#include "support/TestUtil.h"
#include "tests/transfer/DownloadFixture.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using namespace kivtest;

class DownloadRecords : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // No save thread is started: the tests write with Flush.
        owned_ = std::make_unique<DownloadResumeManager>();
        store_ = owned_.get();
        store_->SetPath(At("downloads.ini"));
    }

    // Builds a task whose block table fits the given size, with the listed blocks already done.
    // The size must be set before InitBlock, which lays out the table from it, and blocks can be
    // marked only once that table exists. EXPECT is used because a gtest ASSERT cannot stand in a
    // function that returns a value.
    TaskPtr<DownloadTaskObj> SizedTask(const std::string& url, long long total, const std::vector<int>& done)
    {
        TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
        task->SetUrl(url);
        task->SetPath("/home/u/下载/file.bin");
        task->SetReferer("http://ref/");
        task->SetTotalSize(total);
        EXPECT_TRUE(BlockManager::InitBlock(task.get()));
        for (int index : done) task->MarkBlockDone(index);
        return task;
    }

    std::unique_ptr<DownloadResumeManager> owned_;
    // The same object as owned_, which owns it; valid only as long as owned_ keeps it.
    DownloadResumeManager* store_ = nullptr;
};

// Follows the finished blocks through the whole round: from a task to the file's text, from there
// to a record object, and back into a new task's block table. The byte count has to agree at each
// stop.
TEST_F(DownloadRecords, TransferSizeCountsTheRealLengthOfTheLastBlock)
{
    const long long fiveGiB = 5LL << 30;
    struct Row {
        const char* what;
        long long total;
        std::vector<int> done;
        const char* blocklist;
        long long transfersize;
    };
    std::vector<int> allButFirst;
    for (int i = 1; i <= 2560; ++i) allButFirst.push_back(i);
    std::string allButFirstText;
    // Rows keep a bare pointer into this text, so it must be complete before the rows are built
    // and outlive them.
    for (int i = 1; i <= 2560; ++i) allButFirstText += (i > 1 ? ";" : "") + std::to_string(i);
    // 1300000 bytes make five blocks of 262144, the last one of 1300000 - 4 * 262144 = 251424;
    // blocks 0, 1 and 4 then give 2 * 262144 + 251424 = 775712. The large size uses blocks of
    // 2097152: 2560 full ones, and index 2560 for the last 123 bytes. Block 2048 begins at exactly
    // 4 GiB, where a 32-bit offset would wrap to 0.
    const Row rows[] = {
        {"short last block", 1300000, {0, 1, 4}, "0;1;4", 775712},
        {"nothing written", 1300000, {}, "", 0},
        {"past 2 GiB, last block of 123 bytes", fiveGiB + 123, {0, 2048, 2560}, "0;2048;2560", 2 * 2097152LL + 123},
        {"past 2 GiB, all but the first", fiveGiB + 123, allButFirst, allButFirstText.c_str(), fiveGiB + 123 - 2097152},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one store and one file, so each needs a link of its own to get its own
        // section.
        const std::string url = "http://share/file/r" + std::to_string(n++);
        TaskPtr<DownloadTaskObj> task = SizedTask(url, row.total, row.done);
        store_->Update(task.get());
        // Flush has to come before the file is read: no save thread runs here that would write the
        // update.
        ASSERT_TRUE(store_->Flush());
        XPIniFile ini(At("downloads.ini"));
        ASSERT_TRUE(ini.Load());
        std::string value;
        ASSERT_TRUE(ini.GetValue(url, "blocklist", value));
        EXPECT_EQ(value, row.blocklist);
        ASSERT_TRUE(ini.GetValue(url, "transfersize", value));
        EXPECT_EQ(value, std::to_string(row.transfersize));
        ASSERT_TRUE(ini.GetValue(url, "totalsize", value));
        EXPECT_EQ(value, std::to_string(row.total));

        // Read back, and applied to a fresh table of the same size.
        std::unique_ptr<IResumeObj> stored(store_->Get(url));
        auto* record = dynamic_cast<DownloadResumeObj*>(stored.get());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_nTransferSize, row.transfersize);
        EXPECT_EQ(record->m_nTotalSize, row.total);
        EXPECT_EQ(record->m_blockList, row.done);
        EXPECT_TRUE(record->m_bHasBlockList);
        // The new task starts with no block done, so its list and byte count below can come only
        // from the recorded blocks.
        TaskPtr<DownloadTaskObj> again = SizedTask(url, row.total, {});
        again->MarkBlocksDone(store_->RecordedBlocks(url));
        EXPECT_EQ(again->GetFinishBlockList(), row.done);
        EXPECT_EQ(again->GetFinishedBytes(), row.transfersize);
    }
}

TEST_F(DownloadRecords, ARecordWrittenBeforeSizingHoldsThreeKeys)
{
    TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
    task->SetUrl("http://share/file/abc");
    task->SetPath("/home/u/abc");
    store_->Update(task.get());
    ASSERT_TRUE(store_->Flush());
    // The whole text is compared, which fixes the order of the keys as well and shows that an
    // unsized task writes neither transfersize nor blocklist.
    EXPECT_EQ(ReadText(At("downloads.ini")), "[http://share/file/abc]\npath=/home/u/abc\nreferer=\ntotalsize=0\n");
    EXPECT_EQ(ModeOf(At("downloads.ini")), 0600);

    TaskPtr<DownloadTaskObj> loaded = MakeTask<DownloadTaskObj>();
    loaded->SetUrl("http://share/file/abc");
    EXPECT_TRUE(store_->LoadResumeObj(loaded.get()));
    EXPECT_TRUE(loaded->IsResume());
    EXPECT_FALSE(loaded->HasBlockRecord());  // never sized: its path is not a final name yet
    EXPECT_EQ(loaded->GetPath(), "/home/u/abc");
    EXPECT_EQ(loaded->GetTransferSize(), 0);

    TaskPtr<DownloadTaskObj> unknown = MakeTask<DownloadTaskObj>();
    unknown->SetUrl("http://share/file/none");
    // Set beforehand so that the load can be seen to clear it. A link without a record still
    // returns true; the missing record shows in the resume flag, while a null task returns false.
    unknown->SetIsResume(true);
    EXPECT_TRUE(store_->LoadResumeObj(unknown.get()));
    EXPECT_FALSE(unknown->IsResume());
    EXPECT_FALSE(store_->LoadResumeObj(nullptr));
}

TEST_F(DownloadRecords, DamagedOrRepeatedListEntriesMarkNoOtherBlock)
{
    // The list mixes good indexes with a word, a negative number, one too large for a 32-bit int,
    // an empty entry and one with a leading space. Its transfersize of 1 fits no set of whole
    // blocks, so the blocks marked below must come from the list.
    WriteText(At("downloads.ini"),
              "[u]\npath=/p\nreferer=\ntotalsize=1300000\ntransfersize=1\nblocklist=1;x;-2;4;99999999999;1;; 3;7\n"
              "[partial]\npath=/p\ntotalsize=5\n");
    // The file was written after SetUp gave the store its path, so it is read in explicitly here.
    store_->SetPath(At("downloads.ini"));
    store_->Load();
    // Parsing drops what is not a plain index, " 3" included, but keeps the second 1 and the 7: it
    // knows nothing of the task's size. Repeats and indexes past the end are sorted out later,
    // when the blocks are marked.
    EXPECT_EQ(DownloadResumeManager::BlockListFromString("1;x;-2;4;99999999999;1;; 3;7"),
              (std::vector<int>{1, 4, 1, 7}));
    TaskPtr<DownloadTaskObj> task = SizedTask("u", 1300000, {});
    task->MarkBlocksDone(store_->RecordedBlocks("u"));
    // 7 lies outside the five blocks; 1 is counted once.
    EXPECT_EQ(task->GetFinishBlockList(), (std::vector<int>{1, 4}));
    EXPECT_EQ(task->GetFinishBlockCount(), 2);
    EXPECT_EQ(store_->Get("partial"), nullptr);  // no "referer"
}

// ---------------------------------------------------------------- manager

class DownloadTable : public TempFolderTest {
protected:
    // Init is left to the tests, as each one needs its own task file in place first. The worker is
    // set before that, so tasks started after Init go to the fake one.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        share_ = std::make_unique<ScopedSetting>(Settings::Key::ShareLinkHost, kShareHost);
        manager_ = NewDownloadManager();
        worker_ = new FakeWorker(manager_);  // holds every task it is given
        manager_->SetWorkerForTest(worker_);
        delegate_ = NewDelegate();
    }

    std::unique_ptr<ScopedSetting> share_;
    DownloadManager* manager_ = nullptr;
    FakeWorker* worker_ = nullptr;
    RecordingDelegate* delegate_ = nullptr;
};

TEST_F(DownloadTable, StoredDownloadsComeBackStopped)
{
    // The second section has a path but no referer or totalsize, so it is passed over, and one
    // task is counted below.
    WriteText(At("d.ini"), "[" + ShareLink("p1") + "]\npath=/x/a.bin\nreferer=r\ntotalsize=1000\ntransfersize=400\nblocklist=0\n"
                           "[" + ShareLink("p2") + "]\npath=/x/b.bin\n");
    const long long live = ITaskObj::GetLiveCount();
    ASSERT_TRUE(manager_->Init(TRANSFER_DOWNLOAD, delegate_, At("d.ini")));
    // Reports are read only after Delivered; read earlier, the list could still be missing some.
    ASSERT_TRUE(Delivered(manager_));
    EXPECT_EQ(manager_->GetTaskCount(), 1);
    EXPECT_TRUE(manager_->_IsStopOrErrorTask(ShareLink("p1")));
    std::vector<Report> reports = delegate_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'A');
    EXPECT_EQ(reports[0].item.status, TASK_STOPPED);
    EXPECT_EQ(reports[0].item.totalSize, 1000);
    EXPECT_EQ(reports[0].item.transferSize, 400);
    EXPECT_EQ(reports[0].item.path, L"/x/a.bin");
    EXPECT_EQ(ITaskObj::GetLiveCount(), live);  // entries without objects
}

// Records of sizes no download can have come back as fresh tasks of their
// path: no sizes, and (listing no blocks) a new run names the file anew.
TEST_F(DownloadTable, RecordsOfImpossibleSizesComeBackAsFreshTasksOfTheirPath)
{
    struct Row {
        const char* pick;
        const char* sizes;
    };
    // In turn: a negative total, more transferred than the total, a negative transferred size, and
    // the two ends of the 64-bit range, where subtracting one size from the other would overflow.
    // Each lists at least one block, so the missing block record below comes from refusing the
    // sizes, not from an empty list.
    const Row rows[] = {
        {"neg", "totalsize=-5\ntransfersize=0\nblocklist=0\n"},
        {"past", "totalsize=1000\ntransfersize=5000\nblocklist=0;1\n"},
        {"negpart", "totalsize=1000\ntransfersize=-1\nblocklist=0\n"},
        {"huge", "totalsize=-9223372036854775808\ntransfersize=9223372036854775807\nblocklist=0\n"},
    };
    std::string text;
    for (const Row& row : rows)
        text += "[" + ShareLink(row.pick) + "]\npath=/x/" + row.pick + ".bin\nreferer=r\n" + row.sizes;
    WriteText(At("d.ini"), text);
    ASSERT_TRUE(manager_->Init(TRANSFER_DOWNLOAD, delegate_, At("d.ini")));
    ASSERT_TRUE(Delivered(manager_));
    std::vector<Report> reports = delegate_->Reports();
    ASSERT_EQ(reports.size(), 4u);
    for (const Report& report : reports) {
        SCOPED_TRACE(Utils::StringW2S(report.item.key));
        EXPECT_EQ(report.item.status, TASK_STOPPED);
        EXPECT_EQ(report.item.totalSize, 0);
        EXPECT_EQ(report.item.transferSize, 0);
    }
    // Index 1 is the "past" row: the reports come in the order of the sections in the file.
    EXPECT_EQ(reports[1].item.path, L"/x/past.bin");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pick);
        TaskPtr<DownloadTaskObj> task = MakeTask<DownloadTaskObj>();
        task->SetUrl(ShareLink(row.pick));
        // The same records are now read by the other way in, as when a task is started from its
        // link. The path must survive while sizes and blocks are dropped.
        ASSERT_TRUE(manager_->GetDownloadResumeManager()->LoadResumeObj(task.get()));
        EXPECT_TRUE(task->IsResume());
        EXPECT_FALSE(task->HasBlockRecord());
        EXPECT_EQ(task->GetPath(), std::string("/x/") + row.pick + ".bin");
        EXPECT_EQ(task->GetTotalSize(), 0);
        EXPECT_EQ(task->GetTransferSize(), 0);
    }
}

TEST_F(DownloadTable, ALiveTaskIsNotAddedTwiceAndAStoppedOneComesBackAsItsEntry)
{
    ASSERT_TRUE(manager_->Init(TRANSFER_DOWNLOAD, delegate_, At("d.ini")));
    const std::string url = ShareLink("pk1");
    ASSERT_TRUE(manager_->Download(url, At("pk1"), "http://ref/", "cookie"));
    // The worker must have the task before it is looked up and a second download of the link is
    // tried.
    ASSERT_TRUE(worker_->WaitStarted(1));
    TaskPtr<ITaskObj> live = manager_->Get(url);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->GetPickCode(), "pk1");
    // Refused while the first is live, and without side effects: the same object stays in the
    // table and its path is not replaced by the new one.
    EXPECT_FALSE(manager_->Download(url, At("other"), "", ""));
    EXPECT_EQ(manager_->Get(url), live);
    EXPECT_EQ(live->GetPath(), At("pk1"));
    EXPECT_EQ(manager_->GetTaskCount(), 1);
    // The record is written before the task is handed on.
    manager_->GetResumeManager()->Flush();
    EXPECT_NE(ReadText(At("d.ini")).find("path=" + At("pk1")), std::string::npos);

    ASSERT_TRUE(manager_->Stop(url, true));
    // What the worker does at its end for a stopped task.
    manager_->Lock();
    manager_->RemoveTask(live.get(), false);
    manager_->ReleaseWorkingCount(live.get());
    manager_->Unlock();
    // Gives up the test's own reference, and only now, since the calls above still used the
    // pointer.
    live.reset();
    ASSERT_TRUE(Delivered(manager_));
    // Clears the reports of the first run, so that the first report read below belongs to the
    // second download.
    delegate_->Clear();
    ASSERT_TRUE(manager_->Download(url, "", "", ""));
    ASSERT_TRUE(Delivered(manager_));
    std::vector<Report> reports = delegate_->ReportsOf(url);
    ASSERT_FALSE(reports.empty());
    // An update, not an addition: the stopped entry is used again, which is also why the count
    // stays at 1.
    EXPECT_EQ(reports[0].kind, 'U');
    EXPECT_EQ(reports[0].item.prevStatus, TASK_STOPPED);
    EXPECT_EQ(reports[0].item.status, TASK_WAITING);
    EXPECT_EQ(reports[0].item.path, Utils::StringS2W(At("pk1")));  // from the record
    EXPECT_EQ(manager_->GetTaskCount(), 1);
}

// A worker may finish after its session has ended and another has begun with a different file.
// What it then reports about its old task must reach neither file.
TEST_F(DownloadTable, AWorkerOfAnEndedSessionWritesNoRecord)
{
    ASSERT_TRUE(manager_->Init(TRANSFER_DOWNLOAD, delegate_, At("first.ini")));
    ASSERT_TRUE(manager_->Download(ShareLink("old"), At("old"), "", ""));
    ASSERT_TRUE(worker_->WaitStarted(1));
    // This reference keeps the task alive past UnInit, so it can be handed to the next session's
    // store.
    TaskPtr<ITaskObj> old = manager_->Get(ShareLink("old"));
    // The fake worker still holds its task, so UnInit is told not to wait for it.
    ITaskManager::SetUnInitWaitForTest(0);
    manager_->UnInitStopAll();
    manager_->SetDelegate(nullptr);
    manager_->UnInit();
    ASSERT_TRUE(manager_->Init(TRANSFER_DOWNLOAD, delegate_, At("second.ini")));
    auto* store = dynamic_cast<DownloadResumeManager*>(manager_->GetResumeManager());
    ASSERT_NE(store, nullptr);
    // Both late calls are tried: Update must not add the old link to the second file, and
    // RemoveTask must not take it out of the first, where the download can still be resumed.
    store->Update(old.get());
    store->RemoveTask(old.get());
    store->Flush();
    EXPECT_EQ(ReadText(At("second.ini")).find("old"), std::string::npos);
    EXPECT_NE(ReadText(At("first.ini")).find(ShareLink("old")), std::string::npos);
}

}  // namespace
