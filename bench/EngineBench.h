// Shared pieces of the engine benchmarks: the loopback upload service in a
// child process (so that the client's memory and CPU are measured alone),
// the session that signs in to it, and an observer that waits for a task's
// end.
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/http/XPHttpClient.h"
#include "pro/transfer/TransferManager.h"
#include "support/LoopbackService.h"
#include "support/UploadService.h"

namespace enginebench {

const char* const kUserId = "u1";
const char* const kUserKey = "bench-user-key";
const char* const kFiller = "fi11er";

using benchsupport::PeakRssKiB;

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The service in a child process, started before any thread exists. The
// route GET /bench/file?name=N answers "whole <sha1>" for the last file of
// that name the service holds, ?pick=P for the whole upload of that pick
// code, "missing" otherwise.
class ChildService {
public:
    bool Start()
    {
        int portPipe[2];
        if (pipe(portPipe) != 0 || pipe(m_control) != 0) return false;
        m_child = fork();
        if (m_child == 0) {
            close(portPipe[0]);
            close(m_control[1]);
            _exit(Serve(portPipe[1], m_control[0]));
        }
        close(portPipe[1]);
        close(m_control[0]);
        int port = 0;
        bool ok = m_child > 0 && read(portPipe[0], &port, sizeof port) == sizeof port;
        close(portPipe[0]);
        m_base = "http://127.0.0.1:" + std::to_string(port);
        return ok;
    }
    void Stop()
    {
        close(m_control[1]);
        int status = 0;
        if (m_child > 0) waitpid(m_child, &status, 0);
    }
    const std::string& Base() const { return m_base; }

    // Whether the service holds a whole file of this name with this SHA-1.
    bool Holds(const std::string& name, const std::string& sha1) const { return Asks("name=" + name, sha1); }
    // Whether the upload of this pick code is whole with this SHA-1.
    bool HoldsUpload(const std::string& pickCode, const std::string& sha1) const
    {
        return Asks("pick=" + pickCode, sha1);
    }

private:
    bool Asks(const std::string& query, const std::string& sha1) const
    {
        XPHttpClient client;
        std::string reply;
        bool networkError = false;
        return client.Get(m_base + "/bench/file?" + query, reply, networkError) && reply == "whole " + sha1;
    }

    static int Serve(int portPipe, int control)
    {
        // The service keeps the memory of one request for the next. With
        // the C library's defaults a worker gave the pages of a chunk
        // request (a few MiB of buffers) back to the system at its end and
        // took them again, zeroed, for the next one whenever the request's
        // buffers passed the trim threshold: that came with nearly every
        // chunk of the client and seldom with curl's (the two send and
        // connect again in their own ways), and the service then took
        // twice as long over each of the client's chunks. Now both sides
        // find the same service.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        kivtest::LoopbackService loopback;
        loopback.SetRecording(false);
        kivtest::UploadService uploads(loopback, kFiller);
        uploads.SetStore(kivtest::UploadService::Store::DigestOnly);
        uploads.AddUser(kUserId, kUserKey);
        loopback.SetRoute("GET", "/bench/file", [&uploads](const kivtest::RecordedRequest& request) {
            std::map<std::string, std::string> form = kivtest::RecordedRequest::ParseForm(request.query);
            const std::string name = form["name"];
            const std::string pick = form["pick"];
            kivtest::UploadService::Upload upload;
            const bool whole = pick.empty() || (uploads.FindUpload(pick, upload) && upload.complete);
            std::string text = "missing";
            for (const auto& file : uploads.Files())
                if (whole && (pick.empty() ? file.name == name : file.pickCode == pick)) text = "whole " + file.sha1;
            if (!pick.empty() && !uploads.LastProblem().empty()) text += " (" + uploads.LastProblem() + ")";
            kivtest::ScriptedReply reply = kivtest::ScriptedReply::Ok(text);
            reply.closeAfter = true;
            return reply;
        });
        if (!loopback.Start()) return 1;
        int port = loopback.Port();
        if (write(portPipe, &port, sizeof port) != sizeof port) return 1;
        close(portPipe);
        char byte;
        while (read(control, &byte, 1) > 0) {
        }
        loopback.Stop();
        return 0;
    }

    pid_t m_child = -1;
    int m_control[2] = {-1, -1};
    std::string m_base;
};

// The session of a user the service at `base` knows by these keys; uploads
// go into folder "0".
inline void SignInAs(const std::string& base, const std::string& userId, const std::string& userKey,
                     const std::string& filler)
{
    Settings::Set(Settings::Key::SignatureFiller, filler);
    pro::CSessionManager::SetUserId(userId);
    pro::CSessionManager::SetUserKey(userKey);
    pro::CSessionManager::SetUploadUrl(base + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Dispatch));
    pro::CSessionManager::SetResumeUrl(base + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Resume));
    pro::CSessionManager::SetCancelUrl(base + kivtest::UploadService::Path(kivtest::UploadService::RouteId::Cancel));
    pro::CSessionManager::SetTarget("0");
    pro::CSessionManager::SetUploadMaxSize(1LL << 50);
    pro::CSessionManager::SetUploadTimeLimit(0);
}

