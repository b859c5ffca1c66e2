#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/common/UtilsPathDetail.h"
#include "pro/common/XPIniFile.h"
#include "tests/common/FileFixture.h"

namespace {

TEST(PathSplit, NameExtensionParent)
{
    struct Row {
        const char* path;
        const char* name;
        const char* ext;
        const char* parent;
        const char* parentSlash;
    } rows[] = {
        {"/a/b.txt", "b.txt", "txt", "/a", "/a/"},
        {"b.txt", "b.txt", "txt", "", ""},
        {"/a/b.tar.gz", "b.tar.gz", "gz", "/a", "/a/"},
        {"/a.d/readme", "readme", "d/readme", "/a.d", "/a.d/"},
        {"/a/readme", "readme", "", "/a", "/a/"},
        {"/a", "a", "", "", "/"},
        {"/a/", "", "", "/a", "/a/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.name, Utils::GetFileName(std::string(r.path))) << r.path;
        EXPECT_EQ(r.ext, Utils::GetFileExt(std::string(r.path))) << r.path;
        EXPECT_EQ(r.parent, Utils::GetParentDir(std::string(r.path), false)) << r.path;
        EXPECT_EQ(r.parentSlash, Utils::GetParentDir(std::string(r.path), true)) << r.path;
    }
    // Wide forms convert around the narrow ones.
    EXPECT_EQ(L"报告.txt", Utils::GetFileName(std::wstring(L"/文档/报告.txt")));
    EXPECT_EQ(L"txt", Utils::GetFileExt(std::wstring(L"/文档/报告.txt")));
    EXPECT_EQ(L"/文档/", Utils::GetParentDir(std::wstring(L"/文档/报告.txt"), true));
}

TEST(PathSplit, FileType)
{
    struct Row {
        const char* path;
        const char* type;
    } rows[] = {
        {"/x/photo.JPG", "JPEG 图像"}, {"/x/a.zip", "ZIP 文件"},  {"/x/noext", "未知文件类型"},
        {"x.PDF", "PDF 文件"},         {"/x/m.cpp", "C++ Source"}, {"/x/clip.mov", "媒体文件 (.mov)"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.type, Utils::GetFileType(std::string(r.path))) << r.path;
    EXPECT_EQ(L"文本文档", Utils::GetFileType(std::wstring(L"/x/说明.TXT")));
}

TEST(PathSplit, ShareLinks)
{
    Settings::Set(Settings::Key::ShareLinkHost, "share.test");
    EXPECT_EQ("abc123", Utils::GetPickCode(std::string("http://share.test/file/abc123")));
    EXPECT_EQ("f9", Utils::GetPickCode(std::string("see http://share.test/folder/f9")));
    EXPECT_EQ("", Utils::GetPickCode(std::string("http://other.test/file/abc123")));
    EXPECT_EQ(L"abc", Utils::GetPickCode(std::wstring(L"http://share.test/file/abc")));
    EXPECT_TRUE(Utils::IsKivFile(std::string("http://share.test/file/x")));
    EXPECT_FALSE(Utils::IsKivFile(std::string("http://share.test/folder/x")));
    EXPECT_TRUE(Utils::IsKivFolder(std::wstring(L"http://share.test/folder/x")));
    EXPECT_FALSE(Utils::IsKivFolder(std::string("http://share.test/file/x")));
}

TEST(PathLocations, FixedAnswers)
{
    EXPECT_EQ("/tmp/", Utils::GetTempPathEx());
    EXPECT_EQ("", Utils::GetMyDocumentPath());
    EXPECT_EQ("", Utils::GetDesktopPath());
    EXPECT_EQ("", Utils::GetCurrentFolder());
    EXPECT_FALSE(Utils::IsShortcut(std::string("/tmp")));
    EXPECT_EQ(0, Utils::GetDiskSize('C'));
    EXPECT_EQ('C', Utils::GetMaxSizeDisk());
    std::vector<std::string> chosen;
    EXPECT_FALSE(Utils::ShowSelectFileDlg(chosen, nullptr));
}

// Restores HOME and the cached configuration folder after each test.
class ConfigFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = getenv("HOME");
        m_hadHome = home != nullptr;
        if (home) m_home = home;
    }
    void TearDown() override
    {
        if (m_hadHome)
            setenv("HOME", m_home.c_str(), 1);
        else
            unsetenv("HOME");
        std::string none;
        Utils::SetConfigFolder(none);
    }
    static void ForgetCachedFolder()
    {
        std::string none;
        Utils::SetConfigFolder(none);
    }

    bool m_hadHome = false;
    std::string m_home;
};

TEST_F(ConfigFolderTest, HomeFollowedByKivCachedAfterFirstCall)
{
    ForgetCachedFolder();
    setenv("HOME", "/Users/me", 1);
    EXPECT_EQ("/Users/me/.kiv/", Utils::GetConfigFolder());
    setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ("/Users/me/.kiv/", Utils::GetConfigFolder());
    std::string replaced = "/replaced/";
    Utils::SetConfigFolder(replaced);
    EXPECT_EQ("/replaced/", Utils::GetConfigFolder());
}

TEST_F(ConfigFolderTest, WithoutHomeTheUsersEntryIsUsed)
{
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ForgetCachedFolder();
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
        struct passwd* entry = getpwuid(getuid());
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(std::string(entry->pw_dir) + "/.kiv/", Utils::GetConfigFolder());
    }
}

