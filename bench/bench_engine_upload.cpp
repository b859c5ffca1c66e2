// A whole upload of a 1 GiB file through the engine facade against the
// loopback upload service (in a child process), beside the same work done
// by standard tools: sha1sum of the file, then the same 1 MiB chunks posted
// by curl over fresh connections. Rounds alternate between the two sides.
// The client's SHA-1 engine is the fastest the CPU has, or the one named in
// KIV_BENCH_SHA1 ("vector": as on a processor without SHA instructions);
// the run says which. Also prints how much of the per-chunk block hashing
// the client hides behind sending (the next chunk is read and hashed on the
// side while the current one is on the wire): measured, as the time the
// sending thread still spent on block hashes against the block hashes
// alone, and estimated from the chunk phase against curl's. Targets: the
// client's median wall time at most 0.85 of the tools'; at least 80 % of
// the block hashing hidden (measured); the whole process makes at most 1
// sync plus 1 per 64 MiB from Upload to the finish (17 for 1 GiB;
// KIV_BENCH_MAX_SYNCS changes it), and the upload's own thread waits for
// none, in every round.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineBench.h"
#include "SyncCount.h"
#include "pro/UploadRequest.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/upload/UploadHandler.h"

namespace {

using namespace enginebench;
using namespace benchsupport;

const long long kSize = 1024 * kMiB;
const int kRounds = 3;
const long long kSyncsLimit = 1 + kSize / (64 * kMiB);
const double kTargetRatio = 0.85;
const double kTargetHidden = 0.8;

std::string g_dir;
std::string g_file;
ChildService g_service;

// New content for each round (the service links content it holds as a
// flash upload): the first bytes carry the round.
bool MarkRound(int round)
{
    int fd = open(g_file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    char mark[16] = {};
    snprintf(mark, sizeof mark, "round%08d", round);
    bool ok = pwrite(fd, mark, sizeof mark, 0) == ssize_t(sizeof mark);
    return close(fd) == 0 && ok;
}

std::string FileSha1()
{
    std::string sha1;
    int error = 0;
    Utils::GetFileHash(g_file, sha1, error, nullptr, nullptr);
    return sha1;
}

struct ClientRound {
    double total = -1;   // Upload to finished
    double hashing = 0;  // verifying (file id and quick id)
    double chunks = 0;   // transferring
    double senderHashing = 0;  // block hashes on the sending thread itself
    long long syncs = 0;         // Upload to finished
    long long waited = 0;        // of them, while the upload's thread waited
    long long beforeChunks = 0;  // Upload to transferring
};

ClientRound ClientRun(transfer::CTransferManager* facade, TimingObserver* observer, const std::string& name)
{
    ClientRound r;
    const std::string path = g_dir + "/" + name;
    if (rename(g_file.c_str(), path.c_str()) != 0) return r;
    g_file = path;
    const std::string sha1 = FileSha1();
    const long long syncs = benchsync::Count().load();
    const long long waited = benchsync::WaitedCount().load();
    const long long senderNs = XPHttpClientEx::SenderBlockHashNanoseconds();
    Clock::time_point start = Clock::now();
    if (!facade->Upload(path, "", "", -1, true)) return r;
    if (observer->WaitEnd(path, std::chrono::seconds(600)) != transfer::TASK_FINISHED) return r;
    Clock::time_point end = Clock::now();
    r.senderHashing = double(XPHttpClientEx::SenderBlockHashNanoseconds() - senderNs) / 1e9;
    r.syncs = benchsync::Count().load() - syncs;
    r.waited = benchsync::WaitedCount().load() - waited;
    r.beforeChunks = observer->CountAt(path, transfer::TASK_TRANSFERRING) - syncs;
    if (!g_service.Holds(name, sha1)) return r;
    r.total = Seconds(start, end);
    r.hashing = Seconds(observer->When(path, transfer::TASK_VERIFYING), observer->When(path, transfer::TASK_CONNECTING));
    r.chunks = Seconds(observer->When(path, transfer::TASK_TRANSFERRING), end);
    return r;
}

struct ToolsRound {
    double total = -1;
    double sha1sum = 0;
};

ToolsRound ToolsRun(const std::string& name)
{
    ToolsRound r;
    std::vector<ChunkFile> chunks;
    if (!SplitChunks(g_file, kSize, g_dir, chunks)) return r;
    const std::string sha1 = FileSha1();
    // The dispatch the client would send, by hand (not timed).
    pro::CUploadDispatchRequest dispatch(sha1, "", name, "0", "", kSize, "", false, false);
    std::unique_ptr<pro::CUploadDispatchResponse> reply(
        static_cast<pro::CUploadDispatchResponse*>(dispatch.sendSync(nullptr)));
    if (!reply || reply->isError() || reply->IsFlashUpload()) return r;
    const std::string url = reply->GetUploadUrl() + "/2.0/bigupload" +
                            pro::UploadQuery(kUserId, reply->GetUploadKey(), reply->GetUploadTime(),
                                             reply->GetPickCode(), kSize);
    const std::string config = g_dir + "/curl.cfg";
    if (!WriteCurlChunkConfig(config, url, sha1, "", reply->GetPickCode(), chunks)) return r;
    Clock::time_point start = Clock::now();
    int rc = system(("sha1sum '" + g_file + "' > /dev/null").c_str());
    Clock::time_point hashed = Clock::now();
    rc = rc == 0 ? system(("curl -s -S -K '" + config + "'").c_str()) : rc;
    Clock::time_point end = Clock::now();
    RemoveChunks(chunks);
    unlink(config.c_str());
    if (rc == 0 && g_service.Holds(name, sha1)) {
        r.total = Seconds(start, end);
        r.sha1sum = Seconds(start, hashed);
    }
    return r;
}

// The block hashes of every chunk alone, as the client computes them.
double BlockHashing()
{
    FILE* in = fopen(g_file.c_str(), "rb");
    if (!in) return -1;
    std::vector<unsigned char> buffer(kMiB);
    Clock::time_point start = Clock::now();
    std::string hash;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0) Utils::GetHash(buffer.data(), (unsigned int)n, hash);
    fclose(in);
    return Seconds(start, Clock::now());
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/kiv_bench_engine_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_dir = pattern;
    g_file = g_dir + "/start.bin";
    if (!WriteRandomFile(g_file, kSize) || !g_service.Start()) {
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
    TimingObserver* observer = new TimingObserver;
    observer->SetCount([] { return benchsync::Count().load(); });
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(observer);
    facade->Init(transfer::TRANSFER_UPLOAD, g_dir + "/u1_0_upload.ini");

    std::vector<double> client, tools, sums, hashing, chunks, blocks, senderHashing;
    bool failed = false;
    long long worstWaited = 0;
    long long worstProcess = 0;
    transfer::UploadHandler::SetDurableWaitHookForTest(benchsync::NoteWait);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average before the rounds: %.1f\n", load[0]);
    for (int round = 0; round < kRounds && !failed; ++round) {
        failed = !MarkRound(2 * round);
        ClientRound c = ClientRun(facade, observer, "client" + std::to_string(round) + ".bin");
        failed = failed || c.total < 0 || !MarkRound(2 * round + 1);
        ToolsRound t = ToolsRun("tools" + std::to_string(round) + ".bin");
        double b = BlockHashing();
        failed = failed || t.total < 0;
        std::printf("round %d: client %.2f s (hashing %.2f s, chunks %.2f s, block hashes on the sending thread "
                    "%.2f s; the upload waited for %lld syncs; the process made %lld, %lld of them before the "
                    "chunks), sha1sum+curl %.2f s (sha1sum %.2f s), block hashes alone %.2f s\n",
                    round + 1, c.total, c.hashing, c.chunks, c.senderHashing, c.waited, c.syncs, c.beforeChunks,
                    t.total, t.sha1sum, b);
        worstWaited = std::max(worstWaited, c.waited);
        worstProcess = std::max(worstProcess, c.syncs);
        std::fflush(stdout);
        client.push_back(c.total);
        hashing.push_back(c.hashing);
        chunks.push_back(c.chunks);
        senderHashing.push_back(c.senderHashing);
        tools.push_back(t.total);
        sums.push_back(t.sha1sum);
        blocks.push_back(b);
    }
    getloadavg(load, 3);
    std::printf("load average after the rounds: %.1f\n", load[0]);
    int rc = 0;
    if (failed) {
        std::fprintf(stderr, "an upload failed\n");
        rc = 1;
    } else {
        // The chunk phase would take curl's time plus the block hashes if
        // nothing were hidden, and curl's time if all of them were.
        const double c = Median(client), t = Median(tools), w = Median(chunks), b = Median(blocks);
        const double curlPart = t - Median(sums);
        double estimate = (curlPart + b - w) / b;
        estimate = std::max(0.0, std::min(1.0, estimate));
        const double senderPart = Median(senderHashing);
        const double hidden = std::max(0.0, std::min(1.0, 1 - senderPart / b));
        std::printf("1 GiB, median of %d, SHA-1 engine %s: client %.2f s (%.0f MiB/s), sha1sum+curl %.2f s "
                    "(%.0f MiB/s), client/tools %.2f\n",
                    kRounds, SHA1EngineName(engine), c, 1024 / c, t, 1024 / t, c / t);
        std::printf("hashing before the dispatch %.2f s; chunk phase %.2f s against curl %.2f s and block "
                    "hashes %.2f s: by the chunk phase, about %.0f%% of the block hashing hidden behind sending\n",
                    Median(hashing), w, curlPart, b, estimate * 100);
        std::printf("block hashes on the sending thread itself %.2f s of %.2f s: %.0f%% of the block hashing "
                    "hidden behind sending (target at least %.0f%%): %s\n",
                    senderPart, b, hidden * 100, kTargetHidden * 100, hidden >= kTargetHidden ? "met" : "MISSED");
        if (hidden < kTargetHidden) rc = 1;
        const bool met = c <= kTargetRatio * t;
        std::printf("target: client/tools at most %.2f (SHA-1 engine %s): %.2f %s\n", kTargetRatio,
                    SHA1EngineName(engine), c / t, met ? "met" : "MISSED");
        if (!met) rc = 1;
        const char* limitText = std::getenv("KIV_BENCH_MAX_SYNCS");
        const long long limit = limitText && *limitText ? std::atoll(limitText) : kSyncsLimit;
        const bool syncsOk = worstProcess <= limit;
        std::printf("syncs of the whole process, from Upload to the finish: at most %lld in a round "
                    "(target %lld): %s\n",
                    worstProcess, limit, syncsOk ? "met" : "MISSED");
        const bool waitedOk = worstWaited == 0;
        std::printf("syncs the upload's thread waited for: at most %lld in a round (target 0): %s\n", worstWaited,
                    waitedOk ? "met" : "MISSED");
        if (!syncsOk || !waitedOk) rc = 1;
    }
    std::printf("peak RSS of the client: %ld KiB\n", PeakRssKiB());
    g_service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    std::fflush(stdout);
    _exit(rc);
}
