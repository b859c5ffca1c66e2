// The loopback test service as a program of its own, for trying the client
// by hand: prints its address and serves until it is killed.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/LoopbackService.h"
#include "support/SigninService.h"
#include "support/UploadService.h"

namespace {

// A user key for this run only: the sign-in reply hands it to the client,
// which signs its dispatches with it.
std::string RandomHex(size_t length)
{
    std::string out;
    unsigned char byte = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && out.size() < length && read(fd, &byte, 1) == 1) out += "0123456789abcdef"[byte % 16];
    if (fd >= 0) close(fd);
    return out;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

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
    kivtest::SigninService signin(service, Env("KIV_SIGNIN_SIGNING_KEY"));
    if (!service.Start()) {
        fprintf(stderr, "could not start the test service\n");
        return 1;
    }
    // Uploads of the demo account, signed with the filler given in
    // KIV_SIGNATURE_FILLER; assembled files go to KIV_TEST_SERVICE_FOLDER,
    // or a fresh folder under the temporary folder.
    std::string folder = Env("KIV_TEST_SERVICE_FOLDER");
    if (folder.empty()) {
        char pattern[] = "/tmp/kiv-service-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            fprintf(stderr, "could not make a folder for uploads\n");
            return 1;
        }
        folder = pattern;
    }
    kivtest::UploadService uploads(service, Env("KIV_SIGNATURE_FILLER"));
    uploads.SetStore(kivtest::UploadService::Store::Folder, folder);
    const std::string userKey = RandomHex(32);
    uploads.AddUser("1", userKey);
    signin.AddAccount("demo", "demo",
                      "{\"state\":true,\"user_id\":\"1\",\"user_name\":\"demo\",\"cookie\":\"demo\","
                      "\"userkey\":\"" + userKey + "\",\"url_upload\":\"" + uploads.UploadUrl() +
                          "\",\"url_resume\":\"" + uploads.ResumeUrl() + "\",\"url_cancel\":\"" +
                          uploads.CancelUrl() +
                          "\",\"target\":\"0\",\"size_limit\":1099511627776,\"time_limit\":0,"
                          "\"space\":{\"byte_size_total\":1099511627776,\"byte_size_used\":0}}");
    service.SetRoute("GET", "/redirect", ScriptedReply::Redirect(service.BaseUrl() + "/"));
    printf("%s\n", service.BaseUrl().c_str());
    printf("routes: / /chunked /slow /redirect /error /close /stall %s\n", kivtest::SigninService::kPath);
    printf("upload routes: %s %s %s %s %s\n", kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Resume).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Cancel).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Check).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Chunk).c_str());
    printf("uploaded files: %s\n", folder.c_str());
    fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    service.Stop();
    return 0;
}
