#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::EndLikeWorker;
using kivtest::NewFile;
using kivtest::NewFolder;
using kivtest::RecordingDelegate;
using kivtest::Report;
using kivtest::TestManager;

// A signed-in upload manager without a worker: the tests claim tasks
// themselves through _Dispatch and play the worker's part.
class ManagerTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // A save asked for while the save thread writes waits for its next
        // pass: keep the passes short.
        kivtest::ShortSavePasses();
        manager = kivtest::NewManager();
        delegate = kivtest::NewDelegate();
        ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, delegate, At("7_0_upload.ini")));
        store = dynamic_cast<UploadResumeManager*>(manager->GetResumeManager());
        ASSERT_NE(nullptr, store);
    }

    TaskPtr<UploadTaskObj> AddFile(const std::string& name, const std::string& folderPath = "")
    {
        TaskPtr<UploadTaskObj> file = NewFile(At(name), folderPath.empty() ? "T" : "", folderPath);
        manager->Add(file.get(), true, false);
        return file;
    }

    TaskPtr<ITaskObj> Claim() { return manager->_Dispatch(); }

    // The worker's end of a held task with a status (TASK_ERROR with code).
    void End(const TaskPtr<ITaskObj>& task, TaskStatus status, int code = 0)
    {
        if (code) task->SetErrorCode(code);
        manager->UpdateStatusIf(task.get(), kWorkingStatuses, status);
        EndLikeWorker(manager, task.get());
    }

    // Direct reports (not queued progress) of a key.
    std::vector<Report> Direct(const std::string& key)
    {
        EXPECT_TRUE(kivtest::Delivered(manager));
        std::vector<Report> out;
        for (const Report& report : delegate->ReportsOf(key)) {
            if (report.kind != 'U' || report.item.prevStatus != 0) out.push_back(report);
        }
        return out;
    }

    std::string FileText() { return ReadText(At("7_0_upload.ini")); }

    TestManager* manager = nullptr;
    RecordingDelegate* delegate = nullptr;
    UploadResumeManager* store = nullptr;
};

TEST_F(ManagerTest, AddEntersTheKeyAndReportsTheTask)
{
    long long live = ITaskObj::GetLiveCount();
    TaskPtr<UploadTaskObj> a = AddFile("a");
    EXPECT_EQ(a, manager->Get(At("a")));
    AddFile("b");
    manager->Add(NewFile(At("a")).get(), true, false);  // a second object keeps the key's place
    EXPECT_EQ((std::vector<std::string>{At("a"), At("b")}), manager->Keys());

    struct Case {
        const char* name;
        int code;
        bool loaded;
        TaskStatus status;
    } cases[] = {
        {"failed", 1012, false, TASK_ERROR},
        {"loaded", 0, true, TASK_LOADED},
        {"stopped", 0, false, TASK_STOPPED},
    };
    for (const Case& c : cases) {
        TaskPtr<UploadTaskObj> task = NewFile(At(c.name));
        task->SetErrorCode(c.code);
        EXPECT_TRUE(manager->Add(task.get(), false, c.loaded));
        EXPECT_EQ(c.status, task->GetStatus());
        EXPECT_TRUE(manager->_IsStopOrErrorTask(At(c.name))) << c.name;  // the key has no object
    }
    EXPECT_FALSE(manager->Add(nullptr, true, false));
    a.reset();
    EXPECT_EQ(live + 2, ITaskObj::GetLiveCount());  // only the two waiting objects of the table

    ASSERT_TRUE(delegate->WaitForCount(At("stopped"), 1));
    struct Expected {
        const char* name;
        int status;
        std::string tips;
    } expected[] = {
        {"b", TASK_WAITING, ""},
        {"failed", TASK_ERROR, ErrorManager::GetErrorMessage(1012)},
        {"loaded", TASK_LOADED, ""},
        {"stopped", TASK_STOPPED, ""},
    };
    for (const Expected& e : expected) {
        std::vector<Report> reports = delegate->ReportsOf(At(e.name));
        ASSERT_EQ(1u, reports.size()) << e.name;
        EXPECT_EQ('A', reports[0].kind) << e.name;
        EXPECT_EQ(e.status, reports[0].item.status) << e.name;
        EXPECT_EQ(0, reports[0].item.prevStatus) << e.name;
        EXPECT_EQ(Utils::StringS2W(e.tips), reports[0].item.errorTips) << e.name;
    }
}

