// The record carries which files of a folder went up through its journal
// exactly, whatever bytes their paths hold; an earlier version's finish list
// still reads; a damaged journal line costs only its own file.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/upload/FolderJournal.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

using FinishedRecordTest = TempFolderTest;

// Every name reads back exactly; the task file holds none of them.
TEST_F(FinishedRecordTest, TheFinishListReadsBackExactly)
{
    const std::vector<std::string> names = {
        "plain.txt", "a|b", "c,d", "100%.txt", "two  blanks ", "tab\there", "line\nbreak", "cr\rx",
        std::string("nul\0byte", 8), "\xE4\xB8\xAD\xE6\x96\x87", "bad\xFF\xFEutf8", "del\x7F", "%41",
    };
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    std::map<std::string, FinishedFile> files;
    long long n = 0;
    for (const std::string& name : names) {
        ++n;
        files[At("F/") + name] = FinishedFile{n * 1000, 1765000000123456789LL + n, -n, 100 + static_cast<unsigned>(n)};
        folder->AdvanceFinishPath(At("F/") + name, &files[At("F/") + name]);
    }
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    const std::string written = ReadText(At("conf/42_0_upload.ini"));
    EXPECT_EQ(std::string::npos, written.find("plain.txt|")) << written;
    EXPECT_EQ(std::string::npos, written.find("finishlist")) << written;

    UploadResumeManager later;
    later.SetPath(At("conf/42_0_upload.ini"));
    later.Load();
    TaskPtr<FolderTaskObj> restored = NewFolder(At("F"), "");
    ASSERT_TRUE(later.LoadResumeObj(restored.get()));
    EXPECT_EQ(files, restored->ReadRecord(true).finished);

    const std::string common = "errorlist=\nfileid=\nquickid=\npickcode=\ntarget=t\nflag=-1\ntotalsize=9\n"
                               "transfersize=0\nisfolder=1\npath=\n";
    // Entries outside the folder are never read into it, in the finish
    // list as in the files in flight.
    const std::string g = At("G");
    WriteText(At("t.ini"), "[" + g + "]\n" + common + "finishlist=1,2,3," + g + "/ok|x,2,3," + g + "/a|1,2," + g +
                               "/b|1,2,3,|1,2,3," + g + "/bad%4|1,2,3," + g + "/bad%G1|-1,2,3," + g +
                               "/neg|1,2,3,4," + g + "/five|1,2,3,/etc/passwd|1,2,3," + g + "/../x|1,2,3," + g +
                               "/%2E%2E/y|7,-8,9," + g + "/ok%7C2\n"
                               "inflight1=5|pc1|f1|q1|/etc/passwd\ninflight2=5|pc2|f2|q2|" + g +
                               "/../z\ninflight3=5|pc3|f3|q3|" + g + "/in\n"
                               "[" + At("H") + "]\n" + common);
    UploadResumeManager damaged;
    damaged.SetPath(At("t.ini"));
    damaged.Load();
    std::unique_ptr<UploadResumeObj> record(static_cast<UploadResumeObj*>(damaged.Get(g)));
    ASSERT_TRUE(record);
    std::vector<std::string> kept;
    for (const auto& f : record->m_mapFinished) kept.push_back(f.first);
    EXPECT_EQ((std::vector<std::string>{g + "/ok", g + "/ok|2"}), kept);
    EXPECT_EQ(-8, record->m_mapFinished[g + "/ok|2"].mtime);
    ASSERT_EQ(1u, record->m_vecInFlight.size());
    EXPECT_EQ(g + "/in", record->m_vecInFlight[0].first);
    record.reset(static_cast<UploadResumeObj*>(damaged.Get(At("H"))));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->m_mapFinished.empty());
}

