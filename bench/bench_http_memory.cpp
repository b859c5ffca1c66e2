// Peak memory of the HTTP client reading a very large reply: a 256 MiB
// body (Content-Length framing) from the loopback service. Prints the peak
// resident size of the process before and after the call, in MiB. One
// reply per run: the peak is the process's. An argument replaces the body
// cap of web-API replies (bytes), to see what an accepted reply costs.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "pro/common/Settings.h"
#include "pro/http/XPHttpClient.h"
#include "support/LoopbackService.h"

namespace {

long PeakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) Settings::Set(Settings::Key::MaxReplyBodyBytes, argv[1]);
    const long long bodySize = 256LL << 20;
    kivtest::LoopbackService service;
    if (!service.Start()) return 1;
    // The service streams the body without holding it.
    service.SetRoute("GET", "/big", kivtest::ScriptedReply::Streamed(bodySize));
    Settings::Set(Settings::Key::ReceiveTimeoutMs, "60000");
    long before = PeakMiB();
    XPHttpClient client;
    std::string reply;
    bool networkError = false;
    bool ok = client.Get(service.BaseUrl() + "/big", reply, networkError);
    long after = PeakMiB();
    printf("reply %s, body kept %zu bytes\n", ok ? "accepted" : "refused", reply.size());
    printf("body %lld MiB: peak resident before %ld MiB, after %ld MiB\n", bodySize >> 20, before, after);
    return 0;
}
