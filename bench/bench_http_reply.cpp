// What reading a reply costs the HTTP client: a 1 MiB body sent in chunks
// of one byte each (6 MiB on the wire), end to end against the loopback
// service. Reports the CPU time of the reading thread.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "pro/common/Settings.h"
#include "pro/http/XPHttpClient.h"
#include "support/LoopbackService.h"

namespace {

double ThreadCpuSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_OneByteChunks(benchmark::State& state)
{
    const size_t bodySize = static_cast<size_t>(state.range(0));
    kivtest::LoopbackService service;
    if (!service.Start()) {
        state.SkipWithError("no loopback service");
        return;
    }
    service.SetRoute("GET", "/chunks", kivtest::ScriptedReply::Chunked(std::string(bodySize, 'x'), 1));
    Settings::Set(Settings::Key::ReceiveTimeoutMs, "60000");
    Settings::Set(Settings::Key::MaxReplyBodyBytes, "8388608");
    double cpu = 0;
    for (auto _ : state) {
        XPHttpClient client;
        std::string reply;
        bool networkError = false;
        double start = ThreadCpuSeconds();
        bool ok = client.Get(service.BaseUrl() + "/chunks", reply, networkError);
        cpu += ThreadCpuSeconds() - start;
        if (!ok || reply.size() != bodySize) state.SkipWithError("the reply did not arrive whole");
    }
    state.counters["cpu_s_per_reply"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bodySize));
}
BENCHMARK(BM_OneByteChunks)->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
