// What a folder's record says went up, across runs: a listed file counts as
// sent only when the record names it as it is now, wherever it lists and
// whatever its age (files moved in keep their old times); failed files are
// remembered until they go up or are gone; every name reads back exactly.
// The last test runs generated sequences of runs, finishes, failures,
// changes, moves, stops and restarts against a plain model of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pro/transfer/task/FolderResume.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/FolderJournal.h"
#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

const std::string kRoot = "/f";
const long long kListedAt = 1000;  // when the run's listing began

FinishedFile Stamp(long long ctime, long long size = 10, unsigned long long inode = 7)
{
    return FinishedFile{size, 5, ctime, inode};
}

std::vector<FolderResume::ListedFile> Listing(const std::vector<std::string>& names, long long ctime = 10)
{
    std::vector<FolderResume::ListedFile> files;
    for (const std::string& name : names) files.push_back({kRoot + "/" + name, true, Stamp(ctime)});
    return files;
}

// A path with its control bytes visible.
std::string Shown(std::string path)
{
    Utils::StringReplace(path, "\r", "\\r");
    Utils::StringReplace(path, "\n", "\\n");
    Utils::StringReplace(path, "\t", "\\t");
    return path;
}

std::set<std::string> Paths(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

// Files that went up in any order, and files moved in since with change
// times older than any listing (placed anywhere in listing order): only
// those the record names as they are now count as sent.
TEST(FolderResume, OnlyFilesTheRecordNamesAsTheyAreNowCountAsSent)
{
    FolderResume resume;
    resume.SetRoot(kRoot);
    long long sent = 0;
    EXPECT_EQ(4u, resume.Listed(Listing({"a", "b", "c", "d"}), {}, kListedAt, sent).size());
    // Out of listing order; "b" never ends (the run is stopped).
    for (const char* name : {"d", "a", "c"}) {
        const FinishedFile stamp = Stamp(10);
        resume.Finished(kRoot + "/" + name, &stamp);
    }
    EXPECT_EQ(kRoot + "/c", resume.Marker());

    // The next run: files moved in (old times) list before and after every
    // sent one; one sent file changed in each way the identity can.
    struct Row {
        std::string name;
        FinishedFile now;
        bool goesUp;
    } rows[] = {
        {"0moved", Stamp(1), true},  {"a", Stamp(10), false},      {"a2moved", Stamp(1), true},
        {"b", Stamp(10), true},      {"c", Stamp(10, 11), true},   {"d", Stamp(10), false},
        {"zmoved", Stamp(1), true},
    };
    std::vector<FolderResume::ListedFile> files;
    for (const Row& r : rows) files.push_back({kRoot + "/" + r.name, true, r.now});
    resume.Started();
    std::set<std::string> expected;
    for (const Row& r : rows)
        if (r.goesUp) expected.insert(kRoot + "/" + r.name);
    EXPECT_EQ(expected, Paths(resume.Listed(files, {}, kListedAt + 10, sent)));
    EXPECT_EQ(20, sent);

    // Each part of the identity on its own; an inode of 0 (an earlier
    // version's record) matches any inode.
    const FinishedFile was = Stamp(10, 10, 7);
    struct Change {
        FinishedFile now;
        bool vouched;
    } changes[] = {
        {Stamp(10, 10, 7), true},  {Stamp(10, 11, 7), false}, {Stamp(11, 10, 7), false},
        {Stamp(10, 10, 8), false}, {{10, 6, 10, 7}, false},
    };
    for (const Change& c : changes) EXPECT_EQ(c.vouched, was.Vouches(c.now)) << c.now.size << " " << c.now.inode;
    EXPECT_TRUE(Stamp(10, 10, 0).Vouches(Stamp(10, 10, 99)));
}

// Failed files are remembered until they go up or are gone; those left out
// again fail again; what lies below an entry the listing left out (a
// subfolder that could not be read) keeps its record until it lists again.
TEST(FolderResume, FailedFilesAndWhatALeftOutFolderHoldsAreKeptExactly)
{
    FolderResume resume;
    resume.SetRoot(kRoot);
    resume.SetRecordFailed({kRoot + "/gone", kRoot + "/fifo", kRoot + "/here", "/elsewhere/x"});
    resume.SetRecordFinished(
        {{kRoot + "/sub/x", Stamp(10)}, {kRoot + "/sub/y", Stamp(10)}, {kRoot + "/old", Stamp(10)}});
    resume.Started();
    long long sent = 0;
    EXPECT_EQ(std::vector<std::string>{kRoot + "/here"},
              resume.Listed(Listing({"here"}), {kRoot + "/sub"}, kListedAt, sent));
    resume.Failed(kRoot + "/fifo");
    EXPECT_EQ((std::set<std::string>{kRoot + "/fifo", kRoot + "/here"}), resume.FailedPaths());
    const FinishedFile stamp = Stamp(10);
    resume.Finished(kRoot + "/here", &stamp);
    EXPECT_EQ(std::set<std::string>{kRoot + "/fifo"}, resume.FailedPaths());
    // "old" is gone; what stands below the unread subfolder stays.
    EXPECT_EQ((std::set<std::string>{kRoot + "/here", kRoot + "/sub/x", kRoot + "/sub/y"}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& f : resume.FinishList()) names.insert(f.first);
                  return names;
              }());
    // Readable again, unchanged: nothing below it goes up.
    resume.Started();
    EXPECT_EQ(std::vector<std::string>{kRoot + "/sub/z"},
              resume.Listed(Listing({"here", "sub/x", "sub/y", "sub/z"}), {}, kListedAt + 10, sent));
    EXPECT_EQ(30, sent);
}

