// Folders through the engine facade against the loopback upload service:
// the remote tree, resuming where a stopped folder left off, a full net
// disk, empty folders, names the task file cannot hold, the zip packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/FolderJournal.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using transfer::TASK_LOADED;
using transfer::TASK_STOPPED;
using transfer::TASK_WAITING;
using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

class FolderUploadTest : public TransferFixture {
protected:
    // Remote folder id of a path of names below the target "0" ("F/b/d").
    std::string RemoteFolder(const std::string& names)
    {
        std::string id = "0";
        for (const std::string& name : Utils::StringSplit(names, "/")) {
            std::string found;
            for (const UploadService::Folder& f : uploads.Folders())
                if (f.parentId == id && f.name == name) found = f.id;
            if (found.empty()) return std::string();
            id = found;
        }
        return id;
    }

    // The files below root in the order the listing finds them.
    static std::vector<std::string> ListingOrder(const std::string& root)
    {
        std::vector<std::string> files;
        Utils::ListDir(root, files, nullptr, nullptr);
        return files;
    }

    // Dispatches of any kind (new uploads and resumed ones).
    int Dispatches() { return uploads.Requests(Route::Dispatch) + uploads.Requests(Route::Resume); }

    int DiskFilesNamed(const std::string& name)
    {
        int n = 0;
        for (const UploadService::DiskFile& f : uploads.Files()) n += f.name == name;
        return n;
    }
};

TEST_F(FolderUploadTest, TheRemoteTreeAndItsContentsEqualTheLocalTree)
{
    const std::string root = At("F");
    std::map<std::string, std::string> files = {
        {"a.txt", RandomBytes(3000, 1)},        {"b/c.bin", RandomBytes(1500000, 2)},
        {"b/d/e.bin", RandomBytes(70000, 3)},   {"b/d/f.bin", RandomBytes(10, 4)},
        {"g/h/i/j.bin", RandomBytes(2000, 5)},  {"g/k.bin", ""},
    };
    for (const auto& f : files) MakeFile("F/" + f.first, f.second);
    MakeFile("F/.DS_Store", "finder");
    MakeFile("F/b/.DS_Store", "finder");
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));

    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        std::string parent = Utils::GetParentDir("F/" + f.first, false);
        std::string folderId = RemoteFolder(parent);
        ASSERT_FALSE(folderId.empty());
        UploadService::DiskFile disk;
        ASSERT_TRUE(ServiceFile(folderId, Utils::GetFileName(f.first), disk));
        EXPECT_TRUE(f.second == uploads.Bytes(disk.pickCode));
    }
    // One remote folder per local one, nothing else.
    EXPECT_EQ(6u, uploads.Folders().size());
    EXPECT_EQ(files.size(), uploads.Files().size());
    EXPECT_EQ(0, DiskFilesNamed(".DS_Store"));
    EXPECT_TRUE(WaitFolderGone(root));
    EXPECT_EQ(0, Manager()->GetTaskCount());
    EXPECT_EQ(0, facade->GetTaskCount());
    EXPECT_EQ(0, facade->GetWorkCount());
    EXPECT_EQ(0, facade->GetTotalSize());
}

// Five files, one at a time: the first two are flash uploads, the third is
// stopped on the wire. Started again (in the same run of the program, or
// after a restart from the task file), the folder sends the last three only.
class FolderResumeTest : public FolderUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderResumeTest, AFolderStoppedAfterTwoFilesSendsTheOtherThree)
{
    const bool restart = GetParam();
    const std::string root = At("F");
    for (int i = 1; i <= 5; ++i) MakeFile("F/f" + std::to_string(i), RandomBytes(2000 + i, 10 + i));
    const std::vector<std::string> order = ListingOrder(root);
    ASSERT_EQ(5u, order.size());
    ASSERT_TRUE(WaitPastChangeTimes(order));
    long long sentBytes = 0;
    for (int i = 0; i < 2; ++i) {
        std::string bytes = ReadFile(order[i]);
        uploads.AddHeldContent(FileIdOf(bytes), std::string());
        sentBytes += static_cast<long long>(bytes.size());
    }
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall));
    facade->SetMaxWorkCount(1);
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(uploads.WaitForInFlight(Route::Chunk, 1));
    facade->Stop(root, true);
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_STOPPED));
    ASSERT_TRUE(WaitIdle());
    IniSections records = Records();
    ASSERT_EQ(1u, records.count(root));
    EXPECT_EQ(order[1], records[root]["path"]);
    // The stopped file's bytes are not the folder's, but for what its row
    // showed on their way: a paused row never reads less than it showed.
    EXPECT_LE(sentBytes, std::stoll(records[root]["transfersize"]));
    EXPECT_GE(sentBytes + 2003, std::stoll(records[root]["transfersize"]));
    EXPECT_EQ(3, Dispatches());
    uploads.ClearFaults();

    if (restart) {
        facade->UnInit();
        Start();
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
        ASSERT_TRUE(facade->StartAll(0, false));
    } else {
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    }
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    EXPECT_EQ(6, Dispatches());
    // The file cut off on the wire goes on under its pick code, also when
    // the folder came back from the task file.
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(order[i]))) << order[i];
    for (int i = 2; i < 5; ++i) {
        UploadService::DiskFile disk;
        ASSERT_TRUE(ServiceFile(RemoteFolder("F"), Utils::GetFileName(order[i]), disk));
        EXPECT_TRUE(ReadFile(order[i]) == uploads.Bytes(disk.pickCode));
    }
    EXPECT_TRUE(WaitFolderGone(root));
}

