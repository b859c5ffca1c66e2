// A download cut off and resumed later writes only into the temporary file
// it made: what stands at the temporary name otherwise (another user's
// file, another file of the user's, a link, a FIFO, the user's file with a
// second name) is left as it is, never opened for writing, and the
// download starts afresh under a name of its own; its final name goes only
// to the file it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pro/common/XPIniFile.h"
#include "tests/transfer/DownloadFixture.h"
#include "tests/transfer/HelperChild.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

const long long kBlock = 262144;
const long long kSize = 13 * kBlock - 1000;  // 13 blocks

// Shows whether an entry of a folder by one name was written, or opened for
// writing and closed, since it was set up.
class WriteWatch {
public:
    WriteWatch(const std::string& folder, const std::string& name) : m_name(name)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0) << folder;
    }
    ~WriteWatch() { close(m_fd); }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    bool Written()
    {
        alignas(struct inotify_event) char buffer[8192];
        bool written = false;
        for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name) written = true;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return written;
    }

private:
    std::string m_name;
    int m_fd = -1;
};

class DownloadTemporaryTest : public DownloadTest {
protected:
    // The blocks the task file at `records` lists for the link now.
    static std::set<int> BlocksIn(const std::string& records, const std::string& pick)
    {
        IniSections sections = ParseIni(ReadFile(records));
        auto it = sections.find(ShareLink(pick));
        std::set<int> blocks;
        if (it == sections.end() || it->second.count("blocklist") == 0) return blocks;
        for (int index : DownloadResumeManager::BlockListFromString(it->second["blocklist"])) blocks.insert(index);
        return blocks;
    }

    // Every connection stalls after two blocks and a little more.
    void StallAfterTwoBlocks()
    {
        files_.CloseGate();
        files_.AddFault(
            FileService::Fault::Of(FileService::Fault::Kind::Stall).Times(-1).AfterBytes(2 * kBlock + 1000));
    }

    // The stalls end, and no connection of the last run is left.
    void ServeAgain()
    {
        files_.ClearFaults();
        files_.ReleaseStalls();
        ASSERT_TRUE(files_.WaitFor([&] { return files_.Connections(0) + files_.Connections(1) == 0; }));
        files_.ClearLog();
    }
};

