// Resident memory of the loopback service program (the one scripts/run.sh
// starts) while a user works through it: 128 connections that each announce
// a body of 2 MiB and send one byte of it, then 10,000 refused requests of
// 64 KiB, then a 1 GiB upload (a sparse file) through the engine facade,
// then 200 uploads of 4 MiB at once through the chunk request.
// The program runs in a child process and is measured from
// /proc/<pid>/status. Targets: the connections add at most 32 MiB and,
// once they have closed, leave it within 8 MiB of where it started; its
// peak stays under 64 MiB in each of the first three phases; within 30 s
// of the 200 uploads' end it holds at most 32 MiB more than at its start.
// KIV_BENCH_SERVICE_PROGRAM runs another build of the program instead.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChunkBench.h"
#include "EngineBench.h"
#include "support/ServiceProgram.h"
#include "support/TcpServer.h"

namespace {

using namespace enginebench;
using kivtest::ServiceProgram;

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

long long LargestFile(const std::string& folder)
{
    long long largest = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error)) largest = std::max<long long>(largest, entry.file_size(error));
    return largest;
}

// One upload of the file at `path` (`size` bytes) through the chunk request;
// one cut off (at the cap of its connections the service closes the one
// idle longest) is made again from the start, a few times at most. True
// when all of it went up.
bool UploadThroughChunks(const std::string& path, long long size)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::unique_ptr<pro::CUploadDispatchResponse> reply = chunkbench::Dispatch(size);
        if (!reply) continue;
        transfer::TaskPtr<transfer::UploadTaskObj> task = transfer::MakeTask<transfer::UploadTaskObj>();
        task->SetPath(path);
        task->SetTotalSize(size);
        task->SetQuickId(chunkbench::kQuickId);
        task->SetPickCode(reply->GetPickCode());
        task->SetStatus(transfer::TASK_TRANSFERRING);
        transfer::UploadObj obj;
        obj.m_strUploadUrl = reply->GetUploadUrl();
        obj.m_strUploadKey = reply->GetUploadKey();
        obj.m_strUploadTime = reply->GetUploadTime();
        obj.m_pFile = fopen(path.c_str(), "rbe");
        obj.m_pTask = task.get();
        if (obj.m_pFile == nullptr) return false;
        pro::CUploadBiguploadRequest request(obj.m_strUploadUrl, obj.m_strUploadKey, obj.m_strUploadTime,
                                             reply->GetPickCode(), size, false);
        while (obj.m_nOffset < size) {
            const pro::ChunkReply chunk = request.upload(obj.NextChunk(nullptr), obj.m_counts, nullptr);
            if (chunk.outcome != pro::ChunkOutcome::Progress && chunk.outcome != pro::ChunkOutcome::NoProgress) break;
            obj.m_nOffset = chunk.offset;
        }
        if (obj.m_nOffset >= size) return true;
    }
    return false;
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
    const long startKiB = service.StatusKiB("VmRSS");
    const long startThreads = service.Threads();

    // Bodies announced and never sent, as many as the service serves at once.
    const int kAnnouncing = 128;
    service.ResetPeak();
    kivtest::AnnouncedBodies announcing;
    bool announcedOk = announcing.Open(service.Port(), kAnnouncing, 2LL << 20) && announcing.WaitAllRead();
    announcing.Close();
    // Its handler threads end a moment after their connections.
    const Clock::time_point closed = Clock::now();
    while (service.Threads() > startThreads && Seconds(closed, Clock::now()) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    announcedOk = announcedOk && service.Threads() <= startThreads;
    const long announcedPeak = service.StatusKiB("VmHWM");
    const long announcedAfter = service.StatusKiB("VmRSS");

    // 10,000 requests over four connections at once.
    const int kConnections = 4;
    const int kRequests = 10000;
    const std::string body(64 * 1024, 'r');
    service.ResetPeak();
    Clock::time_point start = Clock::now();
    std::vector<std::thread> clients;
    std::vector<char> answered(kConnections, 0);
    for (int i = 0; i < kConnections; ++i)
        clients.emplace_back([&, i] { answered[i] = PostMany(service.Port(), kRequests / kConnections, body); });
    for (std::thread& t : clients) t.join();
    bool requestsOk = true;
    for (char ok : answered) requestsOk = requestsOk && ok;
    const double requestSeconds = Seconds(start, Clock::now());
    const long requestsPeak = service.StatusKiB("VmHWM");
    const long requestsAfter = service.StatusKiB("VmRSS");

    // 1 GiB through the engine, as the signed-in demo user of the program.
    const long long size = 1LL << 30;
    const std::string file = dir + "/sparse.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, size) != 0 || close(fd) != 0) {
        std::perror("sparse file");
        service.Stop();
        return 1;
    }
    std::map<std::string, std::string> keys = ServiceProgram::ReadKeys(state + "/keys");
    SignInToProgram(service.Base(), keys);
    service.ResetPeak();
    TimingObserver* observer = nullptr;
    transfer::CTransferManager* facade = StartUploads(dir, observer);
    start = Clock::now();
    bool uploadOk = facade->Upload(file, "", "", -1, true) &&
                    observer->WaitEnd(file, std::chrono::seconds(1200)) == transfer::TASK_FINISHED;
    const double uploadSeconds = Seconds(start, Clock::now());
    uploadOk = uploadOk && LargestFile(state + "/files") == size;
    const long uploadPeak = service.StatusKiB("VmHWM");
    const long uploadAfter = service.StatusKiB("VmRSS");

    // 200 uploads of 4 MiB at once, each through its own chunks.
    const int kParallel = 200;
    const long long kEach = 4LL << 20;
    const std::string each = dir + "/four.bin";
    bool parallelOk = benchsupport::WriteRandomFile(each, kEach);
    service.ResetPeak();
    start = Clock::now();
    std::vector<std::thread> senders;
    std::vector<char> sent(kParallel, 0);
    for (int i = 0; parallelOk && i < kParallel; ++i)
        senders.emplace_back([&, i] { sent[i] = UploadThroughChunks(each, kEach); });
    for (std::thread& t : senders) t.join();
    for (char ok : sent) parallelOk = parallelOk && ok;
    const double parallelSeconds = Seconds(start, Clock::now());
    const long parallelPeak = service.StatusKiB("VmHWM");
    // Its handler threads end a moment after their connections, and what
    // the bodies took goes back once it has been quiet for a while: waited
    // for, up to a generous limit.
    const long kParallelLeftKiB = 32 * 1024;
    const Clock::time_point ended = Clock::now();
    while ((service.Threads() > startThreads || service.StatusKiB("VmRSS") - startKiB > kParallelLeftKiB) &&
           Seconds(ended, Clock::now()) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double givenBackSeconds = Seconds(ended, Clock::now());
    const long parallelAfter = service.StatusKiB("VmRSS");

    std::printf("service program %s: %ld KiB resident at start\n", program.c_str(), startKiB);
    const long kAnnouncedGrowthKiB = 32 * 1024;
    const long kAnnouncedLeftKiB = 8 * 1024;
    std::printf("%d connections announcing 2 MiB and sending 1 byte %s: peak %ld KiB (+%.1f MiB), "
                "%ld KiB once closed (%+.1f MiB)\n",
                kAnnouncing, announcedOk ? "held" : "FAILED", announcedPeak, (announcedPeak - startKiB) / 1024.0,
                announcedAfter, (announcedAfter - startKiB) / 1024.0);
    std::printf("%d requests of 64 KiB %s in %.1f s: peak %ld KiB (%.1f MiB), %ld KiB after\n", kRequests,
                requestsOk ? "answered" : "FAILED", requestSeconds, requestsPeak, requestsPeak / 1024.0,
                requestsAfter);
    std::printf("1 GiB upload %s in %.1f s: peak %ld KiB (%.1f MiB), %ld KiB after\n",
                uploadOk ? "stored" : "FAILED", uploadSeconds, uploadPeak, uploadPeak / 1024.0, uploadAfter);
    const bool announcedWithin = announcedPeak - startKiB <= kAnnouncedGrowthKiB &&
                                 announcedAfter - startKiB <= kAnnouncedLeftKiB;
    std::printf("target: announced bodies at most +%ld MiB, within %ld MiB of the start once closed: %s\n",
                kAnnouncedGrowthKiB / 1024, kAnnouncedLeftKiB / 1024, announcedWithin ? "met" : "MISSED");
    std::printf("%d uploads of 4 MiB at once %s in %.1f s: peak %ld KiB (%.1f MiB), %ld KiB %.1f s after they "
                "ended (%+.1f MiB)\n",
                kParallel, parallelOk ? "stored" : "FAILED", parallelSeconds, parallelPeak, parallelPeak / 1024.0,
                parallelAfter, givenBackSeconds, (parallelAfter - startKiB) / 1024.0);
    const bool parallelWithin = parallelAfter - startKiB <= kParallelLeftKiB;
    std::printf("target: at most %ld MiB above the start once the uploads at once have ended: %s\n",
                kParallelLeftKiB / 1024, parallelWithin ? "met" : "MISSED");
    const bool within =
        announcedWithin && requestsPeak < kTargetKiB && uploadPeak < kTargetKiB && parallelWithin;
    std::printf("target: under %ld MiB in each: %s\n", kTargetKiB / 1024,
                requestsPeak < kTargetKiB && uploadPeak < kTargetKiB ? "met" : "MISSED");
    service.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::fflush(stdout);
    // The engine's threads are never joined.
    _exit(announcedOk && requestsOk && uploadOk && parallelOk && within ? 0 : 1);
}