INSTANTIATE_TEST_SUITE_P(SameRunOrRestart, FolderResumeTest, ::testing::Values(false, true));

// A file that failed in the last run and lies after the resume marker is
// queued again once, not also refused as a duplicate into the error list.
TEST_F(FolderUploadTest, AFailedFileOfTheLastRunIsQueuedOnce)
{
    const std::string root = At("F");
    for (int i = 1; i <= 4; ++i) MakeFile("F/f" + std::to_string(i), RandomBytes(1000, 80 + i));
    const std::vector<std::string> order = ListingOrder(root);
    WriteFile(TaskFile(), "[" + root + "]\nerrorlist=" + order[2] +
                              "\nfileid=\nflag=-1\nisfolder=1\npath=" + order[0] +
                              "\npickcode=\nquickid=\ntarget=0\ntotalsize=4000\ntransfersize=1000\n");
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Stall));
    facade->SetMaxWorkCount(1);
    Start();
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
    ASSERT_TRUE(facade->StartAll(0, false));
    ASSERT_TRUE(uploads.WaitForInFlight(Route::Chunk, 1));
    // Every file is queued by now (the folder and its four files stand in
    // the table), the failed one first.
    ASSERT_TRUE(WaitFor([&] { return Manager()->GetTaskCount() == 5; }));
    EXPECT_TRUE(facade->GetErrorList(root).empty());
    facade->Stop(root, true);
    ASSERT_TRUE(WaitIdle());
    uploads.ClearFaults();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    // The record is an earlier version's: its marker vouches for nothing,
    // so the file it named goes up again rather than being lost.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(order[i]))) << order[i];

}

// A full net disk stops the whole folder: its other files are deleted and
// the folder fails with the file's code and text.
TEST_F(FolderUploadTest, NoSpaceInsideAFolderEndsItWithThatCode)
{
    const std::string root = At("F");
    for (int i = 1; i <= 5; ++i) MakeFile("F/f" + std::to_string(i), RandomBytes(1000, 20 + i));
    uploads.SetQuota(UploadSession::kUserId, 2000);
    facade->SetMaxWorkCount(1);
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    EXPECT_EQ(3, Dispatches());
    EXPECT_EQ(2u, uploads.Files().size());
    transfer::CTaskItemEx item;
    ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(root), item));
    EXPECT_EQ(ErrorManager::GetErrorMessage(410), Utils::StringW2S(item.errorTips));
    EXPECT_EQ(1u, Records().count(root));
    // Only the folder is left in the table.
    EXPECT_EQ(1, Manager()->GetTaskCount());
    EXPECT_FALSE(facade->GetErrorList(root).empty());
}

TEST_F(FolderUploadTest, AnEmptyFolderFails)
{
    const std::string root = At("E");
    std::filesystem::create_directories(root + "/sub");
    MakeFile("E/sub/.DS_Store", "finder");
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    transfer::CTaskItemEx item;
    ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(root), item));
    EXPECT_EQ(ErrorManager::GetErrorMessage(1020), Utils::StringW2S(item.errorTips));
    EXPECT_EQ(0, Dispatches());
}

// Names with a line break, a blank at either end, a tab or a CR are valid
// names: each file goes up once and the folder ends complete.
TEST_F(FolderUploadTest, FilesWithAnyUtf8NameGoUp)
{
    const std::string root = At("F");
    MakeFile("F/good.txt", RandomBytes(500, 30));
    const std::vector<std::string> odd = {"two\nlines.txt", "trailing.txt ", "sub/ lead.txt", "tab\there", "cr\r"};
    for (size_t i = 0; i < odd.size(); ++i) MakeFile("F/" + odd[i], RandomBytes(100 + i, 31 + static_cast<int>(i)));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    EXPECT_EQ(odd.size() + 1, uploads.Files().size());
    for (const std::string& name : odd) EXPECT_EQ(1, DiskFilesNamed(Utils::GetFileName(At("F/" + name)))) << name;
    EXPECT_TRUE(facade->GetErrorList(root).empty());
    ASSERT_TRUE(WaitFolderGone(root));
}

