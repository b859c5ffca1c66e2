// A program linked with the engine that uploads one file to a loopback
// upload service, for the tests that kill it mid-upload and start it again.
//
//   kiv_upload_helper <service base URL> <file> upload|resume [file|end|stop|held]
//
// The task file is the configuration folder's (HOME is the caller's to
// choose). "upload" adds the file; "resume" expects it among the tasks the
// task file restores (TASK_LOADED) and starts every task. Exit codes: 0 the
// file finished, 2 it failed, 3 time ran out, 4 it was not restored, 1 bad
// arguments.
//
// With a last word the process ends itself with SIGKILL the moment its
// observer hears that kind of end of the task, without a step more (as a
// crash or a power cut would: no exit handler runs, no other thread takes
// another step): "file" a quarter
// of a folder's bytes went up (some of its files finished), "end" the task
// ended (TASK_ERROR or TASK_FINISHED),
// "held" the first report of bytes sent, "stop" the stop it asks for once
// bytes are sent, "del" the deletion it asks for once bytes are sent. The
// figure heard is written to "heard.txt" in HOME first.
//
// Each notice the store gives of a file it could not read or write is a
// line of "notices.txt" in HOME. The configuration folder is taken (and
// held) as the client takes it at its start.
//
// With KIV_SYNC_LEDGER naming a file, every sync of a regular file that
// succeeds is a line "<device> <inode> <size>" there: the bytes it made
// durable at least. A test that drops from a file whatever lies past its
// last such line (or the whole file when it has none) leaves the disk as a
// power cut at that instant would.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/transfer/TransferManager.h"
#include "tests/helpers/EndObserver.h"
#include "pro/common/IResumeManager.h"

namespace {

// The session the loopback service knows (tests/transfer/UploadFixture.h).
const char* const kUserId = "u1";
const char* const kUserKey = "userkey-1";
const char* const kFiller = "fi11er";

// Puts `text` in the file `name` of HOME, after what it holds or in its
// place; a write that fails leaves the file for the test to find wanting.
void WriteInHome(const char* name, const std::string& text, bool append)
{
    const std::string path = std::string(std::getenv("HOME")) + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return;
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
}

using RealSync = int (*)(int);

// The size is taken before the sync: bytes written meanwhile may not be
// on the disk, so they are not vouched for.
int LedgeredSync(RealSync real, int fd)
{
    static const char* const ledger = std::getenv("KIV_SYNC_LEDGER");
    struct stat before;
    const bool note = ledger && *ledger && fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    const int rc = real ? real(fd) : -1;
    if (rc != 0 || !note) return rc;
    static const int out = open(ledger, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%llu %llu %lld\n", static_cast<unsigned long long>(before.st_dev),
                                static_cast<unsigned long long>(before.st_ino),
                                static_cast<long long>(before.st_size));
    // One write with O_APPEND: lines of two threads never mix.
    if (out >= 0 && n > 0 && write(out, line, static_cast<size_t>(n)) < 0) {
    }
    return rc;
}

struct SaveSeam : transfer::IResumeManager {
    using transfer::IResumeManager::SetSaveWaitForTest;
};

// Leaves the moment a report of `kind` is heard, as a crash or a power cut
// would at the worst time.
class ExitOnHearing : public transfer::ITaskObserver {
public:
    ExitOnHearing(const std::wstring& key, const std::string& kind) : m_key(key), m_kind(kind) {}
    void AddTask(transfer::TaskItem* item) override { Hear(item); }
    void UpdateTask(transfer::TaskItem* item) override { Hear(item); }
    void DelTask(const std::wstring& key) override
    {
        if (key != m_key || m_kind != "del") return;
        transfer::TaskItem gone;
        gone.status = transfer::TASK_DELETED;
        Leave(&gone);
    }
    void ResumeTaskFinish() override {}
    // Bytes were heard sent (for "stop").
    bool Sending() const { return m_sending.load(); }

private:
    void Hear(transfer::TaskItem* item)
    {
        if (item->key != m_key) return;
        const int status = item->status;
        if (status == transfer::TASK_TRANSFERRING && item->transferSize > 0) {
            m_sending = true;
            if (m_kind == "held") Leave(item);
        }
        if (status == transfer::TASK_FINISHED || status == transfer::TASK_ERROR) {
            if (m_kind == "end" || m_kind == "file") Leave(item);
        }
        if (status == transfer::TASK_STOPPED && m_kind == "stop") Leave(item);
        // A folder's files that went up count in its size: a quarter of it
        // is some files finished, out of listing order.
        if (status == transfer::TASK_TRANSFERRING && item->isFolder && item->totalSize > 0) {
            if (m_kind == "file" && item->transferSize * 4 >= item->totalSize) Leave(item);
        }
    }

