// A folder of 300 small files that the service already holds (every file a
// flash upload): wall time from Upload to the folder's finish, through the
// engine facade against the loopback upload service. Each round is a fresh
// folder of the same files. Target: the median round under 5 s.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "EngineBench.h"

namespace {

using namespace enginebench;

const int kFiles = 300;
const int kRounds = 5;
const double kMaxSeconds = 5;

}  // namespace

int main()
{
    char pattern[] = "/tmp/kiv_bench_flash_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.AddUser(kUserId, kUserKey);
    if (!loopback.Start()) return 1;
    SignIn(loopback.BaseUrl());

    // The fixed seed gives the same 300 contents on every run, so times from separate runs compare
    // like with like. Lengths run from 1000 to 3999 bytes, so no content is empty when its first
    // byte is taken for the hash.
    std::mt19937 rng(7);
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(1000 + rng() % 3000, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        std::string sha1;
        Utils::GetHash(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned int>(bytes.size()), sha1);
        // The service learns each hash before the first upload starts, which lets every round, the
        // first included, count on flash uploads.
        uploads.AddHeldContent(sha1, std::string());
        contents.push_back(bytes);
    }

    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);

    std::vector<double> times;
    bool failed = false;
    bool met = false;
    for (int round = 0; round < kRounds && !failed; ++round) {
        const std::string folder = dir + "/folder" + std::to_string(round);
        for (int i = 0; i < kFiles; ++i) {
            // Thirty files land in each of ten subfolders: files 3, 13, 23 and so on go to d3.
            std::string sub = folder + "/d" + std::to_string(i % 10);
            std::filesystem::create_directories(sub);
            std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary) << contents[i];
        }
        // The service's list grows over the rounds, so this marks where the new round's entries
        // begin: 600 in the third round, after two of 300.
        const size_t before = uploads.Files().size();
        Clock::time_point start = Clock::now();
        // If Upload refuses the folder, the wait is skipped and the round counts as failed at
        // once.
        failed = !facade->Upload(folder, "", "", -1, true) ||
                 observer->WaitEnd(folder, std::chrono::seconds(300)) != transfer::TASK_FINISHED;
        double seconds = Seconds(start, Clock::now());
        size_t flashed = 0;
        auto files = uploads.Files();
        for (size_t i = before; i < files.size(); ++i) flashed += files[i].flash ? 1 : 0;
        // One file sent by content instead of flashed fails the whole run, since its time would
        // not measure flash uploads.
        failed = failed || flashed != static_cast<size_t>(kFiles);
        std::printf("round %d: %d files in %.3f s (%zu flash uploads)\n", round + 1, kFiles, seconds, flashed);
        std::fflush(stdout);
        times.push_back(seconds);
    }
    if (failed) {
        std::fprintf(stderr, "a folder did not finish as expected\n");
    } else {
        std::sort(times.begin(), times.end());
        // With five sorted rounds this is index 2, the true middle; an even kRounds would give the
        // upper of the two middle times.
        const double median = times[times.size() / 2];
        met = median < kMaxSeconds;
        std::printf("300 flash files: best %.3f s, median %.3f s, worst %.3f s (target: median under %.0f s) %s\n",
                    times.front(), median, times.back(), kMaxSeconds, met ? "met" : "MISSED");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    // _exit runs no destructors and flushes no stdio buffers, hence the flush just before. After a
    // failed round met is still false, so the exit code is 1.
    _exit(met ? 0 : 1);
}