// As two users of one machine live it: the user's download into a folder
// the other user may write is cut off by a kill; then what stands at its
// temporary name changes, by the other user's hand (or a backup tool's).
// The next start of the user's client finishes the download, into a file
// of the user's own with one name, never writing into what stood there.
TEST_F(DownloadTemporaryTest, OnlyItsOwnTemporaryFileIsWrittenAndNamed)
{
    if (geteuid() != 0) GTEST_SKIP() << "two users are needed: runs as root only";
    const TestUser user = TheUser(), other = OtherUser();
    const std::string program = ProgramForEveryUser(m_root, KIV_DOWNLOAD_HELPER);
    ASSERT_FALSE(program.empty());
    const std::string userHome = At("user"), shared = At("shared"), records = userHome + "/.kiv/downloads.ini";
    ASSERT_EQ(0, mkdir(userHome.c_str(), 0700));
    ASSERT_EQ(0, chown(userHome.c_str(), user.uid, user.gid));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));

    enum class Then { Kept, OthersFile, UsersOtherFile, LinkToUsersFile, Fifo, SecondName };
    struct Case {
        const char* name;
        Then then;
        bool afresh;  // under a name of its own
    } cases[] = {
        {"its own, as it was", Then::Kept, false},
        {"another user's file", Then::OthersFile, true},
        {"another file of the user's", Then::UsersOtherFile, true},
        {"a link to a file of the user's", Then::LinkToUsersFile, true},
        {"a FIFO", Then::Fifo, true},
        {"its own with a second name", Then::SecondName, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::string pick = "t3mp" + std::to_string(round) + "xyz";
        const std::string stem = "report" + std::to_string(round);
        auto content = FileService::Pattern(kSize, static_cast<uint32_t>(60 + round));
        Publish(pick, stem + ".bin", content);
        const std::string temp = shared + "/" + stem + ".bin.tmp";
        // A file of the user's beside it, which the other user may rename.
        const std::string usersFile = shared + "/notes" + std::to_string(round) + ".txt";
        const std::string usersBytes = "the user's notes " + std::to_string(round);
        ASSERT_TRUE(RunAs(user, [&] {
            const int fd = open(usersFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool ok = fd >= 0 && write(fd, usersBytes.data(), usersBytes.size()) ==
                                           static_cast<ssize_t>(usersBytes.size());
            if (fd >= 0) close(fd);
            return ok ? 0 : 1;
        }));

        // The first run, killed with 8 of its 13 blocks on the disk.
        StallAfterTwoBlocks();
        HelperChild child;
        ASSERT_TRUE(child.SpawnAs(user.uid, user.gid, program,
                                  {service_.BaseUrl(), ShareLink(pick), shared + "/" + pick, "download"}, userHome));
        ASSERT_TRUE(files_.WaitFor([&] { return files_.Gated() == 4; }, std::chrono::milliseconds(60000)));
        files_.OpenGate();
        ASSERT_TRUE(WaitFor([&] { return BlocksIn(records, pick).size() == 8; }, std::chrono::milliseconds(60000)));
        EXPECT_TRUE(child.Kill());
        struct stat made;
        ASSERT_EQ(0, lstat(temp.c_str(), &made));
        IniSections sections = ParseIni(ReadFile(records));
        EXPECT_EQ(std::to_string(made.st_dev), sections[ShareLink(pick)]["tmpdevice"]);
        EXPECT_EQ(std::to_string(made.st_ino), sections[ShareLink(pick)]["tmpinode"]);

        // What stands at the temporary name at the next start; the user's
        // bytes there, kept under another name.
        const std::string kept = shared + "/.kept" + std::to_string(round);
        std::string planted;  // the bytes of a file put there
        auto byOther = [&](const std::function<int()>& deed) { ASSERT_TRUE(RunAs(other, deed)); };
        switch (c.then) {
        case Then::Kept:
            break;
        case Then::OthersFile:
            planted = std::string(static_cast<size_t>(kSize), 'H');
            byOther([&] {
                if (rename(temp.c_str(), kept.c_str()) != 0) return 1;
                const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                const bool ok = fd >= 0 && fchmod(fd, 0666) == 0 &&
                                write(fd, planted.data(), planted.size()) == static_cast<ssize_t>(planted.size());
                if (fd >= 0) close(fd);
                return ok ? 0 : 1;
            });
            break;
        case Then::UsersOtherFile:
            planted = usersBytes;
            byOther([&] {
                return rename(temp.c_str(), kept.c_str()) == 0 && rename(usersFile.c_str(), temp.c_str()) == 0 ? 0 : 1;
            });
            break;
        case Then::LinkToUsersFile:
            byOther([&] {
                return rename(temp.c_str(), kept.c_str()) == 0 && symlink(usersFile.c_str(), temp.c_str()) == 0 ? 0
                                                                                                             : 1;
            });
            break;
        case Then::Fifo:
            byOther([&] { return rename(temp.c_str(), kept.c_str()) == 0 && mkfifo(temp.c_str(), 0666) == 0 ? 0 : 1; });
            break;
        case Then::SecondName:
            // As a snapshot tool makes it.
            ASSERT_EQ(0, link(temp.c_str(), kept.c_str()));
            break;
        }
        struct stat before;
        ASSERT_EQ(0, lstat(temp.c_str(), &before));
        const std::string beforeBytes = S_ISREG(before.st_mode) ? ReadFile(temp) : std::string();

        ServeAgain();
        WriteWatch watch(shared, stem + ".bin.tmp");
        ASSERT_TRUE(child.SpawnAs(user.uid, user.gid, program,
                                  {service_.BaseUrl(), ShareLink(pick), shared + "/" + pick, "resume"}, userHome));
        ASSERT_EQ(0, child.WaitExit());

        const std::string final = shared + "/" + stem + (c.afresh ? "(1)" : "") + ".bin";
        EXPECT_EQ(FileService::Sha1(*content), Sha1OfFile(final));
        struct stat placed;
        ASSERT_EQ(0, lstat(final.c_str(), &placed));
        EXPECT_TRUE(S_ISREG(placed.st_mode));
        EXPECT_EQ(user.uid, placed.st_uid) << "the final name went to a file not the user's";
        EXPECT_EQ(1u, placed.st_nlink) << "the final file has another name";
        if (!c.afresh) {
            EXPECT_FALSE(Utils::IsExist(temp)) << "its temporary name stayed";
            EXPECT_EQ(made.st_ino, placed.st_ino);
            continue;
        }
        EXPECT_FALSE(Utils::IsExist(shared + "/" + stem + ".bin")) << "the final name went to what stood there";
        EXPECT_FALSE(Utils::IsExist(final + ".tmp"));
        EXPECT_FALSE(watch.Written()) << "what stood at the temporary name was written";
        struct stat after;
        ASSERT_EQ(0, lstat(temp.c_str(), &after)) << "what stood at the temporary name went";
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        if (S_ISREG(after.st_mode)) {
            EXPECT_TRUE(beforeBytes == ReadFile(temp)) << "what stood at the temporary name changed";
        }
        if (!planted.empty()) {
            EXPECT_TRUE(planted == beforeBytes) << "what was put there changed";
        }
        EXPECT_EQ(usersBytes, ReadFile(c.then == Then::UsersOtherFile ? temp : usersFile));
    }
}

// A record of an earlier version names no temporary file: the download
// starts afresh under a name of its own, and the temporary file at the
// recorded name is left as it is. A record of this version names the one
// it made.
TEST_F(DownloadTemporaryTest, ARecordThatNamesNoTemporaryFileStartsAfresh)
{
    auto content = FileService::Pattern(kSize, 71);
    Publish("0ldR3c0", "older.bin", content);
    StartEngine();
    StallAfterTwoBlocks();
    Download("0ldR3c0", downloads_ + "/0ldR3c0");
    ASSERT_TRUE(files_.WaitFor([&] { return files_.Gated() == 4; }));
    files_.OpenGate();
    ASSERT_TRUE(files_.WaitFor([&] {
        TaskPtr<DownloadTaskObj> task = Live("0ldR3c0");
        return files_.Stalled() == 4 && task && task->GetFinishBlockCount() == 8;
    }));
    facade_->Stop(ShareLink("0ldR3c0"), true);
    ASSERT_TRUE(WaitForStatus("0ldR3c0", TASK_STOPPED));
    ASSERT_TRUE(WaitEnded());
    const std::string temp = downloads_ + "/older.bin.tmp";
    struct stat made;
    ASSERT_EQ(0, lstat(temp.c_str(), &made));
    EXPECT_EQ(std::to_string(made.st_dev), RecordValue("0ldR3c0", "tmpdevice"));
    EXPECT_EQ(std::to_string(made.st_ino), RecordValue("0ldR3c0", "tmpinode"));
    facade_->UnInit();
    ASSERT_TRUE(WaitEnded());
    {
        XPIniFile ini(recordPath_);
        ASSERT_TRUE(ini.Load());
        ini.RemoveKey(ShareLink("0ldR3c0"), "tmpdevice");
        ini.RemoveKey(ShareLink("0ldR3c0"), "tmpinode");
        ASSERT_TRUE(ini.Save());
    }
    const std::string tempBytes = ReadFile(temp);

    StartEngine();
    ServeAgain();
    ASSERT_TRUE(facade_->StartAll(0, false));
    ASSERT_TRUE(WaitForStatus("0ldR3c0", TASK_FINISHED));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(FileService::Sha1(*content), Sha1OfFile(downloads_ + "/older(1).bin"));
    EXPECT_FALSE(Utils::IsExist(downloads_ + "/older.bin"));
    EXPECT_TRUE(tempBytes == ReadFile(temp)) << "the unnamed temporary file was written";
}

// A stopped download deleted takes its temporary file with it only when
// that file is still its own: what was put at the name since (another file
// of the user's, its own file with a second name) stays as it is. Deleted in
// the run that stopped it, and in a later run that has not started it.
TEST_F(DownloadTemporaryTest, ADeletedDownloadRemovesOnlyItsOwnTemporaryFile)
{
    enum class Then { Kept, UsersOtherFile, SecondName };
    struct Case {
        const char* pick;
        Then then;
        bool restarted;
    } cases[] = {
        {"de1Kept", Then::Kept, false},
        {"de1Rest", Then::Kept, true},
        {"de1Othr", Then::UsersOtherFile, false},
        {"de1OthR", Then::UsersOtherFile, true},
        {"de1Scnd", Then::SecondName, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick);
        auto content = FileService::Pattern(kSize, static_cast<uint32_t>(90 + round++));
        const std::string name = std::string(c.pick) + ".bin";
        Publish(c.pick, name, content);
        StartEngine();
        StallAfterTwoBlocks();
        Download(c.pick, downloads_ + "/" + c.pick);
        ASSERT_TRUE(files_.WaitFor([&] { return files_.Gated() == 4; }));
        files_.OpenGate();
        ASSERT_TRUE(files_.WaitFor([&] {
            TaskPtr<DownloadTaskObj> task = Live(c.pick);
            return files_.Stalled() == 4 && task && task->GetFinishBlockCount() == 8;
        }));
        facade_->Stop(ShareLink(c.pick), true);
        ASSERT_TRUE(WaitForStatus(c.pick, TASK_STOPPED));
        ASSERT_TRUE(WaitEnded());
        const std::string temp = downloads_ + "/" + name + ".tmp";
        ASSERT_TRUE(Utils::IsExist(temp));
        const std::string put = "the user's own, put here later";
        if (c.then == Then::UsersOtherFile) {
            // Made before its own goes: never of the same inode.
            WriteFile(temp + ".put", put);
            ASSERT_EQ(0, rename((temp + ".put").c_str(), temp.c_str()));
        } else if (c.then == Then::SecondName) {
            ASSERT_EQ(0, link(temp.c_str(), (temp + ".second").c_str()));
        }
        const std::string before = ReadFile(temp);
        if (c.restarted) {
            facade_->UnInit();
            ASSERT_TRUE(WaitEnded());
            StartEngine();
        }
        ServeAgain();
        facade_->Delete(ShareLink(c.pick));
        ASSERT_TRUE(observer_->WaitForKind('D', ShareLink(c.pick)));
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(RecordValue(c.pick, "path"), "<none>");
        if (c.then == Then::Kept) {
            EXPECT_FALSE(Utils::IsExist(temp)) << "its own temporary file was left";
        } else {
            ASSERT_TRUE(Utils::IsExist(temp)) << "a file that was not its own was removed";
            EXPECT_TRUE(ReadFile(temp) == before);
        }
        unlink(temp.c_str());
        unlink((temp + ".second").c_str());
        facade_->UnInit();
        ASSERT_TRUE(WaitEnded());
    }
}

// Once its bytes were checked and before it takes its final name, the
// temporary file is swapped for another: kept under another name, or with
// no name left. The final name goes to the file the run wrote and checked,
// or to none; the file put in its place stays where it was put, as it was.
std::string g_swapWith;
bool g_keepOwn = false;
void SwapTemporary(const std::string& temp)
{
    if (g_keepOwn) {
        EXPECT_EQ(0, rename(temp.c_str(), (temp + ".kept").c_str()));
    }
    const std::string fresh = temp + ".planted";
    std::ofstream(fresh, std::ios::binary) << g_swapWith;
    EXPECT_EQ(0, rename(fresh.c_str(), temp.c_str()));
}

TEST_F(DownloadTemporaryTest, TheFinalNameGoesOnlyToTheFileTheRunWrote)
{
    g_swapWith = std::string(static_cast<size_t>(kSize), 'P');
    DownloadHandler::SetBeforeFinalNameHookForTest(SwapTemporary);
    StartEngine();
    for (const bool keepOwn : {true, false}) {
        SCOPED_TRACE(keepOwn ? "its own file kept under another name" : "its own file left with no name");
        g_keepOwn = keepOwn;
        const std::string pick = keepOwn ? "f1n4lNm" : "n0N4m3s";
        const std::string stem = keepOwn ? "kept" : "unnamed";
        auto content = FileService::Pattern(kSize, keepOwn ? 72 : 73);
        Publish(pick, stem + ".bin", content);
        Download(pick, downloads_ + "/" + pick);
        ASSERT_TRUE(WaitForEnd(pick));
        ASSERT_TRUE(WaitEnded());
        const std::string final = downloads_ + "/" + stem + ".bin";
        if (keepOwn) {
            EXPECT_EQ(TASK_FINISHED, LastReport(pick).status);
            EXPECT_EQ(FileService::Sha1(*content), Sha1OfFile(final));
            struct stat placed, kept;
            ASSERT_EQ(0, lstat(final.c_str(), &placed));
            ASSERT_EQ(0, lstat((final + ".tmp.kept").c_str(), &kept));
            EXPECT_EQ(kept.st_ino, placed.st_ino) << "the final name went to another file";
        } else {
            EXPECT_EQ(TASK_ERROR, LastReport(pick).status);
            EXPECT_FALSE(Utils::IsExist(final)) << "the final name went to a file the run did not write";
        }
        EXPECT_TRUE(g_swapWith == ReadFile(final + ".tmp")) << "the file put in its place was moved or changed";
    }
    DownloadHandler::SetBeforeFinalNameHookForTest(nullptr);
}

}  // namespace
}  // namespace kivtest