using FolderResumeRecordTest = TempFolderTest;

// Names with blanks at either end, tabs, CR, LF, "|", "%", "," and control
// bytes, in the folder's root and a subfolder, and the folder's own name
// with them too: every failed and every sent one reads back exactly through
// the real store, and once mended each file goes up once.
TEST_F(FolderResumeRecordTest, EveryNameReadsBackExactlyThroughTheStore)
{
    for (const std::string rootName : {"F", "F \t\r\nG "}) {
        const std::string root = At(rootName);
        SCOPED_TRACE(Shown(root));
        const std::vector<std::string> odd = {"end ",  "tab\t",  " lead", "in\tside", "ctl\x01", "del\x7F",
                                              "cr\rx", "lf\nx",  "a|b",   "p%41",     "c,d",     "s/end ",
                                              "s/ lead", "s/cr\r", "c\rd/x", "s/lf\n/y", "\xE4\xB8\xAD "};
        std::vector<FolderResume::ListedFile> files;
        for (const std::string& name : odd) files.push_back({root + "/" + name, true, Stamp(10)});
        for (const std::string& name : odd) files.push_back({root + "/ok/" + name, true, Stamp(10)});

        TaskPtr<FolderTaskObj> folder = NewFolder(root);
        folder->SetTotalSize(10000);
        EXPECT_EQ(files.size(), folder->ListedForRun(files, {}, kListedAt).size());
        std::set<std::string> failed, finished;
        for (const std::string& name : odd) {
            failed.insert(root + "/" + name);
            folder->AddErrorList(root + "/" + name, "failed");
            finished.insert(root + "/ok/" + name);
            const FinishedFile stamp = Stamp(10);
            folder->AdvanceFinishPath(root + "/ok/" + name, &stamp);
        }

        auto throughTheStore = [&](FolderTaskObj* written) {
            UploadResumeManager store;
            store.SetPath(At("conf/1_0_upload.ini"));
            store.Update(written);
            EXPECT_TRUE(store.Flush());
            UploadResumeManager later;
            later.SetPath(At("conf/1_0_upload.ini"));
            later.Load();
            TaskPtr<FolderTaskObj> read = NewFolder(root);
            EXPECT_TRUE(later.LoadResumeObj(read.get()));
            return read;
        };
        TaskPtr<FolderTaskObj> restored = throughTheStore(folder.get());
        EXPECT_EQ(failed, restored->ReadRecord(true).failed);
        std::set<std::string> back;
        for (const auto& f : restored->ReadRecord(true).finished) back.insert(f.first);
        EXPECT_EQ(finished, back);
        EXPECT_EQ(folder->ReadRecord(false).marker, restored->ReadRecord(false).marker);

        // Mended: every failed file goes up, and only those.
        restored->LoadErrorList();
        restored->SetTransferSize(0);
        std::vector<std::string> send = restored->ListedForRun(files, {}, kListedAt + 100);
        EXPECT_EQ(failed, Paths(send));
        for (const std::string& path : send) {
            const FinishedFile stamp = Stamp(10);
            restored->AdvanceFinishPath(path, &stamp);
        }
        TaskPtr<FolderTaskObj> again = throughTheStore(restored.get());
        EXPECT_TRUE(again->ReadRecord(true).failed.empty());
        again->LoadErrorList();
        again->SetTransferSize(0);
        for (const std::string& path : again->ListedForRun(files, {}, kListedAt + 200)) ADD_FAILURE() << Shown(path);
    }
}