// A new task's first report reaches the observers first: a worker that
// ends it at once, before that report was delivered, never overtakes it.
TEST_F(ManagerTest, ANewTaskIsFirstReportedAsAddedWhateverItsWorkerDoes)
{
    TestManager* fresh = kivtest::NewManager();
    RecordingDelegate* watcher = kivtest::NewDelegate();
    ASSERT_TRUE(fresh->Init(TRANSFER_UPLOAD, watcher, At("2_0_upload.ini")));
    TaskPtr<UploadTaskObj> file = NewFile(At("a"));
    fresh->Add(file.get(), true, false);
    ASSERT_EQ(file, fresh->_Dispatch());
    ASSERT_TRUE(fresh->UpdateStatusFrom(file.get(), TASK_ALLOCATED, TASK_FINISHED));
    kivtest::EndLikeWorker(fresh, file.get());
    ASSERT_TRUE(kivtest::Delivered(fresh));
    std::vector<Report> reports = watcher->ReportsOf(At("a"));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ('A', reports.front().kind);
    EXPECT_EQ(TASK_WAITING, reports.front().item.status);
    EXPECT_EQ(TASK_FINISHED, reports.back().item.status);
}

// Stop and delete take a task only from a status that has not ended.
TEST_F(ManagerTest, StopAndDeleteLeaveAnEndedTaskAsItIs)
{
    struct Case {
        TaskStatus from;
        bool moves;
    } cases[] = {
        {TASK_WAITING, true},  {TASK_ALLOCATED, true}, {TASK_VERIFYING, true}, {TASK_CONNECTING, true},
        {TASK_TRANSFERRING, true}, {TASK_ERROR, false}, {TASK_FINISHED, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (bool del : {false, true}) {
            std::string name = "t" + std::to_string(n++);
            TaskPtr<UploadTaskObj> task = AddFile(name);
            task->SetStatus(c.from);
            bool result = del ? manager->Del(At(name), true) : manager->Stop(At(name), true);
            TaskStatus end = c.moves ? (del ? TASK_DELETED : TASK_STOPPED) : c.from;
            EXPECT_EQ(end, task->GetStatus()) << name << " from " << c.from;
            EXPECT_EQ(del || c.moves, result) << name;
            EXPECT_FALSE(manager->Get(At(name))) << name;  // the object left the table
            EXPECT_EQ(!del, manager->_IsStopOrErrorTask(At(name))) << name;
            // A task stopped or deleted after its claim never starts.
            if (c.from == TASK_ALLOCATED) {
                EXPECT_FALSE(manager->UpdateStatusFrom(task.get(), TASK_ALLOCATED, TASK_VERIFYING));
            }
            std::vector<Report> reports = Direct(At(name));
            ASSERT_FALSE(reports.empty());
            const Report& last = reports.back();
            if (del) {
                EXPECT_EQ('D', last.kind) << name;  // the row goes, ended or not
            } else if (c.moves) {
                EXPECT_EQ('U', last.kind);
                EXPECT_EQ(TASK_STOPPED, last.item.status);
                EXPECT_EQ(c.from, last.item.prevStatus);
            } else {
                EXPECT_EQ(1u, reports.size()) << name;  // only the add
            }
        }
    }
    ASSERT_TRUE(kivtest::Delivered(manager));
    size_t before = delegate->Reports().size();
    EXPECT_FALSE(manager->Stop(At("unknown"), true));
    ASSERT_TRUE(kivtest::Delivered(manager));
    EXPECT_EQ(before, delegate->Reports().size());
    EXPECT_FALSE(manager->Del(At("unknown"), true));
    ASSERT_TRUE(delegate->WaitForCount(At("unknown"), 1));
    EXPECT_EQ('D', delegate->ReportsOf(At("unknown"))[0].kind);

    // A stopped folder keeps its object, and stopping it again reports again.
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"));
    manager->Add(folder.get(), true, false);
    EXPECT_TRUE(manager->Stop(At("F"), true));
    EXPECT_TRUE(manager->Stop(At("F"), true));
    EXPECT_EQ(folder, manager->Get(At("F")));
    EXPECT_EQ(3u, Direct(At("F")).size());
}

TEST_F(ManagerTest, DeletingAStoppedTaskDropsItsRecord)
{
    TaskPtr<UploadTaskObj> file = AddFile("a");
    store->Update(file.get());
    store->Save(true);
    ASSERT_TRUE(EventuallyTrue([&] { return FileText().find("[" + At("a") + "]") != std::string::npos; }));
    EXPECT_TRUE(manager->Stop(At("a"), true));
    EXPECT_FALSE(manager->Del(At("a"), true));  // a key with no object
    EXPECT_TRUE(manager->Keys().empty());
    EXPECT_EQ('D', Direct(At("a")).back().kind);
    EXPECT_TRUE(EventuallyTrue([&] { return FileText().find(At("a")) == std::string::npos; }));
}

// Every object is freed once, by whoever lets go of it last, whichever of a
// stop, a delete and the worker's end comes first.
TEST_F(ManagerTest, TasksAreFreedOnceWhateverComesFirst)
{
    long long baseline = ITaskObj::GetLiveCount();
    auto quiet = [&] { return ITaskObj::GetLiveCount() == baseline + manager->ObjectCount(); };

    AddFile("waiting");
    EXPECT_TRUE(manager->Stop(At("waiting"), true));
    EXPECT_TRUE(quiet());

    AddFile("running");
    TaskPtr<ITaskObj> running = Claim();
    ASSERT_TRUE(running);
    EXPECT_TRUE(manager->Stop(At("running"), true));
    EXPECT_EQ(baseline + 1, ITaskObj::GetLiveCount());  // its worker still holds it
    End(running, TASK_FINISHED);  // too late: it stays stopped
    EXPECT_EQ(TASK_STOPPED, running->GetStatus());
    running.reset();
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(manager->Del(At("running"), true));  // key only now
    EXPECT_TRUE(quiet());

    for (int round = 0; round < 300; ++round) {
        std::string name = "race" + std::to_string(round);
        bool del = round % 2;
        AddFile(name);
        TaskPtr<ITaskObj> claimed = Claim();
        ASSERT_TRUE(claimed);
        TaskPtr<ITaskObj> watch = claimed;
        std::atomic<bool> go{false};
        std::thread worker([&, task = std::move(claimed)]() mutable {
            while (!go) {
            }
            End(task, TASK_FINISHED);
            task.reset();
        });
        std::thread user([&] {
            while (!go) {
            }
            if (del)
                manager->Del(At(name), true);
            else
                manager->Stop(At(name), true);
        });
        go = true;
        worker.join();
        user.join();
        TaskStatus status = watch->GetStatus();
        watch.reset();
        if (del) {
            EXPECT_TRUE(status == TASK_DELETED || status == TASK_FINISHED) << status;
            EXPECT_FALSE(manager->_IsStopOrErrorTask(At(name)));
        } else {
            EXPECT_TRUE(status == TASK_STOPPED || status == TASK_FINISHED) << status;
            // A stopped file stays listed as a key; a finished one is gone.
            EXPECT_EQ(status == TASK_STOPPED, manager->_IsStopOrErrorTask(At(name)));
        }
        ASSERT_TRUE(quiet()) << "round " << round;
        EXPECT_EQ(0, manager->GetWorkingCount());
    }
}

// A folder of three running files ends when its last file is accounted for.
TEST_F(ManagerTest, FolderAccounting)
{
    struct Ending {
        int file;
        TaskStatus status;
        int code;
    };
    struct Case {
        const char* name;
        std::vector<Ending> endings;
        TaskStatus folderStatus;
        int folderCode;
        int errorCount;
        int finishCount;
        bool recordKept;
    } cases[] = {
        {"one_fails", {{0, TASK_FINISHED, 0}, {1, TASK_FINISHED, 0}, {2, TASK_ERROR, 405}}, TASK_ERROR, 1025, 1, 2, true},
        {"fail_first", {{0, TASK_ERROR, 405}, {1, TASK_FINISHED, 0}, {2, TASK_FINISHED, 0}}, TASK_ERROR, 1025, 1, 2, true},
        {"all_finish", {{0, TASK_FINISHED, 0}, {1, TASK_FINISHED, 0}, {2, TASK_FINISHED, 0}}, TASK_FINISHED, 0, 0, 3, false},
        {"no_space", {{0, TASK_ERROR, 410}}, TASK_ERROR, 410, 3, 0, true},
        {"no_space_late", {{0, TASK_FINISHED, 0}, {1, TASK_ERROR, 1013}}, TASK_ERROR, 1013, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = At(c.name);
        TaskPtr<FolderTaskObj> folder = NewFolder(key);
        manager->Add(folder.get(), true, false);
        ASSERT_EQ(folder, Claim());
        folder->SetStatus(TASK_VERIFYING);  // listing
        std::vector<TaskPtr<ITaskObj>> files;
        for (int i = 0; i < 3; ++i) {
            std::string path = key + "/f" + std::to_string(i);
            folder->AddFileList(path);
            folder->UpdateTarget(key, "");
            manager->Add(NewFile(path, "", key).get(), true, false);
            files.push_back(Claim());
            ASSERT_TRUE(files.back());
        }
        EXPECT_EQ(TASK_TRANSFERRING, folder->GetStatus());
        for (const Ending& ending : c.endings) End(files[ending.file], ending.status, ending.code);

        EXPECT_EQ(c.folderStatus, folder->GetStatus());
        EXPECT_EQ(c.folderCode, folder->GetErrorCode());
        EXPECT_EQ(ErrorManager::GetErrorMessage(c.folderCode), folder->GetErrorTips());
        EXPECT_EQ(c.errorCount, folder->GetErrorCount());
        EXPECT_EQ(c.finishCount, folder->GetFinishCount());
        EXPECT_EQ(0, manager->GetWorkingFolderCount());
        // Files given up for want of space left the table deleted.
        for (const TaskPtr<ITaskObj>& file : files) {
            if (file->GetStatus() != TASK_FINISHED && file->GetStatus() != TASK_ERROR) {
                EXPECT_EQ(TASK_DELETED, file->GetStatus());
                End(file, TASK_FINISHED);  // its worker ends late
            }
            EXPECT_FALSE(manager->Get(file->GetKey()));
        }
        EXPECT_EQ(0, manager->GetWorkingCount());
        // One direct report ends the folder, with the status it had before.
        std::vector<Report> ends;
        for (const Report& report : Direct(key)) {
            if (report.item.status == TASK_ERROR || report.item.status == TASK_FINISHED) ends.push_back(report);
        }
        ASSERT_EQ(1u, ends.size());
        EXPECT_EQ('U', ends[0].kind);
        EXPECT_EQ(TASK_TRANSFERRING, ends[0].item.prevStatus);
        EXPECT_EQ(Utils::StringS2W(ErrorManager::GetErrorMessage(c.folderCode)), ends[0].item.errorTips);
        // A failed folder's record is written and saved at once.
        std::unique_ptr<IResumeObj> record(store->Get(key));
        EXPECT_EQ(c.recordKept, record != nullptr);
        if (c.recordKept) {
            // (A pass of the save thread may catch the record half written;
            // a later one writes it whole.)
            EXPECT_TRUE(EventuallyTrue([&] {
                std::unique_ptr<IResumeObj> read(store->Get(key));
                auto* folderRecord = dynamic_cast<UploadResumeObj*>(read.get());
                if (!folderRecord) return false;
                for (const std::string& path : folderRecord->m_setFailed)
                    if (path.compare(0, key.size() + 2, key + "/f") == 0) return true;
                return false;
            }));
        } else {
            EXPECT_FALSE(manager->Get(key));  // its last file's worker took it out
        }
    }
}

// Many files of one folder ending at the same moment: each is counted once
// and exactly one of them ends the folder.
TEST_F(ManagerTest, FolderEndsOnceUnderContention)
{
    const int kFiles = 6;
    manager->SetMaxWorkCount(kFiles);
    for (int round = 0; round < 40; ++round) {
        std::string key = At("F" + std::to_string(round));
        bool oneFails = round % 2;
        TaskPtr<FolderTaskObj> folder = NewFolder(key);
        manager->Add(folder.get(), true, false);
        ASSERT_EQ(folder, Claim());
        std::vector<TaskPtr<ITaskObj>> files;
        folder->UpdateTarget(key, "");
        for (int i = 0; i < kFiles; ++i) {
            std::string path = key + "/f" + std::to_string(i);
            folder->AddFileList(path);
            manager->Add(NewFile(path, "", key).get(), true, false);
        }
        for (int i = 0; i < kFiles; ++i) files.push_back(Claim());
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kFiles; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kFiles) {
                }
                if (oneFails && i == 0)
                    End(files[i], TASK_ERROR, 405);
                else
                    End(files[i], TASK_FINISHED);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(oneFails ? 1 : 0, folder->GetErrorCount());
        EXPECT_EQ(oneFails ? kFiles - 1 : kFiles, folder->GetFinishCount());
        EXPECT_EQ(oneFails ? TASK_ERROR : TASK_FINISHED, folder->GetStatus());
        int ends = 0;
        for (const Report& report : Direct(key))
            ends += report.item.status == TASK_ERROR || report.item.status == TASK_FINISHED;
        EXPECT_EQ(1, ends) << "round " << round;
        EXPECT_EQ(0, manager->GetWorkingFolderCount());
        EXPECT_EQ(0, manager->GetWorkingCount());
        if (oneFails) manager->Del(key, false);
    }
}

// The listing ends a folder whose last files were refused at queueing.
TEST_F(ManagerTest, FolderEndsAfterRefusals)
{
    struct Case {
        const char* name;
        int finished;  // of three files
        int refused;
        bool ends;
        TaskStatus status;
    } cases[] = {
        {"all_refused", 0, 3, true, TASK_ERROR},
        {"last_refused", 2, 1, true, TASK_FINISHED},
        {"still_running", 1, 1, false, TASK_TRANSFERRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = At(c.name);
        TaskPtr<FolderTaskObj> folder = NewFolder(key);
        manager->Add(folder.get(), true, false);
        ASSERT_EQ(folder, Claim());
        store->Update(folder.get());
        folder->UpdateTarget(key, "");
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            paths.push_back(key + "/f" + std::to_string(i));
            folder->AddFileList(paths.back());
        }
        folder->SetStatus(TASK_TRANSFERRING);
        for (int i = 0; i < c.finished; ++i) {
            manager->Add(NewFile(paths[i], "", key).get(), true, false);
            End(Claim(), TASK_FINISHED);
        }
        for (int i = 3 - c.refused; i < 3; ++i) {
            folder->FilesPlaced({FolderTaskObj::Placement::Kind::LeftToOther, {paths[i]}, {"already listed"}});
        }
        EXPECT_EQ(c.ends, manager->EndFolderIfDone(folder.get()));
        EXPECT_FALSE(manager->EndFolderIfDone(folder.get()));  // once
        EXPECT_EQ(c.status, folder->GetStatus());
        if (c.status == TASK_ERROR) {
            EXPECT_EQ(1025, folder->GetErrorCode());
        }
        std::unique_ptr<IResumeObj> record(store->Get(key));
        EXPECT_EQ(c.status != TASK_FINISHED, record != nullptr);
        EXPECT_EQ(c.status != TASK_FINISHED, bool(manager->Get(key)));
        if (c.ends) {
            EXPECT_EQ(0, manager->GetWorkingFolderCount());
        }
        manager->Del(key, false);
        manager->ReleaseWorkingCount(folder.get());  // the upload manager's part of a delete
    }
}

// A folder's file that counts the dispatcher's looks at it.
class LookedAtFile : public UploadTaskObj {
public:
    bool CanAllocated(ITaskManager* manager) override
    {
        ++looks;
        return UploadTaskObj::CanAllocated(manager);
    }
    static inline std::atomic<int> looks{0};
};

// Files that wait for their remote folder cost the dispatcher one look a
// pass however many they are, so the next file of another local folder
// starts at once; once the remote folder is known they start in the order
// they were queued, less those stopped or deleted meanwhile.
TEST_F(ManagerTest, FilesWaitingForTheirRemoteFolderCostOneLookAPass)
{
    const std::string root = At("F");
    const std::string sub = root + "/sub";
    TaskPtr<FolderTaskObj> folder = NewFolder(root);
    manager->Add(folder.get(), true, false);
    ASSERT_EQ(folder, Claim());
    folder->SetStatus(TASK_VERIFYING);  // listing
    folder->UpdateTarget(sub, "");
    folder->UpdateTargetHandle(sub);  // another file is creating it
    manager->SetMaxWorkCount(100);
    for (int i = 0; i < 2000; ++i) {
        TaskPtr<LookedAtFile> file = MakeTask<LookedAtFile>();
        file->SetPath(sub + "/f" + std::to_string(i));
        file->SetFolderPath(root);
        file->SetTotalSize(1);
        manager->Add(file.get(), true, false);
    }
    for (int i = 0; i < 10; ++i) {
        TaskPtr<UploadTaskObj> next = AddFile("F/g" + std::to_string(i), root);
        LookedAtFile::looks = 0;
        EXPECT_EQ(next, Claim()) << i;
        EXPECT_EQ(1, LookedAtFile::looks.load()) << i;
    }
    LookedAtFile::looks = 0;
    EXPECT_FALSE(Claim());
    EXPECT_EQ(1, LookedAtFile::looks.load());

    EXPECT_TRUE(manager->Stop(sub + "/f0", true));
    EXPECT_TRUE(manager->Del(sub + "/f2", false));
    folder->UpdateTarget(sub, "S");
    std::vector<std::string> started;
    for (int i = 0; i < 4; ++i) {
        TaskPtr<ITaskObj> claimed = Claim();
        ASSERT_TRUE(claimed);
        started.push_back(claimed->GetKey());
    }
    EXPECT_EQ((std::vector<std::string>{sub + "/f1", sub + "/f3", sub + "/f4", sub + "/f5"}), started);
}

TEST_F(ManagerTest, ProgressSpeedsAndWorkingCounts)
{
    // A folder file's bytes are reported as progress of its folder.
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"));
    manager->Add(folder.get(), true, false);
    ASSERT_EQ(folder, Claim());
    TaskPtr<UploadTaskObj> inFolder = AddFile("F/x", At("F"));
    TaskPtr<ITaskObj> running = Claim();
    ASSERT_EQ(inFolder, running);
    static std::atomic<long long> now{1000000};
    NotificationManager::SetClockForTest([] { return now.load(); });
    static std::atomic<long long> meterNow{5000000};
    RateMeter::SetClockForTest([] { return meterNow.load(); });
    manager->UpdateStatusFrom(running.get(), TASK_ALLOCATED, TASK_TRANSFERRING);  // queued for F
    now += 1000;
    manager->UpdateTransferSize(inFolder.get(), 1000);  // F again, a throttle interval later
    EXPECT_EQ(1000, inFolder->GetTransferSize());
    ASSERT_TRUE(delegate->WaitFor([&](const std::vector<Report>& reports) {
        int queued = 0;
        for (const Report& report : reports) {
            if (report.item.key == Utils::StringS2W(At("F")) && report.item.prevStatus == 0 && report.kind == 'U')
                queued += report.item.speed == 1000;  // what its files moved (over the run's first second)
        }
        return queued >= 1;
    }));
    NotificationManager::SetClockForTest(nullptr);
    EXPECT_TRUE(delegate->ReportsOf(At("F/x")).empty());
    EXPECT_EQ(1000, manager->GetFolderSpeed(At("F")));
    End(running, TASK_FINISHED);
    meterNow += RateMeter::kWindowMs + RateMeter::kSlotMs;
    EXPECT_EQ(0, manager->GetFolderSpeed(At("F")));
    RateMeter::SetClockForTest(nullptr);

    TaskPtr<UploadTaskObj> file = AddFile("a");
    file->SetTotalSize(200);
    TaskPtr<ITaskObj> claimed = Claim();
    ASSERT_TRUE(manager->UpdateStatusFrom(claimed.get(), TASK_ALLOCATED, TASK_VERIFYING));
    EXPECT_TRUE(manager->HashProgressCallback(file.get(), 50));
    EXPECT_DOUBLE_EQ(25.0, file->GetVerifyPercent());
    EXPECT_FALSE(manager->HashProgressCallback(nullptr, 50));
    manager->Stop(At("a"), true);
    EXPECT_FALSE(manager->HashProgressCallback(file.get(), 100));  // stopping cancels the hash

    AddFile("b");
    TaskPtr<ITaskObj> b = Claim();
    EXPECT_EQ(2, manager->GetWorkingCount());
    manager->ReleaseWorkingCount(b.get());
    manager->ReleaseWorkingCount(b.get());
    EXPECT_EQ(1, manager->GetWorkingCount());
}

TEST_F(ManagerTest, SignOutStopsEverythingAndKeepsTheWorkersLastRecord)
{
    long long baseline = ITaskObj::GetLiveCount();
    AddFile("running");
    TaskPtr<ITaskObj> running = Claim();
    AddFile("waiting");
    delegate->Clear();
    manager->UnInitStopAll();
    EXPECT_EQ(0, manager->GetTaskCount());
    EXPECT_EQ(TASK_STOPPED, running->GetStatus());
    EXPECT_EQ(baseline + 1, ITaskObj::GetLiveCount());  // the waiting one is gone
    EXPECT_TRUE(delegate->Reports().empty());

    // The worker leaves while sign-out waits for it; its record is in the
    // file that sign-out writes.
    ITaskManager::SetUnInitWaitForTest(60000);
    running->SetTransferSize(600);
    std::thread worker([&] {
        store->Update(running.get());
        EndLikeWorker(manager, running.get());
    });
    EXPECT_TRUE(manager->UnInit());
    worker.join();
    EXPECT_NE(std::string::npos, FileText().find("transfersize=600"));
}

TEST_F(ManagerTest, AWorkerEndingAfterSignOutTouchesNothingOfTheNextUser)
{
    AddFile("a");
    TaskPtr<ITaskObj> late = Claim();
    manager->UnInitStopAll();
    ITaskManager::SetUnInitWaitForTest(0);  // it does not leave in time
    manager->UnInit();
    std::string firstFile = FileText();

    ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, delegate, At("8_0_upload.ini")));
    TaskPtr<UploadTaskObj> next = AddFile("a");  // the next user has the same path
    TaskPtr<ITaskObj> nextClaimed = Claim();
    delegate->Clear();

    late->SetTransferSize(777);
    manager->UpdateTransferSize(late.get(), 1);
    manager->UpdateStatus(late.get(), TASK_ERROR);
    store->Update(late.get());
    store->RemoveTask(late.get());
    store->Save(true);
    EndLikeWorker(manager, late.get());

    EXPECT_EQ(next, manager->Get(At("a")));
    EXPECT_EQ(1, manager->GetWorkingCount());
    EXPECT_TRUE(delegate->Reports().empty());
    store->Update(next.get());
    EXPECT_TRUE(store->Flush());
    std::string nextFile = ReadText(At("8_0_upload.ini"));
    EXPECT_NE(std::string::npos, nextFile.find("[" + At("a") + "]"));  // its own record, still there
    EXPECT_EQ(std::string::npos, nextFile.find("777"));
    EXPECT_EQ(firstFile, FileText());
}

}  // namespace
