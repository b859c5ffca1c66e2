#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFile;
using kivtest::NewFolder;
using kivtest::Report;

using RecordTest = TempFolderTest;

std::unique_ptr<UploadResumeObj> Read(UploadResumeManager& store, const std::string& section)
{
    return std::unique_ptr<UploadResumeObj>(static_cast<UploadResumeObj*>(store.Get(section)));
}

// The task file's text less a folder's "journal" key, whose value (an id
// of 16 hex digits made anew for each record) goes to `id`.
std::string LessJournalKey(std::string text, std::string* id = nullptr)
{
    const size_t at = text.find("\njournal=");
    if (at == std::string::npos) return text;
    const size_t end = text.find('\n', at + 1);
    if (id) *id = text.substr(at + 9, end - at - 9);
    return text.erase(at, end - at);
}

// A process that ended in the middle of a save left an empty temporary
// file beside the task file: the store removes it once pointed at the file
// at the next start, and leaves another store's alone.
TEST_F(RecordTest, WhatAnUnfinishedSaveLeftIsRemovedAtTheNextStart)
{
    ASSERT_TRUE(Utils::CreateDir(At("conf")));
    const std::string leftover = At("conf/42_0_upload.ini.tmp.Q1w2E3");
    const std::string others = At("conf/42_0_download.ini.tmp.Q1w2E3");
    WriteText(leftover, "");
    WriteText(others, "");
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    EXPECT_FALSE(Utils::IsExist(leftover));
    EXPECT_TRUE(Utils::IsExist(others));
}

// A task whose record is removed while a value of it is on its way to the
// store (built before the removal, handed over after it): nothing of it is
// written back, for a folder (which ends meanwhile) and for a single file;
// a task of the same path made afterwards writes its record again.
namespace {
UploadResumeManager* g_racedStore = nullptr;
bool g_removeOnItsWay = false;

void RemoveWhileOnItsWay(const TaskRecord& record)
{
    if (!g_removeOnItsWay) return;
    g_removeOnItsWay = false;
    g_racedStore->Remove(record.key);
}
}  // namespace

TEST_F(RecordTest, ARemovalRacingARecordOnItsWayLeavesNothingWrittenBack)
{
    struct Case {
        const char* what;
        bool folder;
    };
    for (const Case& c : {Case{"a folder", true}, Case{"a single file", false}}) {
        SCOPED_TRACE(c.what);
        const std::string taskFile = At(std::string("conf/42_0_upload_") + (c.folder ? "f" : "s") + ".ini");
        const std::string path = At(c.folder ? "F" : "a.txt");
        UploadResumeManager store;
        store.SetPath(taskFile);
        TaskPtr<UploadTaskObj> task;
        if (c.folder) {
            TaskPtr<FolderTaskObj> folder = NewFolder(path, "T2");
            const FinishedFile stamp{1, 2, 3, 4};
            folder->AdvanceFinishPath(path + "/x", &stamp);
            task = folder;
        } else {
            task = NewFile(path, "T1");
        }
        task->SetStatus(TASK_TRANSFERRING);
        store.Update(task.get());
        ASSERT_TRUE(store.Flush());
        ASSERT_NE(std::string::npos, ReadText(taskFile).find("[" + path + "]"));

        // The next value is held on its way while the task's record goes.
        g_racedStore = &store;
        g_removeOnItsWay = true;
        ITaskRecordStore::SetOnItsWayHookForTest(RemoveWhileOnItsWay);
        store.Update(task.get());
        ITaskRecordStore::SetOnItsWayHookForTest(nullptr);
        EXPECT_FALSE(g_removeOnItsWay) << "the hook held the value";
        store.Update(task.get());  // later still
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(std::string::npos, ReadText(taskFile).find("[" + path + "]")) << ReadText(taskFile);
        EXPECT_EQ(nullptr, std::unique_ptr<IResumeObj>(store.Get(path)));
        // Nor is its journal left beside the task file.
        const std::string stem = taskFile.substr(0, taskFile.size() - 4) + ".";
        for (const auto& entry : std::filesystem::directory_iterator(At("conf")))
            EXPECT_FALSE(entry.path().string().rfind(stem, 0) == 0 && entry.path().extension() == ".journal")
                << entry.path();

        // A new task of the path is not the one removed.
        TaskPtr<UploadTaskObj> again = c.folder ? TaskPtr<UploadTaskObj>(NewFolder(path, "T3")) : NewFile(path, "T3");
        store.Update(again.get());
        ASSERT_TRUE(store.Flush());
        std::unique_ptr<UploadResumeObj> record = Read(store, path);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ("T3", record->m_strTarget);
    }
}