// The session the in-process service knows.
inline void SignIn(const std::string& base) { SignInAs(base, kUserId, kUserKey, kFiller); }

// The session of the loopback service program's own user (id 1), from the
// keys it keeps in its keys file (name=value lines).
inline void SignInToProgram(const std::string& base, const std::map<std::string, std::string>& keys)
{
    auto key = [&](const char* name) {
        const auto found = keys.find(name);
        return found == keys.end() ? std::string() : found->second;
    };
    SignInAs(base, "1", key("user_key"), key("filler"));
}

// Remembers when each task first reached each status, and what a count the
// benchmark gives (SetCount) stood at then.
class TimingObserver : public transfer::ITaskObserver {
public:
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}

    // Set before the first task is added.
    void SetCount(std::function<long long()> count) { m_count = std::move(count); }
    // Waits until key reached TASK_FINISHED or TASK_ERROR; the status, 0 when time ran out.
    int WaitEnd(const std::string& key, std::chrono::seconds limit)
    {
        std::wstring wide = Utils::StringS2W(key);
        std::unique_lock<std::mutex> lock(m_mutex);
        int end = 0;
        m_cond.wait_for(lock, limit, [&] {
            auto& seen = m_seen[wide];
            end = seen.count(transfer::TASK_FINISHED) ? 8 : seen.count(transfer::TASK_ERROR) ? 7 : 0;
            return end != 0;
        });
        return end;
    }
    // When key first reached status (the epoch when it did not).
    Clock::time_point When(const std::string& key, int status) { return Seen(key, status).when; }
    // The count when key first reached status (-1 when it did not).
    long long CountAt(const std::string& key, int status) { return Seen(key, status).count; }

private:
    struct Reached {
        Clock::time_point when;
        long long count = -1;
    };
    Reached Seen(const std::string& key, int status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& seen = m_seen[Utils::StringS2W(key)];
        auto it = seen.find(status);
        return it == seen.end() ? Reached() : it->second;
    }
    void Note(transfer::TaskItem* item)
    {
        Reached now;
        now.when = Clock::now();
        if (m_count) now.count = m_count();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen[item->key].emplace(item->status, now);
        m_cond.notify_all();
    }
    std::function<long long()> m_count;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<std::wstring, std::map<int, Reached>> m_seen;
};

// An upload engine on the task file in dir, with a timing observer; both
// live until the process ends, as the engine's threads do.
inline transfer::CTransferManager* StartUploads(const std::string& dir, TimingObserver*& observer)
{
    observer = new TimingObserver;
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    facade->AddObserver(observer);
    facade->Init(transfer::TRANSFER_UPLOAD, dir + "/u1_0_upload.ini");
    return facade;
}

// The bytes the service received, read once a second: over the last
// second and, per second, over the last two (the span a speed covers).
class ServiceSeconds {
public:
    explicit ServiceSeconds(const kivtest::LoopbackService& service)
        : ServiceSeconds([&service] { return service.ReceivedBytes(); })
    {
    }
    // Any count of bytes the link carried (a hop's).
    explicit ServiceSeconds(std::function<long long()> read)
        : m_read(std::move(read)), m_last(m_read()), m_beforeLast(m_last), m_tick(Clock::now())
    {
    }
    // Waits for the next second and reads the service.
    void Next()
    {
        m_tick += std::chrono::seconds(1);
        std::this_thread::sleep_until(m_tick);
        const long long now = m_read();
        m_lastSecond = double(now - m_last);
        m_overTwo = double(now - m_beforeLast) / 2;
        m_beforeLast = m_last;
        m_last = now;
    }
    double LastSecond() const { return m_lastSecond; }
    double OverTwo() const { return m_overTwo; }

private:
    std::function<long long()> m_read;
    long long m_last;
    long long m_beforeLast;
    Clock::time_point m_tick;
    double m_lastSecond = 0;
    double m_overTwo = 0;
};

// The row of the task as the window would show it: the last report.
class RowObserver : public transfer::ITaskObserver {
public:
    void AddTask(transfer::TaskItem* item) override { Note(item); }
    void UpdateTask(transfer::TaskItem* item) override { Note(item); }
    void DelTask(const std::wstring&) override {}
    void ResumeTaskFinish() override {}
    long long Speed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_speed;
    }
    int Status()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

private:
    void Note(transfer::TaskItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = item->speed;
        m_status = item->status;
    }
    std::mutex m_mutex;
    long long m_speed = 0;
    int m_status = 0;
};

// How far value is from reference, as a fraction of it.
inline double Off(double value, double reference) { return reference > 0 ? std::fabs(value - reference) / reference : 1; }

}  // namespace enginebench
