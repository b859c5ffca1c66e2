#pragma once

// A helper program linked with the engine, run as a child process with HOME
// at a folder of the test's, for the tests that kill it and start it again.
#include <gtest/gtest.h>
#include <grp.h>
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
        Prepare(program, args, home);
        return posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, m_argv.data(), m_envp.data()) == 0;
    }
    // The same as the user `uid`/`gid` (from a root process), started in
    // its home folder.
    bool SpawnAs(uid_t uid, gid_t gid, const std::string& program, const std::vector<std::string>& args,
                 const std::string& home)
    {
        Prepare(program, args, home);
        m_pid = fork();
        if (m_pid == 0) {
            // Only calls that are safe between fork and exec.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
                chdir(home.c_str()) != 0)
                _exit(77);
            execve(program.c_str(), m_argv.data(), m_envp.data());
            _exit(78);
        }
        return m_pid > 0;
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
    // The child's words and environment, made before it starts.
    void Prepare(const std::string& program, const std::vector<std::string>& args, const std::string& home)
    {
        m_env.clear();
        for (char** e = environ; *e; ++e)
            if (std::string(*e).compare(0, 5, "HOME=") != 0) m_env.push_back(*e);
        m_env.push_back("HOME=" + home);
        m_envp.clear();
        for (std::string& e : m_env) m_envp.push_back(&e[0]);
        m_envp.push_back(nullptr);
        m_words = {program};
        m_words.insert(m_words.end(), args.begin(), args.end());
        m_argv.clear();
        for (std::string& word : m_words) m_argv.push_back(&word[0]);
        m_argv.push_back(nullptr);
    }

    std::vector<std::string> m_env, m_words;
    std::vector<char*> m_envp, m_argv;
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
