// A folder's journal on the disk: what its lines say and what they do not,
// what is left of an append cut short, that an append asked for is synced,
// how far it grows before it is written anew, and what the store keeps of a
// folder once its record has gone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/SyncCount.h"
#include "pro/transfer/upload/FolderJournal.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

using FolderJournalTest = TempFolderTest;

size_t LinesIn(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The journal file a store keeps for a folder's record.
std::string JournalFileOf(const std::string& taskFile, const std::string& root)
{
    std::string text;
    int error = 0;
    bool regular = false;
    if (!XPIniFile::ReadRegularFile(taskFile, text, error, regular)) return std::string();
    const std::string header = "[" + UploadResumeManager::SectionOf(root) + "]\n";
    const size_t section = text.find(header);
    const size_t key = text.find("\njournal=", section);
    if (section == std::string::npos || key == std::string::npos) return std::string();
    const std::string id = text.substr(key + 9, 16);
    return taskFile.substr(0, taskFile.size() - 4) + "." + id + ".journal";
}

// A line of a kind it does not know, or with a field more than its kind
// has, says nothing; every line still counts as one of the file's.
TEST_F(FolderJournalTest, ALineOfAnotherShapeSaysNothingAndStillCounts)
{
    const std::string root = At("F");
    const std::string header = FolderJournal::Header(root);
    const std::string good = "S 1 2 3 4 " + root + "/ok\nF " + root + "/bad\n";
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"a sent line with seven fields", "S 1 2 3 4 5 " + root + "/seven\n"},
        {"a kind of two letters", "SS 1 2 3 4 " + root + "/x\n"},
        {"a kind of two letters that would clear", "CC " + root + "/bad\n"},
        {"an unsent line with a field more", "U 1 " + root + "/ok\n"},
        {"a cleared line with a field more", "C 1 " + root + "/bad\n"},
        {"a failed line with a field more", "F 1 " + root + "/other\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderJournal::Contents out;
        ASSERT_TRUE(FolderJournal::Parse(header + good + c.line, root, out));
        EXPECT_EQ((std::map<std::string, FinishedFile>{{root + "/ok", FinishedFile{1, 2, 3, 4}}}), out.sent);
        EXPECT_EQ(std::set<std::string>{root + "/bad"}, out.failed);
        EXPECT_EQ(3u, out.lines);
        EXPECT_TRUE(out.sound);
    }
}

// The lines a store counts for a journal are the change lines in its file,
// after a rewrite and after appends.
TEST_F(FolderJournalTest, TheLinesCountedAreTheLinesInTheFile)
{
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    UploadResumeManager store;
    const std::string taskFile = At("conf/1_0_upload.ini");
    store.SetPath(taskFile);
    for (int i = 0; i < 5; ++i) {
        const FinishedFile stamp{i, i, i, static_cast<unsigned long long>(i)};
        folder->AdvanceFinishPath(At("F/f" + std::to_string(i)), &stamp);
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
    }
    const std::string file = JournalFileOf(taskFile, At("F"));
    const std::string text = ReadText(file);
    FolderJournal::Contents contents;
    int error = 0;
    ASSERT_TRUE(FolderJournal::Read(file, At("F"), contents, error));
    EXPECT_EQ(LinesIn(text) - 1, contents.lines) << text;
    EXPECT_EQ(5u, contents.sent.size());
}

