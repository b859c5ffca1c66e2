// What a report of an end tells is on the disk before anyone hears it: a
// helper program linked with the engine ends itself with SIGKILL (without
// a step more) the moment its observer hears a file finish, a folder end,
// a stop or the first bytes sent; the next process loses nothing and
// places again no more than the files that were on the wire in that
// instant.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pro/transfer/upload/FolderJournal.h"
#include "tests/transfer/HelperChild.h"
#include "tests/transfer/TransferFixture.h"
#include "tests/transfer/Unprivileged.h"

namespace kivtest {
namespace {

using Route = UploadService::RouteId;
using Fault = UploadService::Fault;

// Files a folder has on the wire at once at most (the engine's default).
const int kMaxWorkers = 3;

struct EndCase {
    const char* kind;  // what the first process leaves at
    bool fifo;         // a FIFO keeps the folder failing (TASK_ERROR) and its record standing
    bool slow;         // chunks slow enough for a stop or bytes to be heard mid-file
    bool cut = false;  // the kill is a power cut: what was not synced is lost too
};

class DurableFolderTest : public UploadHelperTest {
protected:
    // Eight files, half of which the service holds already (flash uploads,
    // which a second placement would copy), a name with a blank at its end
    // and one with a line break among them.
    void MakeFolder(bool fifo, long long size)
    {
        root = home + "/F";
        const std::vector<std::string> names = {"a", "b ", "c\nd", "e", "sub/f", "sub/g", "sub/h\t", "i"};
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string bytes = RandomBytes(size + static_cast<long long>(i), 40 + static_cast<int>(i));
            WriteFile(root + "/" + names[i], bytes);
            if (i % 2 == 0) uploads.AddHeldContent(Sha1Text(bytes), std::string());
            expected[Utils::GetFileName(root + "/" + names[i])] = 1;
        }
        if (fifo) {
            ASSERT_EQ(0, mkfifo((root + "/pipe").c_str(), 0600));
        }
    }

    // Each name of the folder as many times as the service placed it.
    std::map<std::string, int> Placed()
    {
        std::map<std::string, int> placed;
        for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.name];
        return placed;
    }

    // The helper's ledger of what its syncs made durable (see
    // upload_helper.cpp), kept from the next spawn on.
    void KeepLedger() { ASSERT_EQ(0, setenv("KIV_SYNC_LEDGER", (home + "/synced.txt").c_str(), 1)); }

    // Leaves in the client's folder only what the helper's syncs made
    // durable, as a power cut at the instant of the kill would: each file
    // is cut back to the size its last sync vouched for, and one never
    // synced goes. Answers how many lines of files sent it dropped from the
    // journals.
    int CutToSynced()
    {
        std::map<std::pair<unsigned long long, unsigned long long>, long long> synced;
        std::istringstream ledger(ReadFile(home + "/synced.txt"));
        unsigned long long device = 0, inode = 0;
        long long size = 0;
        while (ledger >> device >> inode >> size) {
            long long& kept = synced[{device, inode}];
            kept = std::max(kept, size);
        }
        int dropped = 0;
        for (const auto& entry : std::filesystem::directory_iterator(home + "/.kiv")) {
            const std::string path = entry.path().string();
            struct stat info;
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            auto it = synced.find({static_cast<unsigned long long>(info.st_dev),
                                   static_cast<unsigned long long>(info.st_ino)});
            const long long keep = it == synced.end() ? 0 : std::min<long long>(it->second, info.st_size);
            if (keep >= info.st_size) continue;
            const std::string lost = ReadFile(path).substr(static_cast<size_t>(keep));
            for (size_t at = 0; at < lost.size(); at = lost.find('\n', at) + 1) {
                if (lost.compare(at, 2, "S ") == 0) ++dropped;
                if (lost.find('\n', at) == std::string::npos) break;
            }
            if (it == synced.end())
                EXPECT_EQ(0, unlink(path.c_str())) << path;
            else
                EXPECT_EQ(0, truncate(path.c_str(), keep)) << path;
        }
        return dropped;
    }

