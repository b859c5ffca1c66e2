// Uploads of the files users really have, through the engine facade against
// the loopback upload service: FIFOs, sockets, devices and links, in a
// folder and picked on their own; subfolders and files that cannot be read;
// names that are not UTF-8; a file rewritten while it uploads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/upload/UploadHandler.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_FINISHED;
using Route = UploadService::RouteId;

const std::string kRefusedText = ErrorManager::GetErrorMessage(ErrorCode::kNotRegularFile);

class SpecialFilesTest : public TransferFixture {
protected:
    void TearDown() override
    {
        for (int fd : sockets) close(fd);
        TransferFixture::TearDown();
    }

    // A listening-free AF_UNIX socket bound at path.
    void MakeSocket(const std::string& path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }

    transfer::CTaskItemEx Item(const std::string& key)
    {
        transfer::CTaskItemEx item;
        EXPECT_TRUE(facade->GetTaskItem(Utils::StringS2W(key), item)) << key;
        return item;
    }

    bool ServiceHolds(const std::string& name, const std::string& bytes, const std::string& folderId = "0")
    {
        UploadService::DiskFile disk;
        return uploads.FindFile(folderId, name, disk) && disk.sha1 == Sha1Text(bytes);
    }

    std::string RemoteFolder(const std::string& name)
    {
        for (const UploadService::Folder& f : uploads.Folders())
            if (f.parentId == "0" && f.name == name) return f.id;
        return std::string();
    }

    std::vector<int> sockets;
};

// FIFOs, sockets, devices and links inside a picked folder are never read:
// each stands in the folder's error list, the folder ends TASK_ERROR with 1025, the
// other files arrive, and not one byte from outside the folder is sent,
// also when the folder is started again.
TEST_F(SpecialFilesTest, InAFolderTheyStandAsFailedAndTheOtherFilesArrive)
{
    const std::string root = At("F");
    const std::string a = RandomBytes(3000, 1);
    const std::string b = RandomBytes(1500000, 2);
    MakeFile("F/a.txt", a);
    MakeFile("F/sub/b.bin", b);
    const std::string secret = MakeFile("outside/secret.txt", RandomBytes(5000, 3));
    MakeFile("outside/folder/x.txt", RandomBytes(4000, 4));
    std::vector<std::string> refused = {root + "/fifo",      root + "/sub/to-fifo", root + "/to-file",
                                        root + "/to-folder", root + "/socket",      root + "/rel-to-a",
                                        root + "/sub/rel-up"};
    ASSERT_EQ(0, mkfifo(refused[0].c_str(), 0600));
    ASSERT_EQ(0, symlink(refused[0].c_str(), refused[1].c_str()));
    ASSERT_EQ(0, symlink(secret.c_str(), refused[2].c_str()));
    ASSERT_EQ(0, symlink(At("outside/folder").c_str(), refused[3].c_str()));
    MakeSocket(refused[4]);
    // Links that stay inside the folder are refused all the same.
    ASSERT_EQ(0, symlink("a.txt", refused[5].c_str()));
    ASSERT_EQ(0, symlink("..", refused[6].c_str()));
    if (mknod((root + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) refused.push_back(root + "/device");

    Start();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        observer->Clear();
        ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        const transfer::CTaskItemEx item = Item(root);
        EXPECT_EQ(ErrorManager::GetErrorMessage(1025), Utils::StringW2S(item.errorTips));
        std::map<std::string, std::string> errors = facade->GetErrorList(root);
        EXPECT_EQ(refused.size(), errors.size());
        for (const std::string& path : refused) EXPECT_EQ(kRefusedText, errors[path]) << path;
        const std::set<std::string> recorded = RecordOf(root).failed;
        for (const std::string& path : refused) EXPECT_EQ(1u, recorded.count(path)) << path;

        EXPECT_EQ(2u, uploads.Files().size());
        EXPECT_TRUE(ServiceHolds("a.txt", a, RemoteFolder("F")));
        // Only the two files were ever read and sent, nothing else counted.
        EXPECT_EQ(static_cast<long long>(a.size() + b.size()), uploads.ChunkDataBytes());
        if (run == 1) {
            EXPECT_EQ(static_cast<long long>(a.size() + b.size()), item.totalSize);
        }
    }
}

// Picked on its own, a FIFO, a socket, a device or a link to a FIFO ends in
// error at once; a link to a regular file is the user's choice and is
// followed.
TEST_F(SpecialFilesTest, PickedAloneTheyEndInErrorAndALinkToAFileIsFollowed)
{
    const std::string target = MakeFile("elsewhere/target.bin", RandomBytes(200000, 5));
    const std::string fifo = At("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string toFifo = At("to-fifo");
    ASSERT_EQ(0, symlink(fifo.c_str(), toFifo.c_str()));
    const std::string sock = At("socket");
    MakeSocket(sock);
    const std::string toFile = At("to-file.bin");
    ASSERT_EQ(0, symlink(target.c_str(), toFile.c_str()));
    std::vector<std::string> failing = {fifo, toFifo, sock};
    const std::string device = At("device");
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) failing.push_back(device);

    Start();
    for (const std::string& path : failing) ASSERT_TRUE(facade->Upload(path, "", "", -1, true)) << path;
    ASSERT_TRUE(facade->Upload(toFile, "", "", -1, true));
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(observer->WaitForStatus(path, TASK_ERROR));
        const transfer::CTaskItemEx item = Item(path);
        EXPECT_EQ(kRefusedText, Utils::StringW2S(item.errorTips));
    }
    ASSERT_TRUE(WaitEnd(toFile, TASK_FINISHED));
    EXPECT_TRUE(ServiceHolds("to-file.bin", ReadFile(target)));
    EXPECT_EQ(1u, uploads.Files().size());
    // The failed ones stay listed; the finished one has left.
    EXPECT_EQ(static_cast<int>(failing.size()), facade->GetTaskCount());
}