// An append that the file size limit cuts short (in a child, so that only
// it meets the limit) leaves nothing of itself: the next append starts on
// a line of its own and reads back.
TEST_F(FolderJournalTest, AnAppendCutShortLeavesTheJournalAsItWas)
{
    const std::string root = At("F");
    const std::string file = At("j.journal");
    const std::string before = FolderJournal::Header(root) + "S 1 2 3 4 " + root + "/first\n";
    WriteText(file, before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = before.size() + 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        int error = 0;
        const FolderJournal::Appended appended =
            FolderJournal::Append(file, root, "S 5 6 7 8 " + root + "/a name longer than the limit allows\n", error);
        _exit(appended == FolderJournal::Appended::Failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the cut append is told";
    EXPECT_EQ(before, ReadText(file));

    int error = 0;
    ASSERT_EQ(FolderJournal::Appended::Done, FolderJournal::Append(file, root, "S 9 9 9 9 " + root + "/next\n", error));
    FolderJournal::Contents contents;
    ASSERT_TRUE(FolderJournal::Read(file, root, contents, error));
    EXPECT_EQ((std::set<std::string>{root + "/first", root + "/next"}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& entry : contents.sent) names.insert(entry.first);
                  return names;
              }());
    EXPECT_EQ(2u, contents.lines);
}

// A commit of the journals that a worker waits for syncs the append to the
// disk before it answers.
TEST_F(FolderJournalTest, ACommitOfTheJournalsSyncsTheAppend)
{
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    UploadResumeManager store;
    const std::string taskFile = At("conf/1_0_upload.ini");
    store.SetPath(taskFile);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    const FinishedFile stamp{7, 8, 9, 10};
    folder->AdvanceFinishPath(At("F/sent"), &stamp);
    store.Update(folder.get());
    const long long syncs = benchsync::Count().load();
    const unsigned long long seq = store.Changes();
    store.Commit(seq, IResumeManager::Durable::Journals);
    ASSERT_TRUE(store.WaitCommitted(seq, IResumeManager::Durable::Journals));
    EXPECT_EQ(1, benchsync::Count().load() - syncs) << "one append, one sync";
    FolderJournal::Contents contents;
    int error = 0;
    ASSERT_TRUE(FolderJournal::Read(JournalFileOf(taskFile, At("F")), At("F"), contents, error));
    EXPECT_EQ(1u, contents.sent.count(At("F/sent")));
}

// A journal whose first line a crash cut short is no journal to append to:
// the store writes it anew, whole, and appends to that.
TEST_F(FolderJournalTest, AHeaderCutShortIsWrittenAnewWhole)
{
    const std::string root = At("F");
    const std::string taskFile = At("conf/1_0_upload.ini");
    const std::string file = At("conf/1_0_upload.0123456789abcdef.journal");
    ASSERT_EQ(0, mkdir(At("conf").c_str(), 0700));
    WriteText(taskFile, "[" + root + "]\nisfolder=1\npath=\nerrorlist=\nfileid=\nquickid=\npickcode=\ntarget=T\n"
                        "totalsize=10\ntransfersize=0\nflag=-1\njournal=0123456789abcdef\n");
    const std::string header = FolderJournal::Header(root);
    WriteText(file, header.substr(0, header.size() / 2));
    int error = 0;
    EXPECT_EQ(FolderJournal::Appended::Unsound, FolderJournal::Append(file, root, "F " + root + "/x\n", error));

    UploadResumeManager store;
    store.SetPath(taskFile);
    store.Load();
    TaskPtr<FolderTaskObj> folder = NewFolder(root, "T");
    ASSERT_TRUE(store.LoadResumeObj(folder.get()));
    const FinishedFile stamp{1, 2, 3, 4};
    folder->AdvanceFinishPath(root + "/a", &stamp);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    folder->AdvanceFinishPath(root + "/b", &stamp);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    FolderJournal::Contents contents;
    ASSERT_TRUE(FolderJournal::Read(JournalFileOf(taskFile, root), root, contents, error));
    EXPECT_EQ(2u, contents.sent.size()) << ReadText(JournalFileOf(taskFile, root));
}

// With about a thousand entries, a journal that keeps changing is written
// anew before its history outgrows them, in one run and in the next.
TEST_F(FolderJournalTest, AJournalStaysBoundedByItsEntriesAcrossAReload)
{
    const std::string root = At("F");
    const std::string taskFile = At("conf/1_0_upload.ini");
    const size_t live = 1000;
    const size_t bound = FolderJournal::RewriteAbove(live);
    TaskPtr<FolderTaskObj> folder = NewFolder(root, "T");
    UploadResumeManager store;
    store.SetPath(taskFile);
    for (size_t i = 0; i < live; ++i) {
        const FinishedFile stamp{static_cast<long long>(i), 1, 2, 3};
        folder->AdvanceFinishPath(root + "/f" + std::to_string(i), &stamp);
    }
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    // A few changes at a time, each few written: the same files sent again.
    const size_t batch = 20;
    size_t most = 0;
    auto churn = [&](UploadResumeManager& into, FolderTaskObj* task, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            for (size_t k = 0; k < batch; ++k) {
                const FinishedFile stamp{static_cast<long long>(k), 1, 2, 3};
                task->AdvanceFinishPath(root + "/f" + std::to_string(k), &stamp);
            }
            into.Update(task);
            ASSERT_TRUE(into.Flush());
            most = std::max(most, LinesIn(ReadText(JournalFileOf(taskFile, root))) - 1);
        }
    };
    churn(store, folder.get(), 150);
    EXPECT_LE(most, bound + batch);
    EXPECT_GT(most, live) << "appended to, not written anew at every change";

    UploadResumeManager later;
    later.SetPath(taskFile);
    later.Load();
    TaskPtr<FolderTaskObj> again = NewFolder(root, "T");
    ASSERT_TRUE(later.LoadResumeObj(again.get()));
    EXPECT_EQ(live, again->ReadRecord(true).finished.size());
    most = 0;
    churn(later, again.get(), 150);
    EXPECT_LE(most, bound + batch) << "the count read back holds the bound in the next run";
}

