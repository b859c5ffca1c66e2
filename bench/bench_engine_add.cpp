// 1,000 small files picked at once, added as the window adds them: one
// CTransferManager::Upload() call per file in a loop on the calling thread,
// each starting at once, through the engine facade against the loopback
// upload service (in a child process). The window's thread makes those
// calls, so together they must return within 1 s; and each task may cost at
// most 2 syncs of the disk over its life (added, sent, finished), counted
// from the first call until the syncs have settled after the last finish.
// Each round is a fresh set of files of new contents.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"
#include "SyncCount.h"

namespace {

using namespace enginebench;
using benchsupport::Median;

const int kFiles = 1000;
const int kRounds = 3;
const double kCallsLimitSeconds = 1.0;
const double kSyncsPerTaskLimit = 2.0;

struct Round {
    double calls = 0;    // the 1,000 calls together
    double slowest = 0;  // the slowest call
    double ended = 0;    // from the first call to the last finish
    long long syncs = 0;
};

// Waits until no sync has come for longer than the writer's gap between
// progress saves (3 s), so that a write the last finish left due is counted.
long long SettledSyncs()
{
    long long seen = benchsync::Count().load();
    Clock::time_point quiet = Clock::now();
    const Clock::time_point limit = quiet + std::chrono::seconds(120);
    while (Clock::now() < limit && Seconds(quiet, Clock::now()) < 4.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long long now = benchsync::Count().load();
        if (now != seen) {
            seen = now;
            quiet = Clock::now();
        }
    }
    return seen;
}

bool RunRound(ChildService& service, transfer::CTransferManager* facade, TimingObserver* observer,
              const std::string& dir, int round, Round& r)
{
    const std::string folder = dir + "/round" + std::to_string(round);
    std::filesystem::create_directories(folder);
    std::vector<std::string> names, contents;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("r" + std::to_string(round) + "f" + std::to_string(i));
        contents.push_back("round " + std::to_string(round) + ", file " + std::to_string(i) + " of a pick\n");
        std::ofstream(folder + "/" + names.back(), std::ios::binary) << contents.back();
    }
    const long long syncsBefore = benchsync::Count().load();
    const Clock::time_point start = Clock::now();
    for (const std::string& name : names) {
        const Clock::time_point call = Clock::now();
        if (!facade->Upload(folder + "/" + name, "", "", -1, true)) {
            std::fprintf(stderr, "Upload refused %s\n", name.c_str());
            return false;
        }
        r.slowest = std::max(r.slowest, Seconds(call, Clock::now()));
    }
    r.calls = Seconds(start, Clock::now());
    for (const std::string& name : names) {
        if (observer->WaitEnd(folder + "/" + name, std::chrono::seconds(600)) != transfer::TASK_FINISHED) {
            std::fprintf(stderr, "%s did not finish\n", name.c_str());
            return false;
        }
    }
    r.ended = Seconds(start, Clock::now());
    r.syncs = SettledSyncs() - syncsBefore;
    for (int i = 0; i < kFiles; ++i) {
        std::string sha1;
        if (!Utils::GetHash(contents[i], sha1) || !service.Holds(names[i], sha1)) {
            std::fprintf(stderr, "the service does not hold %s\n", names[i].c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main()
{
    std::string dir;
    ChildService service;
    if (!benchsupport::MakeBenchFolder(dir) || !service.Start()) {
        std::perror("setting up");
        return 1;
    }
    SignIn(service.Base());
    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average before the rounds: %.1f\n", load[0]);
    std::vector<double> calls, perTask;
    bool failed = false;
    for (int round = 1; round <= kRounds && !failed; ++round) {
        Round r;
        failed = !RunRound(service, facade, observer, dir, round, r);
        if (failed) break;
        calls.push_back(r.calls);
        perTask.push_back(double(r.syncs) / kFiles);
        std::printf("round %d: %d Upload() calls in %.3f s (slowest %.2f ms), all finished after %.2f s, "
                    "%lld syncs, %.3f a task\n",
                    round, kFiles, r.calls, r.slowest * 1000, r.ended, r.syncs, perTask.back());
        std::fflush(stdout);
    }
    getloadavg(load, 3);
    std::printf("load average after the rounds: %.1f\n", load[0]);
    if (failed) {
        std::fprintf(stderr, "a round failed\n");
    } else {
        const double c = Median(calls), s = Median(perTask);
        const bool callsOk = c <= kCallsLimitSeconds, syncsOk = s <= kSyncsPerTaskLimit;
        std::printf("median of %d: %d Upload() calls in %.3f s (target %.1f s): %s; %.3f syncs a task "
                    "(target %.0f): %s\n",
                    kRounds, kFiles, c, kCallsLimitSeconds, callsOk ? "met" : "MISSED", s, kSyncsPerTaskLimit,
                    syncsOk ? "met" : "MISSED");
        failed = !callsOk || !syncsOk;
    }
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    _exit(failed ? 1 : 0);
}
