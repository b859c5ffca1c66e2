// A folder of 2,000 tiny files that the service does not hold yet (each one
// a dispatch and one chunk), 500 directly in the folder and 1,500 in 15
// subfolders: wall time from Upload to the folder's finish, through the
// engine facade against the loopback upload service, whose dispatch replies
// come at once, then after 3 ms each (a service farther away). Two last
// pairs of rounds send 20,000 tiny files. Each round is a fresh folder of new
// contents, and runs twice in turn: with the disk's syncs as they are, and
// with every sync made to return at once (what the same work costs when
// syncs cost nothing). The syncs per file are counted, and how often the
// folder's record is put into the task file's INI store.
//
// Targets: at most 0.05 syncs per file in every round, and the median time
// with syncs at most 1.1x the median without them, in each setting: a
// worker writes its file's journal line and goes on, and the writer syncs
// what every worker wrote in one go, off their way.
//
// The task file and the folders are made in KIV_BENCH_DIR (else the
// working folder), which should be on the disk the user's HOME is on; a
// tmpfs there hides what syncs cost, and the benchmark says so.
// KIV_BENCH_FILES, KIV_BENCH_MANY_FILES (0: no such round), KIV_BENCH_ROUNDS,
// KIV_BENCH_MAX_SYNCS_PER_FILE and KIV_BENCH_MAX_SYNC_RATIO change the sizes
// and the targets.
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineBench.h"
#include "SyncCount.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace {

using namespace enginebench;

const int kInRoot = 500;
const int kSubfolders = 15;
const int kReplyDelaysMs[] = {0, 3};
const long kTmpfsMagic = 0x01021994;

double EnvNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end && *end == '\0' ? value : fallback;
}

struct Setting {
    std::string name;
    int count = 0;
    std::vector<double> synced, free;  // seconds, with syncs and without
};

// The middle value; of an even count, the mean of the two middle ones.
double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    if (times.empty()) return 0;
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

}  // namespace

