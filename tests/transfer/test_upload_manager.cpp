// The upload manager's decisions: what Upload makes of a path, stopping and
// deleting a folder with its files, loading the task file, the folder-size
// count, archive names. Nothing is dispatched (a work limit of 0) unless a
// test says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using namespace transfer;

// A file of the running folder at root, as its listing queues it.
UploadManager::FolderFile FolderFileOf(const std::string& path, const std::string& root)
{
    UploadManager::FolderFile file;
    file.path = path;
    file.folderPath = root;
    return file;
}

class UploadManagerTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        facade->SetMaxWorkCount(0);
    }

    TaskStatus StatusOf(const std::string& key)
    {
        TaskPtr<ITaskObj> task = Manager()->Get(key);
        return task ? task->GetStatus() : TASK_NONE;
    }
    // Reports of a key by kind, of what was done until now.
    int Count(const std::string& key, char kind)
    {
        EXPECT_TRUE(Delivered());
        int n = 0;
        for (const Event& e : observer->EventsOf(key)) n += e.kind == kind;
        return n;
    }
    Event Last(const std::string& key)
    {
        EXPECT_TRUE(Delivered());
        std::vector<Event> events = observer->EventsOf(key);
        if (events.empty()) {
            Event none;
            none.kind = '-';
            return none;
        }
        return events.back();
    }
};

TEST_F(UploadManagerTest, ANewFileWaitsWithTheSessionsTargetAndItsRecord)
{
    const std::string path = MakeFile("a.txt", RandomBytes(2048, 1));
    Start();
    ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
    TaskPtr<UploadTaskObj> task = TaskPtrCast<UploadTaskObj>(Manager()->Get(path));
    ASSERT_TRUE(task);
    EXPECT_EQ(TASK_WAITING, task->GetStatus());
    EXPECT_EQ("0", task->GetTarget());
    EXPECT_EQ(2048, task->GetTotalSize());
    EXPECT_EQ(1, Count(path, 'A'));
    EXPECT_EQ(TASK_WAITING, Last(path).status);
    // Saved at once (flag -1): on disk without a flush of our own.
    ASSERT_TRUE(WaitFor([&] { return ParseIni(ReadFile(TaskFile())).count(path) == 1; }));
    IniSections records = ParseIni(ReadFile(TaskFile()));
    EXPECT_EQ("0", records[path]["isfolder"]);
    EXPECT_EQ("2048", records[path]["totalsize"]);
    EXPECT_EQ("0", records[path]["target"]);
    EXPECT_EQ(1, facade->GetTaskCount());
    EXPECT_EQ(1, facade->GetWorkCount());
    EXPECT_EQ(2048, facade->GetTotalSize());

    // The same path again while it waits: refused, nothing changes.
    EXPECT_FALSE(facade->Upload(path, "", "", -1, true));
    EXPECT_EQ(task.get(), Manager()->Get(path).get());
    ASSERT_TRUE(Delivered());
    EXPECT_EQ(1u, observer->EventsOf(path).size());
}

// Outcomes for a top-level path that is not in the table yet.
TEST_F(UploadManagerTest, UploadDecidesByWhatThePathIs)
{
    struct Case {
        const char* name;
        bool start;
        bool sessionTarget;
        TaskStatus status;  // reported
        bool object;        // the key holds a task object
        int code;
    };
    const Case cases[] = {
        {"waits", true, true, TASK_WAITING, true, 0},
        {"stopped", false, true, TASK_STOPPED, false, 0},
        {"no_target", true, false, TASK_ERROR, false, 1012},
        {"vanished", true, true, TASK_ERROR, false, ENOENT},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pro::CSessionManager::SetTarget(c.sessionTarget ? "0" : "");
        const std::string path = std::string(c.name) == "vanished" ? At("gone.bin") : MakeFile(c.name, "bytes");
        ASSERT_TRUE(facade->Upload(path, "", "", -1, c.start));
        EXPECT_EQ(1, Count(path, 'A'));
        EXPECT_EQ(c.status, Last(path).status);
        EXPECT_EQ(c.object, static_cast<bool>(Manager()->Get(path)));
        if (c.code) {
            EXPECT_EQ(Utils::StringS2W(ErrorManager::GetErrorMessage(c.code)), Last(path).tips);
        }
        // Every outcome stands in the task file.
        EXPECT_EQ(1u, Records().count(path));
    }
}

