// Cost of the upload hashes: the file id of a large file against the
// system's sha1sum on the same file, the quick id of a huge sparse file
// against a small one, and the raw throughput of both SHA-1 engines.
// Target: the file id at least as fast as sha1sum (best runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"

namespace {

using benchsupport::WriteRandomFile;

const long long kLargeSize = 1LL << 30;          // 1 GiB, written for real
const long long kSparseSize = 10LL << 30;        // 10 GiB, mostly holes
const long long kSmallSize = 1LL << 20;          // 1 MiB

std::string g_dir;
std::string g_large;
std::string g_sparse;
std::string g_small;

// Best seconds per run of each side of the file-id comparison.
double g_bestFileId = 0;
double g_bestSha1sum = 0;

void Note(double& best, double seconds)
{
    if (best == 0 || seconds < best) best = seconds;
}

bool MakeSparseFile(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(size)) == 0;
    return close(fd) == 0 && ok;
}

void BM_FileId_1GiB(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string out;
        int error = 0;
        if (!Utils::GetFileHash(g_large, out, error, nullptr, nullptr)) state.SkipWithError("file id failed");
        Note(g_bestFileId, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kLargeSize);
}

void BM_Sha1sum_1GiB(benchmark::State& state)
{
    const std::string command = "sha1sum '" + g_large + "'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot run sha1sum");
            break;
        }
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
        }
        if (pclose(pipe) != 0) state.SkipWithError("sha1sum failed");
        Note(g_bestSha1sum, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * kLargeSize);
}

void BM_QuickId(benchmark::State& state, const std::string* path)
{
    for (auto _ : state) {
        std::string out;
        int error = 0;
        if (!Utils::GetFileMDKiv(*path, out, error)) state.SkipWithError("quick id failed");
        benchmark::DoNotOptimize(out);
    }
}

void BM_Sha1Raw(benchmark::State& state, bool portable)
{
    if (!portable && !SHA1HardwareAvailable()) {
        state.SkipWithError("CPU has no SHA instructions");
        return;
    }
    SHA1ForcePortable(portable);
    std::vector<unsigned char> buffer(16384);
    std::mt19937 rng(1);
    for (auto& b : buffer) b = (unsigned char)rng();
    for (auto _ : state) {
        SHA1Context context;
        SHA1Reset(&context);
        SHA1Input(&context, buffer.data(), (unsigned int)buffer.size());
        SHA1Result(&context);
        benchmark::DoNotOptimize(context.Message_Digest);
    }
    SHA1ForcePortable(false);
    state.SetBytesProcessed(state.iterations() * (long long)buffer.size());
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
    bool met = false;
    if (!ready) {
        std::perror("creating the benchmark files");
    } else {
        benchmark::RegisterBenchmark("FileId/1GiB", BM_FileId_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark("Sha1sum/1GiB", BM_Sha1sum_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark("QuickId/sparse10GiB", BM_QuickId, &g_sparse)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("QuickId/1MiB", BM_QuickId, &g_small)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Sha1Raw/portable", BM_Sha1Raw, true);
        benchmark::RegisterBenchmark("Sha1Raw/hardware", BM_Sha1Raw, false);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (g_bestFileId > 0 && g_bestSha1sum > 0) {
            const double gib = double(kLargeSize) / double(1LL << 30);
            std::printf("\nfile id: %.0f MiB/s, sha1sum: %.0f MiB/s, file id / sha1sum speed ratio: %.2f\n",
                        gib * 1024 / g_bestFileId, gib * 1024 / g_bestSha1sum, g_bestSha1sum / g_bestFileId);
            met = g_bestFileId <= g_bestSha1sum;
            std::printf("target: the file id at least as fast as sha1sum: %s\n", met ? "met" : "MISSED");
        } else {
            std::printf("\ntarget not judged: the file id or sha1sum was not measured\n");
        }
    }
    unlink(g_large.c_str());
    unlink(g_sparse.c_str());
    unlink(g_small.c_str());
    rmdir(g_dir.c_str());
    return ready && met ? 0 : 1;
}
