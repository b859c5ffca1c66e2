// A folder's record names files of that folder only: failed files whose
// names hold "|" come back as themselves at every later start, and an entry
// that leads outside the folder (through a link, with "..", or an absolute
// path elsewhere) is never read and never keeps the folder working.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "tests/common/OpenWatch.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

using transfer::TASK_ERROR;
using transfer::TASK_LOADED;

const std::string kRefusedText = ErrorManager::GetErrorMessage(ErrorCode::kNotRegularFile);

class FolderRecordPathsTest : public TransferFixture {
protected:
    // From here on every open or read of anything in these folders shows.
    void WatchOpens(const std::vector<std::string>& folders) { watch.Watch(folders); }
    bool WatchedTouched() { return watch.Touched(); }

    // The folder comes back from the task file at a new start and is
    // started again.
    void RestartFromTheTaskFile(const std::string& root)
    {
        facade->UnInit();
        observer->Clear();
        Start();
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
        ASSERT_TRUE(facade->StartAll(0, false));
    }

    void WriteRecord(const std::string& root, const std::string& errorList)
    {
        WriteFile(TaskFile(), "[" + root + "]\nerrorlist=" + errorList +
                                  "\nfileid=\nflag=-1\nisfolder=1\npath=\npickcode=\nquickid=\ntarget=0\n"
                                  "totalsize=0\ntransfersize=0\n");
    }

    std::wstring ErrorTips(const std::string& key)
    {
        transfer::CTaskItemEx item;
        EXPECT_TRUE(facade->GetTaskItem(Utils::StringS2W(key), item)) << key;
        return item.errorTips;
    }

    // Whatever the service holds is this file, with these bytes.
    bool ServiceHoldsOnly(const std::string& name, const std::string& bytes)
    {
        bool any = false;
        for (const UploadService::DiskFile& f : uploads.Files()) {
            if (f.name != name || f.sha1 != Sha1Text(bytes)) return false;
            any = true;
        }
        return any;
    }

    int DiskFilesNamed(const std::string& name)
    {
        int n = 0;
        for (const UploadService::DiskFile& f : uploads.Files()) n += f.name == name;
        return n;
    }

    OpenWatch watch;
};

// Failed files whose names hold "|" (FIFOs, and files that cannot be read)
// stand in the record as themselves: every later start ends TASK_ERROR with the same
// error list and writes the same record text.
TEST_F(FolderRecordPathsTest, FailedNamesWithBarsComeBackAsThemselvesAtEveryStart)
{
    KIV_RUN_UNPRIVILEGED();
    const std::string root = At("pick");
    const std::string good = RandomBytes(3000, 1);
    MakeFile("pick/good.txt", good);
    struct Row {
        std::string name;
        bool fifo;  // else a file that cannot be read
    } rows[] = {
        {"f|a", true},  {"f||a", true},  {"f|", true},  {"|f", true},  {"sub|/f|", true},
        {"u|a", false}, {"u||a", false}, {"u|", false}, {"|u", false}, {"sub|/u||", false},
        // A "|" followed by names that spell the folder's own path.
        {"d|" + root + "/f", true},
    };
    for (const Row& r : rows) {
        const std::string path = root + "/" + r.name;
        std::filesystem::create_directories(Utils::GetParentDir(path, false));
        if (r.fifo) {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
        } else {
            MakeFile("pick/" + r.name, RandomBytes(500, 2));
            ASSERT_EQ(0, chmod(path.c_str(), 0)) << path;
        }
    }

    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    const std::map<std::string, std::string> errors = facade->GetErrorList(root);
    EXPECT_EQ(std::size(rows), errors.size());
    for (const Row& r : rows) {
        const std::string path = root + "/" + r.name;
        ASSERT_EQ(1u, errors.count(path)) << path;
        if (r.fifo) {
            EXPECT_EQ(kRefusedText, errors.at(path)) << path;
        }
    }
    const std::set<std::string> recorded = RecordOf(root).failed;
    EXPECT_EQ(std::size(rows), recorded.size());
    EXPECT_TRUE(ServiceHoldsOnly("good.txt", good));

    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RestartFromTheTaskFile(root);
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        EXPECT_EQ(errors, facade->GetErrorList(root));
        EXPECT_EQ(recorded, RecordOf(root).failed);
        EXPECT_EQ(ErrorManager::GetErrorMessage(1025), Utils::StringW2S(ErrorTips(root)));
        EXPECT_TRUE(ServiceHoldsOnly("good.txt", good));
    }
}