TEST_F(UploadManagerTest, AKeyWithoutObjectStartsAgainAsAnUpdate)
{
    const std::string stopped = MakeFile("stopped.bin", RandomBytes(3000, 2));
    const std::string loaded = MakeFile("loaded.bin", RandomBytes(4000, 3));
    WriteFile(TaskFile(), "[" + loaded +
                              "]\nfileid=F\nflag=-1\nisfolder=0\npath=sub\npickcode=P1\nquickid=Q\ntarget=77\n"
                              "totalsize=4000\ntransfersize=1000\n");
    Start();
    ASSERT_TRUE(observer->WaitForStatus(loaded, TASK_LOADED));
    ASSERT_TRUE(facade->Upload(stopped, "", "", -1, false));
    ASSERT_TRUE(Manager()->_IsStopOrErrorTask(stopped));

    for (const std::string& path : {stopped, loaded}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(facade->Upload(path, "", "", -1, true));
        EXPECT_EQ(1, Count(path, 'A'));
        EXPECT_EQ('U', Last(path).kind);
        EXPECT_EQ(TASK_WAITING, Last(path).status);
        EXPECT_EQ(TASK_WAITING, StatusOf(path));
    }
    // The loaded one is rebuilt from its record.
    TaskPtr<UploadTaskObj> task = TaskPtrCast<UploadTaskObj>(Manager()->Get(loaded));
    EXPECT_EQ("77", task->GetTarget());
    EXPECT_EQ("P1", task->GetPickCode());
    EXPECT_EQ("sub", task->GetFolderName());
    EXPECT_EQ(1000, task->GetTransferSize());
    EXPECT_EQ(2, facade->GetWorkCount());
}

TEST_F(UploadManagerTest, ARecordOfTheOtherKindFailsTheFolder)
{
    const std::string folder = At("was_a_file");
    MakeFile("was_a_file/x", "x");
    WriteFile(TaskFile(), "[" + folder +
                              "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=0\n"
                              "totalsize=1\ntransfersize=0\n");
    Start();
    ASSERT_TRUE(observer->WaitForStatus(folder, TASK_LOADED));
    ASSERT_TRUE(facade->Upload(folder, "", "", -1, true));
    EXPECT_EQ(TASK_ERROR, Last(folder).status);
    EXPECT_EQ(Utils::StringS2W(ErrorManager::GetErrorMessage(3)), Last(folder).tips);
    EXPECT_FALSE(Manager()->Get(folder));
}

TEST_F(UploadManagerTest, AFolderIsTakenUpAgainUnlessItIsBeingWorkedOn)
{
    const std::string root = At("F");
    MakeFile("F/a", "a");
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(Manager()->Get(root));
    ASSERT_TRUE(folder);
    folder->AddFileList(root + "/a");
    folder->SetTotalSize(1);
    for (TaskStatus busy : {TASK_ALLOCATED, TASK_VERIFYING, TASK_TRANSFERRING}) {
        folder->SetStatus(busy);
        EXPECT_FALSE(facade->Upload(root, "", "", -1, true)) << busy;
    }
    folder->SetStatus(TASK_WAITING);
    facade->Stop(root, true);
    EXPECT_EQ(TASK_STOPPED, folder->GetStatus());
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    // The same object, with what it held.
    EXPECT_EQ(folder.get(), Manager()->Get(root).get());
    EXPECT_EQ(TASK_WAITING, folder->GetStatus());
    EXPECT_EQ(1, folder->GetFileCount());
    EXPECT_EQ('U', Last(root).kind);
}

TEST_F(UploadManagerTest, AFolderFileWhoseKeyStandsStoppedIsRefused)
{
    const std::string root = At("F");
    const std::string file = MakeFile("F/a", "a");
    Start();
    ASSERT_TRUE(facade->Upload(file, "", "", -1, false));
    EXPECT_FALSE(Manager()->UploadFolderFile(FolderFileOf(file, root)));
    ASSERT_TRUE(Manager()->UploadFolderFile(FolderFileOf(MakeFile("F/b", "b"), root)));
    // A folder's file is reported through its folder and has no record.
    EXPECT_TRUE(observer->EventsOf(At("F/b")).empty());
    EXPECT_EQ(0u, Records().count(At("F/b")));
}

// Files of a folder have no records: a section left in the task file for
// the same path (here one that was never loaded) is not taken up.
TEST_F(UploadManagerTest, AFolderFileTakesUpNoRecord)
{
    const std::string root = At("F");
    const std::string file = MakeFile("F/a", "a");
    WriteFile(TaskFile(), "[" + file +
                              "]\nerrorlist=\nfileid=\nflag=-1\nisfolder=1\npath=\npickcode=P\nquickid=\ntarget=9\n"
                              "totalsize=1\ntransfersize=0\n");
    facade->CancelLoadResume();
    Start();
    ASSERT_TRUE(Manager()->UploadFolderFile(FolderFileOf(file, root)));
    TaskPtr<UploadTaskObj> task = TaskPtrCast<UploadTaskObj>(Manager()->Get(file));
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->IsFolder());
    EXPECT_EQ(TASK_WAITING, task->GetStatus());
    EXPECT_EQ("", task->GetPickCode());
    EXPECT_EQ(root, task->GetFolderPath());
}