// A task that hands over what it handed last changes nothing: its number is
// the last change's, and no write is due for it (a report of it waits for
// no write of its own); anything new is a change again.
TEST_F(RecordTest, ARecordHandedOverUnchangedIsNoChange)
{
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<UploadTaskObj> file = NewFile(At("a.txt"), "T1");
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T2");
    for (ITaskObj* task : {static_cast<ITaskObj*>(file.get()), static_cast<ITaskObj*>(folder.get())}) {
        SCOPED_TRACE(task->GetPath());
        const unsigned long long first = store.Update(task);
        ASSERT_TRUE(store.Flush());
        const unsigned long long written = store.Changes();
        EXPECT_GE(written, first);
        EXPECT_EQ(written, store.Update(task));
        EXPECT_TRUE(store.IsCommitted(store.Changes()));
        task->SetTotalSize(task->GetTotalSize() + 10);
        EXPECT_GT(store.Update(task), written);
    }
}

// A folder's file that went up, handed over the way a worker, its report
// and its end hand it (its line, the record for the report, the record at
// the worker's end): the write that follows puts the folder's record into
// the INI store once.
TEST_F(RecordTest, AFinishedFileOfAFolderPutsItsRecordOnce)
{
    const std::string taskFile = At("conf/42_0_upload.ini");
    UploadResumeManager store;
    store.SetPath(taskFile);
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    folder->SetStatus(TASK_TRANSFERRING);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const unsigned long long before = UploadResumeManager::FolderPutsForTest();
        const FinishedFile stamp{i, 2, 3, 4};
        folder->AdvanceFinishPath(At("F/f" + std::to_string(i)), &stamp);
        store.WriteSentNow(folder.get());
        store.Update(folder.get());
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(1u, UploadResumeManager::FolderPutsForTest() - before);
    }
    // And what it put is what the folder holds.
    std::unique_ptr<UploadResumeObj> record = Read(store, At("F"));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(At("F/f2"), record->m_strFinishPath);
    EXPECT_EQ(3u, record->m_mapFinished.size());
}

TEST_F(RecordTest, RecordsAreWrittenWithTheirKeysAndReadBack)
{
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<UploadTaskObj> file = NewFile(At("a.txt"), "T1");
    file->SetTotalSize(2048);
    store.Update(file.get());

    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T2");
    folder->SetTotalSize(30);
    folder->SetTransferSize(10);
    // The last file that went up, and the one upload a record of an older
    // version kept for the folder.
    FolderResume::State kept = folder->ReadRecord(false);
    kept.marker = At("F/b");
    kept.older = OlderUpload{"PC", "FID", "QID"};
    folder->RestoreRecord(kept);
    folder->AddErrorList(At("F/z"), "failed");
    folder->AddErrorList(At("F/c"), "failed too");
    folder->SetFlag(5);
    store.Update(folder.get());
    // A folder's file has no record of its own.
    store.Update(NewFile(At("F/x"), "", At("F")).get());
    ASSERT_TRUE(store.Flush());

    std::string id;
    EXPECT_EQ("[" + At("a.txt") + "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=T1\n"
              "totalsize=2048\ntransfersize=0\n"
              "[" + At("F") + "]\nerrorlist=\nfileid=FID\nflag=5\nisfolder=1\n"
              "path=" + At("F/b") + "\npickcode=PC\nquickid=QID\ntarget=T2\ntotalsize=30\ntransfersize=10\n",
              LessJournalKey(ReadText(At("conf/42_0_upload.ini")), &id));
    // The failed files are in the folder's journal beside the task file.
    ASSERT_EQ(16u, id.size());
    EXPECT_NE(std::string::npos, ReadText(At("conf/42_0_upload." + id + ".journal")).find("\nF " + At("F/z") + "\n"));
    EXPECT_EQ(0600, ModeOf(At("conf/42_0_upload." + id + ".journal")));
    EXPECT_EQ(0600, ModeOf(At("conf/42_0_upload.ini")));

    // A later run restores both onto fresh tasks; failed files come back
    // without their texts.
    UploadResumeManager later;
    later.SetPath(At("conf/42_0_upload.ini"));
    later.Load();
    TaskPtr<FolderTaskObj> restored = NewFolder(At("F"), "");
    ASSERT_TRUE(later.LoadResumeObj(restored.get()));
    EXPECT_EQ(At("F/b"), restored->ReadRecord(false).marker);
    EXPECT_EQ((std::map<std::string, std::string>{{At("F/c"), ""}, {At("F/z"), ""}}), restored->GetErrorList());
    EXPECT_EQ("FID", restored->GetOlderUpload().fileId);
    EXPECT_EQ("QID", restored->GetOlderUpload().quickId);
    EXPECT_EQ("PC", restored->GetOlderUpload().pickCode);
    EXPECT_EQ("T2", restored->GetTarget());
    EXPECT_EQ(30, restored->GetTotalSize());
    EXPECT_EQ(10, restored->GetTransferSize());
    EXPECT_EQ(5, restored->GetFlag());
    TaskPtr<UploadTaskObj> again = NewFile(At("a.txt"), "");
    again->SetFolderName("stale");
    ASSERT_TRUE(later.LoadResumeObj(again.get()));
    EXPECT_EQ("", again->GetFolderName());
    EXPECT_EQ("T1", again->GetTarget());
    EXPECT_EQ(2048, again->GetTotalSize());
    EXPECT_EQ(-1, again->GetFlag());
}

