#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pro/SessionManager.h"
#include "pro/transfer/TransferManager.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/FolderJournal.h"
#include "pro/transfer/upload/UploadResumeManager.h"
#include "tests/transfer/EngineFixture.h"
#include "tests/transfer/UploadFixture.h"

namespace kivtest {

// One call an observer of the facade received.
struct Event {
    char kind;  // 'A' add, 'U' update, 'D' delete, 'S'/'T'/'X' start/stop/delete-all finished, 'R' loaded
    std::wstring key;
    int status = 0;
    long long total = 0;
    long long transferred = 0;
    std::wstring tips;
    std::wstring path;
    int tag = 0;
    std::chrono::steady_clock::time_point when;  // when it arrived
};

// Records what the facade tells its observers, under its own lock; never
// blocks the reporting thread.
class RecordingObserver : public transfer::ITaskObserver {
public:
    void AddTask(transfer::TaskItem* item) override { Record('A', item); }
    void UpdateTask(transfer::TaskItem* item) override { Record('U', item); }
    void DelTask(const std::wstring& key) override
    {
        Event e;
        e.kind = 'D';
        e.key = key;
        Push(e);
    }
    void StartAllFinish(int tag) override { Mark('S', tag); }
    void StopAllFinish(int tag) override { Mark('T', tag); }
    void DeleteAllFinish(int tag) override { Mark('X', tag); }
    void ResumeTaskFinish() override { Mark('R', 0); }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<Event> EventsOf(const std::string& key)
    {
        std::wstring wide = Utils::StringS2W(key);
        std::vector<Event> out;
        for (const Event& e : Events())
            if (e.key == wide) out.push_back(e);
        return out;
    }
    // The statuses reported for key, each run of equal statuses once.
    std::vector<int> StatusesOf(const std::string& key)
    {
        std::vector<int> out;
        for (const Event& e : EventsOf(key))
            if ((e.kind == 'A' || e.kind == 'U') && (out.empty() || out.back() != e.status)) out.push_back(e.status);
        return out;
    }
    bool WaitFor(std::function<bool(const std::vector<Event>&)> pred, int seconds = 30)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(m_events); });
    }
    bool WaitForStatus(const std::string& key, int status, int seconds = 30)
    {
        std::wstring wide = Utils::StringS2W(key);
        return WaitFor(
            [&](const std::vector<Event>& events) {
                for (const Event& e : events)
                    if (e.key == wide && (e.kind == 'A' || e.kind == 'U') && e.status == status) return true;
                return false;
            },
            seconds);
    }
    bool WaitForKind(char kind, const std::string& key = std::string(), int seconds = 30)
    {
        std::wstring wide = Utils::StringS2W(key);
        return WaitFor(
            [&](const std::vector<Event>& events) {
                for (const Event& e : events)
                    if (e.kind == kind && (key.empty() || e.key == wide)) return true;
                return false;
            },
            seconds);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    void Record(char kind, transfer::TaskItem* item)
    {
        Event e;
        e.kind = kind;
        e.key = item->key;
        e.status = item->status;
        e.total = item->totalSize;
        e.transferred = item->transferSize;
        e.tips = item->errorTips;
        e.path = item->path;
        Push(e);
    }
    void Mark(char kind, int tag)
    {
        Event e;
        e.kind = kind;
        e.tag = tag;
        Push(e);
    }
    void Push(Event e)
    {
        e.when = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

// Facades and observers are never destroyed (the engine's threads may use
// them until the process ends); they stay reachable for the leak checker.
inline transfer::CTransferManager* NewFacade(transfer::TransferType type = transfer::TRANSFER_UPLOAD)
{
    static std::vector<transfer::CTransferManager*>* kept = new std::vector<transfer::CTransferManager*>;
    kept->push_back(new transfer::CTransferManager(type));
    return kept->back();
}

inline RecordingObserver* NewObserver()
{
    static std::vector<RecordingObserver*>* kept = new std::vector<RecordingObserver*>;
    kept->push_back(new RecordingObserver);
    return kept->back();
}

// Bytes that differ from file to file (seeded), for contents tests.
// The same bytes for the same seed, a shorter run the start of a longer
// one. Eight bytes a draw: drawn and stored one by one, files of a few MiB
// took most of a test's time under a sanitizer.
inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (size_t at = 0; at < size; at += 8) {
        const uint64_t word = rng();
        std::memcpy(&out[at], &word, std::min<size_t>(8, size - at));
    }
    return out;
}

// Read by the library whole (byte by byte in a test's own code, a sanitizer
// looks at every byte).
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sections of an INI file: section -> key -> value.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
inline IniSections ParseIni(const std::string& text)
{
    IniSections out;
    std::string section;
    ForEachLine(text, [&](const std::string& line) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            out[section];
        } else if (line.find('=') != std::string::npos) {
            out[section][line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    });
    return out;
}

// The engine facade of the upload direction against the loopback upload
// service, on a fresh folder for files and the task file. The facade and
// its observer are never destroyed (the engine's threads outlive tests).
class TransferFixture : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        ShortSavePasses();
        char pattern[] = "/tmp/kiv_engine_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        pro::CSessionManager::SetUploadMaxSize(1LL << 40);
        pro::CSessionManager::SetTarget("0");
        pro::CSessionManager::SetUploadTimeLimit(0);
        observer = NewObserver();
        facade = NewFacade();
        facade->AddObserver(observer);
    }

    void TearDown() override
    {
        // No worker may outlive the service it talks to.
        EXPECT_TRUE(WaitIdle());
        UploadFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string At(const std::string& name) const { return dir + "/" + name; }
    std::string TaskFile() const { return At("u1_0_upload.ini"); }
    // Signed in, and the tasks the task file restored reported.
    void Start()
    {
        facade->Init(transfer::TRANSFER_UPLOAD, TaskFile());
        EXPECT_TRUE(Delivered());
    }
    transfer::UploadManager* Manager() { return static_cast<transfer::UploadManager*>(facade->GetTaskManager()); }
    // Every report queued so far has reached the facade and its observers.
    bool Delivered() { return Manager()->GetNotificationManager()->Drain(); }

    // Nothing works: no file or folder counted, no upload thread left.
    bool WaitIdle(std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
    {
        bool idle = WaitFor(
            [&] {
                return Manager()->GetWorkingCount() == 0 && Manager()->GetWorkingFolderCount() == 0 &&
                       uploads.InFlight(UploadService::RouteId::Chunk) == 0 &&
                       uploads.InFlight(UploadService::RouteId::Dispatch) == 0 &&
                       uploads.InFlight(UploadService::RouteId::Check) == 0;
            },
            limit);
        if (!idle)
            ADD_FAILURE() << "still working: files " << Manager()->GetWorkingCount() << ", folders "
                          << Manager()->GetWorkingFolderCount() << ", chunks on the wire "
                          << uploads.InFlight(UploadService::RouteId::Chunk);
        return idle;
    }

    // The task reached status and every worker has finished its closing
    // steps.
    bool WaitEnd(const std::string& key, int status) { return observer->WaitForStatus(key, status) && WaitIdle(); }

    // The keys of the task table, in its order.
    std::vector<std::string> Keys()
    {
        std::list<std::string> keys;
        Manager()->GetTaskList(keys);
        return std::vector<std::string>(keys.begin(), keys.end());
    }

    // How many end reports of a pass of this kind and tag came, of what
    // was done until now.
    int Finished(char kind, int tag)
    {
        EXPECT_TRUE(Delivered());
        int n = 0;
        for (const Event& e : observer->Events()) n += e.kind == kind && e.tag == tag;
        return n;
    }

    // A finished folder leaves the table and the task file just after its
    // last file's worker has given back its slot, so idle is not enough.
    bool WaitFolderGone(const std::string& key)
    {
        return WaitFor([&] { return !Manager()->Get(key) && Records().count(key) == 0; },
                       std::chrono::milliseconds(30000));
    }

    // The task file as it stands after a write of the store now.
    IniSections Records()
    {
        Manager()->GetResumeManager()->Flush();
        return ParseIni(ReadFile(TaskFile()));
    }

    // What a folder's record says went up and failed, as the task file and
    // the folder's journal hold it after a write of the store now.
    struct FolderRecord {
        bool found = false;
        std::map<std::string, transfer::FinishedFile> sent;
        std::set<std::string> failed;
    };
    FolderRecord RecordOf(const std::string& root)
    {
        FolderRecord out;
        IniSections records = Records();
        auto section = records.find(transfer::UploadResumeManager::SectionOf(root));
        if (section == records.end()) return out;
        out.found = true;
        const std::string id = section->second["journal"];
        std::string file = TaskFile();
        file = file.substr(0, file.size() - 4) + "." + id + ".journal";
        transfer::FolderJournal::Contents contents;
        int error = 0;
        EXPECT_TRUE(transfer::FolderJournal::Read(file, root, contents, error)) << file;
        out.sent = contents.sent;
        out.failed = contents.failed;
        return out;
    }

    // A file of the test folder with these bytes; its path.
    std::string MakeFile(const std::string& name, const std::string& bytes)
    {
        std::string path = At(name);
        WriteFile(path, bytes);
        return path;
    }

    // The coarse real-time clock that stamps file change times, and a
    // file's change time, in nanoseconds since the epoch.
    static long long ChangeClockNow()
    {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    static long long ChangeTime(const std::string& path)
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return 0;
        return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    }
    // A folder's listing cannot tell a file changed in the very tick it
    // reads the clock from one changed after it, and sends such a file
    // again in a later run: waits until that tick has passed for these.
    static bool WaitPastChangeTimes(const std::vector<std::string>& paths)
    {
        long long newest = 0;
        for (const std::string& path : paths) newest = std::max(newest, ChangeTime(path));
        return WaitFor([&] { return ChangeClockNow() > newest; });
    }

    static std::string FileIdOf(const std::string& bytes) { return Sha1Text(bytes); }
    static std::string QuickIdOf(const std::string& path)
    {
        std::string id;
        int code = 0;
        Utils::GetFileMDKiv(path, id, code);
        return id;
    }

    // The file the service assembled from an upload of `name` into folderId.
    bool ServiceFile(const std::string& folderId, const std::string& name, UploadService::DiskFile& out)
    {
        return uploads.FindFile(folderId, name, out);
    }

    std::string dir;
    RecordingObserver* observer = nullptr;
    transfer::CTransferManager* facade = nullptr;
};

}  // namespace kivtest
