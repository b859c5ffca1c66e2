#pragma once

#include "pro/HttpRequest.h"
#include "pro/TransferRequest.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/DispatchHandler.h"
#include "pro/transfer/upload/FolderHandler.h"

namespace transfer {

class UploadManager;
class UploadResumeManager;
class UploadTaskObj;

// The worker of the upload direction. A folder goes on to the folder
// handler; a file gets a thread of its own, where a FileUpload hashes it,
// negotiates the upload (one first dispatch in flight for the whole
// process), finishes at once on a flash upload or sends the rest in chunks
// from the server's offset, keeps the task's record (a folder's file: its
// folder's; the folder keeps its own books), and on the way out reports the
// end, tells the service of an abandoned upload and gives the task's place
// back.
//
// Also the chunk sender's progress delegate and the retry rule of every
// request of an upload (dispatch, check and chunk, through its UploadRetry):
// network failures are sent again while the task still connects or
// transfers, until it has been idle for too long.
class UploadHandler : public IDispatchDelegate, public ITransferProgressDelegate {
public:
    UploadHandler(UploadManager* manager, UploadResumeManager* store);
    ~UploadHandler() override;

    bool DoWork(ITaskObj* task) override;
    void TransferProgressCallback(ITaskObj* task, long long delta) override;
    // After a network failure of one of `task`'s requests: true to pause
    // and send it again.
    bool RetryAfterNetError(UploadTaskObj* task);

    static unsigned long _UploadFileThread(void* record);
    // The missing upload hashes of the open file `fd` by the session's hash
    // rule; false with the task's error code set when hashing failed.
    static bool _GetFileHash(UploadManager* manager, UploadTaskObj* task, int fd);

    // Held while a first dispatch that may make a remote folder is sent
    // (one with a folder path whose remote folder is not known yet),
    // retries included; the dispatches of files whose remote folder is known
    // go without it. Made on first use and never destroyed (detached threads
    // use it). The first lock of the engine's order: everything else comes
    // after it.
    static Mutex& DispatchMutex();

    // ---- test seams ----
    // Runs on a file's upload thread before the thread takes the task over
    // (TASK_ALLOCATED to TASK_VERIFYING). Null: nothing.
    static void SetBeforeStartHookForTest(void (*hook)(ITaskObj* task));
    // Runs on a file's upload thread each time one of its requests (a
    // negotiation or a chunk) meets a network failure, before the retry is
    // decided. Null: nothing.
    static void SetNetErrorHookForTest(void (*hook)(ITaskObj* task));
    // Runs on a file's upload thread just before its first dispatch is sent
    // (answered false) and just after it came back (true), while the
    // dispatch gate, if this dispatch took it, is still held. Null: nothing.
    static void SetDispatchHookForTest(void (*hook)(ITaskObj* task, bool answered));
    // Runs on a folder file's upload thread once a reply said the service
    // holds the whole file (its last chunk's, or a dispatch that needs no
    // bytes) and the folder's record has taken it in, before the file
    // finishes. Null: nothing.
    static void SetHeldWholeHookForTest(void (*hook)(ITaskObj* task));
    // Called with true as an upload's own thread begins to wait for its
    // record to reach the disk, and with false as the wait ends. Null:
    // nothing.
    static void SetDurableWaitHookForTest(void (*hook)(bool waiting));
    // Runs on a file's upload thread once a chunk's reply has taken the
    // chunk out of the estimate on its way, before the file's (and its
    // folder's) transferred size count it. Null: nothing.
    static void SetChunkConfirmedHookForTest(void (*hook)(ITaskObj* task));

    FolderHandler& GetFolderHandler() { return m_folderHandler; }
    UploadManager* GetManager() const { return m_pManager; }
    UploadResumeManager* GetStore() const { return m_pStore; }

    // A file that changes while it uploads starts over this many times,
    // then fails with ErrorCode::kHashCancelled.
    static const int kMaxRestarts = 2;

private:
    FolderHandler m_folderHandler;
    UploadManager* m_pManager;
    UploadResumeManager* m_pStore;
};

// The retry policy of one upload's requests: the handler's rule for its
// task. Made on the upload's thread for a request sent there.
class UploadRetry final : public pro::INetError {
public:
    UploadRetry(UploadHandler* handler, UploadTaskObj* task) : m_handler(handler), m_task(task) {}
    ~UploadRetry() { DetachNetErrorPolicy(); }
    bool NetError() override { return m_handler->RetryAfterNetError(m_task); }

private:
    UploadHandler* m_handler;
    UploadTaskObj* m_task;
};

}  // namespace transfer
