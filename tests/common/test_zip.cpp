/*
 * Packs files through `transfer::XPZipFile`, then reopens the result with minizip's own reader, so
 * names, bytes, method and flags are checked independently of the writer. The usual path is
 * `InitZip`, which creates the archive, then `AddFile` to fill the queue, then `ZipFile` to pack
 * and close it; `ZipFolder` takes a folder in place of the queue. `Recorder` stands in as the
 * delegate and keeps what it was told for comparison afterwards. Other cases cover failures that
 * must leave no archive, links at the archive's path, and calls made while packing runs.
 */
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pro/common/Utils.h"
#include "pro/common/XPZipFile.h"
#include "tests/common/TestData.h"

namespace {

struct Entry {
    std::string name;
    std::string data;
    int method;
    unsigned long flag;
};

// Every entry of an archive, read back with the zip library's reader.
bool ReadArchive(const std::string& path, std::vector<Entry>& entries)
{
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) return false;
    bool ok = true;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && ok; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // The reader ends the name with a zero only when it is shorter than this buffer, so names
        // used in these tests must stay below 1024 bytes.
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            ok = false;
            break;
        }
        Entry entry{name, std::string(), int(info.compression_method), info.flag};
        char piece[65536];
        int got;
        while ((got = unzReadCurrentFile(zip, piece, sizeof piece)) > 0) entry.data.append(piece, size_t(got));
        // The checksum is compared on close only if the entry was read to its end, which the loop
        // above does. A damaged entry is still appended, but the caller gets false.
        if (got < 0 || unzCloseCurrentFile(zip) != UNZ_OK) ok = false;  // includes the CRC check
        entries.push_back(entry);
    }
    unzClose(zip);
    return ok;
}

// Has no lock of its own, so the tests set it up before `ZipFile` and read its lists after that
// call has returned.
class Recorder : public transfer::IXPZipFileDelegate {
public:
    bool TerminateZip() override { return terminate; }
    void GetZipFileCount(int done, int total, void* data) override
    {
        counts.emplace_back(done, total);
        datas.push_back(data);
        // Calling an empty `std::function` throws, and most tests leave the hook unset.
        if (onCount) onCount();
    }
    void ZipFileError(const std::string& path, void* data) override
    {
        errors.push_back(path);
        datas.push_back(data);
    }
    bool terminate = false;
    std::function<void()> onCount;
    std::vector<std::pair<int, int>> counts;
    std::vector<std::string> errors;
    // Filled by both callbacks, so one loop can check that each report carried the pointer given
    // to `SetDelegate`.
    std::vector<void*> datas;
};

class ZipTest : public TempFilesTest {
protected:
    std::string ZipPath() const { return At("out.zip"); }
};