TEST_F(RecordTest, ARecordLackingAKeyIsNoRecord)
{
    const std::string file = "fileid=f\nquickid=q\npickcode=p\ntarget=t\ntotalsize=9\ntransfersize=3\nflag=-1\n";
    struct Case {
        const char* name;
        std::string keys;
        bool record;
        bool folder;
    } cases[] = {
        {"file", "isfolder=0\npath=sub\n" + file, true, false},
        {"no_isfolder", "path=sub\n" + file, false, false},
        {"no_flag", "isfolder=0\npath=sub\nfileid=f\nquickid=q\npickcode=p\ntarget=t\ntotalsize=9\ntransfersize=3\n",
         false, false},
        {"no_path", "isfolder=0\n" + file, false, false},
        {"folder", "isfolder=1\npath=done\nerrorlist=\n" + file, true, true},
        {"folder_no_errorlist", "isfolder=1\npath=done\n" + file, false, true},
        {"folder_kind_2", "isfolder=2\npath=done\nerrorlist=e\n" + file, true, true},
        {"empty_values", "isfolder=0\npath=\nfileid=\nquickid=\npickcode=\ntarget=\ntotalsize=\ntransfersize=\nflag=\n",
         true, false},
    };
    std::string text;
    for (const Case& c : cases) text += "[" + std::string(c.name) + "]\n" + c.keys;
    WriteText(At("t.ini"), text);
    UploadResumeManager store;
    store.SetPath(At("t.ini"));
    store.Load();
    for (const Case& c : cases) {
        std::unique_ptr<UploadResumeObj> record = Read(store, c.name);
        EXPECT_EQ(c.record, record != nullptr) << c.name;
        if (!record) continue;
        EXPECT_EQ(c.folder, record->m_bIsFolder) << c.name;
        EXPECT_EQ(c.name, record->m_strSection);
    }
    std::unique_ptr<UploadResumeObj> record = Read(store, "file");
    EXPECT_EQ("sub", record->m_strFolderName);
    EXPECT_EQ("f", record->m_strFileId);
    EXPECT_EQ("q", record->m_strQuickId);
    EXPECT_EQ("p", record->m_strPickCode);
    EXPECT_EQ("t", record->m_strTarget);
    EXPECT_EQ(9, record->m_nTotalSize);
    EXPECT_EQ(3, record->m_nTransferSize);
    EXPECT_EQ(-1, record->m_nFlag);
    record = Read(store, "folder_kind_2");
    EXPECT_EQ("done", record->m_strFinishPath);
    EXPECT_EQ("e", record->m_strErrorList);
}

TEST_F(RecordTest, ARecordOfTheOtherKindIsNotApplied)
{
    WriteText(At("t.ini"), "[" + At("F") + "]\nisfolder=0\npath=\nfileid=\nquickid=\npickcode=\ntarget=t\n"
                           "totalsize=9\ntransfersize=3\nflag=-1\n");
    UploadResumeManager store;
    store.SetPath(At("t.ini"));
    store.Load();
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "");
    EXPECT_FALSE(store.LoadResumeObj(folder.get()));
    EXPECT_EQ("", folder->GetTarget());
    TaskPtr<UploadTaskObj> unknown = NewFile(At("nothing"), "");
    EXPECT_TRUE(store.LoadResumeObj(unknown.get()));  // no record: nothing to restore
    EXPECT_EQ(1000, unknown->GetTotalSize());
    EXPECT_FALSE(store.LoadResumeObj(nullptr));
}

