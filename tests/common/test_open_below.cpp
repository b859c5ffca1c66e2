// Opening a file of a picked folder: only below it, never through a link on
// the way, and nothing outside it is ever opened, by the kernel's resolution
// and by the name-by-name walk used where the kernel lacks it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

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

// Each case through both ways of opening: the kernel's resolution below the
// folder, and the walk one name at a time.
TEST_F(OpenBelow, FilesBelowOpenAndNothingOutsideIsOpened)
{
    struct Case {
        const char* name;  // below the picked folder
        const char* bytes; // what opens, or nullptr when refused
        int error;         // the refusal
    } cases[] = {
        {"a.txt", "inside a", 0},
        {"sub/deep/b.txt", "inside b", 0},
        {"x|y", "bar name", 0},
        {"missing", nullptr, ErrorManager::FromErrno(ENOENT)},
        {"sub", nullptr, Utils::kErrorNotRegularFile},
        {"fifo", nullptr, Utils::kErrorNotRegularFile},
        {"to-secret", nullptr, Utils::kErrorNotRegularFile},
        {"lnk/secret.txt", nullptr, Utils::kErrorNotRegularFile},
        {"lnk/sub/secret.txt", nullptr, Utils::kErrorNotRegularFile},
        {"lnk/fifo", nullptr, Utils::kErrorNotRegularFile},
        {"to-sub/deep/b.txt", nullptr, Utils::kErrorNotRegularFile},
        {"sub/up/outside/secret.txt", nullptr, Utils::kErrorNotRegularFile},
        {"../outside/secret.txt", nullptr, Utils::kErrorNotRegularFile},
        {"sub/../../outside/fifo", nullptr, Utils::kErrorNotRegularFile},
        {"a.txt/x", nullptr, ErrorManager::FromErrno(ENOTDIR)},
    };
    using Opener = std::function<int(const std::string& path, int& error)>;
    const Opener kernel = [&](const std::string& path, int& error) {
        return Utils::OpenRegularFileBelow(root, path, error);
    };
    const Opener byName = [&](const std::string& path, int& error) {
        // The caller's checks, then the walk alone.
        if (!Utils::IsPathBelow(root, path)) {
            error = Utils::kErrorNotRegularFile;
            return -1;
        }
        const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(rootFd, 0);
        const int fd = utils_file::OpenBelowNameByName(rootFd, path.substr(root.size() + 1), error);
        close(rootFd);
        return fd;
    };
    for (const auto& way : {std::make_pair("kernel", kernel), std::make_pair("name by name", byName)}) {
        for (const Case& c : cases) {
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
}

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
    EXPECT_EQ(Utils::kErrorNotRegularFile, error);
    EXPECT_EQ(-1, Utils::OpenRegularFileBelow(At("gone"), At("gone/a.txt"), error));
    EXPECT_EQ(ErrorManager::FromErrno(ENOENT), error);
    EXPECT_FALSE(OutsideTouched());
}

}  // namespace
