// Large folders killed half-way: folders of 10,000 and 50,000 files of
// 1-3,000 B in 100 subfolders go up through the upload helper program (the
// engine in a process of its own, HOME a folder of the benchmark's), which
// is ended with SIGKILL once the loopback service (in this process) has
// placed half of them and holds every further request unanswered; a second
// helper process goes on from the record and sends the rest. Prints each
// process's time and the second one's time per file. Targets: every file
// placed, none more than twice and at most one a worker twice (those that
// may have been placed and not yet recorded as the kill came); the second
// process's time per file at 50,000 at most 1.5 times that at 10,000 (going
// on does not cost more per file as the folder grows).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackService.h"
#include "support/UploadService.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Route = kivtest::UploadService::RouteId;
using Fault = kivtest::UploadService::Fault;

// The session the helper signs with (tests/transfer/UploadFixture.h).
const char* const kUserId = "u1";
const char* const kUserKey = "userkey-1";
const char* const kFiller = "fi11er";
// Files a folder has on the wire at once at most (the engine's default).
const int kMaxWorkers = 3;
const double kTargetRatio = 1.5;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The helper on `root` with HOME at `home`; its pid, -1 when it did not start.
pid_t SpawnHelper(const std::string& base, const std::string& root, const std::string& mode, const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).compare(0, 5, "HOME=") != 0) env.push_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = {KIV_UPLOAD_HELPER, base, root, mode};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, KIV_UPLOAD_HELPER, nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// The helper's exit code; -1 when it ended otherwise or not within `limit`
// (then it is killed).
int WaitHelper(pid_t pid, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Run {
    bool ok = false;
    double firstSeconds = 0;   // from the start to the kill
    double secondSeconds = 0;  // the second process, start to exit
    size_t sentSecond = 0;     // files the second process placed
    int again = 0;             // files placed twice
    size_t lost = 0;
};

Run KilledHalfWay(int count)
{
    Run run;
    char pattern[] = "/tmp/kiv_bench_killed_XXXXXX";
    if (!mkdtemp(pattern)) return run;
    const std::string home = pattern;
    const std::string root = home + "/F";
    for (int i = 0; i < count; ++i) {
        const std::string folder = root + "/d" + std::to_string(i % 100);
        if (i < 100) std::filesystem::create_directories(folder);
        std::ofstream(folder + "/f" + std::to_string(i) + (i % 7 == 0 ? " " : ""), std::ios::binary)
            << std::string(1 + (i * 7919) % 3000, static_cast<char>('a' + i % 26)) << i;
    }
    ::sync();

    kivtest::LoopbackService loopback;
    loopback.SetRecording(false);
    kivtest::UploadService uploads(loopback, kFiller);
    uploads.AddUser(kUserId, kUserKey);
    if (!loopback.Start()) return run;

    const Clock::time_point start = Clock::now();
    pid_t child = SpawnHelper(loopback.BaseUrl(), root, "upload", home);
    if (child < 0) return run;
    // Looked at now and then: a look holds the service up.
    while (uploads.FileCount() < static_cast<size_t>(count / 2) && Seconds(start, Clock::now()) < 3600)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Fault hold = Fault::Of(Fault::Kind::Stall).Times(-1);
    for (Route route : {Route::Dispatch, Route::Resume, Route::Chunk}) uploads.SetFault(route, hold);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    run.firstSeconds = Seconds(start, Clock::now());
    const size_t before = uploads.FileCount();
    uploads.ClearFaults();

    const Clock::time_point resumed = Clock::now();
    child = SpawnHelper(loopback.BaseUrl(), root, "resume", home);
    const int exit = child < 0 ? -1 : WaitHelper(child, std::chrono::seconds(3600));
    run.secondSeconds = Seconds(resumed, Clock::now());
    std::map<std::string, int> placed;
    for (const kivtest::UploadService::DiskFile& f : uploads.Files()) ++placed[f.folderId + "/" + f.name];
    run.sentSecond = uploads.FileCount() - before;
    bool none3 = true;
    for (const auto& p : placed) {
        run.again += p.second - 1;
        none3 = none3 && p.second <= 2;
    }
    run.lost = placed.size() < static_cast<size_t>(count) ? count - placed.size() : 0;
    run.ok = exit == 0 && before < static_cast<size_t>(count) && run.lost == 0 && none3 && run.again <= kMaxWorkers;
    std::printf("%d files: killed after %.1f s with %zu placed; the next process placed %zu in %.1f s (%.3f ms a "
                "file), exit %d, %d placed twice, %zu lost: %s\n",
                count, run.firstSeconds, before, run.sentSecond, run.secondSeconds,
                run.sentSecond ? run.secondSeconds * 1000 / static_cast<double>(run.sentSecond) : 0.0, exit, run.again,
                run.lost, run.ok ? "ok" : "FAILED");
    std::fflush(stdout);
    loopback.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return run;
}

}  // namespace

int main()
{
    const Run small = KilledHalfWay(10000);
    const Run large = KilledHalfWay(50000);
    const auto perFile = [](const Run& r) {
        return r.sentSecond ? r.secondSeconds / static_cast<double>(r.sentSecond) : 0.0;
    };
    const bool met = small.ok && large.ok && perFile(large) <= kTargetRatio * perFile(small);
    std::printf("target: every file placed, at most %d twice; going on at 50,000 at most %.1fx the time per file "
                "at 10,000 (%.2fx): %s\n",
                kMaxWorkers, kTargetRatio, perFile(small) > 0 ? perFile(large) / perFile(small) : 0.0,
                met ? "met" : "MISSED");
    std::fflush(stdout);
    return met ? 0 : 1;
}
