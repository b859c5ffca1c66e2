#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>

#include "pro/common/ErrorManager.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFile;
using kivtest::NewFolder;
using kivtest::TestManager;

using ErrorMap = std::map<std::string, std::string>;

// The record's failed files in the order it holds them, joined by "|".
std::string FailedText(FolderTaskObj* folder)
{
    std::string text;
    for (const std::string& path : folder->ReadRecord(true).failed) text += (text.empty() ? "" : "|") + path;
    return text;
}

TEST(FolderTask, FileListKeepsDuplicatesAndRemovesTheFirst)
{
    TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
    folder->AddFileList("/u/F/a");
    folder->AddFileList("/u/F/b");
    folder->AddFileList("/u/F/a");
    EXPECT_EQ(3, folder->GetFileCount());
    folder->RemoveFileList("/u/F/a");
    std::list<std::string> files;
    folder->GetFileList(files);
    EXPECT_EQ((std::list<std::string>{"/u/F/b", "/u/F/a"}), files);
    EXPECT_EQ(3, folder->GetFileCount());  // removing leaves the counts alone
    folder->ClearFileList();
    folder->GetFileList(files);
    EXPECT_TRUE(files.empty());
}

TEST(FolderTask, ErrorListTextRoundTrip)
{
    struct Case {
        std::string text;
        ErrorMap entries;
        std::string back;
    } cases[] = {
        {"", {}, ""},
        {"/u/F/b|/u/F/a", {{"/u/F/a", ""}, {"/u/F/b", ""}}, "/u/F/a|/u/F/b"},
        {"/u/F/a|", {{"/u/F/a|", ""}}, "/u/F/a|"},  // a name may end in "|"
        {"x||y", {}, ""},                            // nothing below the folder
        // Byte order: upper case before lower case, multi-byte UTF-8 last.
        {"/u/F/\xe4\xb8\xad|/u/F/a|/u/F/Z", {{"/u/F/Z", ""}, {"/u/F/a", ""}, {"/u/F/\xe4\xb8\xad", ""}},
         "/u/F/Z|/u/F/a|/u/F/\xe4\xb8\xad"},
    };
    for (const Case& c : cases) {
        TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
        folder->RestoreRecord(kivtest::ErrorListRecord(c.text, "/u/F"));
        EXPECT_EQ(c.entries, folder->GetErrorList()) << c.text;
        EXPECT_EQ(c.back, FailedText(folder.get())) << c.text;
    }
}

class FolderFiles : public TempFolderTest {};

TEST_F(FolderFiles, ErrorsComeBackAsFilesToSendAndTheArchiveIsNeverListed)
{
    TaskPtr<FolderTaskObj> folder = NewFolder(m_root);
    // Four files of the run went up, and two were refused as they were
    // queued.
    FolderTaskObj::Placement queued;
    for (const char* name : {"e", "f", "g", "h", "b", "a"}) queued.paths.push_back(At(name));
    folder->FilesPlaced(queued);
    for (const char* name : {"e", "f", "g", "h"})
        folder->FileChanged({At(name), TASK_TRANSFERRING, TASK_FINISHED, 0, ""});
    ASSERT_TRUE(folder->InitZip(At("pack.zip"), 0));
    folder->AddErrorList(At("pack.zip"), "zip failed");
    folder->FilesPlaced({FolderTaskObj::Placement::Kind::Refused, {At("b")}, {"text of b"}});
    folder->AddErrorList(At("b"), "second text of b");
    folder->FilesPlaced({FolderTaskObj::Placement::Kind::Refused, {At("a")}, {"text of a"}});
    EXPECT_EQ((ErrorMap{{At("a"), "text of a"}, {At("b"), "second text of b"}}), folder->GetErrorList());
    EXPECT_EQ((std::set<std::string>{At("a"), At("b")}), folder->ReadRecord(true).failed);
    EXPECT_EQ(6, folder->GetFileCount());
    EXPECT_EQ(4, folder->GetFinishCount());
    EXPECT_EQ(2, folder->GetErrorCount());

    folder->SetErrorCode(405);
    folder->SetErrorTips("failed");
    folder->LoadErrorList();
    EXPECT_EQ(0, folder->GetFinishCount());
    EXPECT_EQ(0, folder->GetErrorCount());
    EXPECT_EQ(0, folder->GetErrorCode());
    EXPECT_EQ("", folder->GetErrorTips());
    EXPECT_TRUE(folder->GetErrorList().empty());
    // Until the next listing they are remembered; then the failed files
    // still there go up again, whatever the record says was sent.
    EXPECT_EQ((std::set<std::string>{At("a"), At("b")}), folder->ReadRecord(true).failed);
    // The marker vouches for nothing: only what the record names as it is.
    FolderResume::State record;
    record.marker = At("c");
    record.finished = {{At("d"), FinishedFile{1, 1, 1}}};
    folder->RestoreRecord(record);
    std::vector<FolderResume::ListedFile> files;
    for (const char* name : {"a", "c", "d"}) files.push_back({At(name), true, FinishedFile{1, 1, 1}});
    EXPECT_EQ((std::vector<std::string>{At("a"), At("c")}), folder->ListedForRun(files, {}, 100));
    EXPECT_EQ(std::set<std::string>{At("a")}, folder->ReadRecord(true).failed);
}