int main()
{
    const int files = static_cast<int>(EnvNumber("KIV_BENCH_FILES", 2000));
    const int manyFiles = static_cast<int>(EnvNumber("KIV_BENCH_MANY_FILES", 20000));
    const int rounds = std::max(1, static_cast<int>(EnvNumber("KIV_BENCH_ROUNDS", 5)));
    const double maxSyncsPerFile = EnvNumber("KIV_BENCH_MAX_SYNCS_PER_FILE", 0.05);
    const double maxRatio = EnvNumber("KIV_BENCH_MAX_SYNC_RATIO", 1.1);

    const char* base = std::getenv("KIV_BENCH_DIR");
    std::string pattern = std::string(base && *base ? base : ".") + "/kiv_bench_dispatch_XXXXXX";
    if (!mkdtemp(&pattern[0])) return 1;
    const std::string dir = std::filesystem::absolute(pattern).string();
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic)
        std::printf("note: %s is on a tmpfs, where a sync costs nothing: give KIV_BENCH_DIR on a disk\n", dir.c_str());

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
    uploads.AddUser(kUserId, kUserKey);
    if (!loopback.Start()) return 1;
    SignIn(loopback.BaseUrl());

    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);

    bool failed = false;
    double worstSyncs = 0;  // syncs per file, in the round that made most
    int folders = 0;
    // One round: a fresh folder of `count` files, with syncs or without.
    auto round = [&](int count, bool noOp, const char* what, int number) -> double {
        const std::string folder = dir + "/folder" + std::to_string(folders++);
        for (int i = 0; i < count; ++i) {
            const std::string sub =
                i < kInRoot ? folder : folder + "/d" + std::to_string((i - kInRoot) % kSubfolders);
            std::filesystem::create_directories(sub);
            std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary)
                << folder << " file " << i << " of a folder of tiny files\n";
        }
        // The folder's files go to the disk before the clock starts: a
        // user's files are not waiting to be written, and the first sync
        // of the round would otherwise write them too.
        ::sync();
        benchsync::NoOp() = noOp;
        const size_t before = uploads.Files().size();
        const long long syncsBefore = benchsync::Count().load();
        const unsigned long long putsBefore = transfer::UploadResumeManager::FolderPutsForTest();
        Clock::time_point start = Clock::now();
        const bool ok = facade->Upload(folder, "", "", -1, true) &&
                        observer->WaitEnd(folder, std::chrono::seconds(600)) == transfer::TASK_FINISHED;
        const double seconds = Seconds(start, Clock::now());
        const long long syncs = benchsync::Count().load() - syncsBefore;
        const unsigned long long puts = transfer::UploadResumeManager::FolderPutsForTest() - putsBefore;
        benchsync::NoOp() = false;
        const size_t placed = uploads.Files().size() - before;
        if (!ok || placed != static_cast<size_t>(count)) failed = true;
        const double perFile = static_cast<double>(syncs) / count;
        if (!noOp) worstSyncs = std::max(worstSyncs, perFile);
        std::printf("%s, round %d, %s: %zu of %d files in %.3f s, %lld syncs, %.3f syncs per file, "
                    "%.3f puts of the folder's record per file\n",
                    what, number, noOp ? "syncs made no-ops" : "syncs as they are", placed, count, seconds, syncs,
                    perFile, static_cast<double>(puts) / count);
        std::fflush(stdout);
        return seconds;
    };

    std::vector<Setting> settings;
    for (int delayMs : kReplyDelaysMs) {
        if (failed) break;
        if (delayMs > 0) {
            using Fault = kivtest::UploadService::Fault;
            uploads.SetFault(kivtest::UploadService::RouteId::Dispatch,
                             Fault::Of(Fault::Kind::Delay).DelayMs(delayMs).Times(1 << 30));
        }
        Setting setting;
        setting.count = files;
        setting.name = std::to_string(files) + " tiny files, dispatch replies after " + std::to_string(delayMs) + " ms";
        // The two kinds in turn, each first every other round: the machine's
        // drift falls on both alike.
        for (int r = 0; r < rounds && !failed; ++r) {
            const bool freeFirst = r % 2 == 1;
            for (int side = 0; side < 2 && !failed; ++side) {
                const bool noOp = (side == 0) == freeFirst;
                (noOp ? setting.free : setting.synced).push_back(round(files, noOp, setting.name.c_str(), r + 1));
            }
        }
        settings.push_back(std::move(setting));
    }
    uploads.ClearFaults();
    if (!failed && manyFiles > 0) {
        Setting setting;
        setting.count = manyFiles;
        setting.name = std::to_string(manyFiles) + " tiny files, dispatch replies at once";
        // Two pairs, each kind first in one of them.
        for (int r = 0; r < 2 && !failed; ++r) {
            for (int side = 0; side < 2 && !failed; ++side) {
                const bool noOp = (side == 0) == (r == 1);
                (noOp ? setting.free : setting.synced).push_back(round(manyFiles, noOp, setting.name.c_str(), r + 1));
            }
        }
        settings.push_back(std::move(setting));
    }

    bool met = !failed;
    if (failed) {
        std::fprintf(stderr, "a folder did not finish as expected\n");
    } else {
        for (const Setting& setting : settings) {
            const double synced = Median(setting.synced), free = Median(setting.free);
            const double ratio = free > 0 ? synced / free : 0;
            const bool ok = ratio <= maxRatio;
            met = met && ok;
            std::printf("%s: median %.3f s (%.3f ms a file) with syncs, %.3f s with syncs made no-ops: %.2fx "
                        "(target at most %.2fx) %s\n",
                        setting.name.c_str(), synced, synced * 1000 / std::max(1, setting.count), free, ratio, maxRatio,
                        ok ? "met" : "MISSED");
        }
        const bool syncsOk = worstSyncs <= maxSyncsPerFile;
        met = met && syncsOk;
        std::printf("target: at most %.3f syncs per file in every round: worst %.3f %s\n", maxSyncsPerFile,
                    worstSyncs, syncsOk ? "met" : "MISSED");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(met ? 0 : 1);
}
