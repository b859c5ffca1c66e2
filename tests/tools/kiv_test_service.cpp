// The loopback test service as a program of its own, for trying the client
// by hand: prints its address and serves until it is killed.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "support/LoopbackService.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main()
{
    using kivtest::ScriptedReply;
    kivtest::LoopbackService service;
    service.SetRoute("GET", "/", ScriptedReply::Ok("{\"state\":true}"));
    service.SetRoute("POST", "/", ScriptedReply::Ok("{\"state\":true}"));
    service.SetRoute("GET", "/chunked", ScriptedReply::Chunked("{\"state\":true,\"data\":\"chunked\"}", 8));
    service.SetRoute("GET", "/slow", [](const kivtest::RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::Ok("{\"state\":true}");
        reply.oneBytePieces = true;
        return reply;
    });
    service.SetRoute("GET", "/error", ScriptedReply::Status(500, "Internal Server Error", "{\"state\":false}"));
    service.SetRoute("GET", "/close", ScriptedReply::CloseWithoutReply());
    service.SetRoute("GET", "/stall", ScriptedReply::Stall());
    if (!service.Start()) {
        fprintf(stderr, "could not start the test service\n");
        return 1;
    }
    service.SetRoute("GET", "/redirect", ScriptedReply::Redirect(service.BaseUrl() + "/"));
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    printf("%s\n", service.BaseUrl().c_str());
    printf("routes: / /chunked /slow /redirect /error /close /stall\n");
    fflush(stdout);
    while (!g_stop) pause();
    service.Stop();
    return 0;
}