TEST_F(ZipTest, EntriesReadBack)
{
    // Both rounds use the same archive path, so the second also shows that `InitZip` starts
    // afresh: leftovers would make more than four entries.
    for (int level : {0, 6}) {
        std::string a = Make("a.txt", std::string(20000, 'a'));
        std::string b = Make("中文.bin", RandomData(300000, 1));
        std::string c = Make("c.txt", "third");
        transfer::XPZipFile zip;
        Recorder recorder;
        int token = 0;
        zip.SetDelegate(&recorder, &token);
        ASSERT_TRUE(zip.InitZip(ZipPath(), level));
        // Checked before anything is packed: the file must be private from its creation, not only
        // once finished.
        EXPECT_EQ(ModeOf(ZipPath()), 0600);
        zip.AddFile(a, "dir/first.txt");
        zip.AddFile(b, "");              // named after the file itself
        zip.AddFile(c, "old name");
        zip.AddFile(c, "文件/新名字.txt");  // same path again: two entries, last name
        EXPECT_EQ(zip.GetFileCount(), 4);
        ASSERT_TRUE(zip.ZipFile());

        std::vector<Entry> entries;
        ASSERT_TRUE(ReadArchive(ZipPath(), entries));
        ASSERT_EQ(entries.size(), 4u);
        // Entries follow the order of the queue. The third was queued as "old name" but carries
        // the later name, because the name goes with the path rather than with the place in the
        // queue.
        const char* names[] = {"dir/first.txt", "中文.bin", "文件/新名字.txt", "文件/新名字.txt"};
        const std::string datas[] = {ReadText(a), ReadText(b), "third", "third"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(entries[i].name, names[i]);
            EXPECT_EQ(entries[i].data, datas[i]);
            EXPECT_EQ(entries[i].method, level == 0 ? 0 : Z_DEFLATED);
            // Bit 11 of the ZIP general-purpose flag. Without it a reader may decode the Chinese
            // names in a legacy code page.
            EXPECT_TRUE(entries[i].flag & 0x800) << "UTF-8 name flag";
        }
        EXPECT_EQ(recorder.counts, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        EXPECT_TRUE(recorder.errors.empty());
        for (void* d : recorder.datas) EXPECT_EQ(d, &token);
        // The repeated file counts twice: 20000 + 300000 + 5 + 5 = 320010.
        EXPECT_EQ(zip.GetOriginalSize(), 20000 + 300000 + 5 + 5);
        long long size = 0;
        ASSERT_TRUE(Utils::GetFileSize(ZipPath(), size));
        EXPECT_EQ(zip.GetZippedSize(), size);
        if (level != 0) {
            EXPECT_LT(size, 20000 + 300000 + 1000);
        }

        // The archive is closed: a second run writes nothing.
        EXPECT_FALSE(zip.ZipFile());
        long long after = 0;
        ASSERT_TRUE(Utils::GetFileSize(ZipPath(), after));
        EXPECT_EQ(after, size);
        std::vector<std::string> queue;
        zip.GetZipFileList(queue);
        // Packing leaves the queue in place; `ClearZipFileList` is what empties it.
        EXPECT_EQ(queue.size(), 4u);
        zip.ClearZipFileList();
        EXPECT_EQ(zip.GetFileCount(), 0);
    }
}

// Nothing of size above 0 packed: false and no archive left behind.
TEST_F(ZipTest, NothingPackedDeletesTheArchive)
{
    {
        transfer::XPZipFile zip;
        ASSERT_TRUE(zip.InitZip(ZipPath(), 0));
        // The file exists as soon as `InitZip` returns, so a run that packs nothing has to remove
        // it.
        EXPECT_TRUE(Utils::IsExist(ZipPath()));
        EXPECT_FALSE(zip.ZipFile());
        EXPECT_FALSE(Utils::IsExist(ZipPath()));
    }
    {
        transfer::XPZipFile zip;
        Recorder recorder;
        zip.SetDelegate(&recorder, nullptr);
        ASSERT_TRUE(zip.InitZip(ZipPath(), 5));
        zip.AddFile(Make("e1", ""), "");
        zip.AddFile(Make("e2", ""), "");
        EXPECT_FALSE(zip.ZipFile());
        // Empty files still count as progress, yet add no bytes, so the run fails all the same.
        EXPECT_EQ(recorder.counts.size(), 2u);
        EXPECT_FALSE(Utils::IsExist(ZipPath()));
    }
    {
        transfer::XPZipFile zip;
        Recorder recorder;
        // Set before the run, so it stops ahead of the first file: no progress report and an
        // original size of 0.
        recorder.terminate = true;
        zip.SetDelegate(&recorder, nullptr);
        ASSERT_TRUE(zip.InitZip(ZipPath(), 5));
        zip.AddFile(Make("f", "data"), "");
        EXPECT_FALSE(zip.ZipFile());
        EXPECT_TRUE(recorder.counts.empty());
        EXPECT_EQ(zip.GetOriginalSize(), 0);
        EXPECT_FALSE(Utils::IsExist(ZipPath()));
    }
}

TEST_F(ZipTest, BadPathsAreReportedAndSkipped)
{
    transfer::XPZipFile zip;
    Recorder recorder;
    zip.SetDelegate(&recorder, nullptr);
    ASSERT_TRUE(zip.InitZip(ZipPath(), 1));
    std::string good = Make("good", "good data");
    ASSERT_EQ(mkdir(At("folder").c_str(), 0700), 0);
    zip.AddFile(At("missing"), "");
    zip.AddFile(At("folder"), "");
    zip.AddFile(good, "");
    ASSERT_TRUE(zip.ZipFile());
    EXPECT_EQ(recorder.errors, (std::vector<std::string>{At("missing"), At("folder")}));
    // The first number is the place in the queue, not how many were packed: the two bad paths use
    // up 1 and 2 and are reported as errors instead.
    EXPECT_EQ(recorder.counts, (std::vector<std::pair<int, int>>{{3, 3}}));
    std::vector<Entry> entries;
    ASSERT_TRUE(ReadArchive(ZipPath(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "good");
    EXPECT_EQ(entries[0].data, "good data");

    // No archive open, or it cannot be created.
    transfer::XPZipFile none;
    EXPECT_FALSE(none.ZipFile());
    EXPECT_FALSE(none.ZipFolder(m_root));
    EXPECT_FALSE(none.InitZip(At("no/such/folder/out.zip"), 0));
    // The path is kept even though the archive could not be created.
    EXPECT_EQ(none.GetZipPath(), At("no/such/folder/out.zip"));
}

TEST_F(ZipTest, ZipFolderNamesStartAtTheFolder)
{
    ASSERT_EQ(mkdir(At("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(At("a/b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(At("a/b/sub").c_str(), 0700), 0);
    Make("a/b/c.txt", "c");
    Make("a/b/sub/ab.txt", "ab");
    transfer::XPZipFile zip;
    ASSERT_TRUE(zip.InitZip(ZipPath(), 9));
    ASSERT_TRUE(zip.ZipFolder(At("a/b")));
    std::vector<Entry> entries;
    ASSERT_TRUE(ReadArchive(ZipPath(), entries));
    // A map makes the check independent of the order in which the folder is listed. An entry for a
    // directory itself would show up as an extra key.
    std::map<std::string, std::string> byName;
    for (const Entry& e : entries) byName[e.name] = e.data;
    // Names keep the chosen folder's last part after a leading slash; its parent "a" is dropped.
    EXPECT_EQ(byName, (std::map<std::string, std::string>{{"/b/c.txt", "c"}, {"/b/sub/ab.txt", "ab"}}));

    transfer::XPZipFile missing;
    // This archive can be created, so the false below comes from the missing folder.
    ASSERT_TRUE(missing.InitZip(At("other.zip"), 0));
    EXPECT_FALSE(missing.ZipFolder(At("nowhere")));
}

// A link planted at the archive's path is replaced, never written through.
TEST_F(ZipTest, SymlinkAtArchivePathIsNotFollowed)
{
    std::string victim = Make("victim", "must stay");
    ASSERT_EQ(symlink(victim.c_str(), ZipPath().c_str()), 0);
    std::string dangling = At("dangling.zip");
    // The target does not exist: creating the archive through this link would make it, which the
    // last check rules out.
    ASSERT_EQ(symlink(At("created-through-link").c_str(), dangling.c_str()), 0);

    for (const std::string& path : {ZipPath(), dangling}) {
        transfer::XPZipFile zip;
        ASSERT_TRUE(zip.InitZip(path, 6));
        zip.AddFile(Make("payload", "payload"), "");
        ASSERT_TRUE(zip.ZipFile());
        struct stat st;
        // `lstat` looks at the path itself; `stat` would follow a surviving link and report its
        // target.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::vector<Entry> entries;
        ASSERT_TRUE(ReadArchive(path, entries));
        ASSERT_EQ(entries.size(), 1u);
    }
    EXPECT_EQ(ReadText(victim), "must stay");
    EXPECT_FALSE(Utils::IsExist(At("created-through-link")));
}

// Packing works on the queue as it stood when it began, and the getters
// answer from another thread meanwhile.
TEST_F(ZipTest, QueueIsFixedWhilePacking)
{
    transfer::XPZipFile zip;
    Recorder recorder;
    zip.SetDelegate(&recorder, nullptr);
    ASSERT_TRUE(zip.InitZip(ZipPath(), 1));
    for (int i = 0; i < 20; ++i) zip.AddFile(Make("f" + std::to_string(i), RandomData(20000, unsigned(i))), "");
    std::string late = Make("late", "late");
    // Adds to the queue from inside a report, so `ZipFile` must not hold a lock that `AddFile`
    // needs while it calls the delegate.
    recorder.onCount = [&] { zip.AddFile(late, ""); };

    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)zip.GetOriginalSize();
            (void)zip.GetFileCount();
            std::vector<std::string> queue;
            zip.GetZipFileList(queue);
        }
    });
    bool packed = zip.ZipFile();
    done = true;
    // Joined before the assertion below: a failed `ASSERT_TRUE` returns at once, and destroying a
    // thread still joinable ends the process.
    reader.join();
    ASSERT_TRUE(packed);
    EXPECT_EQ(recorder.counts.size(), 20u);
    // Each of the 20 reports added the late file once, so 20 + 20 = 40 are queued, while the
    // archive holds the first 20 alone.
    EXPECT_EQ(zip.GetFileCount(), 40);
    std::vector<Entry> entries;
    ASSERT_TRUE(ReadArchive(ZipPath(), entries));
    EXPECT_EQ(entries.size(), 20u);
    EXPECT_EQ(zip.GetOriginalSize(), 20 * 20000);
}

}  // namespace
