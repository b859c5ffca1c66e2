// A single file picked in one run and taken up in the next, when its name
// has changed in between: a helper program linked with the engine is the
// client, on a task file that says how the file was picked. Only a file
// reached as it was picked is read; one whose device and inode changed
// starts over when it is still a regular file reached that way; anything
// else fails, and a private file a link at the name leads to is never
// named, opened or sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/OpenWatch.h"
#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

const long long kMiB = 1048576;

// The record of a file an earlier run was given: "device", "inode" and
// "picklink" as that run saw the file (none: a record of an earlier version).
std::string Record(const std::string& path, long long size, const struct stat* picked, bool throughLink)
{
    std::string text = "[" + path + "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=0\n"
                       "totalsize=" + std::to_string(size) + "\ntransfersize=0\n";
    if (picked)
        text += "device=" + std::to_string(picked->st_dev) + "\ninode=" + std::to_string(picked->st_ino) +
                "\npicklink=" + (throughLink ? "1" : "0") + "\n";
    return text;
}

class PickedSwapTest : public UploadHelperTest {
protected:
    // Whether the service holds a file with these bytes.
    bool Holds(const std::string& bytes)
    {
        const std::string sha1 = Sha1Text(bytes);
        for (const auto& file : uploads.Files())
            if (file.sha1 == sha1) return true;
        return false;
    }
};

TEST_F(PickedSwapTest, AFileIsTakenUpOnlyAsItWasPicked)
{
    const std::string shared = home + "/shared", priv = home + "/private";
    fs::create_directories(shared);
    fs::create_directories(home + "/.kiv");
    ASSERT_EQ(0, mkdir(priv.c_str(), 0700));
    const std::string secret = priv + "/secret.bin";
    const std::string secretBytes = RandomBytes(300000, 9);
    WriteFile(secret, secretBytes);
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));

    enum class Then { Kept, OtherFile, LinkToSecret, LinkToOther, PlainFile };
    struct Case {
        const char* name;
        bool known;        // the record says how the file was picked
        bool throughLink;  // picked through a link
        Then then;         // what stands at the name at the next start
        int exit;          // the helper's: 0 finished, 2 failed
        int sent;          // 0 nothing, 1 the picked bytes, 2 the other bytes
    } cases[] = {
        {"unchanged", true, false, Then::Kept, 0, 1},
        {"another file at the name starts over", true, false, Then::OtherFile, 0, 2},
        {"a link at the name is not followed", true, false, Then::LinkToSecret, 2, 0},
        {"picked through a link, unchanged", true, true, Then::Kept, 0, 1},
        {"picked through a link that now leads elsewhere", true, true, Then::LinkToOther, 0, 2},
        {"picked through a link that is a file now", true, true, Then::PlainFile, 2, 0},
        {"an earlier version's record, unchanged", false, false, Then::Kept, 0, 1},
        {"an earlier version's record, a link at the name", false, false, Then::LinkToSecret, 2, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::string name = shared + "/data" + std::to_string(round) + ".bin";
        const std::string target = shared + "/target" + std::to_string(round) + ".bin";
        const std::string pickedBytes = RandomBytes(200000 + round, static_cast<unsigned>(round));
        const std::string otherBytes = RandomBytes(210000 + round, static_cast<unsigned>(100 + round));
        // As picked.
        WriteFile(c.throughLink ? target : name, pickedBytes);
        if (c.throughLink) {
            ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
        }
        struct stat picked;
        ASSERT_EQ(0, stat(name.c_str(), &picked));
        WriteFile(TaskFile(), Record(name, static_cast<long long>(pickedBytes.size()), c.known ? &picked : nullptr,
                                     c.throughLink));
        // What the name is at the next start.
        const std::string fresh = name + ".new";
        switch (c.then) {
        case Then::Kept:
            break;
        case Then::OtherFile:
        case Then::PlainFile:
            WriteFile(fresh, otherBytes);
            ASSERT_EQ(0, rename(fresh.c_str(), name.c_str()));
            break;
        case Then::LinkToSecret:
            ASSERT_EQ(0, symlink(secret.c_str(), fresh.c_str()));
            ASSERT_EQ(0, rename(fresh.c_str(), name.c_str()));
            break;
        case Then::LinkToOther:
            WriteFile(shared + "/other" + std::to_string(round), otherBytes);
            ASSERT_EQ(0, symlink((shared + "/other" + std::to_string(round)).c_str(), fresh.c_str()));
            ASSERT_EQ(0, rename(fresh.c_str(), name.c_str()));
            break;
        }
        OpenWatch watch;
        watch.Watch({priv});
        ASSERT_TRUE(SpawnUpload(name, "resume"));
        EXPECT_EQ(c.exit, child->WaitExit());
        EXPECT_FALSE(watch.Touched()) << "the private file was opened";
        EXPECT_FALSE(Holds(secretBytes)) << "the private file was sent";
        EXPECT_EQ(c.sent == 1, Holds(pickedBytes));
        EXPECT_EQ(c.sent == 2, Holds(otherBytes));
        EXPECT_EQ(std::string::npos, ReadFile(TaskFile()).find("secret")) << "the private file was named";
    }
}

