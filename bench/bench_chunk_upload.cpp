// Chunk sending against the loopback upload service: a 512 MiB file sent
// chunk after chunk through CTransferRequest::upload (read, block hash and
// multipart POST of every 1 MiB chunk), beside curl posting the same 1 MiB
// multipart chunks over fresh connections to the same service. Prints the
// speed ratio and the peak memory of the client. The service runs in a
// child process, so the client's memory is measured alone.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EngineBench.h"
#include "pro/UploadRequest.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace {

using namespace benchsupport;
using enginebench::kUserId;

const long long kLargeSize = 512 * kMiB;
const long long kSmallSize = 64 * kMiB;
const int kRounds = 5;
const std::string kQuickId(40, 'B');

std::string g_dir;
std::string g_large;
std::string g_small;
std::string g_largeSha1;
std::string g_smallSha1;
enginebench::ChildService g_service;

// A fresh upload of `size` bytes handed out by the service.
bool Dispatch(long long size, pro::CUploadDispatchResponse*& out)
{
    // No file id: the content is never linked as a flash upload, so every
    // round sends its bytes.
    pro::CUploadDispatchRequest dispatch("", kQuickId, "bench.bin", "0", "", size, "", false, false);
    out = static_cast<pro::CUploadDispatchResponse*>(dispatch.sendSync(nullptr, nullptr));
    return out != nullptr && !out->isError() && !out->IsFlashUpload();
}

// One whole file through the chunk request; seconds, or -1 on failure.
double ClientRun(const std::string& path, long long size, const std::string& sha1)
{
    pro::CUploadDispatchResponse* reply = nullptr;
    if (!Dispatch(size, reply)) {
        delete reply;
        return -1;
    }
    std::unique_ptr<pro::CUploadDispatchResponse> owned(reply);
    transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::MakeTask<transfer::UploadTaskObj>();
    task->SetPath(path);
    task->SetTotalSize(size);
    task->SetQuickId(kQuickId);
    task->SetPickCode(reply->GetPickCode());
    task->SetStatus(transfer::TASK_TRANSFERRING);
    transfer::UploadObj obj;
    obj.m_strUploadUrl = reply->GetUploadUrl();
    obj.m_strUploadKey = reply->GetUploadKey();
    obj.m_strUploadTime = reply->GetUploadTime();
    obj.m_pFile = fopen(path.c_str(), "rb");
    obj.m_pTask = task.get();
    if (obj.m_pFile == nullptr) return -1;

    auto start = std::chrono::steady_clock::now();
    pro::CUploadBiguploadRequest request(obj.m_strUploadUrl, obj.m_strUploadKey, obj.m_strUploadTime,
                                         reply->GetPickCode(), size, false);
    while (obj.m_nOffset < size) {
        std::unique_ptr<pro::CHttpResponse> chunk(request.upload(&obj, nullptr));
        if (!chunk || chunk->isError()) return -1;
        obj.m_nOffset = static_cast<pro::CUploadBiguploadResponse*>(chunk.get())->GetOffset();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return g_service.HoldsUpload(reply->GetPickCode(), sha1) ? seconds : -1;
}

std::vector<ChunkFile> g_chunks;

// The same chunks posted by one curl process; the service closes every
// connection after its reply, so each chunk goes over a fresh one.
double CurlRun()
{
    pro::CUploadDispatchResponse* reply = nullptr;
    if (!Dispatch(kLargeSize, reply)) {
        delete reply;
        return -1;
    }
    std::unique_ptr<pro::CUploadDispatchResponse> owned(reply);
    const std::string url = reply->GetUploadUrl() + "/2.0/bigupload" +
                            pro::UploadQuery(kUserId, reply->GetUploadKey(), reply->GetUploadTime(),
                                             reply->GetPickCode(), kLargeSize);
    const std::string config = g_dir + "/curl.cfg";
    if (!WriteCurlChunkConfig(config, url, "", kQuickId, reply->GetPickCode(), g_chunks)) return -1;
    const std::string command = "curl -s -S -K '" + config + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 && g_service.HoldsUpload(reply->GetPickCode(), g_largeSha1) ? seconds : -1;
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
    char pattern[] = "/tmp/kiv_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = pattern;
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
    g_service.Stop();
    Cleanup();
    return failed ? 1 : 0;
}
