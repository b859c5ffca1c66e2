// The speed and time left the engine facade shows, against the bytes the
// link actually carried: a file goes up through the facade, either straight
// to the loopback upload service, which reads request bytes at a fixed rate
// (its receive buffer sized as a link of the rate would hold: a tenth of a
// second of bytes, at least 16 KiB; KIV_BENCH_RCVBUF gives bytes), or
// through a forwarding hop with a 1 MiB receive buffer that hands the bytes
// on at a fixed rate (KIV_BENCH_HOP=1), as a proxy or a VPN client on the
// same machine does: there the client's socket sees a chunk taken long
// before the service has it.
//
// Twice a second the bytes the link carried over the last two seconds (the
// service's intake, or what the hop forwarded) are set beside the status
// bar's speed (the facade's total), the row's speed (the task's last
// report) and the time left. From the third second until the end:
//   - the status bar's median error is within 20 %, and 80 % of the
//     samples are within 50 %; without the hop, every sample from the
//     fourth second on is within 20 %;
//   - no sample reads 0 while the upload runs, both read 0 after its end;
//     until the service has answered a chunk they show no figure (-1),
//     never one that no reply supports, and a figure from two seconds
//     after the first answer on (judged against the link only where one
//     shows);
//   - the row and the status bar read the same;
//   - once 10 s have gone (and while 5 s or more are left), the time left
//     is within 25 % of the time the upload then still took (up to 5 MiB/s:
//     the loopback link does not carry 20 MB/s steadily).
//
// Without KIV_BENCH_RATE (bytes per second) it runs at 300 KiB/s and
// 5 MiB/s with and without the hop, and at 200 kB/s, 256 KiB/s, 1 MB/s and
// 20 MB/s without it, each in a process of its own, and fails when any
// does.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"
#include "ForwardHop.h"

namespace {

using namespace enginebench;
using namespace benchsupport;

struct Run {
    long long rate;
    bool hop;
};

// Each run in a child process of its own (an engine is never torn down).
int RunEveryRate()
{
    const Run runs[] = {{307200, true},    {307200, false},  {5242880, true},  {5242880, false},
                        {200000, false},   {262144, false},  {1000000, false}, {20000000, false}};
    bool failed = false;
    std::string verdicts;
    for (const Run& run : runs) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            setenv("KIV_BENCH_RATE", std::to_string(run.rate).c_str(), 1);
            setenv("KIV_BENCH_HOP", run.hop ? "1" : "0", 1);
            execl("/proc/self/exe", "bench_engine_speed", static_cast<char*>(nullptr));
            _exit(2);
        }
        int status = 1;
        const bool passed = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
        failed = failed || !passed;
        verdicts += "  " + std::to_string(run.rate) + " B/s" + (run.hop ? " through the hop" : "") + ": " +
                    (passed ? "within bounds" : "FAILED") + "\n";
    }
    std::printf("\n%s%s\n", verdicts.c_str(), failed ? "FAILED" : "every run within bounds");
    return failed ? 1 : 0;
}

struct Sample {
    double at;         // seconds since the first chunk bytes
    double link;       // bytes per second the link carried over the last 2 s
    long long bar;     // the status bar's speed (-1: no figure)
    long long row;     // the row's speed (-1: no figure)
    int left;          // the time left the status bar shows
    bool running;      // the row read 4
    bool answered;     // the service had answered a chunk when the figures were read
    double sinceAnswer;  // seconds since the first answer was seen (before it: -1)
};

}  // namespace