// Loading the task file at sign-in: every kept record becomes a task in
// TASK_LOADED; a record whose path has gone is dropped unless its flag is -1.
TEST_F(RecordTest, LoadingRestoresTasksAsLoaded)
{
    kivtest::ShortSavePasses();
    WriteText(At("here"), "x");
    auto section = [](const std::string& path, const std::string& isFolder, long long flag) {
        return "[" + path + "]\nisfolder=" + isFolder + "\npath=\n" + (isFolder == "1" ? "errorlist=\n" : "") +
               "fileid=\nquickid=\npickcode=\ntarget=t\ntotalsize=900\ntransfersize=300\nflag=" +
               std::to_string(flag) + "\n";
    };
    WriteText(At("7_1_upload.ini"), section(At("here"), "0", 5) + section(At("gone"), "0", -1) +
                                        section(At("gone_flagged"), "0", 5) + "[" + At("broken") + "]\nisfolder=0\n" +
                                        section(At("folder"), "1", -1));
    kivtest::TestManager* manager = kivtest::NewManager();
    kivtest::RecordingDelegate* delegate = kivtest::NewDelegate();
    ASSERT_TRUE(manager->Init(TRANSFER_UPLOAD, delegate, At("7_1_upload.ini")));
    ASSERT_TRUE(kivtest::Delivered(manager));

    std::vector<std::string> loaded = {At("here"), At("gone"), At("folder")};
    EXPECT_EQ(loaded, manager->Keys());
    EXPECT_EQ(0, manager->ObjectCount());
    std::vector<Report> reports = delegate->Reports();
    ASSERT_EQ(3u, reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ('A', reports[i].kind);
        EXPECT_EQ(TASK_LOADED, reports[i].item.status);
        EXPECT_EQ(Utils::StringS2W(loaded[i]), reports[i].item.key);
        EXPECT_EQ(900, reports[i].item.totalSize);
        EXPECT_EQ(300, reports[i].item.transferSize);
    }
    EXPECT_TRUE(reports[2].item.isFolder);
    ASSERT_TRUE(manager->GetResumeManager()->Flush());
    std::string text = ReadText(At("7_1_upload.ini"));
    EXPECT_EQ(std::string::npos, text.find(At("gone_flagged")));
    EXPECT_NE(std::string::npos, text.find("[" + At("broken") + "]"));  // incomplete: kept, not loaded

    // A load cancelled before it starts shows nothing.
    kivtest::TestManager* cancelled = kivtest::NewManager();
    kivtest::RecordingDelegate* quiet = kivtest::NewDelegate();
    cancelled->CancelLoadResume();
    ASSERT_TRUE(cancelled->Init(TRANSFER_UPLOAD, quiet, At("7_1_upload.ini")));
    EXPECT_TRUE(quiet->Reports().empty());
    EXPECT_EQ(0, cancelled->GetTaskCount());
}

