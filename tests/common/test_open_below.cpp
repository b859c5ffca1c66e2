// Opening a file of a picked folder: only below it, never through a link on
// the way, and nothing outside it is ever opened, by the kernel's resolution
// and by the name-by-name walk used where the kernel lacks it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/UtilsFileDetail.h"
#include "tests/common/FileFixture.h"

namespace {

class OpenBelow : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        root = At("pick");
        std::filesystem::create_directories(At("pick/sub/deep"));
        std::filesystem::create_directories(At("outside/sub"));
        WriteText(At("pick/a.txt"), "inside a");
        WriteText(At("pick/sub/deep/b.txt"), "inside b");
        WriteText(At("pick/x|y"), "bar name");
        WriteText(At("outside/secret.txt"), "secret");
        WriteText(At("outside/sub/secret.txt"), "secret below");
        ASSERT_EQ(0, mkfifo(At("outside/fifo").c_str(), 0600));
        ASSERT_EQ(0, mkfifo(At("pick/fifo").c_str(), 0600));
        ASSERT_EQ(0, symlink(At("outside").c_str(), At("pick/lnk").c_str()));
        ASSERT_EQ(0, symlink(At("outside/secret.txt").c_str(), At("pick/to-secret").c_str()));
        ASSERT_EQ(0, symlink("../..", At("pick/sub/up").c_str()));
        ASSERT_EQ(0, symlink(At("pick/sub").c_str(), At("pick/to-sub").c_str()));
        // Links that stay inside: refused all the same.
        ASSERT_EQ(0, symlink("sub", At("pick/rel-sub").c_str()));
        ASSERT_EQ(0, symlink("..", At("pick/sub/rel-up").c_str()));
        ASSERT_EQ(0, symlink("a.txt", At("pick/rel-a").c_str()));
        // Every open of anything outside shows here.
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, At("outside").c_str(), IN_OPEN | IN_ACCESS), 0);
        ASSERT_GE(inotify_add_watch(watch, At("outside/sub").c_str(), IN_OPEN | IN_ACCESS), 0);
        ASSERT_GE(inotify_add_watch(watch, At("outside/fifo").c_str(), IN_OPEN | IN_ACCESS), 0);
    }

    void TearDown() override
    {
        if (watch >= 0) close(watch);
        TempFolderTest::TearDown();
    }

    // Whether anything outside was opened or read since the last call.
    bool OutsideTouched()
    {
        alignas(struct inotify_event) char buffer[4096];
        bool touched = false;
        while (read(watch, buffer, sizeof buffer) > 0) touched = true;
        return touched;
    }

    static std::string ReadAll(int fd)
    {
        std::string out;
        char buffer[256];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
        return out;
    }

    std::string root;
    int watch = -1;
};

