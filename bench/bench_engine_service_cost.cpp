// What the loopback service program (the one scripts/run.sh starts) costs
// per upload, measured from /proc/<pid> of the program as a child:
//   1. CPU seconds of the service per GiB received: a 1 GiB upload (a
//      sparse file) through the engine facade, beside the client's own CPU.
//      The service's system time is mostly the kernel taking its writes into
//      the page cache (the disk) and its receives; its user time is its own
//      work (parsing, the two digests of every byte). Target: its user time
//      under the client's CPU, so that the upload is bound by the client or
//      the disk, not by the service.
//   2. What keeping its state costs as it grows: signed dispatches of empty
//      files, one after another, until the service holds KIV_BENCH_HELD of
//      them (default 10,000); CPU, bytes written and wall time per dispatch
//      over the first and the last 500. Target: the last cost no more than
//      twice the first (the cost does not grow with what it holds).
//   3. What giving memory back costs it: folders of KIV_BENCH_SMALL_FILES
//      files of 1-200 B (default 5,000) through the engine facade (each
//      request a connection of its own), in KIV_BENCH_PAIRS pairs of rounds
//      (default 3) that alternate between the program as it runs and the
//      program with giving back turned off (KIV_TEST_SERVICE_GIVE_BACK_MS=0),
//      each round a new folder of new contents and a new start of the
//      program on the same state. The service's CPU per request the client
//      made, counted until the service has been quiet for longer than it
//      waits before giving back. Target: the median with giving back at
//      most 1.2 times the median without.
// KIV_BENCH_SERVICE_PROGRAM runs another build of the program instead.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ConnectCount.h"
#include "EngineBench.h"
#include "support/ServiceProgram.h"
#include "support/TcpServer.h"

namespace {

using namespace enginebench;

std::string Sha1(const std::string& text)
{
    std::string out;
    Utils::GetHash(text, out);
    return out;
}

// One request on a connection of its own; whether it was answered with
// statuscode 0.
bool Exchange(int port, const std::string& request)
{
    int fd = kivtest::ConnectLoopback(port);
    if (fd < 0) return false;
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string got;
    char buffer[4096];
    for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(fd);
    return ok && got.compare(0, 12, "HTTP/1.1 200") == 0 && got.find("\"statuscode\":0") != std::string::npos;
}

// A dispatch of an empty file, signed as the client signs it.
std::string EmptyFileDispatch(const std::string& userKey, const std::string& filler, int index)
{
    const std::string userId = "1";
    const std::string fileId = Sha1("bench file " + std::to_string(index));
    const std::string quickId = Sha1("bench quick " + std::to_string(index));
    const std::string target = "0";
    const std::string inner = Sha1(userId + fileId + quickId + "" + target + "0");
    const std::string sig = Sha1(userKey + Utils::StringToLowerCase(inner) + filler);
    const std::string body = "api_version=2.0&fileid=" + fileId + "&filename=empty" + std::to_string(index) +
                             "&filesize=0&pickcode=&quickid=" + quickId + "&target=" + target + "&userid=" + userId;
    return "POST " + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch) +
           "?appid=0&appversion=1.0.2.26&format=json&isp=0&sig=" + sig +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `count` files of 1-200 B with contents of their own for `round`, a
// quarter directly in `folder` and the rest in 5 subfolders.
bool WriteSmallFiles(const std::string& folder, int round, int count)
{
    std::error_code error;
    for (int d = 0; d < 5; ++d) std::filesystem::create_directories(folder + "/d" + std::to_string(d), error);
    for (int i = 0; i < count; ++i) {
        const std::string path = i < count / 4 ? folder + "/f" + std::to_string(i)
                                               : folder + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i);
        std::string text = "round " + std::to_string(round) + " file " + std::to_string(i) + "\n";
        text.resize(static_cast<size_t>(1 + (i * 37 + round) % 200), '.');
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd < 0 || close(fd) != 0 || !ok) return false;
    }
    return true;
}

struct Span {
    double cpuMs = 0;      // service CPU per dispatch
    double written = 0;    // bytes the service wrote per dispatch
    double wallMs = 0;     // per dispatch, as the client waits for it
};

}  // namespace