// Sizes a loader must never hand on: a record whose numbers are out of range
// reads as a fresh task of its path (sizes 0, nothing of its progress), one
// whose numbers are in range reads as written.
TEST_F(RecordTest, RecordsWithSizesOutOfRangeReadAsAFreshTask)
{
    struct Case {
        const char* name;
        bool folder;
        const char* total;
        const char* transferred;
        bool fresh;
        long long wantTotal;  // when not fresh
        long long wantTransferred;
    } cases[] = {
        {"negative_total", false, "-5", "0", true, 0, 0},
        {"past_a_zero_total", false, "0", "7", true, 0, 0},
        {"past_the_total", false, "10", "11", true, 0, 0},
        {"negative_transferred", false, "10", "-1", true, 0, 0},
        {"both_negative", false, "-3", "-1", true, 0, 0},
        {"lowest_total", false, "-9223372036854775808", "0", true, 0, 0},
        {"saturated_past", false, "5", "99999999999999999999", true, 0, 0},
        {"folder_past_the_total", true, "100", "200", true, 0, 0},
        {"folder_negative_total", true, "-1", "0", true, 0, 0},
        {"in_range", false, "10", "4", false, 10, 4},
        {"complete", false, "10", "10", false, 10, 10},
        {"empty", false, "0", "0", false, 0, 0},
        {"texts_read_as_zero", false, "abc", "x9", false, 0, 0},
        {"saturated_both", false, "99999999999999999999", "99999999999999999999", false, LLONG_MAX, LLONG_MAX},
        {"folder_in_range", true, "100", "40", false, 100, 40},
    };
    std::string text;
    for (const Case& c : cases) {
        text += "[" + At(c.name) + "]\nisfolder=" + (c.folder ? "1" : "0") + "\npath=" + (c.folder ? At("m") : "sub") +
                "\nerrorlist=" + At("e") + "\nfileid=f\nquickid=q\npickcode=p\ntarget=t\nflag=-1\ntotalsize=" +
                c.total + "\ntransfersize=" + c.transferred + "\npathtime=5\ninflight1=9|pc|fi|qi|" + At(c.name) + "/x\n";
    }
    WriteText(At("t.ini"), text);
    UploadResumeManager store;
    store.SetPath(At("t.ini"));
    store.Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<UploadResumeObj> record = Read(store, At(c.name));
        ASSERT_TRUE(record);
        EXPECT_EQ(c.folder, record->m_bIsFolder);
        EXPECT_EQ(c.wantTotal, record->m_nTotalSize);
        EXPECT_EQ(c.wantTransferred, record->m_nTransferSize);
        EXPECT_EQ("t", record->m_strTarget);
        EXPECT_EQ(-1, record->m_nFlag);
        EXPECT_EQ(c.fresh ? "" : "p", record->m_strPickCode);
        EXPECT_EQ(c.fresh ? "" : "f", record->m_strFileId);
        EXPECT_EQ(c.fresh ? "" : "q", record->m_strQuickId);
        if (c.folder) {
            EXPECT_EQ(c.fresh ? "" : At("m"), record->m_strFinishPath);
            EXPECT_EQ(c.fresh ? "" : At("e"), record->m_strErrorList);
            EXPECT_EQ(c.fresh ? -1 : 5, record->m_nFinishTime);
            EXPECT_EQ(c.fresh ? 0u : 1u, record->m_vecInFlight.size());
        }

        // Both ways a record becomes a task give numbers in range.
        TaskPtr<UploadTaskObj> applied;
        if (c.folder)
            applied = NewFolder(At(c.name), "");
        else
            applied = NewFile(At(c.name), "");
        ASSERT_TRUE(store.LoadResumeObj(applied.get()));
        TaskPtr<UploadTaskObj> built = TaskFromRecord(*record);
        for (UploadTaskObj* task : {applied.get(), built.get()}) {
            EXPECT_EQ(c.wantTotal, task->GetTotalSize());
            EXPECT_EQ(c.wantTransferred, task->GetTransferSize());
            // A folder's pick code is its record's older upload.
            auto* folder = dynamic_cast<FolderTaskObj*>(task);
            EXPECT_EQ(c.fresh ? "" : "p", folder ? folder->GetOlderUpload().pickCode : task->GetPickCode());
        }
    }
}