// Every valid UTF-8 name stands in a task and in the task file, line
// breaks and blanks at its ends too, and reads back exactly at the next
// start; a name that is not UTF-8 is refused, and so is a remote folder
// name that the record cannot hold.
TEST_F(UploadManagerTest, EveryUtf8NameStandsInATaskAndReadsBack)
{
    const std::string names[] = {"two\nlines", "carriage\rreturn", "tab\tbed", "trailing ", " leading",
                                 "dir /file", "dir/ file", "%2Fpercent", "end\t"};
    Start();
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = MakeFile(name, "x");
        paths.push_back(path);
        int refusal = -1;
        EXPECT_TRUE(facade->Upload(path, "", "", -1, false, &refusal));
        EXPECT_EQ(0, refusal);
        EXPECT_TRUE(Manager()->Get(path) || Manager()->_IsStopOrErrorTask(path));
    }
    EXPECT_EQ(std::size(names), Records().size());
    facade->UnInit();
    observer->Clear();
    Start();
    for (const std::string& path : paths) EXPECT_TRUE(observer->WaitForStatus(path, TASK_LOADED)) << path;
    EXPECT_EQ(std::size(names), static_cast<size_t>(Manager()->GetTaskCount()));

    // A name that is not UTF-8 (GBK) has no key of its own, even for a file
    // that is there.
    const std::string gbk = MakeFile("\xD6\xD0\xCE\xC4.txt", "x");
    int refusal = -1;
    EXPECT_FALSE(facade->Upload(gbk, "", "", -1, true, &refusal));
    EXPECT_EQ(123, refusal);
    EXPECT_FALSE(Manager()->Get(gbk));
    refusal = -1;
    EXPECT_FALSE(facade->Upload(MakeFile("fine.txt", "x"), "", "bad\nsub", -1, true, &refusal));
    EXPECT_EQ(123, refusal);
    EXPECT_EQ(std::size(names), Records().size());
}

TEST_F(UploadManagerTest, TwoUploadsOfOneNewPathAddOneTask)
{
    Start();
    for (int round = 0; round < 30; ++round) {
        const std::string path = MakeFile("race" + std::to_string(round), "r");
        std::atomic<int> added{0};
        std::atomic<int> ready{0};
        auto upload = [&] {
            ++ready;
            while (ready.load() < 2) {
            }
            added += facade->Upload(path, "", "", -1, true) ? 1 : 0;
        };
        std::thread a(upload);
        std::thread b(upload);
        a.join();
        b.join();
        EXPECT_EQ(1, added.load());
        EXPECT_EQ(1, Count(path, 'A'));
    }
    EXPECT_EQ(30, Manager()->GetTaskCount());
}

// Stopping a folder stops its queued files with it: waiting ones leave at
// once, a running one is left to its worker; the folder keeps its object.
TEST_F(UploadManagerTest, StopAndDeleteOfAFolderTakeItsFilesAlong)
{
    const std::string root = At("F");
    std::vector<std::string> files;
    for (const char* name : {"a", "b", "c"}) files.push_back(MakeFile(std::string("F/") + name, name));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    TaskPtr<FolderTaskObj> folder = TaskPtrCast<FolderTaskObj>(Manager()->Get(root));
    for (const std::string& file : files) {
        ASSERT_TRUE(Manager()->UploadFolderFile(FolderFileOf(file, root)));
        folder->AddFileList(file);
    }
    TaskPtr<ITaskObj> running = Manager()->Get(files[2]);
    running->SetStatus(TASK_TRANSFERRING);
    const long long live = ITaskObj::GetLiveCount();

    facade->Stop(root, true);
    EXPECT_EQ(TASK_STOPPED, folder->GetStatus());
    EXPECT_EQ(folder.get(), Manager()->Get(root).get());
    for (const std::string& file : files) EXPECT_FALSE(Manager()->_IsStopOrErrorTask(file) || Manager()->Get(file));
    EXPECT_EQ(TASK_STOPPED, running->GetStatus());
    // The two waiting files went with the table's references.
    EXPECT_EQ(live - 2, ITaskObj::GetLiveCount());
    EXPECT_EQ(1, Manager()->GetTaskCount());
    EXPECT_EQ(1u, Records().count(root));

    // Delete: the folder, its record and an archive it made go.
    const std::string archive = Manager()->GenZipPath(root);
    ASSERT_FALSE(archive.empty());
    ASSERT_TRUE(folder->InitZip(archive, 0));
    folder->AddFileToZip(files[0], "");
    ASSERT_TRUE(folder->ZipFile());
    ASSERT_TRUE(Utils::IsExist(archive));
    facade->Delete(root);
    EXPECT_FALSE(Utils::IsExist(archive));
    EXPECT_FALSE(Utils::IsExist(Utils::GetParentDir(archive, false)));
    EXPECT_EQ(0, Manager()->GetTaskCount());
    EXPECT_EQ(0u, Records().count(root));
    EXPECT_EQ(1, Count(root, 'D'));
}