TEST_F(OpenBelow, IsPathBelowTakesOnlyNamesBelowTheFolder)
{
    struct Case {
        const char* path;
        bool below;
    } cases[] = {
        {"/p/a", true},         {"/p/a/b", true},       {"/p/a|/p/b", true},  {"/p/..a", true},
        {"/p/a.", true},        {"/p", false},          {"/p/", false},       {"/pa/b", false},
        {"/q/a", false},        {"/p//a", false},       {"/p/a/", false},     {"/p/./a", false},
        {"/p/../q/a", false},   {"/p/a/..", false},     {"/p/..", false},     {"p/a", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.below, Utils::IsPathBelow("/p", c.path)) << c.path;
    EXPECT_FALSE(Utils::IsPathBelow("", "/a"));
}

struct OpenCase {
    const char* name;   // below the picked folder
    const char* bytes;  // what opens, or nullptr when refused
    int error;          // the refusal
};

// What opens below the folder of the fixture and what is refused.
std::vector<OpenCase> OpenCases()
{
    return {
        {"a.txt", "inside a", 0},
        {"sub/deep/b.txt", "inside b", 0},
        {"x|y", "bar name", 0},
        {"missing", nullptr, ErrorManager::FromErrno(ENOENT)},
        {"sub", nullptr, ErrorCode::kNotRegularFile},
        {"fifo", nullptr, ErrorCode::kNotRegularFile},
        {"to-secret", nullptr, ErrorCode::kNotRegularFile},
        {"lnk/secret.txt", nullptr, ErrorCode::kNotRegularFile},
        {"lnk/sub/secret.txt", nullptr, ErrorCode::kNotRegularFile},
        {"lnk/fifo", nullptr, ErrorCode::kNotRegularFile},
        {"to-sub/deep/b.txt", nullptr, ErrorCode::kNotRegularFile},
        {"sub/up/outside/secret.txt", nullptr, ErrorCode::kNotRegularFile},
        {"../outside/secret.txt", nullptr, ErrorCode::kNotRegularFile},
        {"sub/../../outside/fifo", nullptr, ErrorCode::kNotRegularFile},
        {"a.txt/x", nullptr, ErrorManager::FromErrno(ENOTDIR)},
        {"rel-sub/deep/b.txt", nullptr, ErrorCode::kNotRegularFile},
        {"sub/rel-up/a.txt", nullptr, ErrorCode::kNotRegularFile},
        {"sub/rel-up/sub/deep/b.txt", nullptr, ErrorCode::kNotRegularFile},
        {"rel-a", nullptr, ErrorCode::kNotRegularFile},
    };
}

// Each case through both ways of opening: the kernel's resolution below the
// folder, and the walk one name at a time.
TEST_F(OpenBelow, FilesBelowOpenAndNothingOutsideIsOpened)
{
    using Opener = std::function<int(const std::string& path, int& error)>;
    const Opener kernel = [&](const std::string& path, int& error) {
        return Utils::OpenRegularFileBelow(root, path, error);
    };
    const Opener byName = [&](const std::string& path, int& error) {
        // The caller's checks, then the walk alone.
        if (!Utils::IsPathBelow(root, path)) {
            error = ErrorCode::kNotRegularFile;
            return -1;
        }
        const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(rootFd, 0);
        const int fd = utils_file::OpenBelowNameByName(rootFd, path.substr(root.size() + 1), error);
        close(rootFd);
        return fd;
    };
    for (const auto& way : {std::make_pair("kernel", kernel), std::make_pair("name by name", byName)}) {
        for (const OpenCase& c : OpenCases()) {
            SCOPED_TRACE(std::string(way.first) + ": " + c.name);
            int error = 0;
            const int fd = way.second(root + "/" + c.name, error);
            if (c.bytes) {
                ASSERT_GE(fd, 0) << error;
                EXPECT_EQ(c.bytes, ReadAll(fd));
                // Reads wait for the disk as usual.
                EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
                EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
                close(fd);
            } else {
                EXPECT_EQ(-1, fd);
                if (fd >= 0) close(fd);
                EXPECT_EQ(c.error, error);
            }
            EXPECT_FALSE(OutsideTouched());
        }
    }
    // Sized as opened, without being opened for reading.
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(std::string("size: ") + c.name);
        long long size = -1;
        int error = 0;
        const bool sized = Utils::GetFileSizeBelow(root, root + "/" + c.name, size, error);
        EXPECT_EQ(c.bytes != nullptr, sized);
        EXPECT_EQ(c.bytes ? static_cast<long long>(std::string(c.bytes).size()) : 0, size);
        if (!c.bytes) {
            EXPECT_EQ(c.error, error);
        }
    }
    EXPECT_FALSE(OutsideTouched());
}