// ---- generated sequences against a plain model ----

// A file of the world the model keeps: what is on disk.
struct ModelFile {
    std::string path;
    bool exists = true;
    bool regular = true;  // else left out by the listing (a FIFO, say)
    FinishedFile now;
};

class World {
public:
    explicit World(unsigned seed) : m_rng(seed)
    {
        const char* names[] = {"a", "b ", "\tc", "d\re", "e|", "|f", "g", "h\x01", "s/i", "s/j ", "s/k\rl",
                               "s/m", "t\r/n", "t\r/o", "u/v/w", "u/v/x", "y", "z", " lf\n", "p%2F"};
        for (const char* name : names) Add(kRoot + "/" + name, Tick());
    }

    void Run(int steps)
    {
        m_resume = NewResume();
        for (int step = 0; step < steps; ++step) {
            const unsigned roll = Pick(100);
            if (!m_running) {
                if (roll < 70)
                    List();
                else if (roll < 85)
                    MoveIn();
                else
                    Change();
                continue;
            }
            if (roll < 50) {
                FinishOne();
            } else if (roll < 60) {
                FailOne();
            } else if (roll < 66) {
                Change();
            } else if (roll < 70) {
                MoveIn();
            } else if (roll < 76) {
                m_running = false;  // stopped
            } else if (roll < 84) {
                Restart();
            } else {
                Write();
            }
            if (::testing::Test::HasFailure()) return;
        }
    }

private:
    unsigned Pick(unsigned n) { return static_cast<unsigned>(m_rng() % n); }
    long long Tick() { return m_clock += 1 + Pick(3); }

    void Add(const std::string& path, long long ctime)
    {
        ModelFile f;
        f.path = path;
        f.now = FinishedFile{1 + Pick(1000), 5, ctime, ++m_inode};
        m_files.push_back(f);
    }

    std::unique_ptr<FolderResume> NewResume()
    {
        auto resume = std::make_unique<FolderResume>();
        resume->SetRoot(kRoot);
        return resume;
    }

    // A new run lists the folder (a subfolder may not be readable): what it
    // sends is exactly what the service does not hold as it is now, but for
    // files whose record a kill lost (they may go up again).
    void List()
    {
        m_resume->Started();
        const long long listedAt = Tick();
        const bool hidden = Pick(5) == 0;  // "s" cannot be read this run
        const std::string shut = kRoot + "/s";
        std::vector<FolderResume::ListedFile> files;
        std::set<std::string> expected;
        for (const ModelFile& f : m_files) {
            if (!f.exists || !f.regular) continue;
            if (hidden && f.path.compare(0, shut.size() + 1, shut + "/") == 0) continue;
            files.push_back({f.path, true, f.now});
            auto held = m_held.find(f.path);
            if (held == m_held.end() || !(held->second == f.now)) expected.insert(f.path);
        }
        // Listing order is not path order: moved-in files list anywhere.
        std::shuffle(files.begin(), files.end(), m_rng);
        long long sent = 0;
        const std::vector<std::string> leftOut = hidden ? std::vector<std::string>{shut} : std::vector<std::string>{};
        const std::vector<std::string> send = m_resume->Listed(files, leftOut, listedAt, sent);
        const std::set<std::string> got(send.begin(), send.end());
        for (const std::string& path : expected) EXPECT_EQ(1u, got.count(path)) << "lost " << Shown(path) << Trace();
        for (const std::string& path : got)
            if (!expected.count(path) && !m_lost.count(path)) ADD_FAILURE() << "again " << Shown(path) << Trace();
        for (const ModelFile& f : m_files)
            if (f.exists && !f.regular) m_resume->Failed(f.path);
        if (hidden) m_resume->Failed(shut);
        m_pending.assign(send.begin(), send.end());
        m_running = true;
        // Every failed entry names a file that failed and is still there.
        for (const std::string& entry : m_resume->FailedPaths()) {
            const ModelFile* f = Find(entry);
            const bool unread = hidden && entry.compare(0, shut.size() + 1, shut + "/") == 0;
            EXPECT_TRUE(entry == shut || unread || (f && f->exists && (!f->regular || got.count(entry))))
                << Shown(entry) << Trace();
        }
        Write();
    }