// A run cut off once bytes went up leaves in the record the device and
// inode of the file picked and whether its name was a link, so that the
// next run takes up that file reached that way, also through a link.
TEST_F(PickedSwapTest, TheRecordKeepsWhatWasPickedAndHow)
{
    const std::string shared = home + "/shared";
    fs::create_directories(shared);
    fs::create_directories(home + "/.kiv");
    int round = 0;
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "picked through a link" : "picked as a file");
        ++round;
        const std::string name = shared + "/data" + std::to_string(round) + ".bin";
        const std::string target = shared + "/target" + std::to_string(round) + ".bin";
        const std::string bytes = RandomBytes(3 * kMiB + round, static_cast<unsigned>(40 + round));
        WriteFile(throughLink ? target : name, bytes);
        if (throughLink) {
            ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
        }
        struct stat picked;
        ASSERT_EQ(0, stat(name.c_str(), &picked));
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
        child.reset(new HelperChild);
        ASSERT_TRUE(child->Spawn(KIV_UPLOAD_HELPER, {loopback.BaseUrl(), name, "upload", "held"}, home));
        ASSERT_EQ(HelperChild::kKilled, child->WaitExit()) << "not cut off once bytes went up";
        uploads.ClearFaults();

        IniSections records = ParseIni(ReadFile(TaskFile()));
        ASSERT_EQ(1u, records.count(name));
        EXPECT_EQ(std::to_string(picked.st_dev), records[name]["device"]);
        EXPECT_EQ(std::to_string(picked.st_ino), records[name]["inode"]);
        EXPECT_EQ(throughLink ? "1" : "0", records[name]["picklink"]);

        ASSERT_TRUE(SpawnUpload(name, "resume"));
        EXPECT_EQ(0, child->WaitExit()) << "not taken up as it was picked";
        EXPECT_TRUE(Holds(bytes));
    }
}

// As two users of one machine live it: the user picks a file in
// a folder both may write, its upload is cut off by a kill; the other user
// puts a link to a private file of the user's at its name; the next start
// takes the task up and fails it: nothing of the private file is named,
// opened or sent.
TEST_F(PickedSwapTest, ALinkPutAtAPickedNameByAnotherUserBetweenRunsLeadsNowhere)
{
    if (geteuid() != 0) GTEST_SKIP() << "two users are needed: runs as root only";
    const TestUser user = TheUser(), other = OtherUser();
    // Reachable by both users wherever the build tree is.
    ASSERT_EQ(0, chmod(home.c_str(), 0755));
    const std::string program = home + "/kiv_upload_helper";
    fs::copy_file(KIV_UPLOAD_HELPER, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    const std::string shared = home + "/shared", userHome = home + "/user";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir(userHome.c_str(), 0700));
    ASSERT_EQ(0, chown(userHome.c_str(), user.uid, user.gid));
    const std::string priv = userHome + "/private", secret = priv + "/secret.bin";
    const std::string picked = shared + "/data.bin";
    const std::string secretBytes = RandomBytes(2 * kMiB, 7), pickedBytes = RandomBytes(6 * kMiB + 5, 8);
    // The user's files, made by the user.
    ASSERT_TRUE(RunAs(user, [&] {
        if (mkdir(priv.c_str(), 0700) != 0) return 1;
        for (const auto& file : {std::make_pair(&secret, &secretBytes), std::make_pair(&picked, &pickedBytes)}) {
            const int fd = open(file.first->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || write(fd, file.second->data(), file.second->size()) !=
                              static_cast<ssize_t>(file.second->size()))
                return 1;
            close(fd);
        }
        return chmod(picked.c_str(), 0644);
    }));
    const std::string taskFile = userHome + "/.kiv/u1_0_upload.ini";

    // The first run, killed once bytes went up.
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(700).Times(-1));
    child.reset(new HelperChild);
    ASSERT_TRUE(child->SpawnAs(user.uid, user.gid, program, {loopback.BaseUrl(), picked, "upload"}, userHome));
    const bool cut = WaitFor(
        [&] {
            IniSections records = ParseIni(ReadFile(taskFile));
            auto it = records.find(picked);
            return it != records.end() && std::atoll(it->second["transfersize"].c_str()) > 0;
        },
        std::chrono::milliseconds(60000));
    child->Kill();
    ASSERT_TRUE(cut) << "the first run sent nothing";
    uploads.ClearFaults();

    // The other user swaps the name for a link to the user's private file.
    const std::string fresh = shared + "/.swap";
    ASSERT_TRUE(RunAs(other, [&] {
        return symlink(secret.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), picked.c_str()) == 0 ? 0 : 1;
    }));

    OpenWatch watch;
    watch.Watch({priv});
    child.reset(new HelperChild);
    ASSERT_TRUE(child->SpawnAs(user.uid, user.gid, program, {loopback.BaseUrl(), picked, "resume"}, userHome));
    EXPECT_EQ(2, child->WaitExit()) << "the task did not fail";
    EXPECT_FALSE(watch.Touched()) << "the private file was opened";
    const std::string secretSha1 = Sha1Text(secretBytes);
    for (const auto& file : uploads.Files()) EXPECT_NE(secretSha1, file.sha1) << "the private file was sent";
    for (const auto& upload : uploads.Uploads())
        EXPECT_NE(static_cast<long long>(secretBytes.size()), upload.size) << upload.fileName;
    EXPECT_EQ(std::string::npos, ReadFile(taskFile).find("secret")) << "the private file was named";
}

}  // namespace
}  // namespace kivtest
