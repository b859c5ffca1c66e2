// What a folder's record says went up, across runs: the marker moves only
// over files that all ended and never back, files it cannot vouch for are
// named in the finish list, failed files are remembered until they go up
// or are gone, whatever bytes their names hold, at any number. The last
// test runs generated sequences of runs, finishes, failures, changes, stops
// and restarts against a plain model of the two rules.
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
#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/EngineFixture.h"

namespace {

using namespace transfer;
using kivtest::NewFolder;

const std::string kRoot = "/f";
const long long kListedAt = 1000;  // when the run's listing began

FinishedFile Stamp(long long ctime, long long size = 10) { return FinishedFile{size, 5, ctime}; }

std::vector<FolderResume::ListedFile> Listing(const std::vector<std::string>& names, long long ctime = 10)
{
    std::vector<FolderResume::ListedFile> files;
    for (const std::string& name : names) files.push_back({kRoot + "/" + name, true, Stamp(ctime)});
    return files;
}

std::vector<std::string> Names(const std::map<std::string, FinishedFile>& files)
{
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first.substr(kRoot.size() + 1));
    return names;
}

// A path with its line breaks visible.
std::string Shown(std::string path)
{
    Utils::StringReplace(path, "\r", "\\r");
    return path;
}

std::string Name(const std::string& path) { return path.empty() ? path : path.substr(kRoot.size() + 1); }

struct Step {
    char what;  // 'f' finished, 'x' failed
    const char* name;
    long long ctime;  // the file's change time as it went up
    const char* marker;
    std::vector<std::string> kept;  // the finish list after the step
};