// A whole path opened without following a link anywhere on it, by the
// kernel's resolution and by the walk one name at a time: a link on the
// way or at the end is refused as one, and what it leads to is never
// opened; "", "." and ".." names are walked as they stand.
TEST_F(OpenBelow, AWholePathOpensOnlyWhereItHoldsNoLink)
{
    ASSERT_EQ(0, symlink(At("outside").c_str(), At("swapped").c_str()));
    struct Case {
        std::string path;
        int flags;
        const char* bytes;  // what a read gives, nullptr when refused
        int error;
    } cases[] = {
        {At("pick/a.txt"), O_RDONLY, "inside a", 0},
        {At("pick//sub/./deep/b.txt"), O_RDONLY, "inside b", 0},
        {At("pick/sub/../a.txt"), O_RDONLY, "inside a", 0},
        {At("pick/sub/deep"), O_RDONLY | O_DIRECTORY, "", 0},
        {At("pick/lnk/secret.txt"), O_RDONLY, nullptr, ErrorCode::kLinkOnPath},
        {At("swapped/secret.txt"), O_RDONLY, nullptr, ErrorCode::kLinkOnPath},
        {At("swapped/sub"), O_RDONLY | O_DIRECTORY, nullptr, ErrorCode::kLinkOnPath},
        {At("swapped"), O_RDONLY | O_DIRECTORY, nullptr, ErrorCode::kLinkOnPath},
        {At("pick/to-secret"), O_RDONLY, nullptr, ErrorCode::kLinkOnPath},
        {At("pick/to-secret"), O_PATH, nullptr, ErrorCode::kLinkOnPath},
        {At("pick/rel-sub/deep/b.txt"), O_PATH, nullptr, ErrorCode::kLinkOnPath},
        {At("pick/missing"), O_RDONLY, nullptr, ErrorManager::FromErrno(ENOENT)},
        {At("pick/a.txt/x"), O_RDONLY, nullptr, ErrorManager::FromErrno(ENOTDIR)},
        {"/", O_RDONLY | O_DIRECTORY, nullptr, ErrorManager::FromErrno(ENOENT)},
    };
    for (const bool kernel : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kernel ? "kernel: " : "name by name: ") + c.path);
            int error = 0;
            const int fd = utils_file::OpenWithoutLinks(c.path, c.flags | O_CLOEXEC, error, kernel);
            if (c.bytes) {
                ASSERT_GE(fd, 0) << error;
                if ((c.flags & O_DIRECTORY) == 0) {
                    EXPECT_EQ(c.bytes, ReadAll(fd));
                }
                close(fd);
            } else {
                EXPECT_EQ(-1, fd);
                if (fd >= 0) close(fd);
                EXPECT_EQ(c.error, error);
            }
            EXPECT_FALSE(OutsideTouched());
        }
    }
}

#if defined(SYS_openat2) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
const unsigned kThisArch = AUDIT_ARCH_X86_64;
#else
const unsigned kThisArch = AUDIT_ARCH_AARCH64;
#endif

// From here on this process gets EPERM for openat2, as from a sandbox that
// does not know the call; every other call goes through. False when the
// filter cannot be put in place.
bool RefuseOpenat2()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// A child under a filter that answers EPERM for openat2: the opening takes
// that as a kernel without the call and walks the names, which refuses
// every link and way out and opens the regular files. The child writes
// what differs from the table into a pipe.
TEST_F(OpenBelow, WhereAFilterRefusesOpenat2TheWalkStillHolds)
{
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string wrong;
        if (!RefuseOpenat2()) {
            wrong = "no filter\n";
        } else {
            struct open_how how = {};
            how.flags = O_RDONLY;
            if (syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how) >= 0 || errno != EPERM)
                wrong += "openat2 not refused with EPERM\n";
            for (const OpenCase& c : OpenCases()) {
                int error = 0;
                const int fd = Utils::OpenRegularFileBelow(root, root + "/" + c.name, error);
                long long size = -1;
                int sizeError = 0;
                const bool sized = Utils::GetFileSizeBelow(root, root + "/" + c.name, size, sizeError);
                if (c.bytes) {
                    if (fd < 0)
                        wrong += std::string(c.name) + ": not opened, error " + std::to_string(error) + "\n";
                    else if (ReadAll(fd) != c.bytes)
                        wrong += std::string(c.name) + ": other bytes\n";
                    if (!sized || size != static_cast<long long>(std::string(c.bytes).size()))
                        wrong += std::string(c.name) + ": not sized\n";
                } else {
                    if (fd >= 0 || error != c.error)
                        wrong += std::string(c.name) + ": opened or other error " + std::to_string(error) + "\n";
                    if (sized || sizeError != c.error)
                        wrong += std::string(c.name) + ": sized or other error " + std::to_string(sizeError) + "\n";
                }
                if (fd >= 0) close(fd);
            }
        }
        const ssize_t written = write(report[1], wrong.data(), wrong.size());
        _exit(written == static_cast<ssize_t>(wrong.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string wrong;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) wrong.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("", wrong);
    EXPECT_FALSE(OutsideTouched());
}
#endif

