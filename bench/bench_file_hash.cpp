// Cost of the upload hashes: the file id of a large file against the
// system's sha1sum on the same file, on the fastest SHA-1 engine of the CPU
// and on the fastest without SHA instructions (as a processor without them
// would run); the quick id of a huge sparse file against a small one; and
// the raw throughput of every SHA-1 engine the CPU has. Targets (best
// runs): the file id at least 1.5 times sha1sum's speed on each engine
// measured; the fastest vector engine at least 1.8 times the portable one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"

namespace {

using benchsupport::WriteRandomFile;

const long long kLargeSize = 1LL << 30;          // 1 GiB, written for real
// The shift is done in long long because 10 << 30 is 10737418240, which does not fit in 32 bits.
const long long kSparseSize = 10LL << 30;        // 10 GiB, mostly holes
const long long kSmallSize = 1LL << 20;          // 1 MiB
const long long kMiB = 1LL << 20;

// Paths set once by main before any benchmark is registered; the benchmark functions only read
// them.
std::string g_dir;
std::string g_large;
std::string g_sparse;
std::string g_small;

const double kFileIdTarget = 1.5;  // times sha1sum's speed
const double kVectorTarget = 1.8;  // times the portable engine's speed

// Best seconds per run of each side of the file-id comparison, the file id
// per engine.
std::map<SHA1Engine, double> g_bestFileId;
// Zero means not measured yet, here and for a missing entry of the map above; main relies on this
// to tell a skipped measurement from a real one.
double g_bestSha1sum = 0;

// Keeps the smaller time, taking 0 as empty: from 0, the times 0.9, 1.1 and 0.8 leave 0.9, 0.9 and
// 0.8. A map entry just created by operator[] starts at 0, so it needs no setup.
void Note(double& best, double seconds)
{
    if (best == 0 || seconds < best) best = seconds;
}

bool MakeSparseFile(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // Extending an empty file this way writes no data, so the file has its full length while its
    // content stays holes that read as zeros.
    bool ok = ftruncate(fd, off_t(size)) == 0;
    // close comes first in the expression so that the descriptor is released even when ftruncate
    // failed.
    return close(fd) == 0 && ok;
}

void BM_FileId_1GiB(benchmark::State& state, SHA1Engine engine)
{
    // The choice of engine is process-wide, not tied to a context, so it reaches the hashing
    // inside Utils::GetFileHash; it also has to be undone at the end.
    if (!SHA1ForceEngine(engine)) {
        state.SkipWithError("CPU lacks the instructions of this engine");
        return;
    }
    for (auto _ : state) {
        // Timed by hand beside the library's own clock, because main judges the target on the best
        // single run.
        auto start = std::chrono::steady_clock::now();
        std::string out;
        int error = 0;
        if (!Utils::GetFileHash(g_large, out, error, nullptr, nullptr)) state.SkipWithError("file id failed");
        Note(g_bestFileId[engine], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
    }
    // Later benchmarks would otherwise run on the engine forced here.
    SHA1UseFastestEngine();
    state.SetBytesProcessed(state.iterations() * kLargeSize);
}

void BM_Sha1sum_1GiB(benchmark::State& state)
{
    // popen hands the command to a shell; the quotes keep the path one argument.
    const std::string command = "sha1sum '" + g_large + "'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot run sha1sum");
            break;
        }
        char line[256];
        // Reads to the end of the output, and pclose then waits for the process to exit, so the
        // time taken below covers the whole run of sha1sum, its start included.
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
        }
        if (pclose(pipe) != 0) state.SkipWithError("sha1sum failed");
        Note(g_bestSha1sum, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kLargeSize);
}

// The path comes as a pointer to one of the globals, which outlive the registered benchmark. The
// same code runs on the 10 GiB and the 1 MiB file, so the two times show whether the cost grows
// with file size.
void BM_QuickId(benchmark::State& state, const std::string* path)
{
    for (auto _ : state) {
        std::string out;
        int error = 0;
        if (!Utils::GetFileMDKiv(*path, out, error)) state.SkipWithError("quick id failed");
        benchmark::DoNotOptimize(out);
    }
}

void BM_Sha1Raw(benchmark::State& state, SHA1Engine engine)
{
    if (!SHA1ForceEngine(engine)) {
        state.SkipWithError("CPU lacks the instructions of this engine");
        return;
    }
    std::vector<unsigned char> buffer(16384);
    // A fixed seed gives every engine the same bytes.
    std::mt19937 rng(1);
    for (auto& b : buffer) b = (unsigned char)rng();
    for (auto _ : state) {
        // A fresh context each time makes one iteration a complete digest, the final padding
        // included.
        SHA1Context context;
        SHA1Reset(&context);
        SHA1Input(&context, buffer.data(), (unsigned int)buffer.size());
        SHA1Result(&context);
        benchmark::DoNotOptimize(context.Message_Digest);
    }
    SHA1UseFastestEngine();
    state.SetBytesProcessed(state.iterations() * (long long)buffer.size());
}

