// A folder's speed and the status bar's against the bytes the link
// carries: a folder of many small files goes up through the facade while
// the loopback upload service reads request bytes at a fixed rate, or
// (KIV_BENCH_HOP=1) through the forwarding hop of bench_engine_speed with a
// 1 MiB receive buffer that forwards at that rate (2 MiB/s unless
// KIV_BENCH_RATE gives bytes per second; KIV_BENCH_FILES files of
// KIV_BENCH_FILE_SIZE bytes, 1000 of 64 KiB unless given). Every second the
// folder's row, the facade's total speed and the time left are set beside
// the bytes the link carried over the last two seconds. From the fourth
// second until the folder's last second, the row and the total must stay
// within 20 % of the link's figure on average and within 35 % at worst
// (the link also carries each file's requests, which are no file bytes),
// and within 20 % up to the 15th second; once 10 s have gone, the time
// left must be within 25 % of the time the folder then still took.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"
#include "ForwardHop.h"

int main()
{
    using namespace enginebench;
    auto env = [](const char* name, long long fallback) {
        const char* text = std::getenv(name);
        return text ? std::atoll(text) : fallback;
    };
    const long long rate = env("KIV_BENCH_RATE", 2097152);
    const long long files = env("KIV_BENCH_FILES", 1000);
    const long long fileSize = env("KIV_BENCH_FILE_SIZE", 64 * 1024);

    char pattern[] = "/tmp/kiv_bench_folder_speed_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string folder = dir + "/folder";
    std::mt19937 random(11);
    for (long long i = 0; i < files; ++i) {
        std::string bytes(static_cast<size_t>(fileSize), '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string sub = folder + "/d" + std::to_string(i % 10);
        std::filesystem::create_directories(sub);
        std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary) << bytes;
    }

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
    uploads.AddUser(kUserId, kUserKey);
    // As a network link of the rate: its segments, a tenth of a second in
    // the service's receive buffer (see bench_engine_speed); or the hop of
    // that benchmark in front of the service (KIV_BENCH_HOP=1), which
    // forwards at the rate from a receive buffer of 1 MiB.
    const bool hop = env("KIV_BENCH_HOP", 0) != 0;
    loopback.SetSegmentSize(1448);
    if (!loopback.Start()) return 1;
    std::unique_ptr<benchsupport::ForwardHop> forward;
    if (hop) {
        forward.reset(new benchsupport::ForwardHop(loopback.Port(), rate, 1 << 20));
        if (!forward->Start()) return 1;
        uploads.SetServerBase(forward->BaseUrl());
        SignIn(forward->BaseUrl());
    } else {
        loopback.SetReceiveRate(rate);
        loopback.SetConnectionReceiveBuffer(static_cast<int>(std::max(rate / 10, 16384LL)));
        SignIn(loopback.BaseUrl());
    }

    RowObserver* row = new RowObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(row);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    auto carried = [&]() { return hop ? forward->ForwardedBytes() : loopback.ReceivedBytes(); };
    const long long start = carried();
    if (!facade->Upload(folder, "", "", -1, true)) return 1;
    while (row->Status() != transfer::TASK_TRANSFERRING)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::printf("rate %.3f MB/s, %lld files of %lld B%s\n", rate / 1e6, files, fileSize,
                hop ? ", through a hop with a 1 MiB receive buffer" : "");
    std::printf("second  link MB/s (2 s)  folder MB/s  total MB/s  time left  bytes left\n");
    double sumRow = 0, sumTotal = 0, worst = 0, worstEarly = 0;
    int counted = 0;
    bool failed = false;
    std::vector<double> rowOff, totalOff;
    std::vector<std::pair<int, int>> lefts;  // second, time left
    ServiceSeconds service(carried);
    const Clock::time_point begun = Clock::now();
    int last = 0;
    for (int second = 1; second <= 600; ++second) {
        service.Next();
        const double overTwo = service.OverTwo();
        const long long total = facade->GetCurrentSpeed();
        const int left = facade->GetLeftTime();
        const long long bytesLeft = facade->GetTotalSize();
        const long long folderSpeed = row->Speed();
        const bool running = row->Status() == transfer::TASK_TRANSFERRING;
        std::printf("%6d  %15.3f  %11.3f  %10.3f  %7d s  %10lld\n", second, overTwo / 1e6, folderSpeed / 1e6,
                    total / 1e6, left, bytesLeft);
        if (!running) break;
        last = second;
        lefts.emplace_back(second, left);
        if (bytesLeft < rate) continue;  // its last second is partly idle
        if (second < 4) continue;
        rowOff.push_back(Off(double(folderSpeed), overTwo));
        totalOff.push_back(Off(double(total), overTwo));
        worst = std::max({worst, rowOff.back(), totalOff.back()});
        if (second <= 15) worstEarly = std::max({worstEarly, rowOff.back(), totalOff.back()});
        sumRow += rowOff.back();
        sumTotal += totalOff.back();
        ++counted;
    }
    // When the folder ended (its row left TASK_TRANSFERRING), to the tenth of a second.
    while (row->Status() == transfer::TASK_TRANSFERRING && Seconds(begun, Clock::now()) < 700)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double ended = Seconds(begun, Clock::now());
    // The time left once 10 s have gone, while 5 s or more are left.
    double worstLeft = 0;
    int leftCounted = 0;
    for (const auto& entry : lefts) {
        const double still = ended - entry.first;
        if (entry.first < 10 || still < 5) continue;
        ++leftCounted;
        worstLeft = std::max(worstLeft, Off(double(entry.second), still));
    }
    std::printf("received %.1f MB in %.1f s\n", (carried() - start) / 1e6, ended);
    if (counted == 0 || last < 15) {
        std::printf("FAILED: the folder did not run long enough to measure\n");
        failed = true;
    } else {
        const double meanRow = sumRow / counted, meanTotal = sumTotal / counted;
        std::printf("seconds 4-%d: folder against the link: mean %.1f %%; total: mean %.1f %%; worst %.1f %% "
                    "(seconds 4-15: %.1f %%); time left: worst %.1f %% over %d seconds\n",
                    last, 100 * meanRow, 100 * meanTotal, 100 * worst, 100 * worstEarly, 100 * worstLeft,
                    leftCounted);
        failed = failed || meanRow > 0.2 || meanTotal > 0.2 || worst > 0.35 || worstEarly > 0.2 ||
                 worstLeft > 0.25;
    }
    std::printf("%s\n", failed ? "FAILED" : "within bounds");
    std::fflush(stdout);
    if (forward) forward->Stop();
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    _exit(failed ? 1 : 0);
}
