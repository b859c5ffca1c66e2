// A process killed in the middle of an upload: a helper program linked with
// the engine uploads against this test's slow service and is killed with
// SIGKILL once the task file shows the upload's pick code and progress; a
// new helper on the same configuration folder restores the task and
// finishes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/TransferFixture.h"

extern char** environ;

namespace kivtest {
namespace {

using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

const long long kMiB = 1048576;

class CrashResumeTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        char pattern[] = "/tmp/kiv_crash_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
        file = home + "/data.bin";
    }
    void TearDown() override
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        UploadFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // Starts the helper with HOME at the test's folder.
    bool Spawn(const std::string& mode)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).compare(0, 5, "HOME=") != 0) env.push_back(*e);
        env.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string program = KIV_UPLOAD_HELPER;
        std::string base = loopback.BaseUrl();
        std::vector<char*> argv = {&program[0], &base[0], &file[0], const_cast<char*>(mode.c_str()), nullptr};
        return posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    // The helper's exit code, or -1 when it did not end in time.
    int WaitExit(std::chrono::seconds limit = std::chrono::seconds(90))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void KillChild()
    {
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status));
        child = -1;
    }

    std::string TaskFile() const { return home + "/.kiv/u1_0_upload.ini"; }

    // The first run, killed once its task file shows a pick code and bytes
    // the service holds; the pick code.
    std::string RunAndKill()
    {
        Fault slow;
        slow.kind = Fault::Kind::Delay;
        slow.delayMs = 700;
        slow.times = -1;
        uploads.SetFault(Route::Chunk, slow);
        EXPECT_TRUE(Spawn("upload"));
        std::string pick;
        EXPECT_TRUE(WaitFor(
            [&] {
                IniSections records = ParseIni(ReadFile(TaskFile()));
                auto it = records.find(file);
                if (it == records.end() || it->second["pickcode"].empty()) return false;
                if (std::atoll(it->second["transfersize"].c_str()) <= 0) return false;
                pick = it->second["pickcode"];
                return true;
            },
            std::chrono::milliseconds(60000)));
        KillChild();
        uploads.ClearFaults();
        return pick;
    }

    std::string home;
    std::string file;
    pid_t child = -1;
};

TEST_F(CrashResumeTest, AKilledUploadIsRestoredAndFinishesWithoutSendingItAgain)
{
    const long long size = 10 * kMiB + 3;
    const std::string bytes = RandomBytes(size, 1);
    WriteFile(file, bytes);
    const std::string pick = RunAndKill();
    ASSERT_FALSE(pick.empty());
    UploadService::Upload before;
    ASSERT_TRUE(uploads.FindUpload(pick, before));
    EXPECT_FALSE(before.complete);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(1, uploads.Requests(Route::Resume));
    EXPECT_EQ(1, uploads.Requests(Route::Dispatch));
    UploadService::Upload after;
    ASSERT_TRUE(uploads.FindUpload(pick, after));
    EXPECT_TRUE(after.complete);
    EXPECT_TRUE(bytes == uploads.Bytes(pick));
    EXPECT_LE(uploads.ChunkDataBytes(), size + kMiB);
    EXPECT_EQ(0u, ParseIni(ReadFile(TaskFile())).count(file));
}

TEST_F(CrashResumeTest, AFileChangedBetweenTheRunsStartsOverWithNewIds)
{
    const long long size = 10 * kMiB;
    WriteFile(file, RandomBytes(size, 2));
    const std::string pick = RunAndKill();
    ASSERT_FALSE(pick.empty());
    const std::string changed = RandomBytes(size - 100, 3);
    WriteFile(file, changed);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, WaitExit());
    EXPECT_EQ(0, uploads.Requests(Route::Resume));
    EXPECT_EQ(2, uploads.Requests(Route::Dispatch));
    UploadService::DiskFile disk;
    ASSERT_TRUE(uploads.FindFile("0", "data.bin", disk));
    EXPECT_NE(pick, disk.pickCode);
    EXPECT_EQ(Sha1Text(changed), disk.fileId);
    EXPECT_TRUE(changed == uploads.Bytes(disk.pickCode));
}

}  // namespace
}  // namespace kivtest
