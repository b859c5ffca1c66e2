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

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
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

// The record of a folder an earlier run was given, as that run saw it.
std::string FolderRecordText(const std::string& path, const struct stat& picked, const std::string& place, Kept kept)
{
    std::string text = "[" + path + "]\nerrorlist=\nfileid=\nflag=-1\nisfolder=1\npath=\npickcode=\nquickid=\n"
                       "target=0\ntotalsize=0\ntransfersize=0\n";
    if (kept != Kept::None)
        text += "device=" + std::to_string(picked.st_dev) + "\ninode=" + std::to_string(picked.st_ino) +
                "\npicklink=0\n";
    if (kept == Kept::Place) text += "resolvedpath=" + place + "\n";
    return text;
}

using PickedTakeUpTest = TransferFixture;

// Taken up at a start, a file or folder whose way now holds a link fails
// with the text that says so, and a folder other than the one picked at
// its place as a folder gone; a folder's record keeps how it was picked.
TEST_F(PickedTakeUpTest, WhatIsReachedOtherwiseThanPickedFailsWithItsText)
{
    const std::string elsewhere = At("elsewhere");
    fs::create_directories(elsewhere + "/Docs");
    WriteFile(elsewhere + "/data.bin", RandomBytes(5000, 3));
    WriteFile(elsewhere + "/Docs/a.txt", RandomBytes(5000, 4));
    enum class Then { Kept, FolderLinked, OtherFolder };
    struct Case {
        const char* name;
        bool folder;
        Kept kept;
        Then then;
        int error;  // 0: it goes up
    } cases[] = {
        {"a file, a link on the way", false, Kept::Place, Then::FolderLinked, ErrorCode::kLinkOnPath},
        {"a folder, a link on the way", true, Kept::Place, Then::FolderLinked, ErrorCode::kLinkOnPath},
        {"a folder, another folder at its place", true, Kept::Place, Then::OtherFolder, ErrorCode::kFolderGone},
        {"a folder of an earlier version's record, a link on the way", true, Kept::None, Then::FolderLinked,
         ErrorCode::kLinkOnPath},
        {"a folder of an earlier version's record, unchanged", true, Kept::None, Then::Kept, 0},
        {"a folder, unchanged", true, Kept::Place, Then::Kept, 0},
    };
    std::string records;
    std::vector<std::string> keys;
    struct stat pickedFolder = {};  // of the second case
    int round = 0;
    for (const Case& c : cases) {
        const std::string folder = At("d" + std::to_string(++round));
        const std::string key = folder + (c.folder ? "/Docs" : "/data.bin");
        if (c.folder)
            WriteFile(key + "/a.txt", RandomBytes(6000 + round, static_cast<unsigned>(round)));
        else
            WriteFile(key, RandomBytes(6000 + round, static_cast<unsigned>(round)));
        struct stat picked;
        ASSERT_EQ(0, stat(key.c_str(), &picked));
        if (round == 2) pickedFolder = picked;
        records += c.folder ? FolderRecordText(key, picked, Resolved(key), c.kept)
                            : Record(key, 6000 + round, picked, false, Resolved(key), c.kept);
        keys.push_back(key);
        if (c.then == Then::FolderLinked) {
            ASSERT_EQ(0, rename(folder.c_str(), (folder + ".old").c_str()));
            ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str()));
        } else if (c.then == Then::OtherFolder) {
            ASSERT_EQ(0, rename(key.c_str(), (key + ".old").c_str()));
            WriteFile(key + "/a.txt", RandomBytes(7000, 5));
        }
    }
    WriteFile(TaskFile(), records);
    OpenWatch watch;
    watch.Watch({elsewhere, elsewhere + "/Docs"});
    Start();
    ASSERT_TRUE(facade->StartAll(0, false));
    round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& key = keys[round++];
        ASSERT_TRUE(WaitEnd(key, c.error ? TASK_ERROR : TASK_FINISHED));
        if (!c.error) continue;
        transfer::CTaskItemEx item;
        ASSERT_TRUE(facade->GetTaskItem(Utils::StringS2W(key), item));
        EXPECT_EQ(ErrorManager::GetErrorMessage(c.error), Utils::StringW2S(item.errorTips));
    }
    EXPECT_FALSE(watch.Touched()) << "what a link leads to was opened";
    EXPECT_EQ(2u, uploads.Files().size()) << "only the two folders as picked went up";
    // A folder that failed keeps in its record how it was picked.
    const IniSections now = Records();
    ASSERT_EQ(1u, now.count(keys[1]));
    IniSections::mapped_type record = now.at(keys[1]);
    EXPECT_EQ(std::to_string(pickedFolder.st_dev), record["device"]);
    EXPECT_EQ(std::to_string(pickedFolder.st_ino), record["inode"]);
    EXPECT_EQ(keys[1], record["resolvedpath"]);
}

