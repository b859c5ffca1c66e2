// Failed files of an earlier run stay in the folder's record until they
// go up.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderTaskObj.h"

namespace {

using namespace transfer;

// Failed files of an earlier run stay in the record until they finish; a
// path the task file cannot hold is left out of it.
TEST(ResumeMarker, TheRecordKeepsRetriedFilesUntilTheyFinish)
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    folder->SetPath("/f");
    folder->SetErrorListFromString("/f/a|/f/b");
    folder->LoadErrorList();
    EXPECT_TRUE(folder->GetErrorList().empty());
    EXPECT_EQ("/f/a|/f/b", folder->GetRecordErrorList());
    folder->AdvanceFinishPath("/f/a");
    EXPECT_EQ("/f/b", folder->GetRecordErrorList());
    folder->AddErrorList("/f/two\nlines", "");
    folder->AddErrorList("/f/c", "");
    EXPECT_EQ("/f/b|/f/c", folder->GetRecordErrorList());
}

}  // namespace
