// Folders of 1,000, 4,000 and 16,000 files that cannot be read and one that
// can, then of 20,000 that cannot and 50 that can, in two layouts: every
// file in the folder itself (flat), and the files spread over 20 subfolders.
// For each: wall time from Upload to the folder's end (failed, every
// unreadable file in its error list), the time per file and the syncs of
// the disk per file, through the engine facade against the loopback upload
// service, with the task file on the disk under /tmp. The folders of 1,000
// go up four times (four folders one after the other, their times added),
// so that a moment of load on a busy machine weighs on the small figure no
// more than on the large one.
// Targets, in both layouts: the time per file of 16,000 at most 1.3 times
// that of 1,000, and 20,000 + 50 end within 30 s.
// Run as root, it runs as nobody (root reads every file whatever its mode).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineBench.h"
#include "SyncCount.h"

namespace {

using namespace enginebench;

const double kMaxGrowth = 1.3;         // per file, 16k against 1k
const double kMaxBigSeconds = 30;  // 20,000 + 50
const int kSubfolders = 20;

bool RunAsNobody()
{
    if (geteuid() != 0) return true;
    struct passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

struct Layout {
    const char* name;
    int subfolders;  // 0: every file in the folder itself
};

struct Run {
    int failed;
    int readable;
    int folders;  // of this kind, one after the other
};

// The folder of one run: `count` files of mode 000 and `readable` that can
// be read, the unreadable ones spread over the layout's subfolders.
void MakeFolder(const std::string& folder, const Layout& layout, const Run& run)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < run.failed; ++i) {
        std::string sub = folder;
        if (layout.subfolders > 0) {
            sub += "/d" + std::to_string(i % layout.subfolders);
            if (i < layout.subfolders) std::filesystem::create_directories(sub);
        }
        const std::string path = sub + "/f" + std::to_string(i);
        std::ofstream(path, std::ios::binary) << "x";
        chmod(path.c_str(), 0);
    }
    for (int i = 0; i < run.readable; ++i)
        std::ofstream(folder + "/readable" + std::to_string(i) + ".txt", std::ios::binary) << "readable " << i;
}

}  // namespace

int main()
{
    if (!RunAsNobody()) {
        std::fprintf(stderr, "cannot run as an unprivileged user\n");
        return 1;
    }
    char pattern[] = "/tmp/kiv_bench_failures_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.AddUser(kUserId, kUserKey);
    if (!loopback.Start()) return 1;
    SignIn(loopback.BaseUrl());

    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);

    const Layout layouts[] = {{"flat", 0}, {"in 20 subfolders", kSubfolders}};
    const Run runs[] = {{1000, 1, 4}, {4000, 1, 1}, {16000, 1, 1}, {20000, 50, 1}};
    int serial = 0;
    bool failed = false;
    bool met = true;
    for (const Layout& layout : layouts) {
        std::vector<double> perFile;
        for (const Run& run : runs) {
            double seconds = 0;
            long long syncs = 0;
            for (int round = 0; round < run.folders && !failed; ++round) {
                const std::string folder = dir + "/folder" + std::to_string(++serial);
                MakeFolder(folder, layout, run);
                const long long syncsBefore = benchsync::Count().load();
                Clock::time_point start = Clock::now();
                failed = !facade->Upload(folder, "", "", -1, true) ||
                         observer->WaitEnd(folder, std::chrono::seconds(1800)) != transfer::TASK_ERROR;
                seconds += Seconds(start, Clock::now());
                syncs += benchsync::Count().load() - syncsBefore;
                const size_t errors = facade->GetErrorList(folder).size();
                if (errors != static_cast<size_t>(run.failed)) {
                    std::fprintf(stderr, "%zu of %d failed files in the error list\n", errors, run.failed);
                    failed = true;
                }
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
            const double files = static_cast<double>(run.failed) * run.folders;
            if (run.readable == 1) perFile.push_back(seconds / files);
            std::printf("%-16s %d x %5d failed files and %2d readable: %7.3f s, %6.1f us per file, %lld syncs, "
                        "%.3f syncs per file\n",
                        layout.name, run.folders, run.failed, run.readable, seconds, 1e6 * seconds / files, syncs,
                        static_cast<double>(syncs) / (files + run.readable * run.folders));
            if (!failed && run.readable > 1) {
                const bool quick = seconds <= kMaxBigSeconds;
                met = met && quick;
                std::printf("%-16s target: %d + %d end within %.0f s: %s\n", layout.name, run.failed, run.readable,
                            kMaxBigSeconds, quick ? "met" : "MISSED");
            }
            std::fflush(stdout);
            if (failed) break;
        }
        if (failed) break;
        const double growth = perFile.back() / perFile.front();
        const bool linear = growth <= kMaxGrowth;
        met = met && linear;
        std::printf("%-16s target: time per file, 16k against 1k, at most %.1fx: %.2fx %s\n", layout.name,
                    kMaxGrowth, growth, linear ? "met" : "MISSED");
        std::fflush(stdout);
    }
    if (failed) std::fprintf(stderr, "a folder did not end as expected\n");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(failed || !met ? 1 : 0);
}