TEST_F(UploadManagerTest, ArchivesAreNamedInAFreshPrivateFolder)
{
    pro::CSessionManager::SetUserId("42");
    Start();
    const std::string first = Manager()->GenZipPath("/Users/a/Photos");
    const std::string second = Manager()->GenZipPath("/Users/a/Photos");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ("kivtemp_Photos_42_0__.zip", Utils::GetFileName(first));
    const std::string folder = Utils::GetParentDir(first, false);
    EXPECT_EQ(0, folder.compare(0, 12, "/tmp/kivzip."));
    EXPECT_NE(folder, Utils::GetParentDir(second, false));
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700, st.st_mode & 0777);
    EXPECT_FALSE(Utils::IsExist(first));  // the file is made by whoever packs it
    // A chuan-piao or me id never adds a folder to the name.
    Manager()->SetChuanPiao("../x/y");
    EXPECT_EQ("kivtemp_Photos_42_0_.._x_y_.zip", Manager()->GenZipName("/Users/a/Photos"));
    EXPECT_EQ("../x/y", Manager()->GetChuanPiao());
    facade->SetMCode("m");
    EXPECT_EQ("m", Manager()->GetMCode());
    UploadManager::RemoveZipArchive(first);
    UploadManager::RemoveZipArchive(second);
    EXPECT_FALSE(Utils::IsExist(folder));
}

TEST_F(UploadManagerTest, LoadedRecordsAreReportedAsLoadedTasks)
{
    const std::string folder = At("F");
    const std::string file = At("f.bin");
    WriteFile(TaskFile(), "[" + folder +
                              "]\nerrorlist=\nfileid=\nflag=-1\nisfolder=1\npath=\npickcode=\nquickid=\ntarget=0\n"
                              "totalsize=900\ntransfersize=300\n[" +
                              file +
                              "]\nfileid=A\nflag=-1\nisfolder=0\npath=\npickcode=B\nquickid=C\ntarget=0\n"
                              "totalsize=50\ntransfersize=0\n");
    Start();
    ASSERT_TRUE(observer->WaitForKind('R'));
    for (const auto& expected : {std::make_pair(folder, 900LL), std::make_pair(file, 50LL)}) {
        std::vector<Event> events = observer->EventsOf(expected.first);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ('A', events[0].kind);
        EXPECT_EQ(TASK_LOADED, events[0].status);
        EXPECT_EQ(expected.second, events[0].total);
        EXPECT_TRUE(Manager()->_IsStopOrErrorTask(expected.first));
    }
    EXPECT_EQ(2, facade->GetTaskCount());
    EXPECT_EQ(0, facade->GetWorkCount());
}

TEST_F(UploadManagerTest, ALoadCancelledBeforeInitShowsNothing)
{
    WriteFile(TaskFile(), "[" + At("f") +
                              "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=0\n"
                              "totalsize=5\ntransfersize=0\n");
    facade->CancelLoadResume();
    Start();
    ASSERT_TRUE(observer->WaitForKind('R'));
    EXPECT_TRUE(observer->EventsOf(At("f")).empty());
    EXPECT_EQ(0, Manager()->GetTaskCount());
}

// A folder that has to wait behind other work gets its size counted on a
// thread of its own.
TEST_F(UploadManagerTest, AWaitingFolderGetsItsSizeCounted)
{
    const std::string root = At("F");
    MakeFile("F/a", RandomBytes(100, 1));
    MakeFile("F/b/c", RandomBytes(250, 2));
    Start();
    ASSERT_TRUE(facade->Upload(MakeFile("first.bin", "first"), "", "", -1, true));
    ASSERT_TRUE(Delivered());
    ASSERT_EQ(1, facade->GetWorkCount());
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    std::wstring key = Utils::StringS2W(root);
    EXPECT_TRUE(observer->WaitFor([&](const std::vector<Event>& events) {
        for (const Event& e : events)
            if (e.key == key && e.kind == 'U' && e.total == 350) return true;
        return false;
    }));
    EXPECT_EQ(350, Manager()->Get(root)->GetTotalSize());
}

}  // namespace
}  // namespace kivtest