// Ten files queued in the folder's packer go up as one archive into the
// folder's target, made in a private folder that goes with it.
TEST_F(FolderUploadTest, PackedFilesGoUpAsOneArchive)
{
    const std::string root = At("F");
    MakeFile("F/own.txt", RandomBytes(100, 40));
    std::vector<std::string> packed;
    for (int i = 0; i < 10; ++i) packed.push_back(MakeFile("Z/p" + std::to_string(i), RandomBytes(200, 41 + i)));
    auto zipFolders = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
            n += entry.path().filename().string().compare(0, 7, "kivzip.") == 0;
        return n;
    };
    const int before = zipFolders();
    facade->SetMaxWorkCount(0);
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    transfer::TaskPtr<transfer::FolderTaskObj> folder =
        transfer::TaskPtrCast<transfer::FolderTaskObj>(Manager()->Get(root));
    ASSERT_TRUE(folder);
    for (const std::string& path : packed) folder->AddFileToZip(path, "");
    facade->SetMaxWorkCount(3);
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));

    const std::string name = "kivtemp_F_u1_0__.zip";
    UploadService::DiskFile archive;
    ASSERT_TRUE(ServiceFile("0", name, archive));
    EXPECT_TRUE(archive.packet);
    EXPECT_EQ("PK\x03\x04", uploads.Bytes(archive.pickCode).substr(0, 4));
    EXPECT_EQ(1, DiskFilesNamed("own.txt"));
    EXPECT_EQ(2u, uploads.Files().size());
    // The archive's folder goes with the worker's last step, which may come
    // just after the folder's end is reported.
    EXPECT_TRUE(WaitFor([&] { return zipFolders() == before; }, std::chrono::milliseconds(30000)));
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// Holds a file's upload thread once the service said it holds the whole
// file, until the test lets it go; reads the folder's journal as the disk
// has it in that instant.
struct HeldWhole {
    std::mutex mutex;
    std::condition_variable cond;
    std::string taskFile, root;
    std::string path;  // the file held, once one is
    transfer::FolderJournal::Contents journal;
    std::string journalText;
    bool release = false;

    static HeldWhole& Instance()
    {
        static HeldWhole* held = new HeldWhole;
        return *held;
    }
    static void Hold(transfer::ITaskObj* task)
    {
        HeldWhole& held = Instance();
        std::unique_lock<std::mutex> lock(held.mutex);
        IniSections records = ParseIni(ReadFile(held.taskFile));
        const std::string file =
            held.taskFile.substr(0, held.taskFile.size() - 4) + "." + records[held.root]["journal"] + ".journal";
        int error = 0;
        transfer::FolderJournal::Read(file, held.root, held.journal, error);
        held.journalText = ReadFile(file);
        held.path = task->GetPath();
        held.cond.notify_all();
        held.cond.wait_for(lock, std::chrono::seconds(60), [&] { return held.release; });
    }
};

// A folder's file is in its journal on the disk as soon as a reply says the
// service holds it whole (the reply to its last chunk, or a dispatch that
// needs no bytes), before the file finishes and its worker takes another: a
// process that ends there does not send it again.
TEST_F(FolderUploadTest, AFileIsInTheJournalOnceItIsHeldWholeBeforeItFinishes)
{
    struct Case {
        const char* what;
        size_t size;
        bool heldAlready;
    } cases[] = {
        {"several chunks", 3 * 1048576 + 7, false},
        {"one chunk", 1000, false},
        {"held by the service already", 1000, true},
    };
    facade->SetMaxWorkCount(1);
    HeldWhole& held = HeldWhole::Instance();
    held.taskFile = TaskFile();
    transfer::UploadHandler::SetHeldWholeHookForTest(HeldWhole::Hold);
    Start();
    unsigned seed = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "F" + std::to_string(seed);
        const std::string root = At(name);
        const std::string bytes = RandomBytes(c.size, seed++);
        const std::string file = MakeFile(name + "/file", bytes);
        if (c.heldAlready) uploads.AddHeldContent(Sha1Text(bytes), std::string());
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            held.root = root;
            held.path.clear();
            held.release = false;
        }
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
        {
            std::unique_lock<std::mutex> lock(held.mutex);
            ASSERT_TRUE(held.cond.wait_for(lock, std::chrono::seconds(60), [&] { return !held.path.empty(); }));
        }
        EXPECT_EQ(file, held.path);
        EXPECT_EQ(1u, held.journal.sent.count(file)) << held.journalText;
        TaskPtr<ITaskObj> task = Manager()->Get(file);
        ASSERT_TRUE(task);
        EXPECT_NE(TASK_FINISHED, task->GetStatus()) << "held before its finish";
        {
            std::lock_guard<std::mutex> lock(held.mutex);
            held.release = true;
            held.cond.notify_all();
        }
        ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    }
    transfer::UploadHandler::SetHeldWholeHookForTest(nullptr);
}

}  // namespace
}  // namespace kivtest