// Files in flight whose paths end in a tab or a blank, or hold a CR or LF,
// read back with their pick codes and the bytes the service held.
TEST_F(FolderJournalTest, FilesInFlightOfAnyNameReadBackWhole)
{
    const std::string root = At("F");
    const std::string taskFile = At("conf/1_0_upload.ini");
    const std::vector<std::string> names = {"tab\t", "blank ", "cr\rlf\nboth", "\n", "plain"};
    TaskPtr<FolderTaskObj> folder = NewFolder(root, "T");
    int n = 0;
    for (const std::string& name : names) {
        ++n;
        FileInFlight entry;
        entry.size = 1000 * n;
        entry.pickCode = "pc" + std::to_string(n);
        entry.fileId = "F" + std::to_string(n);
        entry.quickId = "Q" + std::to_string(n);
        entry.held = 100 * n;
        ASSERT_TRUE(folder->SetInFlight(root + "/" + name, entry));
    }
    UploadResumeManager store;
    store.SetPath(taskFile);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());

    UploadResumeManager later;
    later.SetPath(taskFile);
    later.Load();
    TaskPtr<FolderTaskObj> restored = NewFolder(root, "T");
    ASSERT_TRUE(later.LoadResumeObj(restored.get()));
    n = 0;
    for (const std::string& name : names) {
        ++n;
        SCOPED_TRACE(name);
        FileInFlight entry;
        ASSERT_TRUE(restored->GetInFlight(root + "/" + name, entry));
        EXPECT_EQ(1000 * n, entry.size);
        EXPECT_EQ("pc" + std::to_string(n), entry.pickCode);
        EXPECT_EQ("F" + std::to_string(n), entry.fileId);
        EXPECT_EQ("Q" + std::to_string(n), entry.quickId);
        EXPECT_EQ(100 * n, entry.held);
    }
}

// What a rewrite cut short left beside a journal goes at the next start,
// beside a journal the task file names and beside one it does not.
TEST_F(FolderJournalTest, LeftoversOfAJournalsRewriteGoAtStart)
{
    const std::string root = At("F");
    const std::string taskFile = At("conf/1_0_upload.ini");
    {
        TaskPtr<FolderTaskObj> folder = NewFolder(root, "T");
        UploadResumeManager store;
        store.SetPath(taskFile);
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
    }
    const std::string named = JournalFileOf(taskFile, root);
    ASSERT_FALSE(named.empty());
    const std::string orphan = At("conf/1_0_upload.fedcba9876543210.journal");
    WriteText(orphan, FolderJournal::Header(At("G")));
    const std::vector<std::string> leftovers = {named + ".tmp.Ab12Cd", orphan + ".tmp.x9Y8z7"};
    for (const std::string& leftover : leftovers) WriteText(leftover, "half");

    UploadResumeManager later;
    later.SetPath(taskFile);
    later.Load();
    for (const std::string& leftover : leftovers) EXPECT_NE(0, access(leftover.c_str(), F_OK)) << leftover;
    EXPECT_NE(0, access(orphan.c_str(), F_OK));
    EXPECT_EQ(0, access(named.c_str(), F_OK));
}

// Once a folder's record has gone (it finished, or was deleted), the store
// holds nothing of the folder: the folder and what it kept are freed.
TEST_F(FolderJournalTest, ARecordRemovedLetsGoOfItsFolder)
{
    const long long live = ITaskObj::GetLiveCount();
    UploadResumeManager store;
    store.SetPath(At("conf/1_0_upload.ini"));
    {
        TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
        for (int i = 0; i < 100; ++i) {
            const FinishedFile stamp{i, 1, 2, 3};
            folder->AdvanceFinishPath(At("F/f" + std::to_string(i)), &stamp);
        }
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
        folder->AdvanceFinishPath(At("F/late"), nullptr);
        store.Update(folder.get());  // waits for the next write
        EXPECT_GT(ITaskObj::GetLiveCount(), live);
        store.Remove(folder->GetPath());
    }
    EXPECT_EQ(live, ITaskObj::GetLiveCount());
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(live, ITaskObj::GetLiveCount());
}

}  // namespace