TEST(FolderTask, TargetMapUpdates)
{
    TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
    std::string target;
    bool busy = true;
    EXPECT_FALSE(folder->_GetFolderTarget("/u/F/a", target, busy));
    folder->UpdateTargetHandle("/u/F/a");  // no entry: nothing
    EXPECT_FALSE(folder->_GetFolderTarget("/u/F/a", target, busy));

    folder->UpdateTarget("/u/F/a", "");
    EXPECT_TRUE(folder->_GetFolderTarget("/u/F/a", target, busy));
    EXPECT_EQ("", target);
    EXPECT_FALSE(busy);
    folder->UpdateTargetHandle("/u/F/a");
    EXPECT_TRUE(folder->_GetFolderTarget("/u/F/a", target, busy) && busy);
    folder->UpdateTargetUnHandle("/u/F/a");  // a failed file gives its claim up
    EXPECT_TRUE(folder->_GetFolderTarget("/u/F/a", target, busy) && !busy);

    folder->UpdateTarget("/u/F/a", "A1");
    folder->UpdateTargetUnHandle("/u/F/a");  // known: stays marked
    EXPECT_TRUE(folder->_GetFolderTarget("/u/F/a", target, busy));
    EXPECT_EQ("A1", target);
    EXPECT_TRUE(busy);
    folder->UpdateTarget("/u/F/a", "");  // forgotten again
    EXPECT_TRUE(folder->_GetFolderTarget("/u/F/a", target, busy));
    EXPECT_EQ("", target);
    EXPECT_FALSE(busy);
}

// Files of the folder /u/Photos (remote target T) are offered to the
// dispatcher's claim one after another, as the remote folders become known.
TEST(FolderTask, ClaimAndTargetTable)
{
    TestManager* manager = kivtest::NewManager();
    TaskPtr<FolderTaskObj> folder = NewFolder("/u/Photos", "T");
    manager->Add(folder.get(), true, false);
    TaskPtr<FolderTaskObj> gone = NewFolder("/u/Gone", "G");  // never in the table
    // The listing gives every queued file's parent an entry.
    for (const char* dir : {"/u/Photos/2019/May", "/u/Photos/2019/May/x", "/u/Photos/A/B/C", "/u/Else"})
        folder->UpdateTarget(dir, "");
    folder->UpdateTarget("/u/Photos/A", "T2");

    struct Step {
        const char* file;
        const char* folderPath;
        bool claimed;
        const char* name;    // the folder name the file takes
        const char* target;  // the target it takes
        const char* then;    // a dir whose remote id becomes known after this step, "dir=id"
    } steps[] = {
        {"/u/Photos/a.jpg", "/u/Photos", true, "Photos", "T", nullptr},
        {"/u/Photos/2019/May/1.jpg", "/u/Photos", true, "Photos/2019/May", "T", nullptr},
        {"/u/Photos/2019/May/2.jpg", "/u/Photos", false, "", "", nullptr},      // May is being created
        {"/u/Photos/2019/May/x/3.jpg", "/u/Photos", false, "", "", nullptr},    // an ancestor is
        {"/u/Photos/A/B/C/4.jpg", "/u/Photos", true, "B/C", "T2", nullptr},     // two missing levels
        {"/u/Photos/A/B/C/5.jpg", "/u/Photos", false, "", "", nullptr},
        {"/u/Photos/other/6.jpg", "/u/Photos", false, "", "", nullptr},         // no entry: cannot place
        {"/u/Else/7.jpg", "/u/Photos", false, "", "", nullptr},                 // outside the folder
        {"/u/Gone/8.jpg", "/u/Gone", false, "", "", "/u/Photos/2019/May=M"},    // folder not in the table
        {"/u/Photos/2019/May/2.jpg", "/u/Photos", true, "", "M", nullptr},
        {"/u/Photos/2019/May/x/3.jpg", "/u/Photos", true, "x", "M", nullptr},
        {"/u/Photos/a2.jpg", "/u/Photos", true, "Photos", "T", nullptr},
    };
    for (const Step& step : steps) {
        TaskPtr<UploadTaskObj> file = NewFile(step.file, "", step.folderPath);
        file->SetStatus(TASK_WAITING);
        manager->Lock();  // the dispatcher's caller holds it
        bool claimed = file->CanAllocated(manager);
        manager->Unlock();
        EXPECT_EQ(step.claimed, claimed) << step.file;
        EXPECT_EQ(step.claimed ? TASK_ALLOCATED : TASK_WAITING, file->GetStatus()) << step.file;
        if (step.claimed) {
            EXPECT_EQ(step.name, file->GetFolderName()) << step.file;
            EXPECT_EQ(step.target, file->GetTarget()) << step.file;
        }
        if (step.then) {
            std::string then = step.then;
            folder->UpdateTarget(then.substr(0, then.find('=')), then.substr(then.find('=') + 1));
        }
    }
    std::string target;
    bool busy = false;
    EXPECT_TRUE(folder->_GetFolderTarget("/u/Photos/A/B/C", target, busy) && busy);

    // A file that failed gives its folder up: the next file of C creates it.
    folder->UpdateTargetUnHandle("/u/Photos/A/B/C");
    TaskPtr<UploadTaskObj> retry = NewFile("/u/Photos/A/B/C/5.jpg", "", "/u/Photos");
    retry->SetStatus(TASK_WAITING);
    manager->Lock();
    EXPECT_TRUE(retry->CanAllocated(manager));
    manager->Unlock();
    EXPECT_EQ("B/C", retry->GetFolderName());
}