using FileOpsTest = TempFolderTest;

TEST_F(FileOpsTest, ExistenceDirectoryAndSize)
{
    WriteText(At("f.bin"), "12345");
    long long size = -1;
    EXPECT_TRUE(Utils::GetFileSize(At("f.bin"), size));
    EXPECT_EQ(5, size);
    EXPECT_FALSE(Utils::GetFileSize(At("missing"), size));
    EXPECT_EQ(0, size);
    EXPECT_TRUE(Utils::IsExist(At("f.bin")));
    EXPECT_TRUE(Utils::IsExist(m_root));
    EXPECT_FALSE(Utils::IsExist(At("missing")));
    EXPECT_TRUE(Utils::IsDir(m_root));
    EXPECT_FALSE(Utils::IsDir(At("f.bin")));
    EXPECT_FALSE(Utils::IsDir(At("missing")));
    EXPECT_TRUE(Utils::IsExist(Utils::StringS2W(At("f.bin"))));
    EXPECT_TRUE(Utils::GetFileHidden(".hidden"));
    EXPECT_FALSE(Utils::GetFileHidden("/a/.hidden"));
    EXPECT_FALSE(Utils::GetFileHidden(""));

    Utils::RenameFile(At("f.bin"), At("g.bin"));
    EXPECT_FALSE(Utils::IsExist(At("f.bin")));
    Utils::RemoveFile(Utils::StringS2W(At("g.bin")));
    EXPECT_FALSE(Utils::IsExist(At("g.bin")));
}

TEST_F(FileOpsTest, GenFilePathFindsAFreeName)
{
    EXPECT_EQ(At("a.txt"), Utils::GenFilePath(At("a.txt")));  // free: unchanged
    WriteText(At("a.txt"), "");
    WriteText(At("a(1).txt"), "");
    EXPECT_EQ(At("a(2).txt"), Utils::GenFilePath(At("a.txt")));
    WriteText(At("README"), "");
    EXPECT_EQ(At("README(1)"), Utils::GenFilePath(At("README")));
    WriteText(At("a.b.txt"), "");
    EXPECT_EQ(At("a.b(1).txt"), Utils::GenFilePath(At("a.b.txt")));
    WriteText(At("a.txt.txt"), "");
    EXPECT_EQ(At("a(2).txt"), Utils::GenFilePath(At("a.txt.txt")));
    EXPECT_EQ(Utils::StringS2W(At("a(2).txt")), Utils::GenFilePath(Utils::StringS2W(At("a.txt"))));
}