    [[noreturn]] void Leave(transfer::TaskItem* item)
    {
        const std::string heard = std::to_string(item->status) + " " + std::to_string(item->transferSize) + "\n";
        WriteInHome("heard.txt", heard, false);
        // Not _exit: a sanitizer's exit handler lets the other threads go on
        // for a while.
        kill(getpid(), SIGKILL);
        for (;;) pause();
    }

    std::wstring m_key;
    std::string m_kind;
    std::atomic<bool> m_sending{false};
};

// The store's notices, a line each: what a person would be shown.
class NoticeLog : public transfer::IResumeFailureObserver {
public:
    void ResumeFileFailed(const std::string& path, bool writing, int error) override
    {
        Write(std::string(writing ? "not written " : "not read ") + path + " " + std::to_string(error));
    }
    void ResumeFileWritten(const std::string& path) override { Write("written " + path); }
    void ResumeBesideFileFailed(const std::string& path, int error) override
    {
        Write("not written beside " + path + " " + std::to_string(error));
    }

private:
    static void Write(const std::string& line) { WriteInHome("notices.txt", line + "\n", true); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) return 1;
    const std::string base = argv[1];
    const std::string file = argv[2];
    const std::string mode = argv[3];
    const std::string exitOn = argc == 5 ? argv[4] : "";
    if (mode != "upload" && mode != "resume") return 1;
    if (!exitOn.empty() && exitOn != "file" && exitOn != "end" && exitOn != "stop" && exitOn != "held" &&
        exitOn != "del")
        return 1;

    Settings::Set(Settings::Key::SignatureFiller, kFiller);
    Settings::Set(Settings::Key::ApplicationId, "0");
    Settings::Set(Settings::Key::ClientVersion, "1.0.2.26");
    Settings::Set(Settings::Key::ReceiveTimeoutMs, "5000");
    pro::CSessionManager::SetUserId(kUserId);
    pro::CSessionManager::SetUserKey(kUserKey);
    pro::CSessionManager::SetResource("r");
    pro::CSessionManager::SetUploadUrl(base + "/files/upload");
    pro::CSessionManager::SetResumeUrl(base + "/files/resume");
    pro::CSessionManager::SetCancelUrl(base + "/files/cancel");
    pro::CSessionManager::SetTarget("0");
    pro::CSessionManager::SetUploadMaxSize(1LL << 40);
    pro::CSessionManager::SetUploadTimeLimit(0);
    // Progress reaches the task file within a second or so.
    SaveSeam::SetSaveWaitForTest(1000);

    kivhelper::EndObserver* observer = new kivhelper::EndObserver(Utils::StringS2W(file), transfer::TASK_LOADED);
    transfer::CTransferManager* facade = new transfer::CTransferManager(transfer::TRANSFER_UPLOAD);
    // The leaver hears each report first (observers hear in the order they
    // were added): heard after the end observer, the end it leaves at could
    // let the main thread finish first.
    ExitOnHearing* leaver = exitOn.empty() ? nullptr : new ExitOnHearing(Utils::StringS2W(file), exitOn);
    if (leaver) facade->AddObserver(leaver);
    facade->AddObserver(observer);
    // The configuration folder taken as the client takes it at its start.
    Utils::TakePrivateFolder(Utils::GetConfigFolder());
    facade->Init(transfer::TRANSFER_UPLOAD, Utils::GetConfigFolder() + kUserId + "_0_upload.ini");
    static NoticeLog notices;
    if (transfer::ITaskManager* manager = facade->GetTaskManager())
        if (transfer::IResumeManager* store = manager->GetResumeManager()) store->SetFailureObserver(&notices);
    if (mode == "upload") {
        if (!facade->Upload(file, "", "", -1, true)) kivhelper::Finish(2);
    } else {
        if (!observer->Restored()) kivhelper::Finish(4);
        facade->StartAll(0, false);
    }
    if (exitOn == "stop" || exitOn == "del") {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             !leaver->Sending() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (exitOn == "stop")
            facade->Stop(file, true);
        else
            facade->Delete(file);
    }
    kivhelper::FinishWhenSettled(facade, observer->WaitEnd(std::chrono::seconds(900)));
}

extern "C" int fsync(int fd)
{
    static const RealSync real = reinterpret_cast<RealSync>(dlsym(RTLD_NEXT, "fsync"));
    return LedgeredSync(real, fd);
}

extern "C" int fdatasync(int fd)
{
    static const RealSync real = reinterpret_cast<RealSync>(dlsym(RTLD_NEXT, "fdatasync"));
    return LedgeredSync(real, fd);
}
