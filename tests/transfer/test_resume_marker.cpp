// Failed files of an earlier run stay in the folder's record until they
// go up.
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderTaskObj.h"

namespace {

using namespace transfer;

// Failed files of an earlier run stay in the record until they finish;
// every path is held, line breaks too.
TEST(ResumeMarker, TheRecordKeepsRetriedFilesUntilTheyFinish)
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    folder->SetPath("/f");
    FolderResume::State record;
    for (const std::string& path : FolderResume::SplitErrorList("/f/a|/f/b", "/f")) record.failed.insert(path);
    folder->RestoreRecord(record);
    folder->LoadErrorList();
    EXPECT_TRUE(folder->GetErrorList().empty());
    EXPECT_EQ((std::set<std::string>{"/f/a", "/f/b"}), folder->ReadRecord(true).failed);
    folder->AdvanceFinishPath("/f/a");
    EXPECT_EQ(std::set<std::string>{"/f/b"}, folder->ReadRecord(true).failed);
    folder->AddErrorList("/f/two\nlines", "");
    folder->AddErrorList("/f/c", "");
    EXPECT_EQ((std::set<std::string>{"/f/b", "/f/c", "/f/two\nlines"}), folder->ReadRecord(true).failed);
}

}  // namespace
