// Files of a folder that finished past its finish path: the folder keeps
// each one's size and times until the finish path has passed it, and the
// record carries them through the task file exactly, whatever bytes their
// paths hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

const long long kListedAt = 1000;  // when the run's listing began

FinishedFile Sent(long long ctime) { return FinishedFile{10, 5, ctime}; }

std::vector<std::string> Names(const std::map<std::string, FinishedFile>& files)
{
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
}

struct Step {
    const char* path;
    long long ctime;  // the file's change time as it went up
    const char* marker;
    std::vector<std::string> kept;  // the finished files after the step
};

TEST(FolderFinished, FilesPastTheFinishPathAreKeptUntilItPassesThem)
{
    const std::vector<std::vector<Step>> cases = {
        // in order: the finish path speaks for every one
        {{"a", 10, "a", {}}, {"b", 10, "b", {}}},
        // the third and fourth first: kept until the first two are done
        {{"c", 10, "", {"c"}}, {"d", 10, "", {"c", "d"}}, {"a", 10, "a", {"c", "d"}}, {"b", 10, "d", {}}},
        // changed after the listing began: the finish path cannot vouch
        // for it, so it stays named, also once passed
        {{"b", 2000, "", {"b"}}, {"a", 10, "b", {"b"}}, {"c", kListedAt, "c", {"b", "c"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
        folder->SetRunOrder({"a", "b", "c", "d"}, {}, kListedAt);
        for (const Step& step : cases[i]) {
            const FinishedFile sent = Sent(step.ctime);
            folder->AdvanceFinishPath(step.path, &sent);
            EXPECT_EQ(step.marker, folder->GetFinishPath()) << step.path;
            EXPECT_EQ(step.kept, Names(folder->GetFinishedFiles())) << step.path;
        }
    }
}

// Files a restored run skipped as finished count as done in its order and
// stay named until the finish path reaches them.
TEST(FolderFinished, SkippedFilesStayNamedUntilTheFinishPathReachesThem)
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    folder->SetFinishedFiles({{"b", Sent(10)}, {"c", Sent(10)}});
    folder->SetRunOrder({"a", "b", "c", "d"}, {"b", "c"}, kListedAt);
    const FinishedFile sent = Sent(10);
    folder->AdvanceFinishPath("d", &sent);
    EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), Names(folder->GetFinishedFiles()));
    folder->AdvanceFinishPath("a", &sent);
    EXPECT_EQ("d", folder->GetFinishPath());
    EXPECT_TRUE(folder->GetFinishedFiles().empty());
}

TEST(FolderFinished, TheListIsBounded)
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    std::map<std::string, FinishedFile> many;
    for (size_t i = 0; i <= FolderTaskObj::kMaxFinished; ++i) many["/f/" + std::to_string(100000 + i)] = Sent(1);
    folder->SetFinishedFiles(many);
    EXPECT_EQ(FolderTaskObj::kMaxFinished, folder->GetFinishedFiles().size());

    // Past the bound a file is not kept; the ones kept stay.
    folder->SetRunOrder({"first", "late"}, {}, kListedAt);
    const FinishedFile sent = Sent(1);
    folder->AdvanceFinishPath("late", &sent);
    EXPECT_EQ(0u, folder->GetFinishedFiles().count("late"));

    const std::string longName(FolderTaskObj::kMaxFinishedBytes / 3, 'x');
    folder->SetFinishedFiles({{"/1" + longName, Sent(1)}, {"/2" + longName, Sent(1)}, {"/3" + longName, Sent(1)},
                              {"/4", Sent(1)}});
    EXPECT_EQ((std::vector<std::string>{"/1" + longName, "/2" + longName, "/4"}), Names(folder->GetFinishedFiles()));
}

using FinishedRecordTest = TempFolderTest;

// The key holds paths with every byte a name may carry and reads back
// exactly; a record without it (an older version's) has no such files, and
// a damaged entry costs only its own file.
TEST_F(FinishedRecordTest, TheFinishListReadsBackExactly)
{
    const std::vector<std::string> names = {
        "plain.txt", "a|b", "c,d", "100%.txt", "two  blanks ", "tab\there", "line\nbreak", "cr\rx",
        std::string("nul\0byte", 8), "\xE4\xB8\xAD\xE6\x96\x87", "bad\xFF\xFEutf8", "del\x7F", "%41",
    };
    std::map<std::string, FinishedFile> files;
    long long n = 0;
    for (const std::string& name : names) {
        ++n;
        files[At("F/") + name] = FinishedFile{n * 1000, 1765000000123456789LL + n, -n};
    }
    UploadResumeManager store;
    store.SetPath(At("conf/42_0_upload.ini"));
    TaskPtr<FolderTaskObj> folder = NewFolder(At("F"), "T");
    folder->SetFinishedFiles(files);
    store.Update(folder.get());
    ASSERT_TRUE(store.Flush());
    const std::string written = ReadText(At("conf/42_0_upload.ini"));
    EXPECT_NE(std::string::npos, written.find("|1000,1765000000123456790,-1," + At("F/plain.txt") + "|")) << written;
    EXPECT_NE(std::string::npos, written.find("," + At("F/a%7Cb") + "|")) << written;
    EXPECT_NE(std::string::npos, written.find("," + At("F/two%20%20blanks%20") + "|")) << written;

    UploadResumeManager later;
    later.SetPath(At("conf/42_0_upload.ini"));
    later.Load();
    TaskPtr<FolderTaskObj> restored = NewFolder(At("F"), "");
    ASSERT_TRUE(later.LoadResumeObj(restored.get()));
    const std::map<std::string, FinishedFile> back = restored->GetFinishedFiles();
    ASSERT_EQ(Names(files), Names(back));
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        EXPECT_EQ(f.second.size, back.at(f.first).size);
        EXPECT_EQ(f.second.mtime, back.at(f.first).mtime);
        EXPECT_EQ(f.second.ctime, back.at(f.first).ctime);
    }
    // Once none is left, the key goes.
    restored->SetFinishedFiles({});
    later.Update(restored.get());
    ASSERT_TRUE(later.Flush());
    EXPECT_EQ(std::string::npos, ReadText(At("conf/42_0_upload.ini")).find("finishlist"));

    const std::string common = "errorlist=\nfileid=\nquickid=\npickcode=\ntarget=t\nflag=-1\ntotalsize=9\n"
                               "transfersize=0\nisfolder=1\npath=\n";
    WriteText(At("t.ini"), "[" + At("G") + "]\n" + common +
                               "finishlist=1,2,3,/ok|x,2,3,/a|1,2,/b|1,2,3,|1,2,3,/bad%4|1,2,3,/bad%G1|"
                               "-1,2,3,/neg|1,2,3,4,/five|7,-8,9,/ok%7C2\n"
                               "[" + At("H") + "]\n" + common);
    UploadResumeManager damaged;
    damaged.SetPath(At("t.ini"));
    damaged.Load();
    std::unique_ptr<UploadResumeObj> record(static_cast<UploadResumeObj*>(damaged.Get(At("G"))));
    ASSERT_TRUE(record);
    EXPECT_EQ((std::vector<std::string>{"/ok", "/ok|2"}), Names(record->m_mapFinished));
    EXPECT_EQ(-8, record->m_mapFinished["/ok|2"].mtime);
    record.reset(static_cast<UploadResumeObj*>(damaged.Get(At("H"))));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->m_mapFinished.empty());
}

}  // namespace