// Each file of a folder that the service is receiving stands in the record
// under a key of its own that holds all its fields, written and read by the
// same store; entries the loader cannot trust are dropped one by one.
TEST_F(RecordTest, AFoldersFilesInFlightStandEachUnderAKeyOfTheirOwn)
{
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T2");
    folder->SetTotalSize(30);
    FolderResume::State kept;
    kept.marker = At("F/b");
    kept.markerTime = 1234567890123456789LL;
    folder->RestoreRecord(kept);
    FileInFlight one{2048, "pick1", "FID1", "QID1"};
    FileInFlight two{7, "pick2", "FID2", ""};
    ASSERT_TRUE(folder->SetInFlight(At("F/one"), one));
    ASSERT_TRUE(folder->SetInFlight(At("F/a|b=c"), two));
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    const std::string written = ReadText(At("conf/42_0_upload.ini"));
    EXPECT_EQ("[" + At("F") + "]\nerrorlist=\nfileid=\nflag=-1\ninflight1=2048|pick1|FID1|QID1|" + At("F/one") +
                  "\ninflight2=7|pick2|FID2||" + At("F/a|b=c") + "\nisfolder=1\npath=" + At("F/b") +
                  "\npathtime=1234567890123456789\npickcode=\nquickid=\ntarget=T2\ntotalsize=30\ntransfersize=0\n",
              LessJournalKey(written));

    UploadResumeManager later;
    later.SetPath(At("conf/42_0_upload.ini"));
    later.Load();
    TaskPtr<FolderTaskObj> restored = NewFolder(At("F"), "");
    ASSERT_TRUE(later.LoadResumeObj(restored.get()));
    EXPECT_EQ(1234567890123456789LL, restored->ReadRecord(false).markerTime);
    for (const auto& want : {std::make_pair(At("F/one"), one), std::make_pair(At("F/a|b=c"), two)}) {
        FileInFlight got;
        ASSERT_TRUE(restored->GetInFlight(want.first, got)) << want.first;
        EXPECT_EQ(want.second.size, got.size);
        EXPECT_EQ(want.second.pickCode, got.pickCode);
        EXPECT_EQ(want.second.fileId, got.fileId);
        EXPECT_EQ(want.second.quickId, got.quickId);
    }
    // A file that went up leaves the record; the others keep their keys.
    restored->AdvanceFinishPath(At("F/one"));
    later.Update(restored.get());
    ASSERT_TRUE(later.Flush());
    const std::string after = ReadText(At("conf/42_0_upload.ini"));
    EXPECT_EQ(std::string::npos, after.find("inflight1="));
    EXPECT_NE(std::string::npos, after.find("\ninflight2=7|pick2|FID2||" + At("F/a|b=c") + "\n"));

    const std::string common = "errorlist=\nfileid=\nquickid=\npickcode=\ntarget=t\nflag=-1\ntotalsize=9\n"
                               "transfersize=0\nisfolder=1\npath=" + At("G/m") + "\n";
    WriteText(At("t.ini"), "[" + At("G") + "]\n" + common +
                               "pathtime=-7\ninflight1=abc|p|f|q|" + At("G/x") + "\ninflight2=5|p|f|q|\ninflight3=5||f|q|" +
                               At("G/y") + "\ninflight4=5|p4|f4|q4|" + At("G/z") + "\ninflight5=7|p5|f5|q5|" + At("G/z") +
                               "\ninflight6=5|p6|f6\ninflight9=-5|p9|f9|q9|" + At("G/w") + "\ninflight33=5|p|f|q|" +
                               At("G/far") + "\n"
                               "[" + At("H") + "]\n" + common);
    UploadResumeManager damaged;
    damaged.SetPath(At("t.ini"));
    damaged.Load();
    std::unique_ptr<UploadResumeObj> record = Read(damaged, At("G"));
    ASSERT_TRUE(record);
    ASSERT_EQ(1u, record->m_vecInFlight.size());
    EXPECT_EQ(At("G/z"), record->m_vecInFlight[0].first);
    EXPECT_EQ("p4", record->m_vecInFlight[0].second.pickCode);
    // A damaged time skips nothing; no time reads as an older version's record.
    EXPECT_EQ(0, record->m_nFinishTime);
    record = Read(damaged, At("H"));
    ASSERT_TRUE(record);
    EXPECT_EQ(-1, record->m_nFinishTime);
    EXPECT_TRUE(record->m_vecInFlight.empty());
}

}  // namespace

namespace {

// A folder that finished or was deleted has no record from then on: a late
// write of it (a worker's last save, one that waited for the store) never
// brings its section back, and its journal goes once the task file no
// longer names it.
TEST_F(RecordTest, AFolderThatEndedIsNeverWrittenAgain)
{
    for (TaskStatus end : {TASK_FINISHED, TASK_DELETED}) {
        SCOPED_TRACE(static_cast<int>(end));
        UploadResumeManager store;
        store.SetPath(At("conf/42_0_upload.ini"));
        TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
        const FinishedFile sent{1, 2, 3, 4};
        folder->AdvanceFinishPath(At("F/a"), &sent);
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
        std::string id;
        LessJournalKey(ReadText(At("conf/42_0_upload.ini")), &id);
        ASSERT_TRUE(std::filesystem::exists(At("conf/42_0_upload." + id + ".journal")));

        // A change waits for the next write when the folder ends.
        folder->AdvanceFinishPath(At("F/b"), &sent);
        store.Update(folder.get());
        folder->SetStatus(end);
        store.Remove(folder->GetPath());
        store.Update(folder.get());  // late
        ASSERT_TRUE(store.Flush());
        store.Update(folder.get());  // later still
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ("", ReadText(At("conf/42_0_upload.ini")));
        EXPECT_FALSE(std::filesystem::exists(At("conf/42_0_upload." + id + ".journal")));
    }
}

}  // namespace

