// The folder's resume marker: a later run counts every file up to it as
// sent, so it may only stand where every file before it has finished (or
// failed, and so stands in the record's error list), whatever order files
// running side by side end in.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderTaskObj.h"

namespace {

using namespace transfer;

struct Step {
    char what;  // 'f' finished, 'x' failed
    const char* path;
    const char* marker;  // the finish path after the step
};

TEST(ResumeMarker, MovesOnlyOverFilesThatAllEnded)
{
    const std::vector<std::vector<Step>> cases = {
        // in order
        {{'f', "a", "a"}, {'f', "b", "b"}, {'f', "c", "c"}},
        // the third before the first two
        {{'f', "c", ""}, {'f', "a", "a"}, {'f', "b", "c"}},
        // a failed file does not hold the marker back
        {{'x', "a", ""}, {'f', "b", "b"}, {'f', "d", "b"}, {'f', "c", "d"}},
        // an unfinished file does
        {{'f', "b", ""}, {'f', "c", ""}, {'f', "d", ""}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
        folder->SetRunOrder({"a", "b", "c", "d"});
        for (const Step& step : cases[i]) {
            if (step.what == 'x')
                folder->AddErrorList(step.path, "failed");
            else
                folder->AdvanceFinishPath(step.path);
            EXPECT_EQ(step.marker, folder->GetFinishPath()) << step.what << step.path;
        }
    }
}

TEST(ResumeMarker, WithoutAnOrderTheLastFinishedFileIsTheMarker)
{
    TaskPtr<FolderTaskObj> folder = MakeTask<FolderTaskObj>();
    folder->AdvanceFinishPath("x");
    EXPECT_EQ("x", folder->GetFinishPath());
}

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