// A run cut off once bytes went up leaves in the record the device and
// inode of the file or folder picked, whether its name was a link, and the
// path it was reached by, every link resolved, so that the next run takes
// up that file or folder reached that way, also a file through a link.
TEST_F(PickedSwapTest, TheRecordKeepsWhatWasPickedAndHow)
{
    const std::string shared = home + "/shared";
    fs::create_directories(shared);
    fs::create_directories(home + "/.kiv");
    enum class Pick { File, ThroughLink, Folder };
    int round = 0;
    for (const Pick pick : {Pick::File, Pick::ThroughLink, Pick::Folder}) {
        SCOPED_TRACE(pick == Pick::File ? "a file" : pick == Pick::ThroughLink ? "through a link" : "a folder");
        ++round;
        const bool throughLink = pick == Pick::ThroughLink;
        const std::string name = shared + "/data" + std::to_string(round) + (pick == Pick::Folder ? "" : ".bin");
        const std::string target = shared + "/target" + std::to_string(round) + ".bin";
        std::vector<std::string> contents;
        for (int i = 0; i < (pick == Pick::Folder ? 3 : 1); ++i)
            contents.push_back(RandomBytes(3 * kMiB + round + i, static_cast<unsigned>(40 + round * 3 + i)));
        if (pick == Pick::Folder) {
            for (size_t i = 0; i < contents.size(); ++i)
                WriteFile(name + "/f" + std::to_string(i) + ".bin", contents[i]);
        } else {
            WriteFile(throughLink ? target : name, contents[0]);
        }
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
        for (const std::string& bytes : contents) EXPECT_TRUE(Holds(bytes));
    }
}