int main()
{
    const char* chosen = std::getenv("KIV_BENCH_SERVICE_PROGRAM");
    const std::string program = chosen && *chosen ? chosen : KIV_TEST_SERVICE_PROGRAM;
    const char* heldText = std::getenv("KIV_BENCH_HELD");
    const int held = heldText && std::atoi(heldText) >= 1000 ? std::atoi(heldText) : 10000;
    std::string dir;
    if (!benchsupport::MakeBenchFolder(dir)) return 1;
    const std::string state = dir + "/state";
    kivtest::ServiceProgram service;
    if (!service.Start(program, state)) {
        std::fprintf(stderr, "could not start %s\n", program.c_str());
        return 1;
    }
    std::map<std::string, std::string> keys = kivtest::ServiceProgram::ReadKeys(state + "/keys");

    // 1. A 1 GiB upload through the engine, as the program's demo user.
    const long long size = 1LL << 30;
    const std::string file = dir + "/sparse.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
        std::perror("sparse file");
        return 1;
    }
    SignInToProgram(service.Base(), keys);
    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);
    const double serviceBefore = service.CpuSeconds();
    const double serviceUserBefore = service.UserSeconds();
    const double clientBefore = benchsupport::CpuSeconds(RUSAGE_SELF);
    Clock::time_point start = Clock::now();
    const bool uploadOk = facade->Upload(file, "", "", -1, true) &&
                          observer->WaitEnd(file, std::chrono::seconds(1800)) == transfer::TASK_FINISHED;
    const double uploadSeconds = Seconds(start, Clock::now());
    const double serviceCpu = service.CpuSeconds() - serviceBefore;
    const double serviceUser = service.UserSeconds() - serviceUserBefore;
    const double clientCpu = benchsupport::CpuSeconds(RUSAGE_SELF) - clientBefore;

    // 2. Dispatches until the service holds `held` files.
    const int kSpan = 500;
    auto measure = [&](int from, Span& span, bool& ok) {
        const double cpu = service.CpuSeconds();
        const long long written = service.WrittenBytes();
        const Clock::time_point began = Clock::now();
        for (int i = from; ok && i < from + kSpan; ++i)
            ok = Exchange(service.Port(), EmptyFileDispatch(keys["user_key"], keys["filler"], i));
        span.cpuMs = (service.CpuSeconds() - cpu) * 1000 / kSpan;
        span.written = double(service.WrittenBytes() - written) / kSpan;
        span.wallMs = Seconds(began, Clock::now()) * 1000 / kSpan;
    };
    bool dispatchOk = true;
    Span first, last;
    measure(0, first, dispatchOk);
    for (int i = kSpan; dispatchOk && i < held - kSpan; ++i)
        dispatchOk = Exchange(service.Port(), EmptyFileDispatch(keys["user_key"], keys["filler"], i));
    measure(held - kSpan, last, dispatchOk);

    // 3. Folders of small files, with and without giving memory back.
    const char* smallText = std::getenv("KIV_BENCH_SMALL_FILES");
    const int kSmallFiles = smallText && std::atoi(smallText) >= 100 ? std::atoi(smallText) : 5000;
    const char* pairsText = std::getenv("KIV_BENCH_PAIRS");
    const int kPairs = pairsText && std::atoi(pairsText) >= 1 ? std::atoi(pairsText) : 3;
    const int kGiveBackQuietMs = 1000;  // the program's wait before it gives back
    const double kGiveBackRatio = 1.2;
    std::vector<double> withGiveBack, without;  // service CPU ms per request
    bool smallOk = uploadOk && dispatchOk;
    for (int round = 0; smallOk && round < 2 * kPairs; ++round) {
        const bool givesBack = round % 2 == 1;
        service.Stop();
        const std::vector<std::string> env =
            givesBack ? std::vector<std::string>() : std::vector<std::string>{"KIV_TEST_SERVICE_GIVE_BACK_MS=0"};
        if (!service.Start(program, state, env)) {
            std::fprintf(stderr, "could not start %s again\n", program.c_str());
            smallOk = false;
            break;
        }
        keys = kivtest::ServiceProgram::ReadKeys(state + "/keys");
        SignInToProgram(service.Base(), keys);
        const std::string folder = dir + "/small" + std::to_string(round);
        smallOk = WriteSmallFiles(folder, round, kSmallFiles);
        // On the disk before the clock starts: a user's files are not
        // waiting to be written.
        ::sync();
        const double cpu = service.CpuSeconds();
        const long long connects = benchconnect::Count().load();
        const Clock::time_point began = Clock::now();
        smallOk = smallOk && facade->Upload(folder, "", "", -1, true) &&
                  observer->WaitEnd(folder, std::chrono::seconds(1200)) == transfer::TASK_FINISHED;
        const double seconds = Seconds(began, Clock::now());
        const long long requests = benchconnect::Count().load() - connects;
        // What it does once quiet (giving back) is counted too.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kGiveBackQuietMs));
        const double perRequestMs = (service.CpuSeconds() - cpu) * 1000 / static_cast<double>(std::max(1LL, requests));
        (givesBack ? withGiveBack : without).push_back(perRequestMs);
        std::printf("%d small files, giving back %s: %s in %.1f s, %lld requests, service CPU %.3f ms per request\n",
                    kSmallFiles, givesBack ? "on " : "off", smallOk ? "stored" : "FAILED", seconds, requests,
                    perRequestMs);
        std::fflush(stdout);
    }
    const double medianWith = benchsupport::Median(withGiveBack);
    const double medianWithout = benchsupport::Median(without);
    const bool giveBackCheap = smallOk && medianWith <= kGiveBackRatio * medianWithout;

    std::printf("service program %s\n", program.c_str());
    std::printf("1 GiB upload %s in %.1f s: service CPU %.2f s per GiB (user %.2f s, system %.2f s), client CPU %.2f s\n",
                uploadOk ? "stored" : "FAILED", uploadSeconds, serviceCpu, serviceUser, serviceCpu - serviceUser,
                clientCpu);
    std::printf("dispatches %s; per dispatch, first %d / last %d of %d held:\n", dispatchOk ? "answered" : "FAILED",
                kSpan, kSpan, held);
    std::printf("  service CPU %.3f ms / %.3f ms, written %.0f B / %.0f B, wall %.3f ms / %.3f ms\n", first.cpuMs,
                last.cpuMs, first.written, last.written, first.wallMs, last.wallMs);
    const bool cpuMet = serviceUser < clientCpu;
    const bool flat = last.written <= 2 * first.written + 64 && last.cpuMs <= 2 * first.cpuMs + 0.05;
    std::printf("target: service user CPU under the client's CPU: %s\n", cpuMet ? "met" : "MISSED");
    std::printf("target: state cost per dispatch flat as it holds more (at most twice): %s\n", flat ? "met" : "MISSED");
    std::printf("small files: service CPU per request, median %.3f ms giving back, %.3f ms not (%.2fx)\n",
                medianWith, medianWithout, medianWithout > 0 ? medianWith / medianWithout : 0.0);
    std::printf("target: service CPU per request giving back at most %.1fx of that without: %s\n", kGiveBackRatio,
                giveBackCheap ? "met" : "MISSED");
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    // The engine's threads are never joined.
    _exit(uploadOk && dispatchOk && cpuMet && flat && giveBackCheap ? 0 : 1);
}
