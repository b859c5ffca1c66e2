// Resident memory of the loopback service program (the one scripts/run.sh
// starts) while a user works through it: 10,000 refused requests of 64 KiB, then a
// 1 GiB upload (a sparse file) through the engine facade. The program runs
// in a child process and is measured from /proc/<pid>/status. Target: its
// peak stays under 64 MiB in each phase.
// KIV_BENCH_SERVICE_PROGRAM runs another build of the program instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EngineBench.h"
#include "support/TcpServer.h"

namespace {

using namespace enginebench;

// "VmRSS" or "VmHWM" of a process, in KiB; -1 when unreadable.
long StatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Starts the peak of a process again from its resident size now.
void ResetPeak(pid_t pid)
{
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
}

// The program with its state in `folder`; its first line is its address.
class ServiceProgram {
public:
    bool Start(const std::string& program, const std::string& folder)
    {
        int out[2];
        if (pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            setenv("KIV_TEST_SERVICE_FOLDER", folder.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char line[256];
        if (m_pid < 0 || !m_out || !fgets(line, sizeof line, m_out)) return false;
        m_base = line;
        while (!m_base.empty() && (m_base.back() == '\n' || m_base.back() == '\r')) m_base.pop_back();
        m_port = std::atoi(m_base.c_str() + m_base.rfind(':') + 1);
        return m_port > 0;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out) fclose(m_out);
    }
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    const std::string& Base() const { return m_base; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_base;
    int m_port = 0;
};

// `count` chunks of 64 KiB that the service refuses before their
// signature (each quotes its 64 KiB part head), each on a connection of its
// own as the service closes after each answer; false on the first one not
// refused.
bool PostMany(int port, int count, const std::string& line)
{
    const std::string body = "--b\r\nContent-Disposition: attachment; " + line + "\r\n\r\ndata\r\n--b--\r\n";
    const std::string request = "POST " + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Chunk) +
                                "?pickcode=none HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    bool ok = true;
    char buffer[4096];
    for (int i = 0; ok && i < count; ++i) {
        int fd = kivtest::ConnectLoopback(port);
        if (fd < 0) return false;
        ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        std::string got;
        for (ssize_t n; ok && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<size_t>(n));
        close(fd);
        ok = ok && got.compare(0, 12, "HTTP/1.1 200") == 0 && got.find("\"statuscode\":400") != std::string::npos;
    }
    return ok;
}

std::map<std::string, std::string> ReadKeys(const std::string& path)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

long long LargestFile(const std::string& folder)
{
    long long largest = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error)) largest = std::max<long long>(largest, entry.file_size(error));
    return largest;
}

}  // namespace

int main()
{
    const long kTargetKiB = 64 * 1024;
    const char* chosen = std::getenv("KIV_BENCH_SERVICE_PROGRAM");
    const std::string program = chosen && *chosen ? chosen : KIV_TEST_SERVICE_PROGRAM;
    std::string dir;
    if (!benchsupport::MakeBenchFolder(dir)) return 1;
    const std::string state = dir + "/state";
    ServiceProgram service;
    if (!service.Start(program, state)) {
        std::fprintf(stderr, "could not start %s\n", program.c_str());
        return 1;
    }
    const long startKiB = StatusKiB(service.Pid(), "VmRSS");

    // 10,000 requests over four connections at once.
    const int kConnections = 4;
    const int kRequests = 10000;
    const std::string body(64 * 1024, 'r');
    ResetPeak(service.Pid());
    Clock::time_point start = Clock::now();
    std::vector<std::thread> clients;
    std::vector<char> answered(kConnections, 0);
    for (int i = 0; i < kConnections; ++i)
        clients.emplace_back([&, i] { answered[i] = PostMany(service.Port(), kRequests / kConnections, body); });
    for (std::thread& t : clients) t.join();
    bool requestsOk = true;
    for (char ok : answered) requestsOk = requestsOk && ok;
    const double requestSeconds = Seconds(start, Clock::now());
    const long requestsPeak = StatusKiB(service.Pid(), "VmHWM");
    const long requestsAfter = StatusKiB(service.Pid(), "VmRSS");

    // 1 GiB through the engine, as the signed-in demo user of the program.
    const long long size = 1LL << 30;
    const std::string file = dir + "/sparse.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
        std::perror("sparse file");
        service.Stop();
        return 1;
    }
    std::map<std::string, std::string> keys = ReadKeys(state + "/keys");
    Settings::Set(Settings::Key::SignatureFiller, keys["filler"]);
    pro::CSessionManager::SetUserId("1");
    pro::CSessionManager::SetUserKey(keys["user_key"]);
    pro::CSessionManager::SetUploadUrl(service.Base() + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch));
    pro::CSessionManager::SetResumeUrl(service.Base() + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Resume));
    pro::CSessionManager::SetCancelUrl(service.Base() + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Cancel));
    pro::CSessionManager::SetTarget("0");
    pro::CSessionManager::SetUploadMaxSize(1LL << 50);
    pro::CSessionManager::SetUploadTimeLimit(0);
    ResetPeak(service.Pid());
    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);
    start = Clock::now();
    bool uploadOk = facade->Upload(file, "", "", -1, true) &&
                    observer->WaitEnd(file, std::chrono::seconds(1200)) == transfer::TASK_FINISHED;
    const double uploadSeconds = Seconds(start, Clock::now());
    uploadOk = uploadOk && LargestFile(state + "/files") == size;
    const long uploadPeak = StatusKiB(service.Pid(), "VmHWM");
    const long uploadAfter = StatusKiB(service.Pid(), "VmRSS");

    std::printf("service program %s: %ld KiB resident at start\n", program.c_str(), startKiB);
    std::printf("%d requests of 64 KiB %s in %.1f s: peak %ld KiB (%.1f MiB), %ld KiB after\n", kRequests,
                requestsOk ? "answered" : "FAILED", requestSeconds, requestsPeak, requestsPeak / 1024.0,
                requestsAfter);
    std::printf("1 GiB upload %s in %.1f s: peak %ld KiB (%.1f MiB), %ld KiB after\n",
                uploadOk ? "stored" : "FAILED", uploadSeconds, uploadPeak, uploadPeak / 1024.0, uploadAfter);
    const bool within = requestsPeak < kTargetKiB && uploadPeak < kTargetKiB;
    std::printf("target: under %ld MiB in each: %s\n", kTargetKiB / 1024, within ? "met" : "MISSED");
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    // The engine's threads are never joined.
    _exit(requestsOk && uploadOk && within ? 0 : 1);
}
