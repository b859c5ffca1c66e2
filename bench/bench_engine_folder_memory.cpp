// Memory the client keeps after big folders: three folders of 20,000 tiny
// files go up one after another in one process, through the engine facade
// to the loopback upload service (in a child process, so the client is
// measured alone). The resident size after each folder is printed; after the
// third it should stay within 1.2 times what it was after the first.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineBench.h"
#include "pro/transfer/task/ITaskManager.h"

namespace {

using namespace enginebench;

const int kFolders = 3;
const int kFiles = 20000;
const int kPerSubfolder = 500;

// Resident size of this process now, in KiB.
long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool MakeFolder(const std::string& folder, int round)
{
    for (int i = 0; i < kFiles; ++i) {
        const std::string sub = folder + "/d" + std::to_string(i / kPerSubfolder);
        if (i % kPerSubfolder == 0) std::filesystem::create_directories(sub);
        std::ofstream out(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary);
        out << "folder " << round << " file " << i << "\n";
        if (!out) return false;
    }
    return true;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/kiv_bench_folder_memory_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    for (int round = 0; round < kFolders; ++round) {
        if (!MakeFolder(dir + "/folder" + std::to_string(round), round)) {
            std::perror("folder");
            return 1;
        }
    }
    ChildService service;
    if (!service.Start()) return 1;
    SignIn(service.Base());
    const long start = RssKiB();

    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);
    std::vector<long> after;
    bool ok = true;
    bool met = false;
    for (int round = 0; round < kFolders && ok; ++round) {
        const std::string folder = dir + "/folder" + std::to_string(round);
        Clock::time_point begin = Clock::now();
        ok = facade->Upload(folder, "", "", -1, true) &&
             observer->WaitEnd(folder, std::chrono::seconds(1800)) == transfer::TASK_FINISHED;
        // Past the folder's end: no file or folder counts as working, and the
        // thread that ended it has had a moment to finish its closing steps.
        transfer::ITaskManager* manager = facade->GetTaskManager();
        while (ok && (manager->GetWorkingCount() > 0 || manager->GetWorkingFolderCount() > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after.push_back(RssKiB());
        std::printf("folder %d of %d tiny files %s in %.1f s; RSS after it %.1f MiB\n", round + 1, kFiles,
                    ok ? "uploaded" : "FAILED", Seconds(begin, Clock::now()), after.back() / 1024.0);
        std::fflush(stdout);
    }
    if (ok) {
        const double ratio = static_cast<double>(after.back()) / static_cast<double>(after.front());
        met = ratio <= 1.2;
        std::printf("RSS before the engine %.1f MiB; after folders 1..%d:", start / 1024.0, kFolders);
        for (long kib : after) std::printf(" %.1f", kib / 1024.0);
        std::printf(" MiB; after the last %.2fx of after the first (target: at most 1.2x) %s\n", ratio,
                    met ? "met" : "MISSED");
    }
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(ok && met ? 0 : 1);
}