// The folder itself may be reached through a link (the user picked it so);
// below it, links stay refused.
TEST_F(OpenBelow, ThePickedFolderMayBeALink)
{
    ASSERT_EQ(0, symlink(root.c_str(), At("picked").c_str()));
    int error = 0;
    int fd = Utils::OpenRegularFileBelow(At("picked"), At("picked/sub/deep/b.txt"), error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ("inside b", ReadAll(fd));
    close(fd);
    EXPECT_EQ(-1, Utils::OpenRegularFileBelow(At("picked"), At("picked/lnk/secret.txt"), error));
    EXPECT_EQ(ErrorCode::kNotRegularFile, error);
    EXPECT_EQ(-1, Utils::OpenRegularFileBelow(At("gone"), At("gone/a.txt"), error));
    EXPECT_EQ(ErrorManager::FromErrno(ENOENT), error);
    EXPECT_FALSE(OutsideTouched());
}

// The picked folder held for a run: once it is open, whatever takes its name
// (a link to a folder outside with the same names, another folder) is never
// listed, sized or opened; its files are reached in the folder as opened.
// The next run's open refuses a link at the name without following it, and
// a folder other than the one picked.
TEST_F(OpenBelow, AHeldPickedFolderIsReachedWhateverTakesItsName)
{
    WriteText(At("outside/a.txt"), "outside a, longer");
    std::filesystem::create_directories(At("outside/sub/deep"));
    WriteText(At("outside/sub/deep/b.txt"), "outside b, longer");
    OutsideTouched();
    struct stat status;
    ASSERT_EQ(0, stat(root.c_str(), &status));
    const FileIdentity picked = Utils::IdentityOf(status);
    int error = 0;
    std::shared_ptr<const PickedFolder> held = Utils::OpenPickedFolder(root, "", &picked, error);
    ASSERT_TRUE(held) << error;
    EXPECT_EQ(root, held->Path());

    ASSERT_EQ(0, rename(root.c_str(), At("pick.real").c_str()));
    ASSERT_EQ(0, symlink(At("outside").c_str(), root.c_str()));
    int fd = Utils::OpenRegularFileBelow(*held, At("pick/a.txt"), error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ("inside a", ReadAll(fd));
    close(fd);
    long long size = 0;
    ASSERT_TRUE(Utils::GetFileSizeBelow(*held, At("pick/sub/deep/b.txt"), size, error)) << error;
    EXPECT_EQ(8, size);
    std::vector<std::string> files;
    ASSERT_TRUE(Utils::ListDir(*held, files, nullptr, nullptr));
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{At("pick/a.txt"), At("pick/sub/deep/b.txt"), At("pick/x|y")}), files);
    // Below it, links stay refused.
    EXPECT_EQ(-1, Utils::OpenRegularFileBelow(*held, At("pick/lnk/secret.txt"), error));
    EXPECT_EQ(ErrorCode::kNotRegularFile, error);
    EXPECT_FALSE(OutsideTouched());

    EXPECT_FALSE(Utils::OpenPickedFolder(root, "", nullptr, error));
    EXPECT_EQ(ErrorCode::kLinkOnPath, error);
    ASSERT_EQ(0, unlink(root.c_str()));
    std::filesystem::create_directories(root);
    EXPECT_FALSE(Utils::OpenPickedFolder(root, "", &picked, error));
    EXPECT_EQ(ErrorCode::kNotRegularFile, error);
    EXPECT_TRUE(Utils::OpenPickedFolder(At("pick.real"), "", &picked, error));
    EXPECT_FALSE(OutsideTouched());
}

}  // namespace
