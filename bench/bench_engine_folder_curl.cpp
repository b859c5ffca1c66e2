// A folder of 200 files of 4 MiB through the engine facade against the
// loopback upload service (in a child process), beside the same work done
// by standard tools: sha1sum of the files, then the same 1 MiB chunk
// requests posted one after the other by one curl process over fresh
// connections, to uploads dispatched by hand beforehand (not timed). The
// client's time runs from Upload to the folder's finish and so also holds
// its listing, hashing and dispatches. Rounds alternate between the two
// sides, so that a change in the machine's load falls on both. The client's
// SHA-1 engine is the fastest the CPU has, or the one named in
// KIV_BENCH_SHA1 ("vector": as on a processor without SHA instructions);
// the run says which. Target: the client's median at most 0.7 of the
// tools'. Each client round sends new
// contents under a new folder name and counts the process's syncs of the
// disk.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChunkBench.h"
#include "EngineBench.h"
#include "SyncCount.h"

namespace {

using namespace enginebench;
using namespace benchsupport;

const int kFiles = 200;
const long long kFileSize = 4 * kMiB;
const int kRounds = 5;
const double kTargetRatio = 0.7;

std::string g_dir;
std::string g_folder;  // the client's folder, renamed each round
ChildService g_service;

std::string FileName(int i)
{
    char name[16];
    snprintf(name, sizeof name, "f%03d.bin", i);
    return name;
}

// Bytes of their own for each file.
bool WriteFile(const std::string& path, int seed)
{
    std::mt19937_64 rng(static_cast<uint64_t>(seed) + 1000);
    std::vector<uint64_t> bytes(static_cast<size_t>(kFileSize / 8));
    for (auto& v : bytes) v = rng();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(kFileSize));
    return bool(out);
}

// New content for the round (the service links content it holds as a
// flash upload): the first bytes of every file carry it.
bool MarkRound(int round)
{
    for (int i = 0; i < kFiles; ++i) {
        int fd = open((g_folder + "/" + FileName(i)).c_str(), O_WRONLY);
        if (fd < 0) return false;
        char mark[16] = {};
        snprintf(mark, sizeof mark, "round%08d", round);
        bool ok = pwrite(fd, mark, sizeof mark, 0) == ssize_t(sizeof mark);
        if (close(fd) != 0 || !ok) return false;
    }
    return true;
}

struct ClientRound {
    double seconds = -1;
    double cpu = 0;  // the client process's, user + system
    long long syncs = 0;
};

ClientRound ClientRun(transfer::CTransferManager* facade, TimingObserver* observer, int round)
{
    ClientRound r;
    const std::string folder = g_dir + "/client" + std::to_string(round);
    if (!MarkRound(round) || rename(g_folder.c_str(), folder.c_str()) != 0) return r;
    g_folder = folder;
    std::vector<std::string> sha1s;
    for (int i = 0; i < kFiles; ++i) {
        std::string sha1;
        int error = 0;
        if (!Utils::GetFileHash(g_folder + "/" + FileName(i), sha1, error, nullptr, nullptr)) return r;
        sha1s.push_back(sha1);
    }
    const long long syncs = benchsync::Count().load();
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    if (!facade->Upload(g_folder, "", "", -1, true)) return r;
    if (observer->WaitEnd(g_folder, std::chrono::seconds(600)) != transfer::TASK_FINISHED) return r;
    const double seconds = Seconds(start, Clock::now());
    r.cpu = CpuSeconds(RUSAGE_SELF) - cpu;
    r.syncs = benchsync::Count().load() - syncs;
    for (int i = 0; i < kFiles; ++i)
        if (!g_service.Holds(FileName(i), sha1s[i])) return r;
    r.seconds = seconds;
    return r;
}

// Every file's chunks, cut once; their uploads are dispatched afresh each
// round (without a file id, so the service never links them).
struct CurlFile {
    std::vector<ChunkFile> chunks;
    std::string sha1;
};
std::vector<CurlFile> g_curlFiles;

bool CutForCurl()
{
    for (int i = 0; i < kFiles; ++i) {
        CurlFile file;
        const std::string source = g_folder + "/" + FileName(i);
        const std::string chunks = g_dir + "/chunks/" + std::to_string(i);
        std::filesystem::create_directories(chunks);
        int error = 0;
        if (!SplitChunks(source, kFileSize, chunks, file.chunks) ||
            !Utils::GetFileHash(source, file.sha1, error, nullptr, nullptr))
            return false;
        g_curlFiles.push_back(file);
    }
    return true;
}

struct ToolsRound {
    double total = -1;
    double sha1sum = 0;
    double cpu = 0;  // sha1sum's and curl's, user + system
};

