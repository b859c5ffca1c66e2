#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pro/common/Utils.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/common/IResumeManager.h"
#include "pro/transfer/task/UploadTaskObj.h"

namespace pro {
class CHttpRequest;
class CHttpResponse;
class CUploadBiguploadRequest;
class CUploadDispatchRequest;
class CUploadDispatchResponse;
}  // namespace pro

namespace transfer {

class UploadHandler;
class UploadManager;
class UploadResumeManager;

// The upload of one file, from its claim to its end, on its own thread.
// An attempt goes through its steps in turn: take over what the record
// holds, open and hash the file, negotiate the upload, then finish at once
// when the service holds the content or send the chunks. A file that changes
// on the way starts over, a few times.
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
    static void SetHeldWholeHook(void (*hook)(ITaskObj* task));
    static void SetDurableWaitHook(void (*hook)(bool waiting));
    static void SetChunkConfirmedHook(void (*hook)(ITaskObj* task));

private:
    // What a step of an attempt comes to.
    enum class Step {
        Next,      // done: the next step follows
        Recheck,   // the service holds other than the chunks assumed: ask it again
        Finished,  // the file went up and the task finished
        Failed,    // the attempt ends: stopped, deleted, failed, or the file changed
    };

    TaskStatus Status() const;
    void SetError(int code, const std::string& tips = std::string());
    void SetNoReply(int code);
    pro::CHttpResponse* Send(pro::CHttpRequest& request);
    void AddToFolder(long long delta);
    // `confirm` (a chunk's reply taken into the file's figures) runs in the
    // same step as the folder's count grows.
    void HeldAtService(long long offset, const std::function<void()>& confirm = nullptr);
    void WriteRecord(bool save, bool force);
    void Record();
    unsigned long long CommitRecord(IResumeManager::Durable level);
    void WaitCommitted(unsigned long long seq, IResumeManager::Durable level);
    bool Unchanged();
    bool StartOver(bool again);

    // One attempt, and its steps in the order they come.
    bool Work();
    long long AdoptRecord();
    Step OpenFile();
    int OpenRegular(const std::string& folderPath, int& error);
    Step HashFile(long long heldSize);
    Step Negotiate(std::unique_ptr<pro::CUploadDispatchResponse>& reply);
    Step SendDispatch(pro::CUploadDispatchRequest& dispatch, bool first,
                      std::unique_ptr<pro::CUploadDispatchResponse>& reply);
    std::unique_ptr<MutexLocker> EnterDispatchGate();
    bool MakesRemoteFolder();
    bool Pause();
    Step HashWholeFile(pro::CUploadDispatchRequest& dispatch);
    Step TakeDispatchReply(pro::CUploadDispatchResponse& reply);
    Step FinishFlashUpload();
    Step SendChunks(pro::CUploadDispatchResponse& reply);
    void KeepUpload(pro::CUploadDispatchResponse& reply);
    void KeepInFolder(const std::string& pickCode);
    Step AskHeld(const std::string& pickCode);
    Step SendRest(const std::string& pickCode);
    Step SendChunk(pro::CUploadBiguploadRequest& chunks);
    void NoChunkReply(int failureCode);
    void RecordSent();
    // A reply said the service holds the file whole (the test seam's
    // moment).
    void HeardHeldWhole();
    Step Finish(TaskStatus from, long long folderTotal = -1);

    // Every end but a finish, and the way out.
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
    // Of the current attempt:
    long long m_total = 0;       // the size the ids describe, as negotiated
    std::string m_heldPickCode;  // the upload the record held before the dispatch
};

}  // namespace transfer
