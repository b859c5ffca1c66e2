// Chunk sending over TLS: a 256 MiB file sent chunk after chunk through
// CTransferRequest::upload (read, block hash and multipart POST of every
// 1 MiB chunk over a fresh TLS connection), beside curl posting the same
// 1 MiB multipart chunks over TLS to the same service. Both go through one
// loopback TLS front (certificates made at start) before the upload
// service; the front and the service run in child processes. Prints the
// speed ratio, and how long a cancel during a handshake takes to return.
// Targets: the client's median rate at least 0.8 times curl's; each of five
// cancels during a handshake returns within 500 ms.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChunkBench.h"
#include "EngineBench.h"
#include "pro/http/XPHttpClient.h"
#include "support/TlsFront.h"

namespace {

using namespace benchsupport;

const long long kLargeSize = 256 * kMiB;
const int kRounds = 5;

std::string g_dir;
std::string g_large;
std::string g_largeSha1;
std::string g_caFile;
enginebench::ChildService g_service;
std::string g_tlsBase;

// A TLS front in a child process; `silent` ones never answer a handshake.
class FrontChild {
public:
    bool Start(const kivtest::TlsCredential& credential, int backendPort, bool silent)
    {
        int portPipe[2];
        if (pipe(portPipe) != 0 || pipe(m_control) != 0) return false;
        m_child = fork();
        if (m_child == 0) {
            close(portPipe[0]);
            close(m_control[1]);
            kivtest::TlsFront front;
            kivtest::TlsFrontOptions options;
            options.silent = silent;
            int port = front.Start(credential, backendPort, options) ? front.Port() : 0;
            if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
            char byte;
            while (read(m_control[0], &byte, 1) > 0) {
            }
            front.Stop();
            _exit(0);
        }
        close(portPipe[1]);
        close(m_control[0]);
        bool ok = m_child > 0 && read(portPipe[0], &m_port, sizeof m_port) == sizeof m_port && m_port > 0;
        close(portPipe[0]);
        return ok;
    }
    void Stop()
    {
        close(m_control[1]);
        int status = 0;
        if (m_child > 0) waitpid(m_child, &status, 0);
    }
    std::string Base() const { return "https://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_control[2] = {-1, -1};
    pid_t m_child = -1;
    int m_port = 0;
};

FrontChild g_front;
FrontChild g_silent;

// A URL of the service, moved onto the TLS front.
std::string OverTls(const std::string& url)
{
    const std::string& plain = g_service.Base();
    return url.compare(0, plain.size(), plain) == 0 ? g_tlsBase + url.substr(plain.size()) : url;
}

std::vector<ChunkFile> g_chunks;

double ClientRun(const std::string& path, long long size, const std::string& sha1)
{
    return chunkbench::ClientRun(g_service, OverTls, path, size, sha1);
}

// "next" in curl's configuration resets options: the CA goes by environment.
double CurlRun()
{
    return chunkbench::CurlRun(g_service, OverTls, g_dir + "/curl.cfg", "CURL_CA_BUNDLE='" + g_caFile + "' ",
                               kLargeSize, g_largeSha1, g_chunks);
}

// Milliseconds from a cancel to the return of a GET whose handshake the
// server never answers; -1 when it did not end as cancelled.
double CancelDuringHandshakeMs()
{
    XPHttpClient client;
    auto token = std::make_shared<CCancelToken>();
    client.SetCancelToken(token);
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point returned;
    std::thread call([&] {
        std::string reply;
        bool networkError = false;
        client.Get(g_silent.Base() + "/p", reply, networkError);
        returned = std::chrono::steady_clock::now();
        done = true;
    });
    // The handshake is under way once the connect is through; give it a
    // moment to be sent and waited on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    token->Cancel();
    call.join();
    if (!done || client.GetLastFailure() != XPHttpClient::FAILURE_CANCELLED) return -1;
    return std::chrono::duration<double, std::milli>(returned - start).count();
}

void Cleanup()
{
    RemoveChunks(g_chunks);
    unlink((g_dir + "/curl.cfg").c_str());
    unlink(g_large.c_str());
    unlink(g_caFile.c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

int main()
{
    if (!benchsupport::MakeBenchFolder(g_dir)) return 1;
    g_large = g_dir + "/large.bin";
    g_caFile = g_dir + "/ca.pem";
    int error = 0;
    kivtest::TestCa ca("Kiv Bench CA");
    kivtest::TlsCredential credential = ca.Issue({"kiv.test"}, {"127.0.0.1"});
    bool ready = credential.Valid() && ca.WritePem(g_caFile) && WriteRandomFile(g_large, kLargeSize) &&
                 Utils::GetFileHash(g_large, g_largeSha1, error, nullptr, nullptr) &&
                 SplitChunks(g_large, kLargeSize, g_dir, g_chunks);
    if (!ready) {
        std::perror("creating the benchmark files");
        Cleanup();
        return 1;
    }
    // The client trusts the bench CA the way any OpenSSL program would.
    setenv("SSL_CERT_FILE", g_caFile.c_str(), 1);

    // The service and the fronts in children started before any thread.
    if (!g_service.Start()) {
        std::perror("starting the loopback service");
        Cleanup();
        return 1;
    }
    const int backendPort = std::atoi(g_service.Base().substr(g_service.Base().rfind(':') + 1).c_str());
    if (!g_front.Start(credential, backendPort, false) || !g_silent.Start(credential, backendPort, true)) {
        std::perror("starting the TLS front");
        g_service.Stop();
        Cleanup();
        return 1;
    }
    g_tlsBase = g_front.Base();
    enginebench::SignIn(g_service.Base());

    std::vector<double> client;
    std::vector<double> curl;
    double clientCpu = 0;
    // One round of each side first, not counted: connections and the page
    // cache warm up.
    bool failed = ClientRun(g_large, kLargeSize, g_largeSha1) < 0 || CurlRun() < 0;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average before the rounds: %.1f\n", load[0]);
    for (int round = 0; round < kRounds && !failed; ++round) {
        double cpu = CpuSeconds(RUSAGE_SELF);
        double a = ClientRun(g_large, kLargeSize, g_largeSha1);
        clientCpu += CpuSeconds(RUSAGE_SELF) - cpu;
        double b = CurlRun();
        failed = a < 0 || b < 0;
        std::printf("round %d: client %.0f ms, curl %.0f ms\n", round + 1, a * 1000, b * 1000);
        std::fflush(stdout);
        client.push_back(a);
        curl.push_back(b);
    }
    bool met = false;
    if (failed) {
        std::fprintf(stderr, "an upload failed\n");
    } else {
        const double mib = double(kLargeSize) / double(kMiB);
        std::sort(client.begin(), client.end());
        std::sort(curl.begin(), curl.end());
        const double clientMedian = client[client.size() / 2];
        const double curlMedian = curl[curl.size() / 2];
        std::printf("256 MiB in 1 MiB chunks over TLS, best of %d: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n",
                    kRounds, mib / client.front(), mib / curl.front(), curl.front() / client.front());
        met = curlMedian / clientMedian >= 0.8;
        std::printf("median: client %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target at least 0.80) %s\n",
                    mib / clientMedian, mib / curlMedian, curlMedian / clientMedian, met ? "met" : "MISSED");
        std::printf("client CPU per 256 MiB (user + system): %.2f s (block hashes included)\n", clientCpu / kRounds);
    }
    std::vector<double> cancels;
    for (int i = 0; i < 5; ++i) cancels.push_back(CancelDuringHandshakeMs());
    std::sort(cancels.begin(), cancels.end());
    const bool prompt = cancels.front() >= 0 && cancels.back() < 500;
    std::printf("cancel during a handshake: returned after %.1f ms (worst of 5 %.1f ms; target under 500 ms) %s\n",
                cancels[2], cancels.back(), prompt ? "met" : "MISSED");
    if (cancels.front() < 0) failed = true;
    met = met && prompt;
    g_silent.Stop();
    g_front.Stop();
    g_service.Stop();
    Cleanup();
    return failed || !met ? 1 : 0;
}
