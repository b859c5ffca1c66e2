#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/FileFixture.h"

extern char** environ;

namespace kivtest {

// Runs the current test again in a child process as an unprivileged user,
// when this process is root (root reads every file whatever its mode). The
// child runs a copy of this program in its own home folder, so that it runs
// wherever the build tree is, also below a folder that user cannot enter.
enum class Unprivileged { RunHere, RanInChild, Impossible };

// Two unprivileged users of one machine: the user the client runs as
// ("nobody"), and another user, who may reach what the first leaves open.
struct TestUser {
    uid_t uid;
    gid_t gid;
};

inline TestUser TheUser()
{
    struct passwd* nobody = getpwnam("nobody");
    return TestUser{nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
}

// A user id no account has (and so no file but the test's own).
inline TestUser OtherUser()
{
    for (uid_t uid = 65533; uid > 60000; --uid)
        if (getpwuid(uid) == nullptr && uid != TheUser().uid) return TestUser{uid, static_cast<gid_t>(uid)};
    return TestUser{65533, 65533};
}

// Opens the test's home to every user and copies `program` into it where
// they can run it: the copy's path, "" when that could not be done.
inline std::string ProgramForEveryUser(const std::string& home, const std::string& program)
{
    const std::string copy = home + "/" + std::filesystem::path(program).filename().string();
    std::error_code failed;
    if (chmod(home.c_str(), 0755) != 0 || !std::filesystem::copy_file(program, copy, failed) ||
        chmod(copy.c_str(), 0755) != 0)
        return std::string();
    return copy;
}

// Runs `deed` in a child process as `user` (from a root process): what the
// other user does to the files he can reach. The child may call only what
// is safe after fork in a process with threads (plain system calls on texts
// made before): `deed` answers 0 when all it did succeeded. True when it did.
inline bool RunAs(const TestUser& user, const std::function<int()>& deed)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0)
            _exit(77);
        _exit(deed());
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How RerunInChild runs the child.
struct ChildRun {
    // As the unprivileged user (only when this process is root; else as
    // this one).
    bool unprivileged = true;
    // `before(home)` runs in this process once the child's home folder is
    // made and before the child starts (to lay out what the other user
    // did), `after(home)` once the child has ended, while its home still
    // stands.
    std::function<void(const std::string&)> before;
    std::function<void(const std::string&)> after;
    // Called with the child's home folder, user and environment before the
    // child starts (to give it what it needs there); false makes the run
    // impossible.
    std::function<bool(const std::string& home, uid_t uid, gid_t gid, std::vector<std::string>& env)> prepare;
    // The child is killed, and the test fails, when it has not ended by then.
    std::chrono::seconds deadline{120};
};

// Set in the environment of every child: the test runs there.
const char kChildMark[] = "KIV_TEST_RUNS_IN_CHILD";

// Runs the current test again in a child process of its own (a copy of this
// program in a home folder of its own), and sees it end: RunHere in the
// child, RanInChild in this process once the child has ended (its failures,
// in its output, fail this test too).
inline Unprivileged RerunInChild(const ChildRun& how, std::string& why)
{
    if (std::getenv(kChildMark)) return Unprivileged::RunHere;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const bool asTheUser = how.unprivileged && geteuid() == 0;
    const uid_t uid = asTheUser ? TheUser().uid : geteuid();
    const gid_t gid = asTheUser ? TheUser().gid : getegid();
    char pattern[] = "/tmp/kiv_nobody_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chown(pattern, uid, gid) != 0) {
        why = "no home folder for the unprivileged user";
        return Unprivileged::Impossible;
    }
    const std::string home = pattern;
    std::vector<char> exe(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length <= 0) {
        why = "cannot find this test program";
        return Unprivileged::Impossible;
    }
    const std::string self(exe.data(), static_cast<size_t>(length));
    std::string program = home + "/" + std::filesystem::path(self).filename().string();
    std::error_code copyError;
    if (!std::filesystem::copy_file(self, program, copyError) || chmod(program.c_str(), 0755) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        why = "cannot copy this test program for the unprivileged user";
        return Unprivileged::Impossible;
    }
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char*> argv = {&program[0], &filter[0], nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0) env.push_back(*e);
    env.push_back("HOME=" + home);
    if (asTheUser) env.push_back("KIV_TEST_UNPRIVILEGED_CHILD=1");
    env.push_back(std::string(kChildMark) + "=1");
    if (how.prepare && !how.prepare(home, uid, gid, env)) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        why = "cannot prepare the child's home";
        return Unprivileged::Impossible;
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    if (how.before) how.before(home);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        if (asTheUser &&
            (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(77);
        // The test's own folder may be closed to that user.
        if (chdir(home.c_str()) != 0) _exit(78);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(78);
    }
    int status = 0;
    bool ended = false;
    if (child > 0) {
        ended = EventuallyTrue([&] { return waitpid(child, &status, WNOHANG) == child; }, how.deadline);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }
    if (how.after && child > 0 && ended) how.after(home);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // 77: the user could not be taken on; 78: it may not run this program.
    if (child < 0 || (ended && WIFEXITED(status) && (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78))) {
        why = "cannot run this test as an unprivileged user here";
        return Unprivileged::Impossible;
    }
    EXPECT_TRUE(ended) << "the child run did not end by its deadline: it was killed";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child run failed (its output is above)";
    return Unprivileged::RanInChild;
}

// As below, with `before(home)` and `after(home)` as ChildRun has them.
inline Unprivileged RerunUnprivileged(std::string& why, const std::function<void(const std::string&)>& before,
                                      const std::function<void(const std::string&)>& after)
{
    if (geteuid() != 0) return Unprivileged::RunHere;
    ChildRun how;
    how.before = before;
    how.after = after;
    return RerunInChild(how, why);
}

inline Unprivileged RerunUnprivileged(std::string& why) { return RerunUnprivileged(why, nullptr, nullptr); }

}  // namespace kivtest

// At the start of a test that must not run as root: as root, the test runs
// in an unprivileged child instead (or is skipped where it cannot).
#define KIV_RUN_UNPRIVILEGED() KIV_RUN_UNPRIVILEGED_BESIDE(nullptr, nullptr)

// The same for a test of two users: with what the other user did before
// (`before(home)`, in the root process) and what is looked at after
// (`after(home)`). Skipped where it cannot run so, also where the test
// does not run as root (no one else there can act as the other user).
#define KIV_RUN_UNPRIVILEGED_BESIDE(before, after)                          \
    do {                                                                    \
        const std::function<void(const std::string&)> kivBefore = before;  \
        const std::function<void(const std::string&)> kivAfter = after;    \
        if (geteuid() != 0 && !std::getenv("KIV_TEST_UNPRIVILEGED_CHILD") &&  \
            (kivBefore || kivAfter))                                        \
            GTEST_SKIP() << "two users are needed: runs as root only";      \
        std::string kivWhy;                                                 \
        KIV_CARRY_OUT_RERUN(::kivtest::RerunUnprivileged(kivWhy, kivBefore, kivAfter), kivWhy); \
    } while (false)

// What a test does with a rerun's answer: returns once its child has run,
// is skipped where it could not run so, goes on where it runs here.
#define KIV_CARRY_OUT_RERUN(answer, why)          \
    switch (answer) {                             \
    case ::kivtest::Unprivileged::RanInChild:     \
        return;                                   \
    case ::kivtest::Unprivileged::Impossible:     \
        GTEST_SKIP() << (why);                    \
    case ::kivtest::Unprivileged::RunHere:        \
        break;                                    \
    }