    bool Spawn(const std::string& mode, const std::string& exitOn = std::string())
    {
        child.reset(new HelperChild);
        std::vector<std::string> args{loopback.BaseUrl(), root, mode};
        if (!exitOn.empty()) args.push_back(exitOn);
        return child->Spawn(KIV_UPLOAD_HELPER, args, home);
    }

    std::string root;
    std::map<std::string, int> expected;
};

class ReportDurableTest : public DurableFolderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReportDurableTest, TheNextProcessPlacesNothingTwiceAndLosesNothing)
{
    const EndCase c = GetParam();
    MakeFolder(c.fifo, c.slow ? 3 * 1048576 : 3000);
    if (c.slow) {
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    }
    if (c.cut) KeepLedger();
    ASSERT_TRUE(Spawn("upload", c.kind));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit()) << "left as it heard " << c.kind;
    // Files whose lines the cut dropped may go up again, and only those.
    const int dropped = c.cut ? CutToSynced() : 0;
    // Bytes heard sent are not held for the disk: the next process goes on
    // from what the service holds, so it loses nothing all the same.
    uploads.ClearFaults();
    // Nothing placed twice so far.
    for (const auto& placed : Placed()) EXPECT_EQ(1, placed.second) << placed.first;

    ASSERT_TRUE(Spawn("resume"));
    const int exit = child->WaitExit();
    const bool ended = std::string(c.kind) == "end";
    if (ended && !c.fifo) {
        EXPECT_EQ(4, exit) << "the finished folder's record is gone";
    } else {
        EXPECT_EQ(c.fifo ? 2 : 0, exit);
    }
    // Every file placed; again only those that were on the wire as the first
    // process ended (at most one a worker), and none once the folder ended.
    const std::map<std::string, int> placed = Placed();
    int again = 0;
    for (const auto& file : expected) {
        auto it = placed.find(file.first);
        ASSERT_NE(placed.end(), it) << file.first << " lost";
        EXPECT_LE(it->second, 2) << file.first;
        again += it->second - 1;
    }
    EXPECT_EQ(expected.size(), placed.size());
    // An end heard is on the disk: a cut takes nothing of it back.
    EXPECT_LE(again, ended ? 0 : kMaxWorkers + dropped) << dropped << " lines dropped";
}

INSTANTIATE_TEST_SUITE_P(Ends, ReportDurableTest,
                         ::testing::Values(EndCase{"file", true, false}, EndCase{"end", true, false},
                                           EndCase{"end", false, false}, EndCase{"stop", true, true},
                                           EndCase{"held", true, true}, EndCase{"file", true, false, true},
                                           EndCase{"end", true, false, true}, EndCase{"end", false, false, true},
                                           EndCase{"stop", true, true, true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.kind) + (info.param.fifo ? "Failing" : "Complete") +
                                    (info.param.cut ? "PowerCut" : "");
                         });

