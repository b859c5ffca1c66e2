// A folder's speed and the status bar's against the bytes the loopback
// upload service takes in: a folder of many small files goes up through the
// facade while the service reads request bytes at a fixed rate (1.13 MiB/s
// unless KIV_BENCH_RATE gives bytes per second; KIV_BENCH_FILES files of
// KIV_BENCH_FILE_SIZE bytes, 240 of 64 KiB unless given). Every second the
// folder's row, the facade's total speed and the time left are set beside
// the bytes the service received over the last two seconds. From the
// fourth second until the folder's last second, the row and the total must
// stay within 20 % of the service's figure on average and within 35 % at
// worst (the service's figure also holds each file's requests, which are
// no file bytes); the time left must never exceed four times what is left.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"

int main()
{
    using namespace enginebench;
    auto env = [](const char* name, long long fallback) {
        const char* text = std::getenv(name);
        return text ? std::atoll(text) : fallback;
    };
    const long long rate = env("KIV_BENCH_RATE", 1185000);
    const long long files = env("KIV_BENCH_FILES", 240);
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
    // the service's receive buffer (see bench_engine_speed).
    loopback.SetSegmentSize(1448);
    if (!loopback.Start()) return 1;
    loopback.SetReceiveRate(rate);
    loopback.SetConnectionReceiveBuffer(static_cast<int>(std::max(rate / 10, 16384LL)));
    SignIn(loopback.BaseUrl());

    RowObserver* row = new RowObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(row);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    const long long start = loopback.ReceivedBytes();
    if (!facade->Upload(folder, "", "", -1, true)) return 1;
    while (row->Status() != transfer::TASK_TRANSFERRING)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::printf("rate %.3f MB/s, %lld files of %lld B\n", rate / 1e6, files, fileSize);
    std::printf("second  service MB/s (2 s)  folder MB/s  total MB/s  time left  bytes left\n");
    double sumRow = 0, sumTotal = 0, worst = 0;
    int counted = 0;
    bool failed = false;
    std::vector<double> rowOff, totalOff;
    ServiceSeconds service(loopback);
    for (int second = 1; second <= 600; ++second) {
        service.Next();
        const double overTwo = service.OverTwo();
        const long long total = facade->GetCurrentSpeed();
        const int left = facade->GetLeftTime();
        const long long bytesLeft = facade->GetTotalSize();
        const long long folderSpeed = row->Speed();
        const bool running = row->Status() == transfer::TASK_TRANSFERRING;
        std::printf("%6d  %18.3f  %11.3f  %10.3f  %7d s  %10lld\n", second, overTwo / 1e6, folderSpeed / 1e6,
                    total / 1e6, left, bytesLeft);
        if (!running || bytesLeft < rate) break;  // its last second is partly idle
        if (second < 4) continue;
        rowOff.push_back(Off(double(folderSpeed), overTwo));
        totalOff.push_back(Off(double(total), overTwo));
        worst = std::max({worst, rowOff.back(), totalOff.back()});
        sumRow += rowOff.back();
        sumTotal += totalOff.back();
        ++counted;
        if (total > 0 && left > 4 * (bytesLeft / rate + 1)) {
            std::printf("time left %d s for %lld bytes at %.3f MB/s\n", left, bytesLeft, rate / 1e6);
            failed = true;
        }
    }
    std::printf("received %.1f MB\n", (loopback.ReceivedBytes() - start) / 1e6);
    if (counted == 0) {
        std::printf("FAILED: the folder did not run long enough to measure\n");
        failed = true;
    } else {
        const double meanRow = sumRow / counted, meanTotal = sumTotal / counted;
        std::printf("seconds 4-%d: folder against service: mean %.1f %%; total: mean %.1f %%; worst %.1f %%\n",
                    counted + 3, 100 * meanRow, 100 * meanTotal, 100 * worst);
        failed = failed || meanRow > 0.2 || meanTotal > 0.2 || worst > 0.35;
    }
    std::printf("%s\n", failed ? "FAILED" : "within bounds");
    std::fflush(stdout);
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    _exit(failed ? 1 : 0);
}
