#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::FakeWorker;
using kivtest::NewFile;
using kivtest::NewFolder;
using kivtest::TestManager;

using Keys = std::vector<std::string>;

// A signed-in manager whose dispatcher hands tasks to a fake worker that
// holds each one until the test ends it.
class DispatcherTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        kivtest::ShortSavePasses();
        manager = kivtest::NewManager();
        worker = new FakeWorker(manager);  // used by the dispatch thread for ever
        manager->SetWorkerForTest(worker);
        ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, kivtest::NewDelegate(), At("1_0_upload.ini")));
        EXPECT_EQ(worker, manager->GetWorker());
    }

    void AddFile(const std::string& name) { manager->Add(NewFile(name).get(), true, false); }

    // A folder task whose listing (played by the worker's hook) queues files.
    TaskPtr<FolderTaskObj> AddFolder(const std::string& name, const Keys& files)
    {
        TaskPtr<FolderTaskObj> folder = NewFolder(name);
        folderFiles[name] = files;
        manager->Add(folder.get(), true, false);
        return folder;
    }

    // Waits until the worker holds exactly these tasks, in this order.
    void ExpectStarted(const Keys& keys)
    {
        EXPECT_TRUE(worker->WaitStarted(keys.size()));
        EXPECT_EQ(keys, worker->Started());
    }

    void ListFolders()
    {
        worker->OnWork([this](ITaskObj* task) {
            if (!task->IsFolder()) return;
            auto* folder = static_cast<FolderTaskObj*>(task);
            manager->UpdateStatusFrom(folder, TASK_ALLOCATED, TASK_VERIFYING);
            folder->UpdateTarget(folder->GetPath(), "");
            for (const std::string& file : folderFiles[folder->GetPath()]) folder->AddFileList(file);
            for (const std::string& file : folderFiles[folder->GetPath()])
                manager->Add(NewFile(file, "", folder->GetPath()).get(), true, false);
        });
    }

    TestManager* manager = nullptr;
    FakeWorker* worker = nullptr;
    std::map<std::string, Keys> folderFiles;
};

TEST_F(DispatcherTest, FilesStartInOrderThreeAtATime)
{
    for (const char* name : {"a", "b", "c", "d", "e"}) AddFile(name);
    ExpectStarted({"a", "b", "c"});
    EXPECT_EQ(TASK_ALLOCATED, worker->Held("a")->GetStatus());
    EXPECT_EQ(3, manager->GetWorkingCount());
    worker->End("b", TASK_FINISHED);  // the freed slot is taken by the next in order
    ExpectStarted({"a", "b", "c", "d"});
    worker->End("a", TASK_ERROR, 405);
    worker->End("c", TASK_FINISHED);
    ExpectStarted({"a", "b", "c", "d", "e"});
    worker->End("d", TASK_FINISHED);
    worker->End("e", TASK_FINISHED);
    EXPECT_TRUE(EventuallyTrue([&] { return manager->GetWorkingCount() == 0; }));
    // A failed top-level file stays listed as a key; finished ones are gone.
    EXPECT_EQ(Keys{"a"}, manager->Keys());
}

TEST_F(DispatcherTest, OneFileAtATimeWithALimitOfOne)
{
    manager->SetMaxWorkCount(1);
    for (const char* name : {"a", "b", "c"}) AddFile(name);
    ExpectStarted({"a"});
    worker->End("a", TASK_FINISHED);
    ExpectStarted({"a", "b"});
    manager->SetMaxWorkCount(3);  // raising the limit starts the rest
    ExpectStarted({"a", "b", "c"});
}

// While a folder works only its own files start; files and folders added
// before it go first.
TEST_F(DispatcherTest, AWorkingFolderHoldsBackEverythingElse)
{
    ListFolders();
    AddFile("x");
    AddFolder("/F", {"/F/1", "/F/2"});
    AddFile("y");
    AddFolder("/G", {"/G/1"});
    // x, then the folder (one file working is below the limit), then only
    // the folder's files.
    ExpectStarted({"x", "/F", "/F/1", "/F/2"});
    worker->End("x", TASK_FINISHED);
    worker->End("/F/1", TASK_FINISHED);
    EXPECT_EQ(4u, worker->Started().size());  // y and G wait behind the folder
    worker->End("/F/2", TASK_FINISHED);  // the folder ends and lets go
    ExpectStarted({"x", "/F", "/F/1", "/F/2", "y", "/G", "/G/1"});
    EXPECT_FALSE(manager->Get("/F"));
}

TEST_F(DispatcherTest, AFolderWaitsWhileThreeFilesWork)
{
    ListFolders();
    for (const char* name : {"a", "b", "c"}) AddFile(name);
    AddFolder("/F", {"/F/1"});
    ExpectStarted({"a", "b", "c"});
    worker->End("b", TASK_FINISHED);
    ExpectStarted({"a", "b", "c", "/F", "/F/1"});
}

TEST_F(DispatcherTest, AFileWaitingForItsRemoteFolderDoesNotHoldBackTheNext)
{
    TaskPtr<FolderTaskObj> folder = NewFolder("/F");
    folder->UpdateTarget("/F/sub", "");
    folder->UpdateTargetHandle("/F/sub");  // another file is creating /F/sub
    manager->Add(folder.get(), true, false);
    ExpectStarted({"/F"});
    manager->Add(NewFile("/F/sub/1", "", "/F").get(), true, false);
    manager->Add(NewFile("/F/2", "", "/F").get(), true, false);
    ExpectStarted({"/F", "/F/2"});
    folder->UpdateTarget("/F/sub", "S");
    manager->WakeDispatcher();
    ExpectStarted({"/F", "/F/2", "/F/sub/1"});
    EXPECT_EQ("S", static_cast<UploadTaskObj*>(worker->Held("/F/sub/1").get())->GetTarget());
}

TEST_F(DispatcherTest, ARefusedTaskGivesItsSlotBack)
{
    worker->Refuse("big");
    AddFile("big");
    AddFile("a");
    ExpectStarted({"big", "a"});
    EXPECT_TRUE(manager->_IsStopOrErrorTask("big"));
    EXPECT_TRUE(EventuallyTrue([&] { return manager->GetWorkingCount() == 1; }));
}

}  // namespace
