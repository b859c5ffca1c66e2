// A folder of 2,000 tiny files that the service does not hold yet (each one
// a dispatch and one chunk), 500 directly in the folder and 1,500 in 15
// subfolders: wall time from Upload to the folder's finish, through the
// engine facade against the loopback upload service, whose dispatch replies
// come at once, then after 3 ms each (a service farther away). Shows what
// the dispatches of a folder's files cost when they wait for each other.
// Each round is a fresh folder of new contents; the syncs of the disk per
// file are counted (the task file on the disk under /tmp). A last round
// sends 20,000 tiny files. Target: at most one sync per file in every
// round: each file that went up is in its folder's journal on the disk
// before its worker takes another, and files that end together share the
// sync.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineBench.h"
#include "SyncCount.h"

namespace {

using namespace enginebench;

const int kFiles = 2000;
const int kManyFiles = 20000;
const int kInRoot = 500;
const int kSubfolders = 15;
const int kRounds = 5;
const int kReplyDelaysMs[] = {0, 3};
const double kMaxSyncsPerFile = 1.0;

}  // namespace

int main()
{
    char pattern[] = "/tmp/kiv_bench_dispatch_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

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
    double worstSyncs = 0;  // syncs per file, in the round that took most
    int folders = 0;
    for (int delayMs : kReplyDelaysMs) {
        if (delayMs > 0) {
            using Fault = kivtest::UploadService::Fault;
            uploads.SetFault(kivtest::UploadService::RouteId::Dispatch,
                             Fault::Of(Fault::Kind::Delay).DelayMs(delayMs).Times(1 << 30));
        }
        std::vector<double> times;
        const int rounds = delayMs == 0 ? kRounds + 1 : kRounds;
        for (int round = 0; round < rounds && !failed; ++round) {
            const int files = round == kRounds ? kManyFiles : kFiles;
            const std::string folder = dir + "/folder" + std::to_string(folders++);
            for (int i = 0; i < files; ++i) {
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
            const size_t before = uploads.Files().size();
            const long long syncsBefore = benchsync::Count().load();
            Clock::time_point start = Clock::now();
            failed = !facade->Upload(folder, "", "", -1, true) ||
                     observer->WaitEnd(folder, std::chrono::seconds(600)) != transfer::TASK_FINISHED;
            const double seconds = Seconds(start, Clock::now());
            const size_t placed = uploads.Files().size() - before;
            const long long syncs = benchsync::Count().load() - syncsBefore;
            failed = failed || placed != static_cast<size_t>(files);
            worstSyncs = std::max(worstSyncs, static_cast<double>(syncs) / files);
            std::printf("dispatch replies after %d ms, round %d: %zu of %d files in %.3f s, %lld syncs, "
                        "%.3f syncs per file\n",
                        delayMs, round + 1, placed, files, seconds, syncs, static_cast<double>(syncs) / files);
            std::fflush(stdout);
            if (files == kFiles) times.push_back(seconds);
        }
        if (failed) break;
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("2000 tiny files, dispatch replies after %d ms: best %.3f s, median %.3f s (%.3f ms a file), "
                    "worst %.3f s\n",
                    delayMs, times.front(), median, median * 1000 / kFiles, times.back());
    }
    bool met = false;
    if (failed) {
        std::fprintf(stderr, "a folder did not finish as expected\n");
    } else {
        met = worstSyncs <= kMaxSyncsPerFile;
        std::printf("target: at most %.1f syncs per file in every round: worst %.3f %s\n", kMaxSyncsPerFile,
                    worstSyncs, met ? "met" : "MISSED");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(met ? 0 : 1);
}
