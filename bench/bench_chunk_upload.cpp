// Chunk sending against the loopback upload service: a 512 MiB file sent
// chunk after chunk through CTransferRequest::upload (read, block hash and
// multipart POST of every 1 MiB chunk), beside curl posting the same 1 MiB
// multipart chunks over fresh connections to the same service. Prints the
// speed ratio and the peak memory of the client. The service runs in a
// child process, so the client's memory is measured alone.
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pro/SessionManager.h"
#include "pro/UploadRequest.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/http/XPHttpClient.h"
#include "pro/transfer/task/UploadTaskObj.h"
#include "support/LoopbackService.h"
#include "support/UploadService.h"

namespace {

const long long kMiB = 1048576;
const long long kLargeSize = 512 * kMiB;
const long long kSmallSize = 64 * kMiB;
const int kRounds = 5;
const char* const kUserId = "u1";
const char* const kUserKey = "bench-user-key";
const char* const kFiller = "fi11er";
const std::string kQuickId(40, 'B');

std::string g_dir;
std::string g_large;
std::string g_small;
std::string g_largeSha1;
std::string g_smallSha1;
std::string g_base;  // the service's "http://127.0.0.1:<port>"

double CpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool WriteRandomFile(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::mt19937_64 rng(42);
    std::vector<uint64_t> chunk(1 << 17);  // 1 MiB
    long long left = size;
    bool ok = true;
    while (left > 0 && ok) {
        for (auto& v : chunk) v = rng();
        size_t n = size_t(std::min<long long>(left, (long long)(chunk.size() * 8)));
        ok = write(fd, chunk.data(), n) == ssize_t(n);
        left -= (long long)n;
    }
    return close(fd) == 0 && ok;
}

// A fresh upload of `size` bytes handed out by the service.
bool Dispatch(long long size, pro::CUploadDispatchResponse*& out)
{
    // No file id: the content is never linked as a flash upload, so every
    // round sends its bytes.
    pro::CUploadDispatchRequest dispatch("", kQuickId, "bench.bin", "0", "", size, "", false, false);
    out = static_cast<pro::CUploadDispatchResponse*>(dispatch.sendSync(nullptr, nullptr));
    return out != nullptr && !out->isError() && !out->IsFlashUpload();
}

// Asks the service whether the upload is whole and its bytes' SHA-1 is `sha1`.
bool Assembled(const std::string& pickCode, const std::string& sha1)
{
    XPHttpClient client;
    std::string reply;
    bool networkError = false;
    return client.Get(g_base + "/bench/file?pick=" + pickCode, reply, networkError) && reply == "whole " + sha1;
}

// The service side, in the child: serves until the parent closes `control`.
int ServeChild(int portPipe, int control)
{
    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
    uploads.AddUser(kUserId, kUserKey);
    loopback.SetRoute("GET", "/bench/file", [&uploads](const kivtest::RecordedRequest& request) {
        std::string pick = kivtest::RecordedRequest::ParseForm(request.query)["pick"];
        kivtest::UploadService::Upload upload;
        std::string text = "missing";
        if (uploads.FindUpload(pick, upload) && upload.complete) {
            for (const auto& file : uploads.Files())
                if (file.pickCode == pick) text = "whole " + file.sha1;
        }
        if (!uploads.LastProblem().empty()) text += " (" + uploads.LastProblem() + ")";
        kivtest::ScriptedReply reply = kivtest::ScriptedReply::Ok(text);
        reply.closeAfter = true;
        return reply;
    });
    if (!loopback.Start()) return 1;
    int port = loopback.Port();
    if (write(portPipe, &port, sizeof port) != sizeof port) return 1;
    close(portPipe);
    char byte;
    while (read(control, &byte, 1) > 0) {
    }
    loopback.Stop();
    return 0;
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
    return Assembled(reply->GetPickCode(), sha1) ? seconds : -1;
}

struct ChunkFile {
    std::string path;
    long long from;
    long long to;
    std::string hash;
};
std::vector<ChunkFile> g_chunks;

// The large file cut into its 1 MiB chunks, for curl to post.
bool SplitChunks()
{
    FILE* in = fopen(g_large.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<unsigned char> buffer(kMiB);
    bool ok = true;
    for (long long from = 0; from < kLargeSize && ok; from += kMiB) {
        size_t n = fread(buffer.data(), 1, buffer.size(), in);
        ChunkFile chunk{g_dir + "/chunk." + std::to_string(from / kMiB), from, from + (long long)n, ""};
        ok = n > 0 && Utils::GetHash(buffer.data(), (unsigned int)n, chunk.hash);
        FILE* out = ok ? fopen(chunk.path.c_str(), "wb") : nullptr;
        ok = out != nullptr && fwrite(buffer.data(), 1, n, out) == n;
        if (out) ok = fclose(out) == 0 && ok;
        g_chunks.push_back(chunk);
    }
    fclose(in);
    return ok;
}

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
    FILE* cfg = fopen(config.c_str(), "w");
    if (cfg == nullptr) return -1;
    for (const ChunkFile& c : g_chunks) {
        fprintf(cfg,
                "url = \"%s\"\nheader = \"Expect:\"\nform = \"fileid=\"\nform = \"quickid=%s\"\n"
                "form = \"ctrange=%lld-%lld\"\nform = \"cthash=%s\"\n"
                "form = \"uploadfile=@%s;filename=%s;type=application/octet-stream\"\noutput = \"/dev/null\"\n%s",
                url.c_str(), kQuickId.c_str(), c.from, c.to, c.hash.c_str(), c.path.c_str(),
                reply->GetPickCode().c_str(), &c == &g_chunks.back() ? "" : "next\n");
    }
    fclose(cfg);
    const std::string command = "curl -s -S -K '" + config + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 && Assembled(reply->GetPickCode(), g_largeSha1) ? seconds : -1;
}

void Cleanup()
{
    for (const ChunkFile& c : g_chunks) unlink(c.path.c_str());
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
                 Utils::GetFileHash(g_small, g_smallSha1, error, nullptr, nullptr) && SplitChunks();
    if (!ready) {
        std::perror("creating the benchmark files");
        Cleanup();
        return 1;
    }

    // The service in a child started before any thread exists.
    int portPipe[2];
    int control[2];
    if (pipe(portPipe) != 0 || pipe(control) != 0) {
        std::perror("pipe");
        Cleanup();
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(portPipe[0]);
        close(control[1]);
        _exit(ServeChild(portPipe[1], control[0]));
    }
    close(portPipe[1]);
    close(control[0]);
    int port = 0;
    if (child < 0 || read(portPipe[0], &port, sizeof port) != sizeof port) {
        std::perror("starting the loopback service");
        Cleanup();
        return 1;
    }
    close(portPipe[0]);
    g_base = "http://127.0.0.1:" + std::to_string(port);

    Settings::Set(Settings::Key::SignatureFiller, kFiller);
    pro::CSessionManager::SetUserId(kUserId);
    pro::CSessionManager::SetUserKey(kUserKey);
    pro::CSessionManager::SetUploadUrl(g_base + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch));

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
    close(control[1]);
    int status = 0;
    waitpid(child, &status, 0);
    Cleanup();
    return failed ? 1 : 0;
}