// Hand-made records whose entries lead outside the folder. Nothing outside
// is opened (a FIFO outside would show an open, a file outside a read) and
// nothing outside reaches the service. Each start ends TASK_ERROR within seconds: the
// link itself is left out of the listing; an entry through it names nothing
// the listing found, and is dropped as one with ".." or outside is.
TEST_F(FolderRecordPathsTest, RecordEntriesOutsideTheFolderAreNeverRead)
{
    const std::string root = At("pick");
    const std::string inside = RandomBytes(2000, 3);
    MakeFile("pick/in.txt", inside);
    MakeFile("pick/sub/deep.txt", RandomBytes(100, 4));
    const std::string secret = MakeFile("outside/secret.txt", RandomBytes(700, 5));
    MakeFile("outside/sub/secret.txt", RandomBytes(800, 6));
    ASSERT_EQ(0, mkfifo(At("outside/fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(At("outside").c_str(), At("pick/lnk").c_str()));
    struct Row {
        const char* what;
        std::string errorList;
        std::vector<std::string> failed;  // in the error list afterwards, refused
    } rows[] = {
        {"through a folder link", root + "/lnk/secret.txt|" + root + "/lnk/fifo|" + root + "/lnk/sub/secret.txt", {}},
        {"with ..", root + "/../outside/secret.txt|" + root + "/sub/../../outside/fifo", {}},
        {"absolute, outside", At("outside/fifo") + "|" + secret, {}},
        {"all of them, outside first", secret + "|" + root + "/lnk/fifo|" + root + "/../outside/fifo", {}},
    };
    WatchOpens({At("outside"), At("outside/sub"), At("outside/fifo")});
    bool started = false;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (started) facade->UnInit();
        WriteRecord(root, r.errorList);
        observer->Clear();
        Start();
        started = true;
        ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
        ASSERT_TRUE(facade->StartAll(0, false));
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        std::map<std::string, std::string> expected{{root + "/lnk", kRefusedText}};
        for (const std::string& path : r.failed) expected[path] = kRefusedText;
        EXPECT_EQ(expected, facade->GetErrorList(root));
        EXPECT_FALSE(WatchedTouched());
        EXPECT_EQ(0, DiskFilesNamed("secret.txt"));
        EXPECT_EQ(0, DiskFilesNamed("fifo"));
        for (const UploadService::DiskFile& f : uploads.Files())
            EXPECT_TRUE(f.name == "in.txt" || f.name == "deep.txt") << f.name;
    }
}

// A subfolder that became a link to elsewhere between two runs: the file of
// it that failed in the first run is not taken from where the link leads;
// the link stands as refused, the file it hid is gone from the folder.
TEST_F(FolderRecordPathsTest, ASubfolderSwappedForALinkLeadsNowhere)
{
    const std::string root = At("pick");
    MakeFile("pick/in.txt", RandomBytes(1000, 7));
    std::filesystem::create_directories(At("pick/sub"));
    const std::string failed = At("pick/sub/x");
    ASSERT_EQ(0, mkfifo(failed.c_str(), 0600));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    ASSERT_EQ(1u, RecordOf(root).failed.count(failed));

    std::filesystem::remove_all(At("pick/sub"));
    MakeFile("elsewhere/x", RandomBytes(900, 8));
    ASSERT_EQ(0, symlink(At("elsewhere").c_str(), At("pick/sub").c_str()));
    WatchOpens({At("elsewhere")});
    RestartFromTheTaskFile(root);
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    std::map<std::string, std::string> errors = facade->GetErrorList(root);
    EXPECT_EQ(0u, errors.count(failed));
    EXPECT_EQ(kRefusedText, errors[At("pick/sub")]);
    EXPECT_FALSE(WatchedTouched());
    EXPECT_EQ(0, DiskFilesNamed("x"));
}


// The first-listed file cannot be read and a FIFO stays: mended, the file
// goes up at the next start, and no later start sends anything again.
TEST_F(FolderRecordPathsTest, AMendedFirstFileGoesUpOnceAndNothingElseAgain)
{
    KIV_RUN_UNPRIVILEGED();
    const std::string root = At("pick");
    std::vector<std::string> names = {"a0.txt"};
    for (int i = 1; i <= 8; ++i) names.push_back("f" + std::to_string(i) + ".txt");
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i)
        paths.push_back(MakeFile("pick/" + names[i], RandomBytes(700 + 10 * i, 40 + static_cast<int>(i))));
    ASSERT_EQ(0, chmod((root + "/a0.txt").c_str(), 0));
    ASSERT_EQ(0, mkfifo((root + "/p").c_str(), 0600));
    // Older than the listing: the marker, not the finish list, speaks for them.
    ASSERT_TRUE(WaitPastChangeTimes(paths));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    EXPECT_EQ(0, DiskFilesNamed("a0.txt"));

    ASSERT_EQ(0, chmod((root + "/a0.txt").c_str(), 0644));
    for (int run = 2; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 4) {
            RestartFromTheTaskFile(root);
        } else {
            observer->Clear();
            ASSERT_TRUE(facade->StartAll(0, false));
        }
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        for (const std::string& name : names) EXPECT_EQ(1, DiskFilesNamed(name)) << name;
        EXPECT_EQ((std::map<std::string, std::string>{{root + "/p", kRefusedText}}), facade->GetErrorList(root));
    }
}

