// Chunk sending against the loopback upload service: a 512 MiB file sent
// chunk after chunk through CTransferRequest::upload (read, block hash and
// multipart POST of every 1 MiB chunk), beside curl posting the same 1 MiB
// multipart chunks over fresh connections to the same service. Prints the
// speed ratio and the peak memory of the client. The service runs in a
// child process, so the client's memory is measured alone.
// Targets: the client's median rate at least 0.9 times curl's, block hashes
// included; the client's peak memory at most a few chunks above what it was
// at the start, whatever the file's size.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChunkBench.h"
#include "EngineBench.h"

namespace {

using namespace benchsupport;

const long long kLargeSize = 512 * kMiB;
const long long kSmallSize = 64 * kMiB;
const int kRounds = 5;
const double kMinRatio = 0.9;
const long kMaxGrowthKiB = 4 * 1024;  // four chunks

std::string g_dir;
std::string g_large;
std::string g_small;
std::string g_largeSha1;
std::string g_smallSha1;
enginebench::ChildService g_service;

std::vector<ChunkFile> g_chunks;

std::string Plain(const std::string& url) { return url; }

double ClientRun(const std::string& path, long long size, const std::string& sha1)
{
    return chunkbench::ClientRun(g_service, Plain, path, size, sha1);
}

double CurlRun()
{
    return chunkbench::CurlRun(g_service, Plain, g_dir + "/curl.cfg", "", kLargeSize, g_largeSha1, g_chunks);
}

void Cleanup()
{
    RemoveChunks(g_chunks);
    unlink((g_dir + "/curl.cfg").c_str());
    unlink(g_large.c_str());
    unlink(g_small.c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

int main()
{
    if (!benchsupport::MakeBenchFolder(g_dir)) return 1;
    g_large = g_dir + "/large.bin";
    g_small = g_dir + "/small.bin";
    int error = 0;
    bool ready = WriteRandomFile(g_large, kLargeSize) && WriteRandomFile(g_small, kSmallSize) &&
                 Utils::GetFileHash(g_large, g_largeSha1, error, nullptr, nullptr) &&
                 Utils::GetFileHash(g_small, g_smallSha1, error, nullptr, nullptr) &&
                 SplitChunks(g_large, kLargeSize, g_dir, g_chunks);
    if (!ready) {
        std::perror("creating the benchmark files");
        Cleanup();
        return 1;
    }

    // The service in a child started before any thread exists.
    if (!g_service.Start()) {
        std::perror("starting the loopback service");
        Cleanup();
        return 1;
    }
    enginebench::SignIn(g_service.Base());

    // Rounds alternate between the two sides, so that a change in the
    // machine's load falls on both.
    const long baseline = PeakRssKiB();
    const double small = ClientRun(g_small, kSmallSize, g_smallSha1);
    const long afterSmall = PeakRssKiB();
    std::vector<double> client;
    std::vector<double> curl;
    double clientCpu = 0;
    double curlCpu = 0;
    // One round of each side first, not counted: the service's first
    // connections and the page cache warm up.
    bool failed = small < 0 || ClientRun(g_large, kLargeSize, g_largeSha1) < 0 || CurlRun() < 0;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average before the rounds: %.1f\n", load[0]);
    for (int round = 0; round < kRounds && !failed; ++round) {
        double cpu = CpuSeconds(RUSAGE_SELF);
        double a = ClientRun(g_large, kLargeSize, g_largeSha1);
        clientCpu += CpuSeconds(RUSAGE_SELF) - cpu;
        cpu = CpuSeconds(RUSAGE_CHILDREN);
        double b = CurlRun();
        curlCpu += CpuSeconds(RUSAGE_CHILDREN) - cpu;
        failed = a < 0 || b < 0;
        std::printf("round %d: client %.0f ms, curl %.0f ms\n", round + 1, a * 1000, b * 1000);
        std::fflush(stdout);
        client.push_back(a);
        curl.push_back(b);
    }
    const long afterLarge = PeakRssKiB();
    getloadavg(load, 3);
    std::printf("load average after the rounds: %.1f\n", load[0]);
    if (failed) {
        std::fprintf(stderr, "an upload failed\n");
    } else {
        const double mib = double(kLargeSize) / double(kMiB);
        std::sort(client.begin(), client.end());
        std::sort(curl.begin(), curl.end());
        const double clientMedian = client[client.size() / 2];
        const double curlMedian = curl[curl.size() / 2];
        std::printf("512 MiB in 1 MiB chunks, best of %d: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n", kRounds,
                    mib / client.front(), mib / curl.front(), curl.front() / client.front());
        std::printf("median: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n", mib / clientMedian,
                    mib / curlMedian, curlMedian / clientMedian);
        std::printf("CPU per 512 MiB (user + system): client %.2f s (block hashes included), curl %.2f s\n",
                    clientCpu / kRounds, curlCpu / kRounds);
    }
    std::printf("peak RSS of the client: at start %ld KiB, after 64 MiB %ld KiB, after %d x 512 MiB %ld KiB\n",
                baseline, afterSmall, kRounds + 1, afterLarge);
    bool met = false;
    if (!failed) {
        const double ratio = curl[curl.size() / 2] / client[client.size() / 2];
        const bool fast = ratio >= kMinRatio;
        const bool bounded = afterLarge - baseline <= kMaxGrowthKiB;
        std::printf("target: median rate at least %.1fx curl's: %.2fx %s\n", kMinRatio, ratio,
                    fast ? "met" : "MISSED");
        std::printf("target: peak RSS at most %ld MiB above the start: +%.1f MiB %s\n", kMaxGrowthKiB / 1024,
                    (afterLarge - baseline) / 1024.0, bounded ? "met" : "MISSED");
        met = fast && bounded;
    }
    g_service.Stop();
    Cleanup();
    return met ? 0 : 1;
}
