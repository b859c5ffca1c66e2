#pragma once

// A helper program linked with the engine, run as a child process with HOME
// at a folder of the test's, for the tests that kill it and start it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/transfer/UploadFixture.h"

extern char** environ;

namespace kivtest {

class HelperChild {
public:
    HelperChild() = default;
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;
    // A child still running goes with the test.
    ~HelperChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts `program` with `args`, this process's environment and HOME.
    bool Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& home)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).compare(0, 5, "HOME=") != 0) env.push_back(*e);
        env.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        return posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    // What WaitExit answers for a child that SIGKILL ended (the helpers end
    // themselves so the moment they hear what they wait for).
    static constexpr int kKilled = -9;

    // The child's exit code; kKilled when SIGKILL ended it, -2 when another
    // signal did, -1 when it did not end in time.
    int WaitExit(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? kKilled : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // SIGKILL, and the child reaped: true when the signal ended it.
    bool Kill()
    {
        if (m_pid <= 0 || kill(m_pid, SIGKILL) != 0) return false;
        int status = 0;
        const bool reaped = waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t m_pid = -1;
};

#ifdef KIV_UPLOAD_HELPER
// An upload test whose engine runs in the upload helper program, on a
// configuration folder (HOME) of the test's own.
class UploadHelperTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        char pattern[] = "/tmp/kiv_helper_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        home = pattern;
    }
    void TearDown() override
    {
        child.reset();
        UploadFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // The helper on `path`, "upload" (adds it) or "resume" (starts it as
    // the task file restores it).
    bool SpawnUpload(const std::string& path, const std::string& mode)
    {
        child.reset(new HelperChild);
        return child->Spawn(KIV_UPLOAD_HELPER, {loopback.BaseUrl(), path, mode}, home);
    }

    std::string TaskFile() const { return home + "/.kiv/u1_0_upload.ini"; }

    std::string home;
    std::unique_ptr<HelperChild> child;
};
#endif

}  // namespace kivtest
