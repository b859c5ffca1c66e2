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
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// What a record says of how its file was picked.
enum class Kept {
    None,     // nothing: a record of an earlier version
    Link,     // "device", "inode" and "picklink", without the place
    Place,    // those and "resolvedpath": the path it was reached by
};

// The record of a file an earlier run was given, as that run saw the file.
std::string Record(const std::string& path, long long size, const struct stat& picked, bool throughLink,
                   const std::string& place, Kept kept)
{
    std::string text = "[" + path + "]\nfileid=\nflag=-1\nisfolder=0\npath=\npickcode=\nquickid=\ntarget=0\n"
                       "totalsize=" + std::to_string(size) + "\ntransfersize=0\n";
    if (kept != Kept::None)
        text += "device=" + std::to_string(picked.st_dev) + "\ninode=" + std::to_string(picked.st_ino) +
                "\npicklink=" + (throughLink ? "1" : "0") + "\n";
    if (kept == Kept::Place) text += "resolvedpath=" + place + "\n";
    return text;
}

std::string Resolved(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string out = resolved ? resolved : "";
    free(resolved);
    return out;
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

// A file is taken up by the path it was reached by when picked, following
// no link: a link on the way or at the end where none was fails it; a new
// file at that place starts over; a file picked through a link is its
// target as it was, whatever the link leads to now. A record without the
// place is taken up only where its path holds no link at all.
TEST_F(PickedSwapTest, AFileIsTakenUpOnlyAsItWasPicked)
{
    const std::string shared = home + "/shared", priv = home + "/private";
    fs::create_directories(shared);
    fs::create_directories(home + "/.kiv");
    ASSERT_EQ(0, mkdir(priv.c_str(), 0700));
    // The private folder holds a file of every name a picked one has.
    const std::string secretBytes = RandomBytes(300000, 9);
    for (const char* name : {"secret.bin", "data.bin", "target.bin"}) {
        WriteFile(priv + "/" + name, secretBytes);
        ASSERT_EQ(0, chmod((priv + "/" + name).c_str(), 0600));
    }
    const std::string secret = priv + "/secret.bin";

    enum class Then {
        Kept,          // as picked
        OtherFile,     // another file saved at the name (by rename)
        LinkToSecret,  // a link to the private file at the name
        LinkToOther,   // the name a link to another file
        PlainFile,     // a plain file at the name
        TargetSaved,   // another file saved at the link's target
        TargetLinked,  // the link's target a link to the private file
        FolderLinked,  // the folder that holds the name a link to the private folder
    };
    struct Case {
        const char* name;
        Kept kept;         // what the record says of the pick
        bool throughLink;  // picked through a link
        Then then;         // what stands at the name at the next start
        int exit;          // the helper's: 0 finished, 2 failed
        int sent;          // 0 nothing, 1 the picked bytes, 2 the other bytes
    } cases[] = {
        {"unchanged", Kept::Place, false, Then::Kept, 0, 1},
        {"another file at the place starts over", Kept::Place, false, Then::OtherFile, 0, 2},
        {"a link at the name is not followed", Kept::Place, false, Then::LinkToSecret, 2, 0},
        {"a link on the way is not followed", Kept::Place, false, Then::FolderLinked, 2, 0},
        {"picked through a link, unchanged", Kept::Place, true, Then::Kept, 0, 1},
        {"picked through a link that now leads elsewhere", Kept::Place, true, Then::LinkToOther, 0, 1},
        {"picked through a link that is a file now", Kept::Place, true, Then::PlainFile, 0, 1},
        {"picked through a link whose target was saved anew", Kept::Place, true, Then::TargetSaved, 0, 2},
        {"picked through a link whose target is a link now", Kept::Place, true, Then::TargetLinked, 2, 0},
        {"picked through a link, the folder on its way a link now", Kept::Place, true, Then::FolderLinked, 2, 0},
        {"without the place, unchanged", Kept::Link, false, Then::Kept, 0, 1},
        {"without the place, another file", Kept::Link, false, Then::OtherFile, 0, 2},
        {"without the place, picked through a link", Kept::Link, true, Then::Kept, 2, 0},
        {"without the place, a link on the way", Kept::Link, false, Then::FolderLinked, 2, 0},
        {"an earlier version's record, unchanged", Kept::None, false, Then::Kept, 0, 1},
        {"an earlier version's record, a link at the name", Kept::None, false, Then::LinkToSecret, 2, 0},
        {"an earlier version's record, a link on the way", Kept::None, false, Then::FolderLinked, 2, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The name and the link's target, in a folder of their own.
        const std::string folder = shared + "/d" + std::to_string(round);
        fs::create_directories(folder);
        const std::string name = folder + "/data.bin", target = folder + "/target.bin";
        const std::string pickedBytes = RandomBytes(200000 + round, static_cast<unsigned>(round));
        const std::string otherBytes = RandomBytes(210000 + round, static_cast<unsigned>(100 + round));
        // As picked.
        WriteFile(c.throughLink ? target : name, pickedBytes);
        if (c.throughLink) {
            ASSERT_EQ(0, symlink("target.bin", name.c_str()));
        }
        struct stat picked;
        ASSERT_EQ(0, stat(name.c_str(), &picked));
        WriteFile(TaskFile(), Record(name, static_cast<long long>(pickedBytes.size()), picked, c.throughLink,
                                     Resolved(name), c.kept));
        // What stands at the next start.
        auto replace = [&](const std::string& at, const std::function<void(const std::string&)>& make) {
            const std::string fresh = at + ".new";
            make(fresh);
            ASSERT_EQ(0, rename(fresh.c_str(), at.c_str()));
        };
        const auto file = [&](const std::string& bytes) {
            return [&, bytes](const std::string& at) { WriteFile(at, bytes); };
        };
        const auto linkTo = [&](const std::string& to) {
            return [to](const std::string& at) { ASSERT_EQ(0, symlink(to.c_str(), at.c_str())); };
        };
        switch (c.then) {
        case Then::Kept:
            break;
        case Then::OtherFile:
        case Then::PlainFile:
            replace(name, file(otherBytes));
            break;
        case Then::LinkToSecret:
            replace(name, linkTo(secret));
            break;
        case Then::LinkToOther:
            WriteFile(folder + "/other.bin", otherBytes);
            replace(name, linkTo(folder + "/other.bin"));
            break;
        case Then::TargetSaved:
            replace(target, file(otherBytes));
            break;
        case Then::TargetLinked:
            replace(target, linkTo(secret));
            break;
        case Then::FolderLinked:
            ASSERT_EQ(0, rename(folder.c_str(), (folder + ".old").c_str()));
            ASSERT_EQ(0, symlink(priv.c_str(), folder.c_str()));
            break;
        }
        OpenWatch watch;
        watch.Watch({priv});
        ASSERT_TRUE(SpawnUpload(name, "resume"));
        EXPECT_EQ(c.exit, child->WaitExit());
        EXPECT_FALSE(watch.Touched()) << "the private folder was opened";
        EXPECT_FALSE(Holds(secretBytes)) << "the private file was sent";
        EXPECT_EQ(c.sent == 1, Holds(pickedBytes));
        EXPECT_EQ(c.sent == 2, Holds(otherBytes));
        EXPECT_EQ(std::string::npos, ReadFile(TaskFile()).find(priv)) << "the private file was named";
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
        EXPECT_EQ(Resolved(name), records[name]["resolvedpath"]);
        EXPECT_EQ(throughLink ? target : name, records[name]["resolvedpath"]);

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
