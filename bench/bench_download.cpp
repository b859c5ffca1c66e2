// A 512 MiB download from the loopback service's two URLs through the
// download engine's facade, as the client drives it (pick code resolved, blocks over four connections,
// written by the cache, checked against its SHA-1, renamed), beside curl
// fetching the same file with -o followed by sha1sum (the same work: fetch
// and check). Prints both wall times, their ratio and the client's peak
// memory. The service runs in a child process, so the client's memory is
// measured alone. Target: the client's median wall time at most 1.1 times
// the tools'.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/transfer/TransferManager.h"
#include "support/FileService.h"
#include "support/LoopbackService.h"
#include "support/PickCodeService.h"

namespace {

const long long kMiB = 1048576;
const long long kSize = 512 * kMiB;
const int kRounds = 7;
const double kMaxRatio = 1.1;
const char* const kKey = "7e3a9c1f0b5d2846";
const int kSecureLength = 32;
const char* const kShareHost = "share.bench.test";
const char* const kFileName = "bench.bin";

std::string g_dir;

using benchsupport::PeakRssKiB;

// The service side, in the child: tells the parent its port and the file's
// SHA-1, serves until the parent closes `control`.
int ServeChild(int infoPipe, int control)
{
    Settings::Set(Settings::Key::PickCodeKey, kKey);
    Settings::Set(Settings::Key::SecureStringLength, std::to_string(kSecureLength));
    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::PickCodeService endpoint(loopback, kKey, kSecureLength);
    kivtest::FileService files(loopback);
    auto content = kivtest::FileService::Pattern(kSize, 2024);
    const std::string sha1 = kivtest::FileService::Sha1(*content);
    files.AddFile(kFileName, content);
    if (!loopback.Start()) return 1;
    kivtest::PickCodeService::File file;
    file.name = kFileName;
    file.sha1 = sha1;
    file.quickId = "QBENCH";
    file.size = kSize;
    file.urls = {files.Url(0, kFileName), files.Url(1, kFileName)};
    for (int round = 0; round < kRounds; ++round) endpoint.AddFile("Bench" + std::to_string(round), file);
    std::string info = std::to_string(loopback.Port()) + " " + sha1;
    info.resize(64, ' ');
    if (write(infoPipe, info.data(), info.size()) != static_cast<ssize_t>(info.size())) return 1;
    close(infoPipe);
    char byte;
    while (read(control, &byte, 1) > 0) {
    }
    loopback.Stop();
    return 0;
}

// Waits for the end of a download by the facade's reports.
class EndWaiter : public transfer::ITaskObserver {
public:
    void AddTask(transfer::TaskItem* item) override { Note(*item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(*item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}

    // The final status of the key (TASK_FINISHED or TASK_ERROR), or 0 after the time limit.
    int Wait(const std::wstring& key)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::minutes(5), [&] { return m_ended.count(key) > 0; });
        return m_ended.count(key) ? m_ended[key] : 0;
    }

private:
    void Note(const transfer::TaskItem& item)
    {
        if (item.status != transfer::TASK_FINISHED && item.status != transfer::TASK_ERROR) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended[item.key] = item.status;
        m_cond.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<std::wstring, int> m_ended;
};

// One download through the engine; seconds, or -1 on failure.
double ClientRun(transfer::CTransferManager* engine, EndWaiter* waiter, int round, const std::string& sha1)
{
    const std::string pick = "Bench" + std::to_string(round);
    const std::string link = std::string("http://") + kShareHost + "/file/" + pick;
    const std::string folder = g_dir + "/client" + std::to_string(round);
    auto start = std::chrono::steady_clock::now();
    engine->Download(link, folder + "/" + pick, "", "");
    int status = waiter->Wait(Utils::StringS2W(link));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string path = folder + "/" + kFileName;
    std::string digest;
    int error = 0;
    bool right = status == transfer::TASK_FINISHED && Utils::GetFileHash(path, digest, error, nullptr, nullptr) &&
                 digest == sha1;
    unlink(path.c_str());
    rmdir(folder.c_str());
    return right ? seconds : -1;
}

// curl -o, then sha1sum of what it wrote; seconds, or -1 on failure.
double CurlRun(const std::string& url, const std::string& sha1)
{
    const std::string path = g_dir + "/curl.bin";
    const std::string command = "curl -s -S -o '" + path + "' '" + url + "' && sha1sum '" + path + "'";
    auto start = std::chrono::steady_clock::now();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    char line[256] = {0};
    bool got = fgets(line, sizeof line, out) != nullptr;
    int rc = pclose(out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(path.c_str());
    std::string digest = got ? Utils::StringToUpperCase(std::string(line).substr(0, 40)) : "";
    return rc == 0 && digest == sha1 ? seconds : -1;
}

}  // namespace

int main()
{
    if (!benchsupport::MakeBenchFolder(g_dir)) return 1;

    // The service in a child started before any thread exists.
    int infoPipe[2];
    int control[2];
    if (pipe(infoPipe) != 0 || pipe(control) != 0) {
        std::perror("pipe");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(infoPipe[0]);
        close(control[1]);
        _exit(ServeChild(infoPipe[1], control[0]));
    }
    close(infoPipe[1]);
    close(control[0]);
    char info[65] = {0};
    if (child < 0 || read(infoPipe[0], info, 64) != 64) {
        std::perror("starting the loopback service");
        return 1;
    }
    close(infoPipe[0]);
    int port = 0;
    char sha1Text[41] = {0};
    if (std::sscanf(info, "%d %40s", &port, sha1Text) != 2) return 1;
    const std::string sha1 = sha1Text;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Settings::Set(Settings::Key::PickCodeKey, kKey);
    Settings::Set(Settings::Key::SecureStringLength, std::to_string(kSecureLength));
    Settings::Set(Settings::Key::ShareLinkHost, kShareHost);
    Settings::Set(Settings::Key::PickCodeEndpointUrl, base + kivtest::PickCodeService::kPath);
    pro::CSessionManager::Clear();

    const long baseline = PeakRssKiB();
    // The engine lives as long as the process, as it does in the client.
    auto* engine = new transfer::CTransferManager(transfer::TRANSFER_DOWNLOAD);
    auto* waiter = new EndWaiter;
    engine->AddObserver(waiter);
    engine->Init(transfer::TRANSFER_DOWNLOAD, g_dir + "/downloads.ini");

    // Rounds alternate between the two sides, so that a change in the
    // machine's load falls on both.
    std::vector<double> client;
    std::vector<double> curl;
    bool failed = false;
    bool met = false;
    for (int round = 0; round < kRounds && !failed; ++round) {
        // Each side starts with no dirty data of the other waiting to go
        // to disk.
        sync();
        double a = ClientRun(engine, waiter, round, sha1);
        sync();
        double b = CurlRun(base + kivtest::FileService::kPathA + kFileName, sha1);
        failed = a < 0 || b < 0;
        std::printf("round %d: client %.0f ms, curl -o + sha1sum %.0f ms\n", round + 1, a * 1000, b * 1000);
        std::fflush(stdout);
        client.push_back(a);
        curl.push_back(b);
    }
    const long peak = PeakRssKiB();
    if (failed) {
        std::fprintf(stderr, "a download failed\n");
    } else {
        std::sort(client.begin(), client.end());
        std::sort(curl.begin(), curl.end());
        const double mib = double(kSize) / double(kMiB);
        std::printf("512 MiB from two URLs, best of %d: client %.0f ms (%.0f MiB/s), curl -o + sha1sum %.0f ms; "
                    "client/tools %.2f\n",
                    kRounds, client.front() * 1000, mib / client.front(), curl.front() * 1000,
                    client.front() / curl.front());
        const double ratio = client[client.size() / 2] / curl[curl.size() / 2];
        std::printf("median: client %.0f ms, curl -o + sha1sum %.0f ms; client/tools %.2f\n",
                    client[client.size() / 2] * 1000, curl[curl.size() / 2] * 1000, ratio);
        met = ratio <= kMaxRatio;
        std::printf("target: median client/tools at most %.1f: %s\n", kMaxRatio, met ? "met" : "MISSED");
    }
    std::printf("peak RSS of the client: at start %ld KiB, after %d downloads %ld KiB\n", baseline, kRounds, peak);
    close(control[1]);
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(g_dir.c_str());
    return met ? 0 : 1;
}