// Names with a blank at either end, a tab, CR, LF, other control bytes, in
// the folder's root and in a subfolder, beside a FIFO that keeps the folder
// failing (and its record standing): each file goes up once, at the first
// start, and no later start sends it again.
TEST_F(FolderRecordPathsTest, NamesWithBlanksAndControlBytesGoUpOnceAcrossStarts)
{
    const std::string root = At("pick");
    MakeFile("pick/good.txt", RandomBytes(900, 50));
    ASSERT_EQ(0, mkfifo(At("pick/fifo").c_str(), 0600));
    std::vector<std::string> names;
    int seed = 52;
    for (const std::string& dir : {std::string(), std::string("sub/"), std::string("s\r\nd /")})
        for (const char* name : {"end ", " lead", "in\tside", "cr\rx", "lf\nx", "ctl\x01", "del\x7F"}) {
            names.push_back(dir + name);
            MakeFile("pick/" + dir + name, RandomBytes(100, ++seed));
        }
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    EXPECT_EQ((std::map<std::string, std::string>{{At("pick/fifo"), kRefusedText}}), facade->GetErrorList(root));
    EXPECT_EQ(names.size() + 1, uploads.Files().size());
    EXPECT_EQ(names.size() + 1, RecordOf(root).sent.size());
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RestartFromTheTaskFile(root);
        ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
        EXPECT_EQ(1u, facade->GetErrorList(root).size());
        EXPECT_EQ(ErrorManager::GetErrorMessage(1025), Utils::StringW2S(ErrorTips(root)));
        EXPECT_EQ(names.size() + 1, uploads.Files().size());
    }
}

// Folders made beside the picked folder before its first run and moved in
// after it: their files keep change times older than any listing and list
// anywhere among the others. At the next start every moved-in file goes up,
// and nothing sent before goes up again.
TEST_F(FolderRecordPathsTest, FilesMovedInBetweenRunsGoUp)
{
    const std::string root = At("pick");
    for (int i = 0; i < 8; ++i) MakeFile("pick/f" + std::to_string(i), RandomBytes(600 + i, 70 + i));
    ASSERT_EQ(0, mkfifo(At("pick/fifo").c_str(), 0600));
    std::vector<std::string> moved;
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 2; ++f) {
            const std::string name = "m" + std::to_string(d) + "_" + std::to_string(f);
            MakeFile("beside/d" + std::to_string(d) + "/" + name, RandomBytes(300 + 2 * d + f, 90 + 2 * d + f));
            moved.push_back(name);
        }
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    ASSERT_EQ(8u, uploads.Files().size());
    for (int d = 0; d < 6; ++d)
        ASSERT_EQ(0, rename(At("beside/d" + std::to_string(d)).c_str(), At("pick/d" + std::to_string(d)).c_str()));

    RestartFromTheTaskFile(root);
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    EXPECT_EQ(20u, uploads.Files().size());
    for (const std::string& name : moved) EXPECT_EQ(1, DiskFilesNamed(name)) << name;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(1, DiskFilesNamed("f" + std::to_string(i)));
}

// A failed file that is gone at the next start is forgotten: the folder ends
// complete. So are entries of a hand-made record that name nothing there.
TEST_F(FolderRecordPathsTest, AFailedFileThatIsGoneNoLongerKeepsItsFolderFailing)
{
    const std::string root = At("pick");
    MakeFile("pick/good.txt", RandomBytes(900, 60));
    ASSERT_EQ(0, mkfifo(At("pick/p").c_str(), 0600));
    Start();
    ASSERT_TRUE(facade->Upload(root, "", "", -1, true));
    ASSERT_TRUE(WaitEnd(root, TASK_ERROR));
    ASSERT_EQ(0, unlink(At("pick/p").c_str()));
    RestartFromTheTaskFile(root);
    ASSERT_TRUE(WaitEnd(root, transfer::TASK_FINISHED));
    EXPECT_EQ(1, DiskFilesNamed("good.txt"));

    facade->UnInit();
    std::string many;
    for (int i = 0; i < 2000; ++i) many += (many.empty() ? "" : "|") + root + "/gone" + std::to_string(i);
    WriteRecord(root, many);
    observer->Clear();
    Start();
    ASSERT_TRUE(observer->WaitForStatus(root, TASK_LOADED));
    ASSERT_TRUE(facade->StartAll(0, false));
    ASSERT_TRUE(WaitEnd(root, transfer::TASK_FINISHED));
}

}  // namespace
}  // namespace kivtest