// A picked folder that is a link is never followed: it fails with a text
// that says so (not "not a regular file", which is untrue of a folder), and
// nothing of the folder it points at is sent.
TEST_F(SpecialFilesTest, APickedFolderThatIsALinkSaysSo)
{
    MakeFile("real/a.txt", RandomBytes(3000, 1));
    const std::string link = At("link");
    ASSERT_EQ(0, symlink(At("real").c_str(), link.c_str()));
    Start();
    ASSERT_TRUE(facade->Upload(link, "", "", -1, true));
    ASSERT_TRUE(observer->WaitForStatus(link, TASK_ERROR));
    const transfer::CTaskItemEx item = Item(link);
    EXPECT_TRUE(item.isFolder);
    EXPECT_EQ("文件夹是链接，不能上传", Utils::StringW2S(item.errorTips));
    EXPECT_EQ(ErrorManager::GetErrorMessage(ErrorCode::kFolderIsLink), Utils::StringW2S(item.errorTips));
    EXPECT_EQ(0, uploads.ChunkDataBytes()) << "nothing was sent";
    EXPECT_EQ(0u, uploads.Files().size());
}

// A path that is not valid UTF-8 cannot stand as a task (its key and wide
// path would be empty): refused with 123 like a name with a control byte.
// Inside a folder such files and subfolders stand in its error list and are
// not counted into its size.
TEST_F(SpecialFilesTest, NamesThatAreNotUtf8)
{
    Start();
    const std::vector<std::string> bad = {MakeFile("bad\xFF.txt", "one"), MakeFile("bad\xFE.txt", "two"),
                                          MakeFile("over\xC0\xAFlong/x.txt", "three"),
                                          MakeFile("half\xE6\x96.txt", "four")};
    for (const std::string& path : {bad[0], bad[1], Utils::GetParentDir(bad[2], false), bad[3]}) {
        int refusal = -1;
        EXPECT_FALSE(facade->Upload(path, "", "", -1, true, &refusal)) << path;
        EXPECT_EQ(int{ErrorCode::kBadName}, refusal) << path;
    }
    EXPECT_EQ(0, facade->GetTaskCount());

    const std::string root = At("F");
    const std::string good = RandomBytes(1000, 6);
    MakeFile("F/good.txt", good);
    const std::string badFile = MakeFile("F/bad\xFF.bin", RandomBytes(700, 7));
    const std::string badFolder = At("F/sub\xC0\xAF");
    MakeFile("F/sub\xC0\xAF/inner.txt", RandomBytes(500, 8));
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    const transfer::CTaskItemEx item = Item(root);
    EXPECT_EQ(ErrorManager::GetErrorMessage(1025), Utils::StringW2S(item.errorTips));
    EXPECT_EQ(static_cast<long long>(good.size()), item.totalSize);
    std::map<std::string, std::string> errors = facade->GetErrorList(root);
    EXPECT_EQ(2u, errors.size());
    EXPECT_EQ(ErrorManager::GetErrorMessage(123), errors[badFile]);
    EXPECT_EQ(ErrorManager::GetErrorMessage(123), errors[badFolder]);
    EXPECT_EQ(1u, uploads.Files().size());
    EXPECT_TRUE(ServiceHolds("good.txt", good, RemoteFolder("F")));
    EXPECT_EQ(static_cast<long long>(good.size()), uploads.ChunkDataBytes());
}

