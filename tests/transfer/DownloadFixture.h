#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pro/SessionManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/transfer/TransferManager.h"
#include "pro/transfer/download/DownloadHandler.h"
#include "pro/transfer/download/DownloadManager.h"
#include "pro/transfer/download/DownloadResumeManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"
#include "support/FileService.h"
#include "support/LoopbackService.h"
#include "support/PickCodeService.h"
#include "support/TestUtil.h"
#include "tests/transfer/EngineFixture.h"
#include "tests/transfer/TransferFixture.h"

namespace kivtest {

const char kDownloadKey[] = "a1b2c3d4e5f60718";
const int kDownloadSecureLength = 24;
const char kShareHost[] = "share.kiv.test";

// Download managers run threads that are never joined: never destroyed.
inline DownloadManager* NewDownloadManager()
{
    static std::vector<DownloadManager*>* kept = new std::vector<DownloadManager*>;
    kept->push_back(new DownloadManager);
    return kept->back();
}

// The share link of a pick code.
inline std::string ShareLink(const std::string& pickCode)
{
    return std::string("http://") + kShareHost + "/file/" + pickCode;
}

// The download engine as its users drive it, the facade of the download
// direction, against the loopback service: the pick-code endpoint and the
// file routes on one service, the task file and the downloads in a fresh
// folder. Facades and observers are never destroyed (the engine's threads
// outlive tests).
class DownloadTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        pro::CSessionManager::Clear();
        ShortSavePasses();
        // Task objects that earlier tests of this process keep (a fake
        // worker holds its tasks for ever) are not this test's.
        liveBefore_ = ITaskObj::GetLiveCount();
        ASSERT_TRUE(service_.Start());
        endpointUrl_ = std::make_unique<ScopedSetting>(Settings::Key::PickCodeEndpointUrl,
                                                       service_.BaseUrl() + PickCodeService::kPath);
        recordPath_ = At("config/downloads.ini");
        downloads_ = At("downloads");
    }

    void TearDown() override
    {
        files_.ReleaseStalls();
        service_.Stop();
        TempFolderTest::TearDown();
    }

    // Starts an engine on the task file (its tasks are loaded and reported,
    // then the observer hears that loading has finished).
    void StartEngine()
    {
        facade_ = NewFacade(TRANSFER_DOWNLOAD);
        observer_ = NewObserver();
        facade_->AddObserver(observer_);
        facade_->Init(TRANSFER_DOWNLOAD, recordPath_);
        ASSERT_TRUE(observer_->WaitForKind('R'));
    }

    // As at a sign-out and a new start of the program: the engine is shut
    // down and a new one starts on the same task file.
    void RestartEngine()
    {
        facade_->UnInit();
        StartEngine();
    }

    DownloadManager* Manager() { return static_cast<DownloadManager*>(facade_->GetTaskManager()); }

    // Serves `content` under both URLs and resolves `pickCode` to it.
    void Publish(const std::string& pickCode, const std::string& fileName,
                 std::shared_ptr<FileService::Content> content, const std::string& sha1 = "use content")
    {
        const std::string route = "f" + pickCode;
        files_.AddFile(route, content);
        PickCodeService::File file;
        file.name = fileName;
        file.sha1 = sha1 == "use content" ? FileService::Sha1(*content) : sha1;
        file.quickId = "Q" + pickCode;
        file.size = content->Size();
        // The reply's order is not the order of use: the smaller URL goes first.
        file.urls = {files_.Url(1, route), files_.Url(0, route)};
        endpoint_.AddFile(pickCode, file);
    }

    void Download(const std::string& pickCode, const std::string& path)
    {
        facade_->Download(ShareLink(pickCode), path, "http://referer.test/", "");
    }

    // Waits for a report of the task in `status`.
    bool WaitForStatus(const std::string& pickCode, TaskStatus status, int seconds = 30)
    {
        return observer_->WaitForStatus(ShareLink(pickCode), status, seconds);
    }

    // Waits for a report of the task in an end status (finished or failed).
    bool WaitForEnd(const std::string& pickCode, int seconds = 30)
    {
        const std::wstring key = Utils::StringS2W(ShareLink(pickCode));
        return observer_->WaitFor(
            [&](const std::vector<Event>& events) {
                for (const Event& e : events)
                    if (e.key == key && (e.kind == 'A' || e.kind == 'U') &&
                        (e.status == TASK_FINISHED || e.status == TASK_ERROR))
                        return true;
                return false;
            },
            seconds);
    }

    // The last report of the task (add or update).
    Event LastReport(const std::string& pickCode)
    {
        Event last;
        for (const Event& e : observer_->EventsOf(ShareLink(pickCode)))
            if (e.kind == 'A' || e.kind == 'U') last = e;
        return last;
    }

    // The task's entry as the facade lists it; TASK_NONE when there is none.
    int ListedStatus(const std::string& pickCode)
    {
        CTaskItemEx item;
        return facade_->GetTaskItem(Utils::StringS2W(ShareLink(pickCode)), item) ? item.status : 0;
    }

    // The task's live object while it runs.
    TaskPtr<DownloadTaskObj> Live(const std::string& pickCode)
    {
        return TaskPtrCast<DownloadTaskObj>(Manager()->Get(ShareLink(pickCode)));
    }

    // Waits until no worker runs and every task object of this test has
    // gone: the workers' last steps (records, table) are done.
    bool WaitEnded()
    {
        return WaitFor([&] { return Manager()->GetWorkingCount() == 0 && ITaskObj::GetLiveCount() <= liveBefore_; },
                       std::chrono::milliseconds(30000));
    }

    // A key of the task's section in the task file as written now.
    std::string RecordValue(const std::string& pickCode, const std::string& key)
    {
        Manager()->GetResumeManager()->Flush();
        XPIniFile ini(recordPath_);
        ini.Load();
        std::string value;
        return ini.GetValue(ShareLink(pickCode), key, value) ? value : "<none>";
    }

    static std::string Sha1OfFile(const std::string& path)
    {
        std::string digest;
        int error = 0;
        return Utils::GetFileHash(path, digest, error, nullptr, nullptr) ? digest : "<unreadable>";
    }

    LoopbackService service_;
    ScopedSetting key_{Settings::Key::PickCodeKey, kDownloadKey};
    ScopedSetting length_{Settings::Key::SecureStringLength, std::to_string(kDownloadSecureLength)};
    ScopedSetting share_{Settings::Key::ShareLinkHost, kShareHost};
    PickCodeService endpoint_{service_, kDownloadKey, kDownloadSecureLength};
    FileService files_{service_};
    std::unique_ptr<ScopedSetting> endpointUrl_;
    std::string recordPath_;
    long long liveBefore_ = 0;
    std::string downloads_;
    CTransferManager* facade_ = nullptr;
    RecordingObserver* observer_ = nullptr;
};

}  // namespace kivtest
