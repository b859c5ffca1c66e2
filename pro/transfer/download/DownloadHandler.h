#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "pro/transfer/download/BlockBytes.h"
#include "pro/transfer/task/DispatchHandler.h"
#include "pro/common/IResumeManager.h"
#include "pro/transfer/task/ITaskManager.h"

namespace transfer {

class DownloadResumeManager;
class DownloadTaskObj;

// The worker of the download engine. Each task the dispatcher hands over
// runs on a thread of its own: the pick code is resolved into the file's
// name, size, digest and source URLs; a temporary file of the full size
// ("<final path>.tmp") is prepared; block connections (at most two per
// source URL) fetch the blocks, the process-wide cache writes them; the
// finished file is checked against its SHA-1 and given its final name.
//
// The manager, the store and the cache are class-wide: one download engine
// per process.
class DownloadHandler : public IDispatchDelegate {
public:
    DownloadHandler(ITaskManager* manager, IResumeManager* store);
    ~DownloadHandler() override;

    // Starts the task's worker thread; false for a null task (and for a
    // task that is not a download, or when no thread can be started: the
    // task then fails).
    bool DoWork(ITaskObj* task) override;

    static unsigned long _DownloadThread(void* run);
    static unsigned long _DownloadFileThread(void* connection);
    // Hands a full block to the cache.
    static void _WriteFileCallback(FILE* file, long long offset, long long size, BlockBytes& data, int blockIndex,
                                   DownloadTaskObj* task);
    // Received bytes count as transferred at once.
    static void _ProgressCallback(ITaskObj* task, long long bytes);

    // ---- naming (public for the tests) ----
    // A name the service gave that can stand as one path component: not
    // empty, not starting with "." (no hidden file, no "." or ".."), no "/"
    // and no control character.
    static bool IsUsableFileName(const std::string& name);
    // The final path of a fresh download: every occurrence of the pick code
    // in the last component of `path` is replaced by `fileName` (by the
    // pick code itself when the name is not usable); the folder stays. An
    // empty last component stands for the pick code.
    static std::string NameFromReply(const std::string& path, const std::string& pickCode,
                                     const std::string& fileName);
    // `path` with " (n)" style numbering: "a.txt" -> "a(1).txt" for n = 1.
    static std::string NumberedPath(const std::string& path, long long n);
    // The file name `name` numbered `n` (0: not numbered) in at most
    // `limit` bytes: the part before the extension is cut at a character
    // boundary so that the number and the extension fit (an extension that
    // would leave less than half the room is cut like the rest). "" when
    // not even one character fits.
    static std::string FitName(const std::string& name, long long n, size_t limit);

    // Removes the temporary file of the download to `path` only when it is
    // still the download's own (of the device and inode its record keeps):
    // what else stands at that name is not the download's to remove.
    static void RemoveOwnTemporary(const std::string& path, unsigned long long device, unsigned long long inode);
    static ITaskManager* GetManager();
    static DownloadResumeManager* GetStore();

    // Test seam: called with the temporary file's path once its bytes are
    // checked, just before the file takes its final name.
    static void SetBeforeFinalNameHookForTest(void (*hook)(const std::string& temp));

private:
    static std::atomic<ITaskManager*> m_downloadManager;
    static std::atomic<DownloadResumeManager*> m_downloadResumeManager;
};

}  // namespace transfer