int main()
{
    const char* rateText = std::getenv("KIV_BENCH_RATE");
    if (!rateText) return RunEveryRate();
    const long long rate = std::atoll(rateText);
    const char* hopText = std::getenv("KIV_BENCH_HOP");
    const bool hop = hopText && std::atoi(hopText) != 0;
    const char* bufferText = std::getenv("KIV_BENCH_RCVBUF");
    const long long buffer = bufferText ? std::atoll(bufferText) : std::max(rate / 10, 16384LL);
    const int seconds = 20;
    const long long size = rate * seconds;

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
    std::unique_ptr<ForwardHop> forward;
    if (hop) {
        // The service takes what comes; the hop is the slow link.
        forward.reset(new ForwardHop(loopback.Port(), rate, 1 << 20));
        if (!forward->Start()) return 1;
        uploads.SetServerBase(forward->BaseUrl());
        SignIn(forward->BaseUrl());
    } else {
        loopback.SetReceiveRate(rate);
        loopback.SetConnectionReceiveBuffer(static_cast<int>(std::min(buffer, 1LL << 24)));
        SignIn(loopback.BaseUrl());
    }
    auto carried = [&]() { return hop ? forward->ForwardedBytes() : loopback.ReceivedBytes(); };
    // Chunks the service has answered: what the client may count as moved.
    auto answered = [&]() {
        using Route = kivtest::UploadService::RouteId;
        return uploads.Requests(Route::Chunk) - uploads.InFlight(Route::Chunk);
    };

    RowObserver* row = new RowObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(row);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    if (!facade->Upload(file, "", "", -1, true)) return 1;

    // From the first chunk bytes on (the dispatch and its hashing before
    // them are not part of the measure), once the row reads as running: at
    // a fast rate the first bytes are on the link before the report of the
    // running status has come, and the loop below ends at a row that does
    // not run.
    const long long before = carried();
    const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(30);
    while ((carried() < before + 16 * 1024 || row->Status() != transfer::TASK_TRANSFERRING) &&
           Clock::now() < waitEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (row->Status() != transfer::TASK_TRANSFERRING) {
        std::printf("the upload never read as running (status %d)\nFAILED\n", row->Status());
        return 1;
    }

    std::printf("rate %.3f MB/s, file %.1f MB, %s\n", rate / 1e6, size / 1e6,
                hop ? "through a hop with a 1 MiB receive buffer"
                    : ("service's receive buffer " + std::to_string(buffer) + " B").c_str());
    std::printf("     s  link MB/s (2 s)  status bar MB/s  row MB/s  time left\n");
    std::vector<Sample> samples;
    std::vector<long long> history{carried()};
    const Clock::time_point start = Clock::now();
    Clock::time_point tick = start;
    Clock::time_point end{};
    Clock::time_point firstAnswer{};
    const int limit = seconds * 20;
    for (int step = 1; step <= limit; ++step) {
        tick += std::chrono::milliseconds(500);
        // The end to a hundredth of a second, for the time left.
        while (Clock::now() < tick && row->Status() == transfer::TASK_TRANSFERRING)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (row->Status() != transfer::TASK_TRANSFERRING) {
            end = Clock::now();
            break;
        }
        history.push_back(carried());
        const size_t back = std::min<size_t>(4, history.size() - 1);
        Sample s;
        s.at = Seconds(start, Clock::now());
        s.link = double(history.back() - history[history.size() - 1 - back]) / (0.5 * double(back));
        if (firstAnswer == Clock::time_point() && answered() > 0) firstAnswer = Clock::now();
        s.sinceAnswer = firstAnswer == Clock::time_point() ? -1 : Seconds(firstAnswer, Clock::now());
        // The row and the status bar as the window reads them, one after
        // the other.
        s.bar = facade->GetCurrentSpeed();
        s.left = facade->GetLeftTime();
        s.row = row->Speed();
        s.running = row->Status() == transfer::TASK_TRANSFERRING;
        // Asked after the figures: a figure read before any answer had no
        // confirmed byte behind it.
        s.answered = answered() > 0;
        if (!s.running) {
            end = Clock::now();
            break;
        }
        samples.push_back(s);
        if (s.bar < 0 && s.row < 0)
            std::printf("%6.1f  %15.3f  %15s  %8s  %7s\n", s.at, s.link / 1e6, "-", "-", "-");
        else
            std::printf("%6.1f  %15.3f  %15.3f  %8.3f  %7d s\n", s.at, s.link / 1e6, s.bar / 1e6, s.row / 1e6,
                        s.left);
    }
    bool failed = false;
    if (end == Clock::time_point()) {
        std::printf("the upload did not end in time\n");
        failed = true;
    } else if (row->Status() != transfer::TASK_FINISHED) {
        // The last report may still be on its way.
        for (int i = 0; i < 100 && row->Status() != transfer::TASK_FINISHED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (row->Status() != transfer::TASK_FINISHED) {
            std::printf("the upload ended in status %d\n", row->Status());
            failed = true;
        }
    }
    const double total = Seconds(start, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long barAfter = facade->GetCurrentSpeed();
    const long long rowAfter = row->Speed();

    std::vector<double> offs;
    double worst = 0, worstLeft = 0, worstRowBar = 0;
    int zeros = 0, leftCounted = 0, blank = 0, unsupported = 0, lateBlank = 0;
    for (const Sample& s : samples) {
        if (s.bar == 0 || s.row == 0) ++zeros;
        // No figure: only before the first answer (and the while its report
        // takes to come: reports of a row are 800 ms apart at least); a
        // figure: only with an answer behind it.
        const bool none = s.bar < 0 || s.row < 0;
        if (none) ++blank;
        if (none && s.sinceAnswer > 2.0) ++lateBlank;
        if (!none && !s.answered) ++unsupported;
        if (none) continue;
        worstRowBar = std::max(worstRowBar, Off(double(s.row), double(s.bar)));
        if (s.at < 3 || s.at > total - 1) continue;
        offs.push_back(Off(double(s.bar), s.link));
        if (s.at >= 4) worst = std::max(worst, offs.back());
        const double still = total - s.at;
        if (s.at >= 10 && still >= 5) {
            ++leftCounted;
            worstLeft = std::max(worstLeft, Off(double(s.left), still));
        }
    }
    const double median = Median(offs);
    const double within50 =
        offs.empty() ? 0 : double(std::count_if(offs.begin(), offs.end(), [](double o) { return o <= 0.5; })) /
                               double(offs.size());
    std::printf("upload took %.1f s; status bar against the link: median %.1f %%, %.0f %% of %zu samples within "
                "50 %%, worst from 4 s %.1f %%; 0 while moving: %d; no figure: %d (after the first answer: %d); "
                "a figure before any answer: %d; after the end: status bar %lld, row %lld; "
                "row against status bar: worst %.1f %%; time left: worst %.1f %% over %d samples\n",
                total, 100 * median, 100 * within50, offs.size(), 100 * worst, zeros, blank, lateBlank, unsupported,
                barAfter, rowAfter, 100 * worstRowBar, 100 * worstLeft, leftCounted);
    // The loopback link does not hold 20 MB/s steadily (it varies by a
    // quarter over a run here): a time left cannot foresee that.
    const bool judgeLeft = rate <= 5242880;
    if (!judgeLeft) std::printf("time left not judged at this rate\n");
    failed = failed || offs.empty() || median > 0.2 || within50 < 0.8 || zeros > 0 || lateBlank > 0 ||
             unsupported > 0 || barAfter != 0 ||
             rowAfter != 0 || worstRowBar > 0.01 || (judgeLeft && worstLeft > 0.25) || (!hop && worst > 0.2);
    std::printf("%s\n", failed ? "FAILED" : "within bounds");
    std::fflush(stdout);
    if (forward) forward->Stop();
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    _exit(failed ? 1 : 0);
}