// A folder of two files on their way, with an older version's one upload in
// its record: what the end (or another change) of the first file makes of
// the folder's counts, its record and its status, and what the folder says
// follows; then the second file finishes.
TEST(FolderTask, AFilesChangeIsCountedKeptInTheRecordAndAnswered)
{
    const FileInFlight held{2048, "pc", "FID", "QID", 1024};
    struct Case {
        const char* name;
        TaskStatus prev, status;
        int code;
        bool keepsUpload;  // the first file's own upload stays in the record
        bool olderKept;    // the older version's upload stays in the record
        int errors, finished;
        bool dropsRest;     // no space: the other files go, then the folder ends
        TaskStatus end;     // once the second file finished (or the rest went)
        int endCode;
    } cases[] = {
        {"finished", TASK_TRANSFERRING, TASK_FINISHED, 0, true, false, 0, 1, false, TASK_FINISHED, 0},
        {"failed on its way", TASK_TRANSFERRING, TASK_ERROR, 405, false, false, 1, 0, false, TASK_ERROR, 1025},
        {"service out of reach", TASK_CONNECTING, TASK_ERROR, 1015, true, false, 1, 0, false, TASK_ERROR, 1025},
        {"refused before it ran", TASK_ALLOCATED, TASK_ERROR, 1014, true, false, 1, 0, false, TASK_ERROR, 1025},
        {"no space", TASK_CONNECTING, TASK_ERROR, 410, false, false, 2, 0, true, TASK_ERROR, 410},
        {"no space left", TASK_TRANSFERRING, TASK_ERROR, 1013, false, false, 2, 0, true, TASK_ERROR, 1013},
        {"started", TASK_ALLOCATED, TASK_VERIFYING, 0, true, true, 0, 0, false, TASK_FINISHED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
        FolderResume::State record;
        record.older = OlderUpload{"old", "oldFID", "oldQID"};
        record.inFlight[1] = std::make_pair(std::string("/u/F/a"), held);
        record.inFlight[2] = std::make_pair(std::string("/u/F/b"), held);
        folder->RestoreRecord(record);
        folder->AddFileList("/u/F/a");
        folder->AddFileList("/u/F/b");
        folder->SetStatus(TASK_VERIFYING);  // still listing
        const bool fileEnds = c.status == TASK_ERROR || c.status == TASK_FINISHED;
        const TaskStatus busy = fileEnds ? TASK_VERIFYING : TASK_TRANSFERRING;

        const FolderTaskObj::Outcome first =
            folder->FileChanged({"/u/F/a", c.prev, c.status, c.code, c.code ? "failed" : ""});
        FileInFlight entry;
        EXPECT_EQ(c.keepsUpload, folder->GetInFlight("/u/F/a", entry));
        EXPECT_TRUE(folder->GetInFlight("/u/F/b", entry)) << "another file's upload";
        EXPECT_EQ(c.olderKept ? "old" : "", folder->GetOlderUpload().pickCode);
        EXPECT_EQ(c.errors, folder->GetErrorCount());
        EXPECT_EQ(c.finished, folder->GetFinishCount());
        EXPECT_EQ(c.status == TASK_ERROR, folder->GetErrorList().count("/u/F/a") == 1);
        EXPECT_EQ(busy, folder->GetStatus()) << "not ended: the second file is still to go";
        EXPECT_FALSE(first.ended);
        EXPECT_EQ(c.dropsRest, first.dropRest);

        FolderTaskObj::Outcome last;
        if (c.dropsRest) {
            EXPECT_EQ((std::list<std::string>{"/u/F/a", "/u/F/b"}), first.rest);
            last = folder->RestDropped();
            std::list<std::string> files;
            folder->GetFileList(files);
            EXPECT_TRUE(files.empty());
        } else {
            if (!fileEnds) {
                EXPECT_FALSE(folder->FileChanged({"/u/F/a", c.status, TASK_FINISHED, 0, ""}).ended);
            }
            last = folder->FileChanged({"/u/F/b", TASK_TRANSFERRING, TASK_FINISHED, 0, ""});
        }
        EXPECT_TRUE(last.ended);
        EXPECT_EQ(busy, last.prev);
        EXPECT_EQ(c.end, last.status);
        EXPECT_EQ(c.end, folder->GetStatus());
        EXPECT_EQ(c.endCode, last.errorCode);
        EXPECT_EQ(c.endCode, folder->GetErrorCode());
        // Once only.
        EXPECT_FALSE(folder->EndIfDone().ended);
        EXPECT_FALSE(folder->FileChanged({"/u/F/b", TASK_TRANSFERRING, TASK_FINISHED, 0, ""}).ended);
    }
}

// What the listing (or a stop) placed moves the counts, the files still to
// send and the error list as one step, and decides how the folder ends
// once the files still to send went up.
TEST(FolderTask, EachPlacementMovesTheBooksItNames)
{
    using Kind = FolderTaskObj::Placement::Kind;
    struct Case {
        const char* name;
        FolderTaskObj::Placement placement;
        std::list<std::string> toSend;
        int files;
        int errors;
        ErrorMap errorList;
        std::set<std::string> recordFailed;
        TaskStatus end;
    } cases[] = {
        {"queued anew", {Kind::Queued, {"/u/F/x", "/u/F/y"}, {}}, {"/u/F/x", "/u/F/y"}, 2, 0, {}, {},
         TASK_FINISHED},
        {"left out", {Kind::LeftOut, {"/u/F/fifo"}, {"not regular"}}, {"/u/F/a", "/u/F/b", "/u/F/c"}, 4, 1,
         {{"/u/F/fifo", "not regular"}}, {"/u/F/fifo"}, TASK_ERROR},
        {"refused", {Kind::Refused, {"/u/F/b"}, {"bad name"}}, {"/u/F/a", "/u/F/c"}, 3, 1, {{"/u/F/b", "bad name"}},
         {"/u/F/b"}, TASK_ERROR},
        {"left to another task, shown", {Kind::LeftToOther, {"/u/F/b"}, {"already listed"}}, {"/u/F/a", "/u/F/c"}, 2,
         0, {{"/u/F/b", "already listed"}}, {"/u/F/b"}, TASK_FINISHED},
        {"left to another task at a stop", {Kind::LeftToOther, {"/u/F/b"}, {}}, {"/u/F/a", "/u/F/c"}, 2, 0, {}, {},
         TASK_FINISHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
        folder->FilesPlaced({Kind::Queued, {"/u/F/a", "/u/F/b", "/u/F/c"}, {}});
        folder->SetStatus(TASK_TRANSFERRING);
        folder->FilesPlaced(c.placement);
        std::list<std::string> toSend;
        folder->GetFileList(toSend);
        EXPECT_EQ(c.toSend, toSend);
        EXPECT_EQ(c.files, folder->GetFileCount());
        EXPECT_EQ(c.errors, folder->GetErrorCount());
        EXPECT_EQ(0, folder->GetFinishCount());
        EXPECT_EQ(c.errorList, folder->GetErrorList());
        EXPECT_EQ(c.recordFailed, folder->ReadRecord(true).failed);

        FolderTaskObj::Outcome last;
        for (const std::string& path : c.toSend) {
            EXPECT_FALSE(last.ended) << "ended before " << path;
            last = folder->FileChanged({path, TASK_TRANSFERRING, TASK_FINISHED, 0, ""});
        }
        EXPECT_TRUE(last.ended);
        EXPECT_EQ(c.end, last.status);
        EXPECT_EQ(c.end, folder->GetStatus());
        EXPECT_EQ(c.end == TASK_ERROR ? ErrorCode::kFolderPartlyFailed : 0, last.errorCode);
    }
}

TEST(FolderTask, IsUploadingOnlyWhileListingOrSending)
{
    TaskPtr<FolderTaskObj> folder = NewFolder("/u/F");
    for (int status = TASK_NONE; status <= TASK_LOADED; ++status) {
        folder->SetStatus(static_cast<TaskStatus>(status));
        EXPECT_EQ(status == TASK_VERIFYING || status == TASK_TRANSFERRING, folder->IsUploading()) << status;
    }
}

}  // namespace
