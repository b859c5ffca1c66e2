// What the record says the service held of a folder's file in flight is
// believed only up to that file's size: more than the file holds is no
// progress of it, and the next run counts none of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

// A hand-written task file in the configuration folder of a fresh HOME.
class HeldBytesTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const char* home = std::getenv("HOME");
        hadHome = home != nullptr;
        if (home) savedHome = home;
        setenv("HOME", At("home").c_str(), 1);
        std::filesystem::create_directories(At("home/.kiv"));
        taskFile = At("home/.kiv/u1_0_upload.ini");
    }
    void TearDown() override
    {
        if (hadHome)
            setenv("HOME", savedHome.c_str(), 1);
        else
            unsetenv("HOME");
        TempFolderTest::TearDown();
    }

    bool hadHome = false;
    std::string savedHome;
    std::string taskFile;
};

TEST_F(HeldBytesTest, HeldBytesAboveTheFilesSizeAreRefused)
{
    const long long size = 5000;
    struct Case {
        const char* name;
        const char* held;  // heldbytes1 as written
        long long want;    // what the record reads of it
    } cases[] = {
        {"below_the_size", "4999", 4999},
        {"the_whole_file", "5000", 5000},
        {"one_past_the_size", "5001", 0},
        {"far_past_the_size", "9223372036854775807", 0},
        {"saturated", "99999999999999999999", 0},
        {"negative", "-1", 0},
        {"not_a_number", "12abc", 0},
        {"empty", "", 0},
    };
    std::string text;
    for (const Case& c : cases) {
        text += "[" + At(c.name) + "]\nisfolder=1\npath=" + At(std::string(c.name) + "/m") +
                "\nerrorlist=\nfileid=\nquickid=\npickcode=\ntarget=t\nflag=-1\ntotalsize=" +
                std::to_string(size) + "\ntransfersize=0\npathtime=5\ninflight1=" + std::to_string(size) +
                "|pc|fi|qi|" + At(std::string(c.name) + "/x") + "\nheldbytes1=" + c.held + "\n";
    }
    WriteText(taskFile, text);

    UploadResumeManager store;
    store.SetPath(taskFile);
    store.Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = At(std::string(c.name) + "/x");
        std::unique_ptr<UploadResumeObj> record(static_cast<UploadResumeObj*>(store.Get(At(c.name))));
        ASSERT_TRUE(record);
        // The entry itself stays: the next run asks the service what it holds.
        ASSERT_EQ(1u, record->m_vecInFlight.size());
        EXPECT_EQ(file, record->m_vecInFlight[0].first);
        EXPECT_EQ(size, record->m_vecInFlight[0].second.size);
        EXPECT_EQ("pc", record->m_vecInFlight[0].second.pickCode);
        EXPECT_EQ(c.want, record->m_vecInFlight[0].second.held);

        TaskPtr<FolderTaskObj> folder = NewFolder(At(c.name), "");
        ASSERT_TRUE(store.LoadResumeObj(folder.get()));
        FileInFlight restored;
        ASSERT_TRUE(folder->GetInFlight(file, restored));
        EXPECT_EQ(c.want, restored.held);
    }
}

}  // namespace