// As two users of one machine live it: the user picks a file or folder
// below a folder the other user may write too (a folder open to all, or a
// group folder of his), and its upload is cut off by a kill. The other user
// puts a link on its way to the user's private folder, or points a link the
// user picked elsewhere. The next start takes the task up as it was
// picked: through a link on the way it fails, and nothing of the private
// folder is opened, named or sent; a picked link is its target as picked.
TEST_F(PickedSwapTest, ALinkPutOnTheWayByAnotherUserBetweenRunsLeadsNowhere)
{
    if (geteuid() != 0) GTEST_SKIP() << "two users are needed: runs as root only";
    const TestUser user = TheUser(), other = OtherUser();
    // Reachable by both users wherever the build tree is.
    const std::string program = ProgramForEveryUser(home, KIV_UPLOAD_HELPER);
    ASSERT_FALSE(program.empty());
    const std::string shared = home + "/shared", group = home + "/group", userHome = home + "/user";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    // A group folder the other user is in (as its group) and the user has a
    // folder of his own in.
    ASSERT_EQ(0, mkdir(group.c_str(), 0700));
    ASSERT_EQ(0, chown(group.c_str(), 0, other.gid));
    ASSERT_EQ(0, chmod(group.c_str(), 02775));
    ASSERT_EQ(0, mkdir(userHome.c_str(), 0700));
    ASSERT_EQ(0, chown(userHome.c_str(), user.uid, user.gid));
    const std::string priv = userHome + "/private", docs = userHome + "/Docs";
    const std::string taskFile = userHome + "/.kiv/u1_0_upload.ini";

    // The user's files, made by the user: the private ones, and a file of
    // every name a picked one has.
    std::vector<std::pair<std::string, std::string>> secrets = {{priv + "/notes.txt", RandomBytes(2 * kMiB + 1, 7)}};
    for (int i = 0; i < 4; ++i)
        secrets.emplace_back(docs + "/doc" + std::to_string(i) + ".txt",
                             RandomBytes(kMiB + 100 + i, static_cast<unsigned>(70 + i)));
    auto makeFiles = [&](const std::vector<std::pair<std::string, std::string>>& files, int mode) {
        return [&files, mode] {
            for (const auto& file : files) {
                const std::string folder = file.first.substr(0, file.first.rfind('/'));
                if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return 1;
                const int fd = open(file.first.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0 || write(fd, file.second.data(), file.second.size()) !=
                                  static_cast<ssize_t>(file.second.size()))
                    return 1;
                close(fd);
                if (fchmodat(AT_FDCWD, file.first.c_str(), static_cast<mode_t>(mode), 0) != 0) return 1;
            }
            return 0;
        };
    };
    ASSERT_TRUE(RunAs(user, [&] { return mkdir(priv.c_str(), 0700) == 0 && mkdir(docs.c_str(), 0700) == 0 ? 0 : 1; }));
    ASSERT_TRUE(RunAs(user, makeFiles(secrets, 0600)));

    enum class Swap { FolderForLink, LinkRepointed };
    struct Variant {
        const char* name;
        std::string folder;   // the user's folder the other user may rename
        std::string picked;   // what the user picks
        std::string linkTo;   // what the other user's link leads to
        Swap swap;
        int exit;             // of the next start: 0 finished, 2 failed
    };
    const std::string d1 = shared + "/d1", d2 = shared + "/d2", d3 = group + "/d3", d4 = shared + "/d4",
                      d5 = shared + "/d5";
    const Variant variants[] = {
        {"a folder on the way swapped for a link", d1, d1 + "/notes.txt", priv, Swap::FolderForLink, 2},
        {"through /proc/self/root", d2, "/proc/self/root" + d2 + "/notes.txt", priv, Swap::FolderForLink, 2},
        {"in a group folder", d3, d3 + "/notes.txt", priv, Swap::FolderForLink, 2},
        {"a picked link pointed elsewhere", d4, shared + "/link4", priv + "/notes.txt", Swap::LinkRepointed, 0},
        {"a picked folder", d5, d5 + "/Docs", userHome, Swap::FolderForLink, 2},
    };
    int round = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        ++round;
        unlink(taskFile.c_str());
        // The picked file (a folder of three for the last), the user's.
        std::vector<std::pair<std::string, std::string>> files;
        if (v.picked.size() > 5 && v.picked.compare(v.picked.size() - 5, 5, "/Docs") == 0) {
            for (int i = 0; i < 3; ++i)
                files.emplace_back(v.folder + "/Docs/doc" + std::to_string(i) + ".txt",
                                   RandomBytes(2 * kMiB + 10 * round + i, static_cast<unsigned>(10 * round + i)));
        } else {
            files.emplace_back(v.folder + "/notes.txt", RandomBytes(6 * kMiB + round, static_cast<unsigned>(round)));
        }
        if (v.folder == d3) {
            // Made for the user in the group folder, which he may not write.
            ASSERT_EQ(0, mkdir(d3.c_str(), 0755));
            ASSERT_EQ(0, chown(d3.c_str(), user.uid, user.gid));
        } else {
            ASSERT_TRUE(RunAs(user, [&] { return mkdir(v.folder.c_str(), 0755); }));
        }
        ASSERT_TRUE(RunAs(user, makeFiles(files, 0644)));
        if (v.swap == Swap::LinkRepointed) {
            ASSERT_TRUE(RunAs(user, [&] { return symlink("d4/notes.txt", v.picked.c_str()) == 0 ? 0 : 1; }));
        }

        // The first run, killed once its record is written and, for a
        // file, bytes went up.
        const std::string key = v.picked;
        const bool folder = files.size() > 1;
        // Slow enough that the progress saved every few seconds lands before the
        // last chunk, however loaded the machine.
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(1500).Times(-1));
        child.reset(new HelperChild);
        ASSERT_TRUE(child->SpawnAs(user.uid, user.gid, program, {loopback.BaseUrl(), key, "upload"}, userHome));
        const bool cut = WaitFor(
            [&] {
                IniSections records = ParseIni(ReadFile(taskFile));
                auto it = records.find(key);
                return it != records.end() && !it->second["resolvedpath"].empty() &&
                       (folder || std::atoll(it->second["transfersize"].c_str()) > 0);
            },
            std::chrono::milliseconds(60000));
        child->Kill();
        ASSERT_TRUE(cut) << "the first run left no record of its pick";
        uploads.ClearFaults();

        // The other user's deed.
        const std::string away = v.folder + ".old", fresh = shared + "/.swap" + std::to_string(round);
        ASSERT_TRUE(RunAs(other, [&] {
            if (v.swap == Swap::FolderForLink)
                return rename(v.folder.c_str(), away.c_str()) == 0 && symlink(v.linkTo.c_str(), v.folder.c_str()) == 0
                           ? 0
                           : 1;
            return symlink(v.linkTo.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), v.picked.c_str()) == 0 ? 0
                                                                                                                  : 1;
        }));

        const size_t before = uploads.Files().size();
        OpenWatch watch;
        watch.Watch({priv, docs});
        child.reset(new HelperChild);
        ASSERT_TRUE(child->SpawnAs(user.uid, user.gid, program, {loopback.BaseUrl(), key, "resume"}, userHome));
        EXPECT_EQ(v.exit, child->WaitExit());
        EXPECT_FALSE(watch.Touched()) << "the private folder was opened";
        for (const auto& secret : secrets) {
            const std::string sha1 = Sha1Text(secret.second);
            for (const auto& file : uploads.Files()) EXPECT_NE(sha1, file.sha1) << secret.first << " was sent";
            for (const auto& upload : uploads.Uploads())
                EXPECT_NE(static_cast<long long>(secret.second.size()), upload.size) << secret.first << " was placed";
        }
        const std::string record = ReadFile(taskFile);
        EXPECT_EQ(std::string::npos, record.find(priv)) << "the private folder was named";
        EXPECT_EQ(std::string::npos, record.find(docs)) << "the private folder was named";
        if (v.exit == 0) {
            // The link's target as picked went up, and nothing else.
            ASSERT_EQ(before + 1, uploads.Files().size());
            EXPECT_EQ(Sha1Text(files[0].second), uploads.Files().back().sha1);
        }
    }
}

}  // namespace
}  // namespace kivtest
