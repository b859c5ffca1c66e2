// The loopback test service as a program of its own, for trying the client
// by hand: prints its address and serves until it is killed.
//
// It keeps its state in one folder (KIV_TEST_SERVICE_FOLDER, else
// kiv-loopback-service/ under $XDG_DATA_HOME or ~/.local/share, mode 0700):
// the files it received and the partial uploads with their offsets and
// pick codes (files/, uploads.state), and the keys and port of the run
// (keys), so that a service started again serves the same keys and data
// on the same port (when it is free) and uploads resume where they were.
// A state file it cannot read (of another version, or damaged) is left as
// it is and the program does not start; kept records whose pick codes are
// not ones it makes are dropped, each said on stderr.
// KIV_SIGNIN_SIGNING_KEY and KIV_SIGNATURE_FILLER, when given, replace the
// kept keys. KIV_TEST_SERVICE_CHUNK_DELAY_MS holds every chunk's reply that
// long (the chunk is kept first), to watch an upload go slowly.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Makes `path` and its missing parents; the last one is the user's alone.
bool MakeFolder(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           chmod(path.c_str(), 0700) == 0;
}

std::string StateFolder()
{
    std::string folder = Env("KIV_TEST_SERVICE_FOLDER");
    if (!folder.empty()) return folder;
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
        const std::string home = Env("HOME");
        if (home.empty()) return std::string();
        data = home + "/.local/share";
    }
    return data + "/kiv-loopback-service";
}

// name=value lines.
std::map<std::string, std::string> ReadKeys(const std::string& path)
{
    std::map<std::string, std::string> keys;
    FILE* in = fopen(path.c_str(), "re");
    if (!in) return keys;
    char line[512];
    while (fgets(line, sizeof line, in)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t eq = text.find('=');
        if (eq != std::string::npos) keys[text.substr(0, eq)] = text.substr(eq + 1);
    }
    fclose(in);
    return keys;
}

// Written beside the old file and renamed over it, for the user alone.
bool WriteKeys(const std::string& path, const std::map<std::string, std::string>& keys)
{
    std::string text;
    for (const auto& entry : keys) text += entry.first + "=" + entry.second + "\n";
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

// A kept key, one from the environment in its place, or a new one.
std::string Key(std::map<std::string, std::string>& keys, const char* name, const char* variable, size_t length)
{
    std::string value = Env(variable);
    if (value.empty()) value = keys[name];
    if (value.empty()) value = RandomHex(length);
    keys[name] = value;
    return value;
}

}  // namespace

int main()
{
    // Blocked before any thread starts, so every thread inherits the mask
    // and the signal reaches the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Each request's body (a chunk of up to 1 MiB) is taken in a buffer of
    // its own: from mapped memory given back after each, every chunk would
    // fault in fresh pages and clear them, which costs more than hashing
    // the chunk. Kept in two heaps that stay mapped (up to a few MiB), the
    // same pages serve the next chunk.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);

    const std::string state = StateFolder();
    const std::string files = state + "/files";
    if (state.empty() || !MakeFolder(state) || !MakeFolder(files)) {
        fprintf(stderr, "could not make the service's folder %s\n", state.c_str());
        return 1;
    }
    const std::string keysPath = state + "/keys";
    std::map<std::string, std::string> keys = ReadKeys(keysPath);
    const std::string signingKey = Key(keys, "signing_key", "KIV_SIGNIN_SIGNING_KEY", 15);
    const std::string filler = Key(keys, "filler", "KIV_SIGNATURE_FILLER", 6);
    const std::string userKey = Key(keys, "user_key", "", 32);
    const int port = atoi(keys["port"].c_str());

    kivtest::LoopbackService service;
    // It runs for as long as a user backs up through it: nothing of the
    // requests is kept beyond what the upload routes hold.
    service.SetRecording(kivtest::LoopbackService::Recording::Nothing);
    if (port > 0 && port < 65536) service.SetPreferredPort(port);
    // Every local user can reach it: it serves the service's own routes
    // only (the routes of the tests' faults are set by the tests that need
    // them, in their own service).
    // Sign-in with the account demo / demo, signed with the kept signing
    // key (a client given the same key signs in).
    kivtest::SigninService signin(service, signingKey);
    // Uploads of the demo account, signed with the kept filler; assembled
    // files and partial uploads stay in the folder.
    kivtest::UploadService uploads(service, filler);
    uploads.SetStore(kivtest::UploadService::Store::Folder, files);
    std::string problem;
    if (!uploads.SetStateFile(state + "/uploads.state", &problem)) {
        fprintf(stderr, "kiv_test_service: %s\n", problem.c_str());
        return 1;
    }
    uploads.AddUser("1", userKey);
    const int delayMs = atoi(Env("KIV_TEST_SERVICE_CHUNK_DELAY_MS").c_str());
    if (delayMs > 0) {
        using Fault = kivtest::UploadService::Fault;
        uploads.SetFault(kivtest::UploadService::RouteId::Chunk,
                         Fault::Of(Fault::Kind::Delay).Times(-1).DelayMs(delayMs).ApplyFirst());
    }
    if (!service.Start()) {
        fprintf(stderr, "could not start the test service\n");
        return 1;
    }
    keys["port"] = std::to_string(service.Port());
    if (!WriteKeys(keysPath, keys)) {
        fprintf(stderr, "could not keep the keys in %s\n", keysPath.c_str());
        return 1;
    }
    signin.AddAccount("demo", "demo",
                      "{\"state\":true,\"user_id\":\"1\",\"user_name\":\"demo\",\"cookie\":\"demo\","
                      "\"userkey\":\"" + userKey + "\",\"url_upload\":\"" + uploads.UploadUrl() +
                          "\",\"url_resume\":\"" + uploads.ResumeUrl() + "\",\"url_cancel\":\"" +
                          uploads.CancelUrl() +
                          "\",\"target\":\"0\",\"size_limit\":1099511627776,\"time_limit\":0,"
                          "\"space\":{\"byte_size_total\":1099511627776,\"byte_size_used\":0}}");
    printf("%s\n", service.BaseUrl().c_str());
    printf("routes: %s\n", kivtest::SigninService::kPath);
    printf("upload routes: %s %s %s %s %s\n", kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Resume).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Cancel).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Check).c_str(),
           kivtest::UploadService::Path(kivtest::UploadService::RouteId::Chunk).c_str());
    printf("state: %s\n", state.c_str());
    printf("keys: %s\n", keysPath.c_str());
    printf("uploaded files: %s\n", files.c_str());
    fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    service.Stop();
    return 0;
}
