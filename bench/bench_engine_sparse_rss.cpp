// Peak memory of the client while it uploads a 4 GiB sparse file through the
// engine facade to the loopback upload service (in a child process, so the
// client is measured alone). Target: under 64 MiB for the process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "EngineBench.h"

int main()
{
    using namespace enginebench;
    const long long size = 4LL << 30;
    char pattern[] = "/tmp/kiv_bench_sparse_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string file = dir + "/sparse.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
        std::perror("sparse file");
        return 1;
    }
    ChildService service;
    if (!service.Start()) return 1;
    SignIn(service.Base());
    const long before = PeakRssKiB();

    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);
    Clock::time_point start = Clock::now();
    bool ok = facade->Upload(file, "", "", -1, true) &&
              observer->WaitEnd(file, std::chrono::seconds(1200)) == transfer::TASK_FINISHED;
    const double seconds = Seconds(start, Clock::now());
    std::string sha1;
    int error = 0;
    ok = ok && Utils::GetFileHash(file, sha1, error, nullptr, nullptr) && service.Holds("sparse.bin", sha1);
    const long peak = PeakRssKiB();
    const bool met = peak < 64 * 1024;
    std::printf("4 GiB sparse file %s in %.1f s; peak RSS of the client %ld KiB (%.1f MiB; %ld KiB before the "
                "engine started; target: under 64 MiB) %s\n",
                ok ? "uploaded" : "FAILED", seconds, peak, peak / 1024.0, before, met ? "met" : "MISSED");
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(ok && met ? 0 : 1);
}
