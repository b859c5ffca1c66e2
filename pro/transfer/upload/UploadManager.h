#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "pro/common/Utils.h"
#include "pro/common/thread/Condition.h"
#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/ITaskManager.h"

namespace transfer {

class FolderTaskObj;
class UploadResumeManager;

// The task manager of the upload direction. Turns a local path into a file
// or folder task (or takes up the stored one), applies its record, and
// decides whether it waits, stands stopped or stands failed; stops and
// deletes a folder together with its queued files; rebuilds loaded records
// as loaded tasks; counts a waiting folder's size on a thread of its own;
// names a folder's temporary zip archive.
class UploadManager : public ITaskManager, public IListDirProgressDelegate {
public:
    UploadManager();
    ~UploadManager() override;

    // Both kinds of Upload refuse a bad name (ErrorCode::kBadName): a path
    // that cannot stand as a task, for a control byte, or a name with a
    // blank at either end (the task file could not hold it), or bytes that
    // are not UTF-8 (no key or wide path could hold them). False when
    // refused; then `refusal`, when given, receives the reason's error code
    // (ErrorCode::kBadName for a bad name, 0 for a task already standing).

    // A file or folder the user picked, or a task of the table taken up
    // again: a new one takes up its record. path: the local path and task
    // key; target: the remote folder id ("" = the session's); folderName:
    // remote sub-folder path sent with the dispatch; flag: the task's flag
    // (-1 keeps its own); start: queue it now; rowsAtWork: the rows of the
    // direction waiting or at work, as the facade counts them (a folder
    // without a size that will wait behind them has its size counted
    // meanwhile).
    bool UploadPicked(const std::string& path, const std::string& target, const std::string& folderName,
                      long long flag, bool start, int rowsAtWork, int* refusal = nullptr);
    // A file of a running folder, queued at once; it has no record of its
    // own.
    struct FolderFile {
        std::string path;
        std::string folderPath;  // the folder's key
        // The folder as its run opened it: the file is sized and read below
        // it (null: below folderPath).
        std::shared_ptr<const PickedFolder> picked;
        // The folder's temporary zip archive, made elsewhere and sized by
        // its path.
        bool archive = false;
        std::string target;  // the remote folder id ("" = where the folder places it)
    };
    bool UploadFolderFile(const FolderFile& file, int* refusal = nullptr);

    // A folder and its queued files stop together; the folder keeps its
    // object.
    bool Stop(const std::string& key, bool notify) override;
    // A folder and its queued files leave together, with its archive.
    bool Del(const std::string& key, bool save) override;
    void _HandleCancelFolder(const std::string& key, TaskStatus status);

    bool LoadFinish(IResumeObj* record) override;
    // A report's record: the task's, and for a finished or deleted one its
    // removal.
    unsigned long long RecordForReport(const std::wstring& key, bool deleted = false) override;
    // The same for any manager of upload tasks on an upload task store.
    static unsigned long long RecordUploadForReport(ITaskManager& manager, const std::wstring& key, bool deleted);
    // The folder-size count: adds each file's size to the long long param.
    int ListDirProgressCallback(const std::wstring& file, const FileIdentity& found, void* param) override;

    // Name of a folder's temporary zip archive.
    std::string GenZipName(const std::string& path);
    // A fresh private folder (mode 0700) under the temporary folder with the
    // archive's name in it; "" when no folder could be made. The archive
    // file itself is not created.
    std::string GenZipPath(const std::string& path);
    // Removes an archive made in a folder of GenZipPath, and that folder.
    static void RemoveZipArchive(const std::string& archive);

    static unsigned long _GetDirSizeThread(void* record);

    std::string GetMCode();
    void SetMCode(const std::string& text);
    std::string GetChuanPiao();
    void SetChuanPiao(const std::string& text);

    // Whether a path, and a remote sub-folder path, can stand in a task.
    static bool IsAcceptablePath(const std::string& path);
    static bool IsAcceptableFolderName(const std::string& name);

    UploadResumeManager* GetUploadResumeManager();

protected:
    ITaskRecordStore* CreateResumeManager(TransferType type) override;
    IDispatchDelegate* CreateWorker(TransferType type, ITaskRecordStore* store) override;

private:
    // One Upload of a key at a time: the test of what stands under the key
    // and the entry of the new task act as one step.
    class KeyGuard;
    bool EnterKey(const std::string& key);
    // True, with `refusal` set, for a bad name.
    static bool RefusedName(const std::string& path, const std::string& folderName, int* refusal);
    void LeaveKey(const std::string& key);

    // The folder-size count of a waiting folder, on a thread of its own.
    void StartDirSize(const std::string& path);

    Mutex m_textMutex;  // guards the two texts; a leaf
    std::string m_strMCode;
    std::string m_strChuanPiao;

    // The keys an Upload is working on. A key is held across the manager's
    // calls, so it comes before every other lock of the engine; the mutex
    // itself is a leaf, held once at the wait.
    Mutex m_keyMutex;
    Condition m_keyCond;
    std::map<std::string, std::thread::id> m_keysInUpload;
};

}  // namespace transfer