TEST_F(FileOpsTest, CreateDirMakesEveryMissingLevel)
{
    ASSERT_TRUE(Utils::CreateDir(At("x/y/z")));
    EXPECT_TRUE(Utils::IsDir(At("x/y/z")));
    WriteText(At("x/y/keep"), "k");
    EXPECT_TRUE(Utils::CreateDir(At("x/y/")));  // exists: untouched
    EXPECT_EQ("k", ReadText(At("x/y/keep")));
    EXPECT_TRUE(Utils::CreateDir(Utils::StringS2W(At("宽/路径"))));
    EXPECT_TRUE(Utils::IsDir(At("宽/路径")));
    // Below a regular file nothing can be made.
    EXPECT_FALSE(Utils::CreateDir(At("x/y/keep/sub")));
}

TEST_F(FileOpsTest, ConfigFolderIsPrivateOtherFoldersAreNot)
{
    mode_t oldMask = umask(022);
    std::string config = At("home/.kiv/");
    Utils::SetConfigFolder(config);
    EXPECT_TRUE(Utils::CreateDir(config));
    EXPECT_TRUE(Utils::CreateDir(config + "inner"));
    EXPECT_TRUE(Utils::CreateDir(At("public/sub")));
    std::string none;
    Utils::SetConfigFolder(none);
    umask(oldMask);

    EXPECT_EQ(0755, ModeOf(At("home")));  // outside the configuration folder
    EXPECT_EQ(0700, ModeOf(config));
    EXPECT_EQ(0700, ModeOf(config + "inner"));
    EXPECT_EQ(0755, ModeOf(At("public/sub")));
}

// A private folder: made for the user alone, an existing one of the
// user's closed to others (a narrower mode the user chose stays), and
// anything that is not a folder of the user's (another user's folder, also
// reached through a link, or a file) refused without a change.
TEST_F(FileOpsTest, APrivateFolderIsTheUsersAloneOrRefused)
{
    struct Case {
        const char* name;
        int mode;          // of a folder made first (0: none made)
        bool foreign;      // owned by another user (only root can make one)
        Utils::PrivateFolder want;
        int modeAfter;     // 0: not looked at
    } cases[] = {
        {"missing/deep", 0, false, Utils::PrivateFolder::Own, 0700},
        {"open", 0777, false, Utils::PrivateFolder::Own, 0700},
        {"group", 0750, false, Utils::PrivateFolder::Own, 0700},
        {"narrow", 0500, false, Utils::PrivateFolder::Own, 0500},
        {"theirs", 0777, true, Utils::PrivateFolder::Foreign, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && geteuid() != 0) continue;
        const std::string folder = At(c.name);
        if (c.mode != 0) {
            ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
            ASSERT_EQ(0, chmod(folder.c_str(), static_cast<mode_t>(c.mode)));
        }
        if (c.foreign) {
            ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
        }
        EXPECT_EQ(c.want, Utils::TakePrivateFolder(folder + "/"));
        struct stat info;
        ASSERT_EQ(0, stat(folder.c_str(), &info));
        EXPECT_EQ(c.modeAfter, static_cast<int>(info.st_mode & 07777));
        chmod(folder.c_str(), 0700);
    }
    // A link to another user's folder, and a file, are not the user's folder.
    if (geteuid() == 0) {
        ASSERT_EQ(0, symlink(At("theirs").c_str(), At("link").c_str()));
        EXPECT_EQ(Utils::PrivateFolder::Foreign, Utils::TakePrivateFolder(At("link")));
    }
    WriteText(At("file"), "x");
    EXPECT_EQ(Utils::PrivateFolder::Foreign, Utils::TakePrivateFolder(At("file")));
}

