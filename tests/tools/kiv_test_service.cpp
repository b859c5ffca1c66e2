// The loopback test service as a program of its own, for trying the client
// by hand: prints its address and serves until it is killed.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/LoopbackService.h"
#include "support/SigninService.h"

int main()
{
    using kivtest::ScriptedReply;
    // Blocked before any thread starts, so every thread inherits the mask
    // and the signal reaches the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
    // Sign-in with the account demo / demo, signed with the key given in
    // KIV_SIGNIN_SIGNING_KEY (a client built with the same key signs in).
    const char* key = std::getenv("KIV_SIGNIN_SIGNING_KEY");
    kivtest::SigninService signin(service, key ? key : "");
    signin.AddAccount("demo", "demo",
                      "{\"state\":true,\"user_id\":\"1\",\"user_name\":\"demo\",\"cookie\":\"demo\","
                      "\"space\":{\"byte_size_total\":1099511627776,\"byte_size_used\":0}}");
    if (!service.Start()) {
        fprintf(stderr, "could not start the test service\n");
        return 1;
    }
    service.SetRoute("GET", "/redirect", ScriptedReply::Redirect(service.BaseUrl() + "/"));
    printf("%s\n", service.BaseUrl().c_str());
    printf("routes: / /chunked /slow /redirect /error /close /stall %s\n", kivtest::SigninService::kPath);
    fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    service.Stop();
    return 0;
}
