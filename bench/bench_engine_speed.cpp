// The speed and time left the engine facade shows, against the bytes the
// loopback upload service actually takes in: the service reads request
// bytes at a fixed rate, a file goes up through the facade, and every
// second the bytes the service received over the last two seconds (the
// span a speed is measured over; the last second alone is shown too) are
// set beside the facade's total speed (the status bar), the task's own
// speed (its row) and the time left. From the fourth second of the
// transfer on, the facade must stay within 20 % of the service's figure and
// the row within 20 % of the status bar.
//
// Without KIV_BENCH_RATE (bytes per second) it runs at 200 kB/s, 256 KiB/s,
// 1 MB/s and 20 MB/s, each in a process of its own, and fails when any
// does. The client counts a chunk's bytes as the service's side
// acknowledges them; bytes in the service's receive buffer are acknowledged
// before the service reads them, so that buffer is sized as a link of the
// rate would hold (a tenth of a second of bytes, at least 16 KiB;
// KIV_BENCH_RCVBUF gives bytes, 0 for the system's own, which grows).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"

namespace {

using namespace enginebench;
using namespace benchsupport;

}  // namespace

// Each rate in a child process of its own (an engine is never torn down).
int RunEveryRate()
{
    const long long rates[] = {200000, 262144, 1000000, 20000000};
    bool failed = false;
    std::string verdicts;
    for (long long rate : rates) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            setenv("KIV_BENCH_RATE", std::to_string(rate).c_str(), 1);
            execl("/proc/self/exe", "bench_engine_speed", static_cast<char*>(nullptr));
            _exit(2);
        }
        int status = 1;
        const bool passed = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
        failed = failed || !passed;
        verdicts += "  " + std::to_string(rate) + " B/s: " + (passed ? "within 20 %" : "FAILED") + "\n";
    }
    std::printf("\n%s%s\n", verdicts.c_str(), failed ? "FAILED" : "every rate within 20 %");
    return failed ? 1 : 0;
}

int main()
{
    const char* rateText = std::getenv("KIV_BENCH_RATE");
    if (!rateText) return RunEveryRate();
    const long long rate = std::atoll(rateText);
    const char* bufferText = std::getenv("KIV_BENCH_RCVBUF");
    const long long buffer = bufferText ? std::atoll(bufferText) : std::max(rate / 10, 16384LL);
    const int seconds = 15;
    const long long size = rate * (seconds + 3);

    char pattern[] = "/tmp/kiv_bench_speed_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string file = dir + "/speed.bin";
    if (!WriteRandomFile(file, size)) return 1;

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
    uploads.AddUser(kUserId, kUserKey);
    const char* segmentText = std::getenv("KIV_BENCH_MSS");
    loopback.SetSegmentSize(segmentText ? std::atoi(segmentText) : 1448);
    if (!loopback.Start()) return 1;
    loopback.SetReceiveRate(rate);
    loopback.SetConnectionReceiveBuffer(static_cast<int>(std::min(buffer, 1LL << 24)));
    SignIn(loopback.BaseUrl());

    RowObserver* row = new RowObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(row);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    if (!facade->Upload(file, "", "", -1, true)) return 1;

    // From the first chunk bytes on (the dispatch and its hashing before
    // them are not part of the measure).
    const long long before = loopback.ReceivedBytes();
    while (loopback.ReceivedBytes() < before + 64 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::printf("rate %.3f MB/s, file %.1f MB, service's receive buffer %lld B\n", rate / 1e6, size / 1e6, buffer);
    std::printf("second  service MB/s (1 s, 2 s)  facade MB/s  row MB/s  time left\n");
    int worstSecond = 0;
    double worstFacade = 0, worstRow = 0, sumFacade = 0;
    int counted = 0;
    bool failed = false;
    ServiceSeconds service(loopback);
    for (int second = 1; second <= seconds; ++second) {
        service.Next();
        const double received = service.LastSecond();
        const double overTwo = service.OverTwo();
        const long long speed = facade->GetCurrentSpeed();
        const int left = facade->GetLeftTime();
        const long long rowSpeed = row->Speed();
        std::printf("%6d  %11.2f %11.2f  %11.2f  %8.2f  %9d s\n", second, received / 1e6, overTwo / 1e6, speed / 1e6,
                    rowSpeed / 1e6, left);
        if (row->Status() != transfer::TASK_TRANSFERRING) {
            std::printf("the upload is no longer transferring\n");
            failed = true;
            break;
        }
        if (second <= 3) continue;
        const double facadeOff = Off(double(speed), overTwo);
        const double rowOff = Off(double(rowSpeed), double(speed));
        sumFacade += facadeOff;
        ++counted;
        if (facadeOff > worstFacade) {
            worstFacade = facadeOff;
            worstSecond = second;
        }
        worstRow = std::max(worstRow, rowOff);
    }
    if (counted > 0) {
        std::printf("seconds 4-%d: facade against service: mean %.1f %%, worst %.1f %% (second %d); "
                    "row against status bar: worst %.1f %%\n",
                    seconds, 100 * sumFacade / counted, 100 * worstFacade, worstSecond, 100 * worstRow);
        failed = failed || worstFacade > 0.2 || worstRow > 0.2;
    }
    std::printf("%s\n", failed ? "FAILED: outside 20 %" : "within 20 %");
    std::fflush(stdout);
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    _exit(failed ? 1 : 0);
}