TEST(FolderResume, TheMarkerMovesOnlyOverFilesThatAllEnded)
{
    const std::vector<std::vector<Step>> cases = {
        // in order: the marker speaks for every one
        {{'f', "a", 10, "a", {}}, {'f', "b", 10, "b", {}}, {'f', "c", 10, "c", {}}},
        // the third and fourth first: named until the first two are done
        {{'f', "c", 10, "", {"c"}}, {'f', "d", 10, "", {"c", "d"}}, {'f', "a", 10, "a", {"c", "d"}},
         {'f', "b", 10, "d", {}}},
        // a failed file does not hold the marker back
        {{'x', "a", 0, "", {}}, {'f', "b", 10, "b", {}}, {'f', "d", 10, "b", {"d"}}, {'f', "c", 10, "d", {}}},
        // an unfinished file does
        {{'f', "b", 10, "", {"b"}}, {'f', "c", 10, "", {"b", "c"}}, {'f', "d", 10, "", {"b", "c", "d"}}},
        // changed after the listing began: the marker cannot vouch for it,
        // so it stays named, also once passed
        {{'f', "b", 2000, "", {"b"}}, {'f', "a", 10, "b", {"b"}}, {'f', "c", kListedAt, "c", {"b", "c"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        FolderResume resume;
        resume.SetRoot(kRoot);
        long long sent = 0;
        EXPECT_EQ(4u, resume.Listed(Listing({"a", "b", "c", "d"}), kListedAt, sent).size());
        for (const Step& step : cases[i]) {
            const FinishedFile stamp = Stamp(step.ctime);
            if (step.what == 'x')
                resume.Failed(kRoot + "/" + step.name);
            else
                resume.Finished(kRoot + "/" + step.name, &stamp);
            EXPECT_EQ(step.marker, Name(resume.Marker())) << step.what << step.name;
            EXPECT_EQ(step.kept, Names(resume.FinishList())) << step.what << step.name;
        }
    }
}

// A run of retried files only (every other file counts as sent) leaves the
// marker where it was; the mended file, changed since the marker's listing,
// is named, so no later run sends it or what follows it again.
TEST(FolderResume, ARetriedFileNeverMovesTheMarkerBack)
{
    FolderResume resume;
    resume.SetRoot(kRoot);
    resume.SetMarker(kRoot + "/d");
    resume.SetMarkerTime(500);
    resume.SetRecordFailed({kRoot + "/a"});
    resume.Started();
    std::vector<FolderResume::ListedFile> files = Listing({"a", "b", "c", "d"});
    files[0].stamp = Stamp(900);  // mended after the last listing
    long long sent = 0;
    EXPECT_EQ(std::vector<std::string>{kRoot + "/a"}, resume.Listed(files, kListedAt, sent));
    EXPECT_EQ(30, sent);
    const FinishedFile stamp = files[0].stamp;
    resume.Finished(kRoot + "/a", &stamp);
    EXPECT_EQ(kRoot + "/d", resume.Marker());
    EXPECT_EQ("", resume.ErrorListText());

    // The next run sends nothing.
    resume.Started();
    EXPECT_TRUE(resume.Listed(files, kListedAt + 100, sent).empty());
    EXPECT_EQ(40, sent);
}

// Failed files that are gone at the next listing are forgotten; those left
// out again fail again.
TEST(FolderResume, FailedFilesThatAreGoneAreForgotten)
{
    FolderResume resume;
    resume.SetRoot(kRoot);
    resume.SetRecordFailed({kRoot + "/gone", kRoot + "/fifo", kRoot + "/here", "/elsewhere/x"});
    resume.Started();
    long long sent = 0;
    EXPECT_EQ(std::vector<std::string>{kRoot + "/here"}, resume.Listed(Listing({"here"}), kListedAt, sent));
    resume.Failed(kRoot + "/fifo");
    EXPECT_EQ(kRoot + "/fifo|" + kRoot + "/here", resume.ErrorListText());
    const FinishedFile stamp = Stamp(10);
    resume.Finished(kRoot + "/here", &stamp);
    EXPECT_EQ(kRoot + "/fifo", resume.ErrorListText());
}

TEST(FolderResume, TheFinishListIsBoundedAndHoldsOnlyFilesOfTheFolder)
{
    TaskPtr<FolderTaskObj> folder = NewFolder(kRoot);
    std::map<std::string, FinishedFile> many{{"/elsewhere", Stamp(1)}, {kRoot + "/../x", Stamp(1)}};
    for (size_t i = 0; i <= FolderTaskObj::kMaxFinished; ++i) many[kRoot + "/" + std::to_string(100000 + i)] = Stamp(1);
    folder->SetFinishedFiles(many);
    const std::map<std::string, FinishedFile> kept = folder->GetFinishedFiles();
    EXPECT_EQ(FolderTaskObj::kMaxFinished, kept.size());
    EXPECT_EQ(0u, kept.count("/elsewhere"));

    const std::string longName(FolderTaskObj::kMaxFinishedBytes / 3, 'x');
    folder->SetFinishedFiles({{kRoot + "/1" + longName, Stamp(1)},
                              {kRoot + "/2" + longName, Stamp(1)},
                              {kRoot + "/3" + longName, Stamp(1)},
                              {kRoot + "/4", Stamp(1)}});
    EXPECT_EQ((std::vector<std::string>{"1" + longName, "2" + longName, "4"}), Names(folder->GetFinishedFiles()));
}

using FolderResumeRecordTest = TempFolderTest;

// Failed files whose names the task file cannot hold as they are: a blank
// or tab at the end, a leading blank, control bytes, a line break; in the
// folder's root and in a subfolder. Each is remembered through the task
// file (itself where it reads back, else the folder above it, else by the
// marker staying in front of it), and once mended each file goes up once.
TEST_F(FolderResumeRecordTest, EveryFailedNameIsRememberedThroughTheTaskFile)
{
    const std::string root = At("F");
    struct Row {
        std::string name;
        std::string recordedAs;  // "" when it stands as itself
    } rows[] = {
        {"end ", ""},      {"tab\t", ""},         {" lead", ""},        {"in\tside", ""},
        {"ctl\x01", ""},   {"del\x7F", ""},       {"cr\rx", "-"},       {"lf\nx", "-"},
        {"s/end ", ""},    {"s/ lead", ""},       {"s/tab\t", ""},      {"s/ctl\x01", ""},
        {"s/del\x7F", ""}, {"s/cr\rx", "s"},      {"c\rd/x", "-"},      {"s/c\rd/x", "s"},
    };
    std::vector<std::string> names = {"a", "z"};
    for (const Row& r : rows) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    std::vector<FolderResume::ListedFile> files;
    for (const std::string& name : names) files.push_back({root + "/" + name, true, Stamp(10)});

    TaskPtr<FolderTaskObj> folder = NewFolder(root);
    folder->SetTotalSize(10000);
    EXPECT_EQ(names.size(), folder->ListedForRun(files, kListedAt).size());
    std::set<std::string> failed;
    for (const Row& r : rows) {
        failed.insert(root + "/" + r.name);
        folder->AddErrorList(root + "/" + r.name, "failed");
    }
    for (const char* name : {"a", "z"}) {
        const FinishedFile stamp = Stamp(10);
        folder->AdvanceFinishPath(root + "/" + name, &stamp);
    }
    const std::string recorded = folder->GetRecordErrorList();
    for (const Row& r : rows) {
        if (r.recordedAs.empty()) {
            EXPECT_NE(std::string::npos, recorded.find(root + "/" + r.name)) << r.name;
        } else if (r.recordedAs != "-") {
            EXPECT_NE(std::string::npos, recorded.find(root + "/" + r.recordedAs + "|")) << r.name;
        }
    }
    // The marker stays in front of the first one that can stand nowhere.
    EXPECT_EQ(root + "/a", folder->GetFinishPath());

    // The record written through the task file and read back at a new start.
    auto throughTheTaskFile = [&](FolderTaskObj* written) {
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
    TaskPtr<FolderTaskObj> restored = throughTheTaskFile(folder.get());
    for (const Row& r : rows) {
        if (r.recordedAs.empty()) {
            EXPECT_EQ(1u, restored->GetErrorList().count(root + "/" + r.name)) << r.name;
        }
    }

    // Mended: every failed file goes up, and only those.
    restored->LoadErrorList();
    restored->SetTransferSize(0);
    std::vector<std::string> send = restored->ListedForRun(files, kListedAt + 100);
    EXPECT_EQ(failed, std::set<std::string>(send.begin(), send.end()));
    for (const std::string& path : send) {
        const FinishedFile stamp = Stamp(10);
        restored->AdvanceFinishPath(path, &stamp);
    }
    EXPECT_EQ("", restored->GetRecordErrorList());
    TaskPtr<FolderTaskObj> again = throughTheTaskFile(restored.get());
    again->LoadErrorList();
    again->SetTransferSize(0);
    for (const std::string& path : again->ListedForRun(files, kListedAt + 200)) ADD_FAILURE() << Shown(path);
}

// ---- generated sequences against a plain model ----

// A file of the world the model keeps: what is on disk, and what the
// service holds of it as the record last written knows it.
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
                               "s/m", "t\r/n", "t\r/o", "u/v/w", "u/v/x", "y", "z"};
        for (const char* name : names) {
            ModelFile f;
            f.path = kRoot + "/" + name;
            f.now = Stamp(Tick(), 1 + Pick(1000));
            m_files.push_back(f);
        }
    }

    void Run(int steps)
    {
        NewResume();
        for (int step = 0; step < steps; ++step) {
            const unsigned roll = Pick(100);
            if (!m_running) {
                if (roll < 80) {
                    List();
                } else {
                    Change();
                }
                continue;
            }
            if (roll < 50) {
                FinishOne();
            } else if (roll < 62) {
                FailOne();
            } else if (roll < 70) {
                Change();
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

    void NewResume()
    {
        m_resume = std::make_unique<FolderResume>();
        m_resume->SetRoot(kRoot);
    }

    // A new run lists the folder: what it sends is exactly what the service
    // does not hold as it is now.
    void List()
    {
        m_resume->Started();
        const long long listedAt = Tick();
        std::vector<FolderResume::ListedFile> files;
        std::set<std::string> expected;
        for (const ModelFile& f : m_files) {
            if (!f.exists || !f.regular) continue;
            files.push_back({f.path, true, f.now});
            auto held = m_held.find(f.path);
            if (held == m_held.end() || !(held->second == f.now)) expected.insert(f.path);
        }
        long long sent = 0;
        const std::vector<std::string> send = m_resume->Listed(files, listedAt, sent);
        const std::set<std::string> got(send.begin(), send.end());
        if (m_strict) {
            EXPECT_EQ(expected, got) << Trace();
        } else {
            for (const std::string& path : expected) EXPECT_EQ(1u, got.count(path)) << Shown(path) << Trace();
        }
        for (const ModelFile& f : m_files)
            if (f.exists && !f.regular) m_resume->Failed(f.path);
        m_pending.assign(send.begin(), send.end());
        m_running = true;
        // Every entry of the error list names a file that failed and is
        // still there, or a folder above one.
        for (const std::string& entry : FolderResume::SplitErrorList(m_resume->ErrorListText(), kRoot)) {
            if (!Utils::IsPathBelow(kRoot, entry)) continue;
            bool named = false;
            for (const ModelFile& f : m_files)
                named = named || (f.exists && (!f.regular || got.count(f.path)) &&
                                  (f.path == entry || f.path.compare(0, entry.size() + 1, entry + "/") == 0));
            EXPECT_TRUE(named) << Shown(entry) << Trace();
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
            m_failedSinceWrite.insert(path);
        } else {
            m_resume->Finished(path, &f->now);
            m_sentSinceWrite[path] = f->now;
        }
        m_trace += "f";
        Write();  // a finish is saved at once
    }

    void FailOne()
    {
        if (m_pending.empty()) return;
        const size_t i = Pick(static_cast<unsigned>(m_pending.size()));
        m_resume->Failed(m_pending[i]);
        m_failedSinceWrite.insert(m_pending[i]);  // remembered: it goes up again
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
        } else {
            if (roll < 8)
                f.exists = !f.exists;
            else
                f.regular = !f.regular;
            f.now.ctime = Tick();
            // A sent file gone may take the marker with it: a marker gone from
            // the listing vouches for nothing, and what stood before it goes
            // up again. From here on only losses count.
            if (m_held.count(f.path) || m_sentSinceWrite.count(f.path) || f.path == m_record.marker ||
                f.path == m_resume->Marker())
                m_strict = false;
        }
        m_trace += "c";
    }

    // The record as the task file holds it.
    void Write()
    {
        m_record.marker = m_resume->Marker();
        m_record.markerTime = m_resume->MarkerTime();
        std::string text = m_resume->ErrorListText();
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        m_record.errors = text;
        m_record.finished = m_resume->FinishList();
        for (const auto& sent : m_sentSinceWrite) m_held[sent.first] = sent.second;
        for (const std::string& path : m_failedSinceWrite) m_held.erase(path);
        m_sentSinceWrite.clear();
        m_failedSinceWrite.clear();
        m_trace += "w";
    }

    // Killed, and started again from the task file: what was sent since the
    // last write may go up again.
    void Restart()
    {
        NewResume();
        m_resume->SetMarker(m_record.marker);
        m_resume->SetMarkerTime(m_record.markerTime);
        std::set<std::string> failed;
        for (const std::string& entry : FolderResume::SplitErrorList(m_record.errors, kRoot)) failed.insert(entry);
        m_resume->SetRecordFailed(failed);
        m_resume->SetRecordFinished(m_record.finished);
        m_sentSinceWrite.clear();
        m_failedSinceWrite.clear();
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

    struct Record {
        std::string marker;
        long long markerTime = -1;
        std::string errors;
        std::map<std::string, FinishedFile> finished;
    };

    std::mt19937 m_rng;
    long long m_clock = 0;
    std::vector<ModelFile> m_files;
    std::map<std::string, FinishedFile> m_held;  // what the service holds, as the record knows it
    std::map<std::string, FinishedFile> m_sentSinceWrite;
    std::set<std::string> m_failedSinceWrite;
    std::unique_ptr<FolderResume> m_resume;
    Record m_record;
    bool m_running = false;
    bool m_strict = true;  // every file goes up exactly when it must
    std::vector<std::string> m_pending;
    std::string m_trace;
};

TEST(FolderResume, GeneratedSequencesKeepBothRules)
{
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        World world(seed);
        world.Run(120);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