// Best bytes per second of each engine over 16 KiB digests, the engines
// taking turns digest by digest, so that a change in the machine's load
// falls on all of them alike.
std::map<SHA1Engine, double> InterleavedBest(const std::vector<SHA1Engine>& engines)
{
    std::vector<unsigned char> buffer(16384);
    std::mt19937 rng(2);
    for (auto& b : buffer) b = (unsigned char)rng();
    std::map<SHA1Engine, double> best;
    for (int turn = 0; turn < 4000; ++turn)
        for (SHA1Engine engine : engines) {
            // The result is not checked, so callers must pass only engines the CPU has. The switch
            // is made before the clock starts and stays out of the measured time.
            SHA1ForceEngine(engine);
            const auto start = std::chrono::steady_clock::now();
            SHA1Context context;
            SHA1Reset(&context);
            SHA1Input(&context, buffer.data(), (unsigned int)buffer.size());
            SHA1Result(&context);
            benchmark::DoNotOptimize(context.Message_Digest);
            Note(best[engine], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    SHA1UseFastestEngine();
    // Turns seconds into bytes per second: 16384 bytes in 8 microseconds become 2.048e9. From here
    // on larger is better.
    for (auto& each : best) each.second = double(buffer.size()) / each.second;
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!benchsupport::MakeBenchFolder(g_dir)) return 1;
    g_large = g_dir + "/large.bin";
    g_sparse = g_dir + "/sparse.bin";
    g_small = g_dir + "/small.bin";
    bool ready = WriteRandomFile(g_large, kLargeSize) && MakeSparseFile(g_sparse, kSparseSize) &&
                 WriteRandomFile(g_small, kSmallSize);
    // Stays false when the files could not be made, so that the exit code reports failure.
    bool met = false;
    if (!ready) {
        std::perror("creating the benchmark files");
    } else {
        const SHA1Engine fastest = SHA1FastestEngine();
        const SHA1Engine vector = SHA1FastestVectorEngine();
        std::vector<SHA1Engine> fileIdEngines = {fastest};
        // Without SHA instructions the fastest engine can itself be the vector one; it is then
        // measured and judged once.
        if (vector != fastest) fileIdEngines.push_back(vector);
        for (SHA1Engine engine : fileIdEngines)
            benchmark::RegisterBenchmark((std::string("FileId/1GiB/") + SHA1EngineName(engine)).c_str(),
                                         BM_FileId_1GiB, engine)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5)
                ->UseRealTime();
        // Real time is needed because sha1sum works in another process, whose CPU time is not
        // charged to this one.
        benchmark::RegisterBenchmark("Sha1sum/1GiB", BM_Sha1sum_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark("QuickId/sparse10GiB", BM_QuickId, &g_sparse)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("QuickId/1MiB", BM_QuickId, &g_small)->Unit(benchmark::kMicrosecond);
        // All four are registered whatever the CPU has; one it lacks reports itself as skipped.
        for (SHA1Engine engine : {SHA1Engine::Portable, SHA1Engine::Ssse3, SHA1Engine::Avx2, SHA1Engine::Hardware})
            benchmark::RegisterBenchmark((std::string("Sha1Raw/") + SHA1EngineName(engine)).c_str(), BM_Sha1Raw, engine);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        met = true;
        const double mib = double(kLargeSize) / double(kMiB);
        for (SHA1Engine engine : fileIdEngines) {
            const double fileId = g_bestFileId[engine];
            // A benchmark filter on the command line can leave either side unmeasured. That counts
            // as not met, and it also keeps zero out of the divisions below.
            if (fileId <= 0 || g_bestSha1sum <= 0) {
                std::printf("\ntarget not judged: the file id on %s or sha1sum was not measured\n", SHA1EngineName(engine));
                met = false;
                continue;
            }
            // These are times, so sha1sum's goes on top: 0.9 s against 0.5 s is a ratio of 1.8,
            // which meets 1.5.
            const double ratio = g_bestSha1sum / fileId;
            const bool ok = ratio >= kFileIdTarget;
            std::printf("\nfile id on the %s engine (%s): %.0f MiB/s, sha1sum: %.0f MiB/s, file id / sha1sum speed "
                        "ratio: %.2f\n",
                        SHA1EngineName(engine),
                        engine == SHA1Engine::Hardware ? "SHA instructions" : "as on a processor without SHA instructions",
                        mib / fileId, mib / g_bestSha1sum, ratio);
            std::printf("target: the file id at least %.1f times sha1sum's speed: %s\n", kFileIdTarget,
                        ok ? "met" : "MISSED");
            met = met && ok;
        }
        std::vector<SHA1Engine> engines;
        for (SHA1Engine engine : {SHA1Engine::Portable, SHA1Engine::Ssse3, SHA1Engine::Avx2, SHA1Engine::Hardware})
            if (SHA1EngineAvailable(engine)) engines.push_back(engine);
        std::map<SHA1Engine, double> raw = InterleavedBest(engines);
        const double portable = raw[SHA1Engine::Portable];
        // Portable as the fastest vector engine means there is none; 0 then leads to the branch
        // that does not judge.
        const double vectored = vector != SHA1Engine::Portable ? raw[vector] : 0;
        if (portable > 0 && vectored > 0) {
            std::printf("\nbest 16 KiB digests, the engines taking turns:");
            for (const auto& each : raw) std::printf(" %s %.0f MB/s", SHA1EngineName(each.first), each.second / 1e6);
            // These are speeds, so the order is the reverse of the file id ratio above.
            const double ratio = vectored / portable;
            const bool ok = ratio >= kVectorTarget;
            std::printf("\ntarget: the %s engine at least %.1f times the portable one's speed: %.2f %s\n",
                        SHA1EngineName(vector), kVectorTarget, ratio, ok ? "met" : "MISSED");
            met = met && ok;
        } else {
            std::printf("\ntarget not judged: the CPU has no vector engine\n");
            met = false;
        }
    }
    unlink(g_large.c_str());
    unlink(g_sparse.c_str());
    unlink(g_small.c_str());
    // rmdir removes only an empty folder, so the files have to go first.
    rmdir(g_dir.c_str());
    return ready && met ? 0 : 1;
}