// A journal line is read only whole and only when it parses; a journal of
// another folder reads as empty; a write cut short is ended before the next.
TEST_F(FinishedRecordTest, AJournalReadsOnlyWholeLinesOfItsOwnFolder)
{
    const std::string root = At("F");
    const std::string header = FolderJournal::Header(root);
    const std::string good = "S 1 2 3 4 " + root + "/ok\n";
    FolderJournal::Contents out;
    ASSERT_TRUE(FolderJournal::Parse(header + good + "S 1 2 3 " + root + "/short\nS x 2 3 4 " + root +
                                         "/nan\nS 1 2 3 4 /etc/passwd\nS 1 2 3 4 " + root + "/%2E%2E/x\nF " + root +
                                         "/f\nQ " + root + "/q\nS 1 2 3 4 " + root + "/torn",
                                     root, out));
    EXPECT_EQ((std::map<std::string, FinishedFile>{{root + "/ok", FinishedFile{1, 2, 3, 4}}}), out.sent);
    EXPECT_EQ(std::set<std::string>{root + "/f"}, out.failed);
    EXPECT_FALSE(FolderJournal::Parse(FolderJournal::Header(At("G")) + good, root, out));
    EXPECT_TRUE(out.sent.empty());

    // A crash left half a line: the next append drops it first.
    const std::string file = At("j.journal");
    WriteText(file, header + good + "S 9 9 9 9 " + root + "/ha");
    int error = 0;
    ASSERT_EQ(FolderJournal::Appended::Done, FolderJournal::Append(file, root, "S 5 6 7 8 " + root + "/next\n", error));
    ASSERT_TRUE(FolderJournal::Read(file, root, out, error));
    EXPECT_EQ(2u, out.sent.size()) << ReadText(file);
    EXPECT_EQ(1u, out.sent.count(root + "/next"));
}

// A record of the earlier version (a finish list and an error list, no
// journal) whose folder goes on: what it said went up and failed stays in
// the journal the store begins for it, whether the store has the folder's
// whole record (the folder was restored through it) or only its file (the
// folder's record went to another store first).
TEST_F(FinishedRecordTest, AnEarlierVersionsRecordGoesOnInItsNewJournal)
{
    const std::string g = At("G");
    const std::string taskFile = At("conf/1_0_upload.ini");
    ASSERT_TRUE(Utils::CreateDir(At("conf")));
    const std::string older = "[" + g + "]\nerrorlist=" + g + "/bad\nfileid=\nquickid=\npickcode=\ntarget=t\nflag=-1\n"
                              "totalsize=9\ntransfersize=0\nisfolder=1\npath=\nfinishlist=1,2,3," + g + "/ok\n";
    for (const bool throughTheStore : {true, false}) {
        SCOPED_TRACE(throughTheStore ? "restored through the store" : "the store has its file only");
        WriteText(taskFile, older);
        TaskPtr<FolderTaskObj> folder = NewFolder(g, "");
        {
            UploadResumeManager reader;
            reader.SetPath(taskFile);
            reader.Load();
            ASSERT_TRUE(reader.LoadResumeObj(folder.get()));
            if (!throughTheStore) reader.Update(folder.get());  // its whole record went there
        }
        UploadResumeManager store;
        store.SetPath(taskFile);
        store.Load();
        if (throughTheStore) {
            ASSERT_TRUE(store.LoadResumeObj(folder.get()));
        }
        const FinishedFile stamp{4, 5, 6, 7};
        folder->AdvanceFinishPath(g + "/new", &stamp);
        store.Update(folder.get());
        ASSERT_TRUE(store.Flush());
        EXPECT_EQ(std::string::npos, ReadText(taskFile).find("finishlist")) << ReadText(taskFile);

        UploadResumeManager later;
        later.SetPath(taskFile);
        later.Load();
        TaskPtr<FolderTaskObj> again = NewFolder(g, "");
        ASSERT_TRUE(later.LoadResumeObj(again.get()));
        const FolderResume::State whole = again->ReadRecord(true);
        EXPECT_EQ((std::map<std::string, FinishedFile>{{g + "/new", stamp}, {g + "/ok", FinishedFile{1, 2, 3, 0}}}),
                  whole.finished);
        EXPECT_EQ(std::set<std::string>{g + "/bad"}, whole.failed);
    }
}

}  // namespace
