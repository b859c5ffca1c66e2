#pragma once

#include <string>

#include "pro/transfer/task/ITaskManager.h"

namespace transfer {

class DownloadResumeManager;

// The task manager of downloads: adds download tasks, rebuilds the entries
// of earlier downloads from the download task file at Init (reported as
// stopped), and gives the engine a DownloadResumeManager and a
// DownloadHandler as record store and worker.
class DownloadManager : public ITaskManager {
public:
    DownloadManager();
    ~DownloadManager() override;

    // Adds a download of `url` (a share link: its last part is the pick
    // code) to `path`; a record of the URL gives path, referer and progress
    // (a start-all pass passes empty texts). False when a live task already
    // stands under the URL. The cookie is not used.
    bool Download(const std::string& url, const std::string& path, const std::string& referer,
                  const std::string& cookie);
    // Also removes the download's temporary file, when it is its own.
    bool Del(const std::string& key, bool save) override;
    // Rebuilds the entry of one stored download while the store loads.
    bool LoadFinish(IResumeObj* record) override;

    DownloadResumeManager* GetDownloadResumeManager();

protected:
    ITaskRecordStore* CreateResumeManager(TransferType type) override;
    IDispatchDelegate* CreateWorker(TransferType type, ITaskRecordStore* store) override;
};

}  // namespace transfer