// A subfolder that cannot be listed and a file that cannot be read stand in
// the folder's error list; the folder ends TASK_ERROR with 1025 and the rest arrives.
// Readable again, both go up when the folder is started again: the
// subfolder is listed anew, not sent as a file.
TEST_F(SpecialFilesTest, AnUnreadableSubfolderAndFileStandAsFailed)
{
    KIV_RUN_UNPRIVILEGED();
    const std::string root = At("F");
    const std::string good = RandomBytes(2000, 9);
    MakeFile("F/good.txt", good);
    const std::string lockedFile = MakeFile("F/locked.txt", RandomBytes(800, 10));
    const std::string lockedFolder = At("F/locked");
    MakeFile("F/locked/inside.txt", RandomBytes(600, 11));
    ASSERT_EQ(0, chmod(lockedFile.c_str(), 0));
    ASSERT_EQ(0, chmod(lockedFolder.c_str(), 0));
    struct Unlock {
        std::string folder;
        ~Unlock() { chmod(folder.c_str(), 0700); }
    } unlock{lockedFolder};

    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    const transfer::CTaskItemEx item = Item(root);
    EXPECT_EQ(ErrorManager::GetErrorMessage(1025), Utils::StringW2S(item.errorTips));
    std::map<std::string, std::string> errors = facade->GetErrorList(root);
    EXPECT_EQ(2u, errors.size());
    EXPECT_EQ(ErrorManager::GetErrorMessage(1021), errors[lockedFolder]);
    EXPECT_EQ(1u, errors.count(lockedFile));
    EXPECT_EQ(1u, uploads.Files().size());
    EXPECT_TRUE(ServiceHolds("good.txt", good, RemoteFolder("F")));
    EXPECT_EQ(1u, RecordOf(root).failed.count(lockedFolder));

    ASSERT_EQ(0, chmod(lockedFile.c_str(), 0600));
    ASSERT_EQ(0, chmod(lockedFolder.c_str(), 0700));
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_FINISHED));
    EXPECT_TRUE(ServiceHolds("locked.txt", ReadFile(lockedFile), RemoteFolder("F")));
    // The file of the folder that could not be listed was never sent: it
    // goes up wherever the listing puts it beside the resume marker.
    int inside = 0;
    for (const UploadService::DiskFile& f : uploads.Files()) inside += f.name == "inside.txt";
    EXPECT_EQ(1, inside);
}