// A failed file mended and the folder started again: it ends complete, and
// a process that leaves the moment it hears so leaves nothing to send again.
TEST_F(ReportDurableTest, AMendedFolderThatEndsIsGoneFromTheRecordBeforeItIsHeard)
{
    MakeFolder(true, 3000);
    ASSERT_TRUE(Spawn("upload", "end"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    ASSERT_EQ(0, unlink((root + "/pipe").c_str()));
    WriteFile(root + "/pipe", RandomBytes(500, 99));
    expected["pipe"] = 1;
    ASSERT_TRUE(Spawn("resume", "end"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    EXPECT_EQ("8", ReadFile(home + "/heard.txt").substr(0, 1));
    ASSERT_TRUE(Spawn("resume"));
    EXPECT_EQ(4, child->WaitExit()) << "nothing restored";
    EXPECT_EQ(expected, Placed());
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A file picked alone whose name holds a line break and ends in a blank,
// left the moment its first bytes are heard sent: the next process goes on
// with it from its record and it is placed once, whole.
TEST_F(ReportDurableTest, AFileWithAnyNamePickedAloneGoesOnAfterACrash)
{
    root = home + "/two\nlines \t";
    // Long enough that its first bytes are heard well before its last reach
    // the service.
    const std::string bytes = RandomBytes(10 * 1048576 + 5, 77);
    WriteFile(root, bytes);
    uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    ASSERT_TRUE(Spawn("upload", "held"));
    ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
    uploads.ClearFaults();
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit());
    ASSERT_EQ(1u, uploads.Files().size());
    EXPECT_EQ(Utils::GetFileName(root), uploads.Files()[0].name);
    EXPECT_EQ(Sha1Text(bytes), uploads.Files()[0].sha1);
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A folder of 10,000 files (in 100 subfolders, of sizes that make them
// finish out of listing order), killed with SIGKILL once half of them are
// placed and the record names every file placed (the service holds what
// comes after unanswered, so none is placed without its answer): the next
// process sends the other half, nothing twice, none lost. Under a
// sanitizer, which slows every step of both processes, 3,000 files take the
// same steps. Larger folders are bench_engine_folder_killed's.
class LargeFolderDurableTest : public ReportDurableTest {
protected:
    // Files the folder's journal says went up, as it stands on the disk.
    size_t RecordedSent()
    {
        IniSections records = ParseIni(ReadFile(TaskFile()));
        auto it = records.find(root);
        if (it == records.end() || it->second["journal"].empty()) return 0;
        const std::string file = home + "/.kiv/u1_0_upload." + it->second["journal"] + ".journal";
        transfer::FolderJournal::Contents contents;
        int error = 0;
        transfer::FolderJournal::Read(file, root, contents, error);
        return contents.sent.size();
    }
};

TEST_F(LargeFolderDurableTest, KilledHalfWayTheRestGoesUpOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int count = 3000;
#else
    const int count = 10000;
#endif
    root = home + "/F";
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? " " : "");
        WriteFile(root + "/d" + std::to_string(i % 100) + "/" + name,
                  std::string(1 + (i * 7919) % 3000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    ASSERT_TRUE(Spawn("upload"));
    // Looked at now and then: a look holds the service up.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (uploads.FileCount() < static_cast<size_t>(count / 2) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(uploads.FileCount(), static_cast<size_t>(count / 2));
    const Fault hold = Fault::Of(Fault::Kind::Stall).Times(-1);
    for (Route route : {Route::Dispatch, Route::Resume, Route::Chunk}) uploads.SetFault(route, hold);
    ASSERT_TRUE(WaitFor([&] { return RecordedSent() == uploads.FileCount(); }, std::chrono::milliseconds(60000)))
        << RecordedSent() << " recorded of " << uploads.FileCount();
    ASSERT_TRUE(child->Kill());
    const size_t before = uploads.Files().size();
    EXPECT_LT(before, static_cast<size_t>(count));
    uploads.ClearFaults();
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit(std::chrono::seconds(600)));
    std::map<std::string, int> placed;
    for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.folderId + "/" + f.name];
    EXPECT_EQ(static_cast<size_t>(count), placed.size());
    for (const auto& p : placed) EXPECT_EQ(1, p.second) << p.first;
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A folder of 2,000 small files, half of which the service holds already,
// killed with SIGKILL at random moments, again and again, then left to
// finish: every file is placed, and each kill placed again at most the
// files that were on the wire in that instant (one a worker), as a file the
// service answered as held whole is in the journal on the disk before its
// worker takes another.
class RandomKillTest : public ReportDurableTest {
protected:
    // The folder killed `kills` times at random moments, each kill a power
    // cut too when `cut`; then left to finish.
    void KillAtRandomMoments(bool cut);
};

TEST_F(RandomKillTest, KilledAtRandomMomentsAFolderPlacesAgainOnlyWhatWasOnTheWire) { KillAtRandomMoments(false); }

// A crash of the machine or a power cut at random moments: each places
// again at most the files written since the last sync and those on the
// wire.
TEST_F(RandomKillTest, CutOffAtRandomMomentsAFolderPlacesAgainOnlyWhatWasNotSyncedOrOnTheWire)
{
    KillAtRandomMoments(true);
}

void RandomKillTest::KillAtRandomMoments(bool cut)
{
    const int count = 2000;
    const int kills = 3;
    int dropped = 0;
    if (cut) KeepLedger();
    root = home + "/F";
    for (int i = 0; i < count; ++i) {
        const std::string bytes = "file " + std::to_string(i) + std::string(1 + i % 97, 'x');
        WriteFile(root + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i), bytes);
        if (i % 2 == 0) uploads.AddHeldContent(Sha1Text(bytes), std::string());
    }
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int kill = 0; kill < kills; ++kill) {
        ASSERT_TRUE(Spawn(kill == 0 ? "upload" : "resume"));
        // Somewhere in what is left of the folder.
        const size_t placed = uploads.FileCount();
        const size_t left = count > static_cast<int>(placed) ? count - placed : 0;
        const size_t at = placed + 1 + random() % std::max<size_t>(1, left / (kills - kill));
        ASSERT_TRUE(WaitFor([&] { return uploads.FileCount() >= at; }, std::chrono::milliseconds(300000)))
            << uploads.FileCount() << " placed, waited for " << at;
        ASSERT_TRUE(child->Kill());
        if (cut) dropped += CutToSynced();
    }
    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(0, child->WaitExit(std::chrono::seconds(600)));

    std::map<std::string, int> placed;
    for (const UploadService::DiskFile& f : uploads.Files()) ++placed[f.folderId + "/" + f.name];
    EXPECT_EQ(static_cast<size_t>(count), placed.size()) << "every file placed";
    int again = 0;
    for (const auto& p : placed) again += p.second - 1;
    EXPECT_LE(again, kills * kMaxWorkers + dropped)
        << "placed again after " << kills << " kills, " << dropped << " lines dropped";
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// What stands at a folder's journal name between two runs, put there by
// the test in place of the journal the first run wrote.
enum class Damage { Fifo, Folder, Symlink, Unreadable, OtherFolders, HardLink, FirstLineBroken, JustALineEnd, OtherOwner };

struct DamageCase {
    Damage damage;
    const char* name;
};

class DamagedJournalTest : public DurableFolderTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    std::string JournalOf()
    {
        IniSections records = ParseIni(ReadFile(TaskFile()));
        return home + "/.kiv/u1_0_upload." + records[root]["journal"] + ".journal";
    }
};

// The next run cannot go by a journal it cannot vouch for: the files go up
// once more, nothing is followed or written through, and the journal is
// replaced whole, so the run after that places nothing again. No write
// failed, so nobody is told of one.
TEST_P(DamagedJournalTest, ItsFilesGoUpOnceMoreAndTheJournalHeals)
{
    // Root reads a file of mode 000 all the same.
    if (GetParam().damage == Damage::Unreadable) KIV_RUN_UNPRIVILEGED();
    if (GetParam().damage == Damage::OtherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    MakeFolder(true, 3000);  // a FIFO among the files keeps the record standing
    ASSERT_TRUE(Spawn("upload"));
    ASSERT_EQ(2, child->WaitExit());
    const std::string journal = JournalOf();
    const std::string written = ReadFile(journal);
    ASSERT_NE(std::string::npos, written.find("\nS ")) << written;
    const std::string outside = home + "/outside";
    WriteFile(outside, "the user's own file\n");
    ASSERT_EQ(0, unlink(journal.c_str()));
    switch (GetParam().damage) {
    case Damage::Fifo:
        ASSERT_EQ(0, mkfifo(journal.c_str(), 0600));
        break;
    case Damage::Folder:
        ASSERT_EQ(0, mkdir(journal.c_str(), 0700));
        break;
    case Damage::Symlink:
        WriteFile(outside, written);
        ASSERT_EQ(0, symlink(outside.c_str(), journal.c_str()));
        break;
    case Damage::Unreadable:
        WriteFile(journal, written);
        ASSERT_EQ(0, chmod(journal.c_str(), 0));
        break;
    case Damage::OtherFolders:
        WriteFile(journal, transfer::FolderJournal::Header(home + "/G") + written.substr(written.find('\n') + 1));
        break;
    case Damage::HardLink:
        WriteFile(outside, written);
        ASSERT_EQ(0, link(outside.c_str(), journal.c_str()));
        break;
    case Damage::FirstLineBroken:
        WriteFile(journal, "kiv-folder-journal 1 " + root + "X" + written.substr(written.find('\n')));
        break;
    case Damage::JustALineEnd:
        WriteFile(journal, "\n");
        break;
    case Damage::OtherOwner:
        // Its very lines, in a file another user holds.
        WriteFile(journal, written);
        ASSERT_EQ(0, chown(journal.c_str(), 4242, 4242));
        break;
    }
    const std::string outsideBefore = ReadFile(outside);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(2, child->WaitExit());
    std::map<std::string, int> twice = expected;
    for (auto& file : twice) file.second = 2;
    EXPECT_EQ(twice, Placed()) << "what the journal could not vouch for goes up once more";
    EXPECT_EQ(outsideBefore, ReadFile(outside)) << "nothing written through the journal's name";
    struct stat info;
    ASSERT_EQ(0, lstat(JournalOf().c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(1u, info.st_nlink);

    ASSERT_TRUE(Spawn("resume"));
    ASSERT_EQ(2, child->WaitExit());
    EXPECT_EQ(twice, Placed()) << "the journal written whole vouches for them";
    EXPECT_EQ("", ReadFile(home + "/notices.txt")) << "a notice of a write that did not fail";
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedJournalTest,
    ::testing::Values(DamageCase{Damage::Fifo, "Fifo"}, DamageCase{Damage::Folder, "Folder"},
                      DamageCase{Damage::Symlink, "Symlink"}, DamageCase{Damage::Unreadable, "Unreadable"},
                      DamageCase{Damage::OtherFolders, "OtherFolders"}, DamageCase{Damage::HardLink, "HardLink"},
                      DamageCase{Damage::FirstLineBroken, "FirstLineBroken"},
                      DamageCase{Damage::JustALineEnd, "JustALineEnd"},
                      DamageCase{Damage::OtherOwner, "OtherOwner"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A task deleted and ended the moment its deletion is heard is gone from
// the next start: the task file lost its record before the report.
TEST_F(ReportDurableTest, ADeletionHeardIsADeletionOnTheDisk)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        root = home + (folder ? "/D" : "/d.bin");
        const std::string bytes = RandomBytes(4 * 1048576, folder ? 12 : 11);
        WriteFile(folder ? root + "/inside" : root, bytes);
        uploads.SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
        ASSERT_TRUE(Spawn("upload", "del"));
        ASSERT_EQ(HelperChild::kKilled, child->WaitExit());
        uploads.ClearFaults();
        ASSERT_TRUE(Spawn("resume"));
        EXPECT_EQ(4, child->WaitExit()) << "the deleted task came back";
    }
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// What a journal's name is made to hold while the client runs and appends
// to it: a link to a file of the user's, a file whose first line names
// another folder, a file of another user. None is written through.
enum class RunningDamage { Symlink, OtherFolders, OtherOwner };

struct RunningDamageCase {
    RunningDamage damage;
    const char* name;
};

class RunningJournalDamageTest : public DurableFolderTest,
                                 public ::testing::WithParamInterface<RunningDamageCase> {
protected:
    std::string JournalOf()
    {
        IniSections records = ParseIni(ReadFile(TaskFile()));
        const std::string id = records[root]["journal"];
        return id.empty() ? std::string() : home + "/.kiv/u1_0_upload." + id + ".journal";
    }
};

// Damaged after some files went up, with most still to go: the appends that
// follow find no journal of their own there, write nothing through it, and
// the folder's whole record is put in its place; the next run places
// nothing again.
TEST_P(RunningJournalDamageTest, NothingIsWrittenThroughAndTheJournalHeals)
{
    if (GetParam().damage == RunningDamage::OtherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    root = home + "/F";
    const int count = 40;
    for (int i = 0; i < count; ++i) WriteFile(root + "/f" + std::to_string(i), RandomBytes(100 + i, 300 + i));
    ASSERT_EQ(0, mkfifo((root + "/pipe").c_str(), 0600));  // keeps the record standing
    uploads.SetFault(Route::Dispatch, Fault::Of(Fault::Kind::Delay).DelayMs(60).Times(-1));
    ASSERT_TRUE(Spawn("upload"));
    std::string journal;
    ASSERT_TRUE(WaitFor(
        [&] {
            journal = JournalOf();
            if (journal.empty()) return false;
            transfer::FolderJournal::Contents contents;
            int error = 0;
            return transfer::FolderJournal::Read(journal, root, contents, error) && contents.sent.size() >= 3;
        },
        std::chrono::milliseconds(60000)));
    ASSERT_LT(uploads.FileCount(), static_cast<size_t>(count / 2)) << "most files still to go";
    const std::string written = ReadFile(journal);
    const std::string outside = home + "/outside";
    std::string planted;
    // What is planted, known by its own path: the writer may already have
    // put a journal of its own in its place by the time the test looks.
    struct stat plantedInfo;
    switch (GetParam().damage) {
    case RunningDamage::Symlink:
        planted = written;
        WriteFile(outside, planted);
        ASSERT_EQ(0, stat(outside.c_str(), &plantedInfo));
        ASSERT_EQ(0, unlink(journal.c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), journal.c_str()));
        break;
    case RunningDamage::OtherFolders:
        planted = transfer::FolderJournal::Header(home + "/G") + written.substr(written.find('\n') + 1);
        WriteFile(outside, planted);
        ASSERT_EQ(0, stat(outside.c_str(), &plantedInfo));
        ASSERT_EQ(0, rename(outside.c_str(), journal.c_str()));
        break;
    case RunningDamage::OtherOwner:
        planted = written;
        WriteFile(outside, planted);
        ASSERT_EQ(0, chown(outside.c_str(), 4242, 4242));
        ASSERT_EQ(0, stat(outside.c_str(), &plantedInfo));
        ASSERT_EQ(0, rename(outside.c_str(), journal.c_str()));
        break;
    }
    uploads.ClearFaults();
    ASSERT_EQ(2, child->WaitExit(std::chrono::seconds(120)));

    // What was planted holds what it held.
    if (GetParam().damage == RunningDamage::Symlink) {
        EXPECT_EQ(planted, ReadFile(outside));
    }
    struct stat now;
    ASSERT_EQ(0, lstat(JournalOf().c_str(), &now));
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_FALSE(now.st_dev == plantedInfo.st_dev && now.st_ino == plantedInfo.st_ino) << "written through";
    EXPECT_EQ(geteuid(), now.st_uid);
    // The journal in its place vouches for every file placed.
    transfer::FolderJournal::Contents contents;
    int error = 0;
    ASSERT_TRUE(transfer::FolderJournal::Read(JournalOf(), root, contents, error));
    EXPECT_EQ(static_cast<size_t>(count), contents.sent.size());

    ASSERT_TRUE(Spawn("resume"));
    EXPECT_EQ(2, child->WaitExit(std::chrono::seconds(120)));
    std::map<std::string, int> placed = Placed();
    EXPECT_EQ(static_cast<size_t>(count), placed.size());
    for (const auto& p : placed) EXPECT_EQ(1, p.second) << p.first;
}

INSTANTIATE_TEST_SUITE_P(Damages, RunningJournalDamageTest,
                         ::testing::Values(RunningDamageCase{RunningDamage::Symlink, "Symlink"},
                                           RunningDamageCase{RunningDamage::OtherFolders, "OtherFolders"},
                                           RunningDamageCase{RunningDamage::OtherOwner, "OtherOwner"}),
                         [](const ::testing::TestParamInfo<RunningDamageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kivtest