// A folder taken as the user's is held: once its path holds a link to
// another folder (or another folder), every file of it named by path is
// still read, written, made, renamed, listed and removed in the folder
// that was taken, and nothing lands in or is read from the other one. A
// path of a folder that was never taken is used as it stands.
TEST_F(FileOpsTest, AHeldFolderIsReachedThroughItsDescriptorAfterItsPathIsSwapped)
{
    const std::string folder = At("kiv"), moved = At("kiv.moved"), other = At("other");
    ASSERT_EQ(Utils::PrivateFolder::Own, Utils::TakePrivateFolder(folder + "/"));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    WriteText(folder + "/kept.ini", "[s]\nk=kept\n");
    // The other folder holds its own files of those names, and a leftover.
    WriteText(other + "/kept.ini", "[s]\nk=planted\n");
    WriteText(other + "/kept.ini.tmp.AbC123", "planted leftover");
    WriteText(folder + "/kept.ini.tmp.XyZ789", "own leftover");
    ASSERT_EQ(0, rename(folder.c_str(), moved.c_str()));
    ASSERT_EQ(0, symlink(other.c_str(), folder.c_str()));

    XPIniFile ini(folder + "/kept.ini");
    ASSERT_TRUE(ini.Load());
    std::string value;
    EXPECT_TRUE(ini.GetValue("s", "k", value));
    EXPECT_EQ("kept", value) << "read through the link";
    ini.RemoveLeftoverTemporaries();
    EXPECT_FALSE(Utils::IsExist(moved + "/kept.ini.tmp.XyZ789")) << "the folder's own leftover stayed";
    EXPECT_TRUE(Utils::IsExist(other + "/kept.ini.tmp.AbC123")) << "a leftover elsewhere went";
    ASSERT_TRUE(ini.Update("s", "k", "saved"));
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ("[s]\nk=saved\n", ReadText(moved + "/kept.ini"));
    ASSERT_TRUE(Utils::WriteFileAtomic(folder + "/new.bin", "new", 0600));
    EXPECT_EQ("new", ReadText(moved + "/new.bin"));

    const int made = Utils::OpenHeld(folder + "/made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    close(made);
    EXPECT_TRUE(Utils::IsExist(moved + "/made"));
    EXPECT_EQ(0, Utils::RenameHeld(folder + "/made", folder + "/renamed"));
    EXPECT_TRUE(Utils::IsExist(moved + "/renamed"));
    struct stat status;
    EXPECT_EQ(0, Utils::LstatHeld(folder + "/renamed", status));
    EXPECT_EQ(0, Utils::UnlinkHeld(folder + "/renamed"));
    EXPECT_FALSE(Utils::IsExist(moved + "/renamed"));
    const int listing = Utils::OpenFolderHeld(folder + "/");
    ASSERT_GE(listing, 0);
    struct stat listed, held;
    ASSERT_EQ(0, fstat(listing, &listed));
    close(listing);
    ASSERT_EQ(0, stat(moved.c_str(), &held));
    EXPECT_EQ(held.st_ino, listed.st_ino) << "the folder listed is not the one held";

    // Nothing of the other folder was read, changed or added to.
    EXPECT_EQ("[s]\nk=planted\n", ReadText(other + "/kept.ini"));
    EXPECT_EQ(2, EntryCount(other));

    // A folder never taken: its path is followed as it stands.
    const std::string plain = At("plain");
    ASSERT_EQ(0, symlink(other.c_str(), plain.c_str()));
    ASSERT_TRUE(Utils::WriteFileAtomic(plain + "/through.bin", "through", 0600));
    EXPECT_EQ("through", ReadText(other + "/through.bin"));
}

TEST_F(FileOpsTest, CreateEmptyFileGivesZeroBytes)
{
    ASSERT_TRUE(Utils::CreateEmptyFile(At("five"), 5));
    EXPECT_EQ(std::string(5, '\0'), ReadText(At("five")));
    WriteText(At("old"), "previous content");
    ASSERT_TRUE(Utils::CreateEmptyFile(At("old"), 0));  // truncated
    EXPECT_EQ("", ReadText(At("old")));
    EXPECT_FALSE(Utils::CreateEmptyFile(At("old/under-a-file"), 5));
}

TEST_F(FileOpsTest, WriteFileAtomicReplacesWholeOrNotAtAll)
{
    ASSERT_TRUE(Utils::WriteFileAtomic(At("t.ini"), "first", 0600));
    EXPECT_EQ("first", ReadText(At("t.ini")));
    EXPECT_EQ(0600, ModeOf(At("t.ini")));
    ASSERT_TRUE(Utils::WriteFileAtomic(At("t.ini"), "second", 0644));
    EXPECT_EQ("second", ReadText(At("t.ini")));
    EXPECT_EQ(0644, ModeOf(At("t.ini")));

    // A folder at the target: the rename fails, the folder and its content
    // stay, and no temporary file is left beside it.
    ASSERT_TRUE(Utils::CreateDir(At("d/inside")));
    EXPECT_FALSE(Utils::WriteFileAtomic(At("d"), "data", 0644));
    EXPECT_TRUE(Utils::IsDir(At("d/inside")));
    // A parent that is a regular file.
    EXPECT_FALSE(Utils::WriteFileAtomic(At("t.ini/x"), "data", 0644));
    EXPECT_FALSE(Utils::WriteFileAtomic("", "data", 0644));
    // A name so long that no temporary name fits beside it: the old file stays.
    std::string longName = At(std::string(250, 'n'));
    WriteText(longName, "old");
    EXPECT_FALSE(Utils::WriteFileAtomic(longName, "new", 0644));
    EXPECT_EQ("old", ReadText(longName));
    EXPECT_EQ(3, EntryCount(m_root));  // t.ini, d, the long name
}

// Records the delegate's calls and answers as told.
class Lister : public IListDirProgressDelegate {
public:
    int ListDirProgressCallback(const std::wstring& path, const FileIdentity& found, void* param) override
    {
        EXPECT_EQ(&m_seen, param);
        std::string narrow = Utils::StringW2S(path);
        m_seen.push_back(narrow);
        m_sizes[narrow] = found.size;
        if (!m_skip.empty() && narrow.find(m_skip) != std::string::npos) return 1;
        if (!m_stop.empty() && narrow.find(m_stop) != std::string::npos) return -1;
        return 0;
    }

    void ListDirSkipCallback(const std::string& path, ListDirSkip why, int error, void* param) override
    {
        EXPECT_EQ(&m_seen, param);
        m_left[path] = std::make_pair(why, error);
    }

    std::vector<std::string> m_seen;
    std::map<std::string, long long> m_sizes;                   // as the listing gave them
    std::map<std::string, std::pair<ListDirSkip, int>> m_left;  // what the listing left out
    std::string m_skip;  // paths holding this are skipped
    std::string m_stop;  // the first path holding this stops the listing
};

class ListDirTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(Utils::CreateDir(At("tree/empty")));
        ASSERT_TRUE(Utils::CreateDir(At("tree/sub/deeper")));
        ASSERT_TRUE(Utils::CreateDir(At("tree/only_ds")));
        for (const char* name : {"tree/a.txt", "tree/.DS_Store", "tree/z.txt", "tree/sub/b.txt",
                                 "tree/sub/c.txt", "tree/sub/deeper/d.txt", "tree/only_ds/.DS_Store"}) {
            WriteText(At(name), "x");
        }
        // A link back to the top: followed, it would recurse for ever.
        ASSERT_EQ(0, symlink(At("tree").c_str(), At("tree/sub/loop").c_str()));
    }

    static std::vector<std::string> Sorted(std::vector<std::string> paths)
    {
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST_F(ListDirTest, ListsEveryFileBelowSkippingDsStoreNotFollowingLinks)
{
    std::vector<std::string> files;
    ASSERT_TRUE(Utils::ListDir(At("tree"), files, nullptr, nullptr));
    std::vector<std::string> expected = {At("tree/a.txt"), At("tree/sub/b.txt"), At("tree/sub/c.txt"),
                                         At("tree/sub/deeper/d.txt"), At("tree/z.txt")};
    EXPECT_EQ(expected, Sorted(files));

    // Each file comes with its size.
    Lister sized;
    files.clear();
    ASSERT_TRUE(Utils::ListDir(At("tree"), files, &sized, &sized.m_seen));
    EXPECT_EQ(expected.size(), sized.m_sizes.size());
    for (const auto& entry : sized.m_sizes) EXPECT_EQ(1, entry.second) << entry.first;

    // Wide form, a folder ending in "/", and a delegate that skips one file.
    Lister lister;
    lister.m_skip = "a.txt";
    files.clear();
    ASSERT_TRUE(Utils::ListDir(Utils::StringS2W(At("tree/")), files, &lister, &lister.m_seen));
    EXPECT_EQ(4u, files.size());
    EXPECT_EQ(5u, lister.m_seen.size());
    // The link is left out, and said so.
    ASSERT_EQ(1u, lister.m_left.size());
    EXPECT_EQ(ListDirSkip::NotRegular, lister.m_left[At("tree//sub/loop")].first);
    EXPECT_EQ(files.end(), std::find(files.begin(), files.end(), At("tree//a.txt")));
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), At("tree//sub/b.txt")));
}