// A file rewritten while it uploads: the change is seen on the open file
// before the next chunk or before the end, and the file starts over with
// new ids; a file that keeps changing fails with 1001 after two new starts.
// Never finished for bytes other than those its ids describe.
TEST_F(SpecialFilesTest, AFileRewrittenWhileItUploadsStartsOverWithNewIds)
{
    struct Row {
        const char* what;
        size_t size;
        bool inFolder;
        int rewrites;  // uploads whose first chunk the file is rewritten after
        bool finishes;
    } rows[] = {
        {"after the first of two chunks", 1500000, false, 1, true},
        {"during its only chunk", 300000, false, 1, true},
        {"in a folder, after its first chunk", 1500000, true, 1, true},
        {"after every first chunk", 1100000, false, 3, false},
    };
    Start();
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ++row;
        const std::string name = "r" + std::to_string(row) + ".bin";
        const std::string path = MakeFile(r.inFolder ? "F" + std::to_string(row) + "/" + name : name,
                                          RandomBytes(r.size, 20 + row));
        const std::string other = r.inFolder ? MakeFile("F" + std::to_string(row) + "/other.txt", "other") : "";
        // Last written an hour ago: a rewrite now always moves its time.
        struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
        const std::string key = r.inFolder ? Utils::GetParentDir(path, false) : path;

        // Held by the hook, which the service may still run after a failed
        // assertion here.
        struct Versions {
            std::string path;
            std::vector<std::string> bytes;
            size_t next = 1;
        };
        auto versions = std::make_shared<Versions>();
        versions->path = path;
        versions->bytes.push_back(ReadFile(path));
        for (int v = 1; v <= r.rewrites; ++v) versions->bytes.push_back(RandomBytes(r.size + v, 100 * row + v));
        uploads.SetChunkHook([versions](const UploadService::Upload& upload) {
            if (upload.chunks != 1 || upload.fileName != Utils::GetFileName(versions->path) ||
                versions->next >= versions->bytes.size())
                return;
            const std::string& next = versions->bytes[versions->next++];
            int fd = open(versions->path.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) return;
            EXPECT_EQ(static_cast<ssize_t>(next.size()), write(fd, next.data(), next.size()));
            close(fd);
        });
        const int dispatchesBefore = uploads.Requests(Route::Dispatch);

        ASSERT_TRUE(facade->Upload(key, "", "", -1, true));
        ASSERT_TRUE(WaitEnd(key, r.finishes ? TASK_FINISHED : TASK_ERROR));
        uploads.SetChunkHook(nullptr);
        // One dispatch per start of the file (and one for the folder's other).
        EXPECT_EQ((r.finishes ? r.rewrites + 1 : r.rewrites) + (r.inFolder ? 1 : 0),
                  uploads.Requests(Route::Dispatch) - dispatchesBefore);
        if (r.finishes) {
            const std::string folderId = r.inFolder ? RemoteFolder("F" + std::to_string(row)) : "0";
            // What the service holds as the finished file is the file as it
            // now stands, under the ids of those bytes.
            std::vector<UploadService::DiskFile> named;
            for (const UploadService::DiskFile& f : uploads.Files())
                if (f.name == name && f.folderId == folderId) named.push_back(f);
            ASSERT_FALSE(named.empty());
            EXPECT_EQ(Sha1Text(versions->bytes.back()), named.back().sha1);
            EXPECT_EQ(FileIdOf(versions->bytes.back()), named.back().fileId);
            if (r.inFolder) {
                EXPECT_TRUE(ServiceHolds("other.txt", "other", folderId));
            }
        } else {
            const transfer::CTaskItemEx item = Item(key);
            EXPECT_EQ(ErrorManager::GetErrorMessage(1001), Utils::StringW2S(item.errorTips));
            for (const UploadService::DiskFile& f : uploads.Files()) EXPECT_NE(name, f.name);
        }
    }
}

}  // namespace
}  // namespace kivtest
