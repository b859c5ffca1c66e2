// The client's own folder (~/.kiv) is held from the check at its start: a
// link another user puts in its place while the client runs leads nowhere.
// A helper program linked with the engine is the client, as the user; the
// test, as root, acts as the other user too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

using ClientFolderHeldTest = UploadHelperTest;

// The user's home is one the other user may write in. While a folder of the
// user's goes up, he puts a link to a folder of his own, open to all, in the
// place of ~/.kiv. The rest of the run writes the task file and the folder's
// journal in the folder it took at its start; nothing of the user's lands
// in his folder.
TEST_F(ClientFolderHeldTest, ALinkPutInPlaceOfTheFolderWhileTheClientRunsLeadsNowhere)
{
    if (geteuid() != 0) GTEST_SKIP() << "two users are needed: runs as root only";
    const TestUser user = TheUser(), other = OtherUser();
    const std::string program = ProgramForEveryUser(home, KIV_UPLOAD_HELPER);
    ASSERT_FALSE(program.empty());
    const std::string userHome = home + "/user", theirs = home + "/theirs";
    ASSERT_EQ(0, mkdir(userHome.c_str(), 0777));
    ASSERT_EQ(0, chmod(userHome.c_str(), 0777));
    ASSERT_EQ(0, chown(userHome.c_str(), user.uid, user.gid));
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0777));
    ASSERT_EQ(0, chmod(theirs.c_str(), 0777));
    ASSERT_EQ(0, chown(theirs.c_str(), other.uid, other.gid));
    const std::string picked = userHome + "/pick", kiv = userHome + "/.kiv", away = userHome + "/.kiv.old";
    const std::string taskFile = kiv + "/u1_0_upload.ini";
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i) contents.push_back(RandomBytes(70000 + i, static_cast<unsigned>(30 + i)));
    ASSERT_TRUE(RunAs(user, [&] {
        if (mkdir(picked.c_str(), 0700) != 0) return 1;
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string path = picked + "/f" + std::to_string(i) + ".bin";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || write(fd, contents[i].data(), contents[i].size()) !=
                              static_cast<ssize_t>(contents[i].size()))
                return 1;
            close(fd);
        }
        return 0;
    }));

    // Every file's one chunk waits long enough at the service that all of
    // them end after the swap; the run ends itself once a quarter of the
    // folder went up.
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(2500).Times(-1));
    child.reset(new HelperChild);
    ASSERT_TRUE(child->SpawnAs(user.uid, user.gid, program, {loopback.BaseUrl(), picked, "upload", "file"}, userHome));
    ASSERT_TRUE(WaitFor([&] { return ParseIni(ReadFile(taskFile)).count(picked) == 1; },
                        std::chrono::milliseconds(60000)))
        << "the run wrote no record";
    // No file ended yet: all the run records of its files comes after.
    bool endedBefore = false;
    for (const auto& entry : fs::directory_iterator(kiv))
        if (entry.path().extension() == ".journal" && ReadFile(entry.path().string()).find(picked + "/f") !=
                                                          std::string::npos)
            endedBefore = true;
    ASSERT_TRUE(RunAs(other, [&] {
        return rename(kiv.c_str(), away.c_str()) == 0 && symlink(theirs.c_str(), kiv.c_str()) == 0 ? 0 : 1;
    }));
    EXPECT_EQ(HelperChild::kKilled, child->WaitExit()) << "the run did not go on to its end";
    uploads.ClearFaults();
    EXPECT_FALSE(endedBefore) << "a file ended before the swap: the test proves less";

    std::vector<std::string> planted;
    for (const auto& entry : fs::directory_iterator(theirs)) planted.push_back(entry.path().string());
    EXPECT_TRUE(planted.empty()) << "the run wrote in the other user's folder: " << planted.front();
    // What the run wrote after the swap is in the folder it took: the
    // folder's record, and its journal naming what went up.
    const IniSections records = ParseIni(ReadFile(away + "/u1_0_upload.ini"));
    ASSERT_EQ(1u, records.count(picked));
    const std::string id = records.at(picked).count("journal") ? records.at(picked).at("journal") : "";
    ASSERT_FALSE(id.empty());
    const std::string journal = ReadFile(away + "/u1_0_upload." + id + ".journal");
    EXPECT_NE(std::string::npos, journal.find(picked + "/f")) << "the journal names no file that went up";
}

}  // namespace
}  // namespace kivtest
