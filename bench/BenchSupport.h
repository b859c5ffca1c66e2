// Small pieces the benchmark programs share: files of known random bytes,
// a file cut into upload chunks with their block hashes, the curl
// configuration that posts those chunks, the process's figures, and the
// SHA-1 engine a run measures.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"

namespace benchsupport {

const long long kMiB = 1048576;

// A fresh folder of the benchmark's own under /tmp; false (with the reason
// printed) when none could be made.
inline bool MakeBenchFolder(std::string& folder)
{
    char pattern[] = "/tmp/kiv_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    folder = pattern;
    return true;
}

// The SHA-1 engine the client's digests use in this run, made so and
// printed: the one named in KIV_BENCH_SHA1 ("portable", "ssse3", "avx2",
// "sha", or "vector" for the fastest without SHA instructions, as a
// processor without them would run), else the fastest the CPU has. False
// (with the reason printed) when the CPU lacks the one named or the name is
// unknown.
inline bool ForceSha1FromEnvironment(SHA1Engine& engine)
{
    const char* named = std::getenv("KIV_BENCH_SHA1");
    engine = SHA1FastestEngine();
    if (named != nullptr && *named != '\0') {
        bool known = std::strcmp(named, "vector") == 0;
        if (known) engine = SHA1FastestVectorEngine();
        for (SHA1Engine each : {SHA1Engine::Portable, SHA1Engine::Ssse3, SHA1Engine::Avx2, SHA1Engine::Hardware})
            if (std::strcmp(named, SHA1EngineName(each)) == 0) {
                engine = each;
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "KIV_BENCH_SHA1=%s: no such SHA-1 engine\n", named);
            return false;
        }
    }
    if (!SHA1ForceEngine(engine)) {
        std::fprintf(stderr, "the CPU lacks the instructions of the SHA-1 engine %s\n", SHA1EngineName(engine));
        return false;
    }
    std::printf("SHA-1 engine measured: %s (%s)\n", SHA1EngineName(engine),
                engine == SHA1Engine::Hardware ? "SHA instructions"
                                               : "as on a processor without SHA instructions");
    std::fflush(stdout);
    return true;
}

inline long PeakRssKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The middle of a benchmark's rounds (the upper one of an even count; 0
// for none).
inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User plus system seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double CpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The same bytes every run (a fixed seed), so figures compare across runs.
inline bool WriteRandomFile(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    bool ok = true;
    for (long long left = size; left > 0 && ok;) {
        for (auto& v : block) v = rng();
        size_t n = size_t(std::min<long long>(left, (long long)(block.size() * 8)));
        ok = write(fd, block.data(), n) == ssize_t(n);
        left -= (long long)n;
    }
    return close(fd) == 0 && ok;
}

struct ChunkFile {
    std::string path;
    long long from;
    long long to;
    std::string hash;
};

// `file` (`size` bytes) cut into 1 MiB chunk files in `dir` with their
// block hashes, for curl, which cannot hash a range itself.
inline bool SplitChunks(const std::string& file, long long size, const std::string& dir,
                        std::vector<ChunkFile>& chunks)
{
    chunks.clear();
    FILE* in = fopen(file.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<unsigned char> buffer(kMiB);
    bool ok = true;
    for (long long from = 0; from < size && ok; from += kMiB) {
        size_t n = fread(buffer.data(), 1, buffer.size(), in);
        ChunkFile chunk{dir + "/chunk." + std::to_string(from / kMiB), from, from + (long long)n, ""};
        ok = n > 0 && Utils::GetHash(buffer.data(), (unsigned int)n, chunk.hash);
        FILE* out = ok ? fopen(chunk.path.c_str(), "wb") : nullptr;
        ok = out != nullptr && fwrite(buffer.data(), 1, n, out) == n;
        if (out) ok = fclose(out) == 0 && ok;
        chunks.push_back(chunk);
    }
    fclose(in);
    return ok;
}

inline void RemoveChunks(const std::vector<ChunkFile>& chunks)
{
    for (const ChunkFile& c : chunks) unlink(c.path.c_str());
}

// A curl configuration posting every chunk to `url` as the client's chunk
// request does, one request after the other.
inline bool WriteCurlChunkConfig(const std::string& config, const std::string& url, const std::string& fileId,
                                 const std::string& quickId, const std::string& pickCode,
                                 const std::vector<ChunkFile>& chunks)
{
    FILE* cfg = fopen(config.c_str(), "w");
    if (cfg == nullptr) return false;
    for (const ChunkFile& c : chunks) {
        fprintf(cfg,
                "url = \"%s\"\nheader = \"Expect:\"\nform = \"fileid=%s\"\nform = \"quickid=%s\"\n"
                "form = \"ctrange=%lld-%lld\"\nform = \"cthash=%s\"\n"
                "form = \"uploadfile=@%s;filename=%s;type=application/octet-stream\"\noutput = \"/dev/null\"\n%s",
                url.c_str(), fileId.c_str(), quickId.c_str(), c.from, c.to, c.hash.c_str(), c.path.c_str(),
                pickCode.c_str(), &c == &chunks.back() ? "" : "next\n");
    }
    return fclose(cfg) == 0;
}

}  // namespace benchsupport
