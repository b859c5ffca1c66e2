// The loopback test service as a program of its own, for trying the client
// by hand: prints its address and serves until it is killed.
//
// It keeps its state in one folder (KIV_TEST_SERVICE_FOLDER, else
// kiv-loopback-service/ under $XDG_DATA_HOME or ~/.local/share, mode 0700):
// the files it received and the partial uploads with their offsets and
// pick codes (files/, uploads.state), and the keys and port of the run
// (keys), so that a service started again serves the same keys and data
// on the same port (when it is free) and uploads resume where they were.
// A state file it cannot read (of another version, or damaged), or a state
// or keys file that is not a regular file (a FIFO, a folder, a link), is
// left as it is and the program does not start, naming the file and why;
// kept records whose pick codes are not ones it makes are dropped, each
// said on stderr. SIGTERM or SIGINT ends it at any moment: at start at
// once, once it serves after stopping the service. What the bodies of
// many uploads at once took is given back once it has served nothing for
// KIV_TEST_SERVICE_GIVE_BACK_MS milliseconds (default 1000; 0: never).
// KIV_SIGNIN_SIGNING_KEY and KIV_SIGNATURE_FILLER, when given, replace the
// kept keys. KIV_TEST_SERVICE_CHUNK_DELAY_MS holds every chunk's reply that
// long (the chunk is kept first), to watch an upload go slowly.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/LoopbackService.h"
#include "support/SigninService.h"
#include "support/TestUtil.h"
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

// name=value lines of the keys file; false, with `why`, when something
// other than a regular file stands there or it cannot be read (no file at
// all reads as no keys).
bool ReadKeys(const std::string& path, std::map<std::string, std::string>& keys, std::string& why)
{
    keys.clear();
    std::string text;
    bool absent = false;
    if (!kivtest::UploadService::ReadOwnFile(path, text, why, absent)) return absent;
    kivtest::ForEachLine(text, [&keys](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    });
    return true;
}

// Written beside the old file and renamed over it, for the user alone.
bool WriteKeys(const std::string& path, const std::map<std::string, std::string>& keys, std::string& why)
{
    std::string text;
    for (const auto& entry : keys) text += entry.first + "=" + entry.second + "\n";
    return kivtest::UploadService::WriteOwnFile(path, text, why);
}

// Ends the program on SIGINT or SIGTERM at any moment: before it serves at
// once, as the signal would; once it serves, through the main thread,
// which stops the service first.
class StopSignals {
public:
    // Blocks the signals in this thread (every thread made later inherits
    // that) and starts the one thread that takes them.
    StopSignals()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        std::thread([this] { Take(); }).detach();
    }
    // From now on a signal waits for WaitStop.
    void Serving()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serving = true;
    }
    void WaitStop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop.wait(lock, [this] { return m_stopAsked; });
    }

private:
    void Take()
    {
        int received = 0;
        while (sigwait(&m_signals, &received) != 0) {
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_serving) {
                m_stopAsked = true;
                m_stop.notify_all();
                return;
            }
        }
        // Still starting: ended by the signal itself, now.
        signal(received, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
        raise(received);
        _exit(128 + received);
    }

    sigset_t m_signals;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_serving = false;
    bool m_stopAsked = false;
};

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
    // Before any other thread starts, so every thread inherits the mask
    // and only the signal thread takes the signals. Never destroyed: that
    // thread runs until the process ends.
    static StopSignals* const stopSignals = new StopSignals;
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
    std::map<std::string, std::string> keys;
    std::string why;
    if (!ReadKeys(keysPath, keys, why)) {
        fprintf(stderr, "kiv_test_service: the keys file %s %s; it is left as it is\n", keysPath.c_str(),
                why.c_str());
        return 1;
    }
    const std::string signingKey = Key(keys, "signing_key", "KIV_SIGNIN_SIGNING_KEY", 15);
    const std::string filler = Key(keys, "filler", "KIV_SIGNATURE_FILLER", 6);
    const std::string userKey = Key(keys, "user_key", "", 32);
    const int port = atoi(keys["port"].c_str());

    kivtest::LoopbackService service;
    // It runs for as long as a user backs up through it: nothing of the
    // requests is kept beyond what the upload routes hold.
    service.SetRecording(kivtest::LoopbackService::Recording::Nothing);
    // Many bodies at once leave freed memory between the heaps' pages in
    // use: what is free goes back once the service has been quiet for a
    // while, so that requests after each other keep reusing the same pages
    // and none pays for a walk through the heaps.
    const std::string giveBack = Env("KIV_TEST_SERVICE_GIVE_BACK_MS");
    const int quietMs = giveBack.empty() ? 1000 : atoi(giveBack.c_str());
    if (quietMs > 0) service.SetIdleHook([] { malloc_trim(0); }, std::chrono::milliseconds(quietMs));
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
        if (problem.empty()) problem = "the state file " + state + "/uploads.state could not be set up";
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
    if (!WriteKeys(keysPath, keys, why)) {
        fprintf(stderr, "kiv_test_service: could not keep the keys in %s: %s\n", keysPath.c_str(), why.c_str());
        return 1;
    }
    signin.AddAccount("demo", "demo",
                      "{\"state\":true,\"user_id\":\"1\",\"user_name\":\"demo\",\"cookie\":\"demo\","
                      "\"userkey\":\"" + userKey + "\",\"url_upload\":\"" + uploads.UploadUrl() +
                          "\",\"url_resume\":\"" + uploads.ResumeUrl() + "\",\"url_cancel\":\"" +
                          uploads.CancelUrl() +
                          "\",\"target\":\"0\",\"size_limit\":1099511627776,\"time_limit\":0,"
                          "\"space\":{\"byte_size_total\":1099511627776,\"byte_size_used\":0}}");
    // A stop asked for from the moment the address is out stops the service.
    stopSignals->Serving();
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
    stopSignals->WaitStop();
    service.Stop();
    return 0;
}
