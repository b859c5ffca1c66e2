// A folder of 1,000, 4,000 and 16,000 files that cannot be read and one that
// can, then one of 20,000 that cannot and 50 that can: wall time from Upload
// to the folder's end (failed, every unreadable file in its error list), the
// time per file and the syncs of the disk per file, through the engine facade
// against the loopback upload service, with the task file on the disk under
// /tmp. The cost per file must not grow with the number of failed files.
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

bool RunAsNobody()
{
    if (geteuid() != 0) return true;
    struct passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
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

    bool failed = false;
    std::vector<double> perFile;
    const std::pair<int, int> sizes[] = {{1000, 1}, {4000, 1}, {16000, 1}, {20000, 50}};
    for (const auto& size : sizes) {
        const int count = size.first;
        const int readable = size.second;
        const std::string folder = dir + "/folder" + std::to_string(count);
        for (int i = 0; i < count; ++i) {
            const std::string sub = folder + "/d" + std::to_string(i % 20);
            std::filesystem::create_directories(sub);
            const std::string path = sub + "/f" + std::to_string(i);
            std::ofstream(path, std::ios::binary) << "x";
            chmod(path.c_str(), 0);
        }
        for (int i = 0; i < readable; ++i)
            std::ofstream(folder + "/readable" + std::to_string(i) + ".txt", std::ios::binary) << "readable " << i;
        const long long syncsBefore = benchsync::Count().load();
        Clock::time_point start = Clock::now();
        failed = !facade->Upload(folder, "", "", -1, true) ||
                 observer->WaitEnd(folder, std::chrono::seconds(1800)) != transfer::TASK_ERROR;
        const double seconds = Seconds(start, Clock::now());
        const long long syncs = benchsync::Count().load() - syncsBefore;
        const size_t errors = facade->GetErrorList(folder).size();
        failed = failed || errors != static_cast<size_t>(count);
        if (readable == 1) perFile.push_back(seconds / count);
        std::printf("%5d failed files and %d readable: %.3f s, %.1f us per file (%zu in the error list), "
                    "%lld syncs, %.3f syncs per file\n",
                    count, readable, seconds, 1e6 * seconds / count, errors, syncs,
                    static_cast<double>(syncs) / (count + readable));
        std::fflush(stdout);
        if (failed) break;
    }
    if (failed) {
        std::fprintf(stderr, "a folder did not end as expected\n");
    } else {
        std::printf("time per file, 16k against 1k: %.2fx (linear: about 1)\n", perFile.back() / perFile.front());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(failed ? 1 : 0);
}
