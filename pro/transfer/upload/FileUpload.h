#pragma once

#include <memory>
#include <string>

#include "pro/common/Utils.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace pro {
class CHttpRequest;
class CHttpResponse;
}  // namespace pro

namespace transfer {

class UploadHandler;
class UploadManager;
class UploadResumeManager;

// The upload of one file, from its claim to its end, on its own thread.
class FileUpload {
public:
    FileUpload(UploadHandler* handler, UploadManager* manager, UploadResumeManager* store,
               TaskPtr<UploadTaskObj> task);

    void Run();

    // The statuses in which a task negotiates: its requests go on, and are
    // sent again after a network failure.
    static bool Negotiating(TaskStatus status);

    // Test seams (see UploadHandler's).
    static void SetBeforeStartHook(void (*hook)(ITaskObj* task));
    static void SetDispatchHook(void (*hook)(ITaskObj* task, bool answered));

private:
    TaskStatus Status() const;
    void SetError(int code, const std::string& tips = std::string());
    void SetNoReply(int code);
    pro::CHttpResponse* Send(pro::CHttpRequest& request);
    void AddToFolder(long long delta);
    void HeldAtService(long long offset);
    void WriteRecord(bool save, bool force);
    void Record();
    void WriteRecordNow();
    bool Unchanged();
    bool StartOver(bool again);
    bool Work();
    bool MakesRemoteFolder();
    bool Pause();
    bool SendChunks(long long total);
    void RecordSent();
    bool Finish(TaskStatus from, long long folderTotal = -1);
    void FailureRoad();
    void CancelAtService();
    void Close(bool started);

    UploadHandler* m_handler;
    UploadManager* m_manager;
    UploadResumeManager* m_store;
    TaskPtr<UploadTaskObj> m_task;
    TaskPtr<FolderTaskObj> m_folder;
    std::string m_path;
    std::string m_parent;
    std::unique_ptr<UploadObj> m_upload;
    long long m_folderAdded = 0;
    bool m_inherited = false;     // the folder's count of an earlier run is taken over
    bool m_recordedSent = false;  // the folder's record says this file went up
    FileIdentity m_identity;      // the file as it was hashed
    bool m_changed = false;       // the last attempt ended on a change of the file
};

}  // namespace transfer