    void FinishOne()
    {
        if (m_pending.empty()) return;
        const size_t i = Pick(static_cast<unsigned>(m_pending.size()));
        const std::string path = m_pending[i];
        m_pending.erase(m_pending.begin() + static_cast<long>(i));
        ModelFile* f = Find(path);
        if (!f->exists || !f->regular) {
            m_resume->Failed(path);
        } else {
            m_resume->Finished(path, &f->now);
            m_sentSinceWrite[path] = f->now;
            m_lost.erase(path);
            m_held[path] = f->now;  // the service holds it now
        }
        m_trace += "f";
        if (Pick(2)) Write();
    }

    void FailOne()
    {
        if (m_pending.empty()) return;
        const size_t i = Pick(static_cast<unsigned>(m_pending.size()));
        m_resume->Failed(m_pending[i]);
        m_pending.erase(m_pending.begin() + static_cast<long>(i));
        m_trace += "x";
    }

    void Change()
    {
        ModelFile& f = m_files[Pick(static_cast<unsigned>(m_files.size()))];
        const unsigned roll = Pick(10);
        if (roll < 6) {
            f.now.ctime = Tick();  // rewritten, or only touched
            if (roll < 3) f.now.size = 1 + Pick(1000);
        } else if (roll < 8) {
            f.exists = !f.exists;
            f.now.ctime = Tick();
        } else {
            f.regular = !f.regular;
            f.now.ctime = Tick();
        }
        m_trace += "c";
    }

    // A folder of files made long ago moved in: their times are older than
    // any listing.
    void MoveIn()
    {
        const std::string folder = kRoot + "/m" + std::to_string(m_moves++) + (Pick(2) ? " \t" : "\r");
        for (int i = 0; i < 2; ++i) Add(folder + "/" + std::to_string(i) + (Pick(2) ? " " : ""), Pick(5));
        m_trace += "m";
    }

    // The record as its journal holds it.
    void Write()
    {
        m_journal += FolderJournal::Lines(m_resume->TakeChanges());
        m_sentSinceWrite.clear();
        m_trace += "w";
    }

    // Killed, and started again from the journal: what was sent since the
    // last write may go up again.
    void Restart()
    {
        m_resume = NewResume();
        FolderJournal::Contents contents;
        EXPECT_TRUE(FolderJournal::Parse(FolderJournal::Header(kRoot) + m_journal, kRoot, contents));
        m_resume->SetRecordFailed(contents.failed);
        m_resume->SetRecordFinished(contents.sent);
        for (const auto& sent : m_sentSinceWrite) m_lost.insert(sent.first);
        m_sentSinceWrite.clear();
        m_running = false;
        m_pending.clear();
        m_trace += "R";
    }

    ModelFile* Find(const std::string& path)
    {
        for (ModelFile& f : m_files)
            if (f.path == path) return &f;
        return nullptr;
    }

    std::string Trace() const { return " after " + m_trace; }

    std::mt19937 m_rng;
    long long m_clock = 100;
    unsigned long long m_inode = 0;
    int m_moves = 0;
    std::vector<ModelFile> m_files;
    std::map<std::string, FinishedFile> m_held;  // what the service holds
    std::map<std::string, FinishedFile> m_sentSinceWrite;
    std::set<std::string> m_lost;  // sent, but the record of it was lost by a kill
    std::unique_ptr<FolderResume> m_resume;
    std::string m_journal;
    bool m_running = false;
    std::vector<std::string> m_pending;
    std::string m_trace;
};

TEST(FolderResume, GeneratedSequencesKeepBothRules)
{
    // Under a sanitizer, which looks at every step the model takes, a tenth
    // of them take the same kinds of steps; the plain build checks them all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const unsigned kSeeds = 300;
#else
    const unsigned kSeeds = 3000;
#endif
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        World world(seed);
        world.Run(120);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