ToolsRound ToolsRun()
{
    ToolsRound r;
    const std::string config = g_dir + "/curl.cfg";
    const std::string part = g_dir + "/curl.part";
    std::ofstream joined(config, std::ios::binary | std::ios::trunc);
    std::vector<std::string> picks;
    for (const CurlFile& file : g_curlFiles) {
        std::unique_ptr<pro::CUploadDispatchResponse> reply = chunkbench::Dispatch(kFileSize);
        if (!reply) return r;
        const std::string url = reply->GetUploadUrl() + "/2.0/bigupload" +
                                pro::UploadQuery(kUserId, reply->GetUploadKey(), reply->GetUploadTime(),
                                                 reply->GetPickCode(), kFileSize);
        if (!WriteCurlChunkConfig(part, url, "", chunkbench::kQuickId, reply->GetPickCode(), file.chunks)) return r;
        if (!picks.empty()) joined << "next\n";
        joined << std::ifstream(part, std::ios::binary).rdbuf();
        picks.push_back(reply->GetPickCode());
    }
    joined.close();
    if (!joined) return r;
    std::string sums = "sha1sum";
    for (int i = 0; i < kFiles; ++i) sums += " '" + g_folder + "/" + FileName(i) + "'";
    sums += " > /dev/null";
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    int rc = system(sums.c_str());
    const Clock::time_point hashed = Clock::now();
    rc = rc == 0 ? system(("curl -s -S -K '" + config + "'").c_str()) : rc;
    const Clock::time_point end = Clock::now();
    r.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
    if (rc != 0) return r;
    for (size_t i = 0; i < picks.size(); ++i)
        if (!g_service.HoldsUpload(picks[i], g_curlFiles[i].sha1)) return r;
    r.total = Seconds(start, end);
    r.sha1sum = Seconds(start, hashed);
    return r;
}

}  // namespace

int main()
{
    if (!MakeBenchFolder(g_dir)) return 1;
    g_folder = g_dir + "/client";
    std::filesystem::create_directories(g_folder);
    bool ready = true;
    for (int i = 0; i < kFiles && ready; ++i) ready = WriteFile(g_folder + "/" + FileName(i), i);
    ready = ready && CutForCurl();
    // The service in a child started before any thread exists.
    if (!ready || !g_service.Start()) {
        std::perror("setting up");
        return 1;
    }
    // The service (in its child) keeps the fastest engine; the client's is
    // the one measured.
    SHA1Engine engine = SHA1Engine::Portable;
    if (!ForceSha1FromEnvironment(engine)) {
        g_service.Stop();
        return 1;
    }
    SignIn(g_service.Base());
    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(g_dir, observer);

    // One round of each side first, not counted: the service's first
    // connections and the page cache warm up.
    bool failed = ClientRun(facade, observer, 0).seconds < 0 || ToolsRun().total < 0;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average before the rounds: %.1f\n", load[0]);
    std::vector<double> client, tools, curl;
    for (int round = 1; round <= kRounds && !failed; ++round) {
        const ClientRound c = ClientRun(facade, observer, round);
        const ToolsRound t = ToolsRun();
        failed = c.seconds < 0 || t.total < 0;
        std::printf("round %d: client %.2f s (CPU %.2f s; %lld syncs, %.2f a file), sha1sum+curl %.2f s (curl "
                    "%.2f s; CPU %.2f s), client/tools %.2f\n",
                    round, c.seconds, c.cpu, c.syncs, double(c.syncs) / kFiles, t.total, t.total - t.sha1sum, t.cpu,
                    t.total > 0 ? c.seconds / t.total : 0.0);
        std::fflush(stdout);
        client.push_back(c.seconds);
        tools.push_back(t.total);
        curl.push_back(t.total - t.sha1sum);
    }
    getloadavg(load, 3);
    std::printf("load average after the rounds: %.1f\n", load[0]);
    if (failed) {
        std::fprintf(stderr, "an upload failed\n");
    } else {
        const double c = Median(client), t = Median(tools), mib = double(kFiles * kFileSize) / double(kMiB);
        const bool met = c / t <= kTargetRatio;
        std::printf("%d x 4 MiB, median of %d, SHA-1 engine %s: client %.2f s (%.0f MiB/s), sha1sum+curl %.2f s "
                    "(%.0f MiB/s; curl alone %.2f s), client/tools %.2f (target at most %.1f): %s\n",
                    kFiles, kRounds, SHA1EngineName(engine), c, mib / c, t, mib / t, Median(curl), c / t,
                    kTargetRatio, met ? "met" : "MISSED");
        failed = !met;
    }
    g_service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    std::fflush(stdout);
    _exit(failed ? 1 : 0);
}
