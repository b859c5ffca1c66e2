// The record carries a folder's finish list through the task file exactly,
// whatever bytes its paths hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

std::vector<std::string> Names(const std::map<std::string, FinishedFile>& files)
{
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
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

}  // namespace