TEST_F(ListDirTest, StopInsideASubfolderEndsEveryLevel)
{
    Lister lister;
    lister.m_stop = "/sub/";
    std::vector<std::string> files;
    EXPECT_FALSE(Utils::ListDir(At("tree"), files, &lister, &lister.m_seen));
    ASSERT_FALSE(files.empty());
    // The stopping file is appended and is the last thing visited.
    EXPECT_NE(std::string::npos, files.back().find("/sub/"));
    EXPECT_EQ(lister.m_seen.back(), files.back());
    EXPECT_EQ(lister.m_seen, files);
    EXPECT_EQ(1, std::count_if(files.begin(), files.end(),
                               [](const std::string& p) { return p.find("/sub/") != std::string::npos; }));
}

TEST_F(ListDirTest, EmptyFoldersAndFailures)
{
    Lister lister;
    std::vector<std::string> files;
    EXPECT_TRUE(Utils::ListDir(At("tree/empty"), files, &lister, &lister.m_seen));
    EXPECT_TRUE(Utils::ListDir(At("tree/only_ds"), files, &lister, &lister.m_seen));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(lister.m_seen.empty());

    testing::internal::CaptureStdout();
    EXPECT_FALSE(Utils::ListDir(At("tree/a.txt"), files, nullptr, nullptr));
    EXPECT_FALSE(Utils::ListDir(At("missing"), files, nullptr, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("not a dir, path=" + At("tree/a.txt") + "\n")) << out;
    EXPECT_NE(std::string::npos, out.find("cannot stat path=" + At("missing") + ", err:2, msg=")) << out;
    EXPECT_TRUE(files.empty());
}

// Only regular files are listed. Links (to a file, a folder, a FIFO),
// FIFOs, sockets and devices, names that are not UTF-8 and subfolders that
// cannot be listed are left out and reported; nothing below a link or a
// bad-named folder is visited.
TEST_F(ListDirTest, EntriesThatAreNotRegularFilesAreLeftOutAndReported)
{
    const std::string root = At("odd");
    ASSERT_TRUE(Utils::CreateDir(root + "/sub"));
    WriteText(root + "/plain.txt", "x");
    WriteText(root + "/sub/inner.txt", "y");
    WriteText(At("outside.txt"), "secret");
    ASSERT_EQ(0, mkfifo((root + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(At("outside.txt").c_str(), (root + "/to-file").c_str()));
    ASSERT_EQ(0, symlink((root + "/fifo").c_str(), (root + "/to-fifo").c_str()));
    ASSERT_EQ(0, symlink(At("tree").c_str(), (root + "/to-folder").c_str()));
    ASSERT_EQ(0, symlink(At("nowhere").c_str(), (root + "/dangling").c_str()));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = root + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const bool device = mknod((root + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    WriteText(root + "/bad\xFF\xFEname", "z");
    ASSERT_TRUE(Utils::CreateDir(root + "/bad\xC0\xAF-folder"));
    WriteText(root + "/bad\xC0\xAF-folder/below.txt", "w");
    // A subfolder whose path is past the system's length limit cannot be
    // listed, whoever runs the test.
    std::string deep = root + "/deep";
    ASSERT_TRUE(Utils::CreateDir(deep));
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string level(200, 'd');
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(0, mkdirat(fd, level.c_str(), 0755));
        int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    std::string tooLong = deep;
    for (int i = 0; i < 21 && tooLong.size() <= PATH_MAX; ++i) tooLong += "/" + level;
    ASSERT_GT(tooLong.size(), size_t(PATH_MAX));

    Lister lister;
    std::vector<std::string> files;
    testing::internal::CaptureStdout();
    const bool listed = Utils::ListDir(root, files, &lister, &lister.m_seen);
    const std::string printed = testing::internal::GetCapturedStdout();
    close(sock);
    ASSERT_TRUE(listed);
    EXPECT_EQ((std::vector<std::string>{root + "/plain.txt", root + "/sub/inner.txt"}), Sorted(files));
    EXPECT_EQ(Sorted(files), Sorted(lister.m_seen));

    std::map<std::string, ListDirSkip> expected = {
        {root + "/fifo", ListDirSkip::NotRegular},
        {root + "/to-file", ListDirSkip::NotRegular},
        {root + "/to-fifo", ListDirSkip::NotRegular},
        {root + "/to-folder", ListDirSkip::NotRegular},
        {root + "/dangling", ListDirSkip::NotRegular},
        {root + "/socket", ListDirSkip::NotRegular},
        {root + "/bad\xFF\xFEname", ListDirSkip::BadName},
        {root + "/bad\xC0\xAF-folder", ListDirSkip::BadName},
    };
    if (device) expected[root + "/device"] = ListDirSkip::NotRegular;
    // The deepest folder whose own path still fits is listed; the one below
    // it fails with the system's error, as the error table numbers it.
    std::string failed;
    for (const auto& entry : lister.m_left) {
        if (entry.second.first == ListDirSkip::FolderFailed) failed = entry.first;
    }
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(123, lister.m_left[failed].second);  // ENAMETOOLONG
    EXPECT_EQ(0u, tooLong.find(failed));
    EXPECT_NE(std::string::npos, printed.find("path=" + failed)) << printed;
    lister.m_left.erase(failed);
    ASSERT_EQ(expected.size(), lister.m_left.size());
    for (const auto& entry : expected) {
        ASSERT_EQ(1u, lister.m_left.count(entry.first)) << entry.first;
        EXPECT_EQ(entry.second, lister.m_left[entry.first].first) << entry.first;
        EXPECT_EQ(0, lister.m_left[entry.first].second) << entry.first;
    }
}

// Where the file system cannot tell an entry's type, the entry itself
// decides, and a link is a link even when it points at a folder.
TEST_F(ListDirTest, UnknownEntryTypeAsksTheEntry)
{
    const int tree = open(At("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tree, 0);
    const int sub = open(At("tree/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub, 0);
    EXPECT_EQ(DT_DIR, utils_path::ListedEntryType(tree, "sub", DT_UNKNOWN));
    EXPECT_EQ(DT_REG, utils_path::ListedEntryType(tree, "a.txt", DT_UNKNOWN));
    EXPECT_EQ(DT_LNK, utils_path::ListedEntryType(sub, "loop", DT_UNKNOWN));
    EXPECT_EQ(DT_UNKNOWN, utils_path::ListedEntryType(tree, "missing", DT_UNKNOWN));
    EXPECT_EQ(DT_REG, utils_path::ListedEntryType(tree, "sub", DT_REG));  // a known type is kept
    close(sub);
    close(tree);
}

}  // namespace