namespace {

// A journal that has become mostly history is written anew: however many
// changes a folder's record has seen, its journal holds at most twice its
// entries and a thousand lines more, and reads back the same.
TEST_F(RecordTest, AFoldersJournalStaysWithinTwiceItsEntries)
{
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    const FinishedFile sent{1, 2, 3, 4};
    for (int i = 0; i < 10; ++i) folder->AdvanceFinishPath(At("F/kept" + std::to_string(i)), &sent);
    std::string id;
    size_t most = 0;
    for (int round = 0; round < 40; ++round) {
        // Failed and mended, over and over: three lines a turn, no entry more.
        for (int i = 0; i < 25; ++i) {
            folder->AddErrorList(At("F/churn"), "failed");
            folder->AdvanceFinishPath(At("F/churn"), &sent);
        }
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
        if (id.empty()) LessJournalKey(ReadText(At("conf/42_0_upload.ini")), &id);
        const std::string text = ReadText(At("conf/42_0_upload." + id + ".journal"));
        most = std::max<size_t>(most, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    // The header and 2 * 11 + 1024 lines at the most; a round of 75 changes
    // less at the least, or it was written anew too soon.
    EXPECT_LE(most, 1u + 2 * 11 + 1024);
    EXPECT_GT(most, 1u + 2 * 11 + 1024 - 75);
    UploadResumeManager later;
    later.SetPath(At("conf/42_0_upload.ini"));
    later.Load();
    TaskPtr<FolderTaskObj> read = NewFolder(At("F"), "");
    ASSERT_TRUE(later.LoadResumeObj(read.get()));
    EXPECT_EQ(folder->ReadRecord(true).finished, read->ReadRecord(true).finished);
    EXPECT_TRUE(read->ReadRecord(true).failed.empty());
}

}  // namespace

namespace {

// A commit of the journals alone covers nothing of the task file: a report
// of a file's record that came before it is still written when its number
// is asked for at the task file's level.
TEST_F(RecordTest, AJournalsOnlyCommitLeavesTheTaskFileDueForWhatCameBefore)
{
    // No writer of its own: the waits write on this thread, and nothing
    // else writes meanwhile.
    std::unique_ptr<UploadResumeManager> store(new UploadResumeManager);
    store->SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<UploadTaskObj> file = NewFile(At("a.txt"), "T1");
    file->SetTotalSize(2048);
    store->Update(file.get());
    const unsigned long long seq = store->Changes();
    store->Commit(seq, IResumeManager::Durable::Journals);
    ASSERT_TRUE(store->WaitCommitted(seq, IResumeManager::Durable::Journals));
    EXPECT_EQ(std::string::npos, ReadText(At("conf/42_0_upload.ini")).find("[" + At("a.txt") + "]"))
        << "the journals' commit wrote no task file";
    store->Commit(seq);
    ASSERT_TRUE(store->WaitCommitted(seq));
    EXPECT_NE(std::string::npos, ReadText(At("conf/42_0_upload.ini")).find("[" + At("a.txt") + "]"));
}

}  // namespace

namespace {

// The writer finds at a journal's name no journal of its own to append to:
// the same write puts the folder's whole record there, whatever stood
// there stays as it was, and nothing waits for a later write.
TEST_F(RecordTest, AJournalFoundUnfitToAppendToIsWrittenAnewInTheSameWrite)
{
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T2");
    folder->AddErrorList(At("F/a"), "failed");
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    std::string id;
    LessJournalKey(ReadText(At("conf/42_0_upload.ini")), &id);
    const std::string journal = At("conf/42_0_upload." + id + ".journal");
    const std::string outside = At("outside");
    WriteText(outside, ReadText(journal));
    const std::string planted = ReadText(outside);
    ASSERT_EQ(0, unlink(journal.c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), journal.c_str()));

    folder->AddErrorList(At("F/b"), "failed too");
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    struct stat info;
    ASSERT_EQ(0, lstat(journal.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "written anew at once";
    const std::string now = ReadText(journal);
    EXPECT_NE(std::string::npos, now.find("\nF " + At("F/a") + "\n")) << now;
    EXPECT_NE(std::string::npos, now.find("\nF " + At("F/b") + "\n")) << now;
    EXPECT_EQ(planted, ReadText(outside));
}

}  // namespace
