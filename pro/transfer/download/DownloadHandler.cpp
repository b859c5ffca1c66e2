#include "pro/transfer/download/DownloadHandler.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "pro/HttpRequest.h"
#include "pro/PickCodeRequest.h"
#include "pro/PickCodeResponse.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/SHA1.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/TransferClient.h"
#include "pro/transfer/download/DownloadCacheManager.h"
#include "pro/transfer/download/DownloadResumeManager.h"
#include "pro/transfer/download/DownloadTaskObj.h"

namespace transfer {

std::atomic<ITaskManager*> DownloadHandler::m_downloadManager{nullptr};
std::atomic<DownloadResumeManager*> DownloadHandler::m_downloadResumeManager{nullptr};

namespace {

std::atomic<void (*)(const std::string&)> g_beforeFinalName{nullptr};

// How often the worker writes the record to the disk while blocks come in:
// a process killed loses at most the blocks of this time and those being
// read.
const long long kRecordIntervalMs = 2000;
// Free names tried ("a.bin", "a(1).bin", ...) before giving up.
const long long kMaxNameNumber = 10000;
const char kTemporarySuffix[] = ".tmp";
// Bytes of the finished front of the file hashed per round of the worker
// while the rest is still being fetched.
const long long kDigestStepBytes = 16LL << 20;

// One run of a task on its worker thread.
struct TaskRun {
    TaskPtr<DownloadTaskObj> task;
};

// One block connection on its thread.
struct ConnectionRun {
    DownloadObj* connection;
    TaskPtr<DownloadTaskObj> task;  // keeps the task alive for the connection
};

// The pick-code request is sent again after a network failure while the
// task is still resolving.
class ResolvePolicy : public pro::INetError {
public:
    explicit ResolvePolicy(ITaskObj* task) : m_task(task) {}
    ~ResolvePolicy() { DetachNetErrorPolicy(); }
    bool NetError() override { return m_task->GetStatus() == TASK_CONNECTING; }

private:
    ITaskObj* m_task;
};

bool StillTransferring(DownloadTaskObj* task)
{
    return task->GetStatus() == TASK_TRANSFERRING && !task->IsFinished() && task->GetWriteError() == 0;
}

// SHA-1 of the temporary file, computed front to back over the blocks
// already on disk: the blocks written first are hashed while the rest is
// still being fetched, the check at the end only reads what is left.
class FileDigest {
public:
    FileDigest() : m_nextBlock(0), m_hashed(0), m_failed(false), m_buffer(1 << 20)
    {
        SHA1Reset(&m_context);
    }

    // Hashes done blocks in file order from where it stood, at most about
    // `budget` bytes; the number of bytes hashed (0 when the next block is
    // not written yet).
    long long Advance(DownloadTaskObj* task, int fd, long long budget)
    {
        long long done = 0;
        while (!m_failed && done < budget && task->BlockIsSucceed(m_nextBlock)) {
            long long offset = task->BlockOffset(m_nextBlock);
            long long length = task->BlockLength(m_nextBlock);
            while (length > 0) {
                size_t piece = length < static_cast<long long>(m_buffer.size()) ? static_cast<size_t>(length)
                                                                                  : m_buffer.size();
                ssize_t got = pread(fd, m_buffer.data(), piece, static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    m_failed = true;
                    return done;
                }
                SHA1Input(&m_context, m_buffer.data(), static_cast<unsigned int>(got));
                offset += got;
                length -= got;
                done += got;
                m_hashed += got;
            }
            ++m_nextBlock;
        }
        return done;
    }

    bool Failed() const { return m_failed; }
    bool Complete(DownloadTaskObj* task) const { return !m_failed && m_nextBlock >= task->GetBlockCount(); }
    long long Hashed() const { return m_hashed; }

    // The digest as a file id (40 upper-case hexadecimal digits).
    bool Result(std::string& out)
    {
        if (m_failed || !SHA1Result(&m_context)) return false;
        out = SHA1DigestText(m_context);
        return true;
    }

private:
    SHA1Context m_context;
    int m_nextBlock;
    long long m_hashed;
    bool m_failed;
    std::vector<unsigned char> m_buffer;
};

// The name numbered `n` in `folder` (fitted to `limit` bytes); false, with
// `error`, once the numbers from `first` or the name's room have run out.
bool NumberedName(const std::string& folder, const std::string& name, long long n, long long first, size_t limit,
                  std::string& candidate, int& error)
{
    const std::string fitted = DownloadHandler::FitName(name, n, limit);
    if (n > first + kMaxNameNumber || fitted.empty()) {
        error = n > first + kMaxNameNumber ? EEXIST : ErrorManager::FromErrno(ENAMETOOLONG);
        return false;
    }
    candidate = folder + fitted;
    return true;
}

// Renames without ever replacing a file: to `folder` + `name` numbered
// `first` (fitted to `limit` bytes), or when that is taken the next free
// number. The name used, or "" with `error` set.
std::string RenameToFreeName(const std::string& from, const std::string& folder, const std::string& name,
                             long long first, size_t limit, int& error)
{
    for (long long n = first;; ++n) {
        std::string candidate;
        if (!NumberedName(folder, name, n, first, limit, candidate, error)) return std::string();
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) {
            error = ErrorManager::FromErrno(errno);
            return std::string();
        }
        // A file system without the no-replace rename: a hard link fails
        // the same way on an existing name.
        if (link(from.c_str(), candidate.c_str()) == 0) {
            unlink(from.c_str());
            return candidate;
        }
        if (errno == EEXIST) continue;
        error = ErrorManager::FromErrno(errno);
        return std::string();
    }
}

// Whether nothing is at `path`: 1 free, 0 taken, -1 with `error` set when
// it cannot be told.
int PathFree(const std::string& path, int& error)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return 0;
    if (errno == ENOENT) return 1;
    error = ErrorManager::FromErrno(errno);
    return -1;
}

// The longest file name the folder takes, in bytes.
size_t NameLimit(const std::string& folder)
{
    long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : static_cast<size_t>(NAME_MAX);
}

// Whether the folder's file system has room for `size` more bytes; false
// with `error` set when not (or when it cannot be told).
bool HasRoomFor(const std::string& folder, long long size, int& error)
{
    struct statvfs fs;
    if (statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) {
        error = ErrorManager::FromErrno(errno);
        return false;
    }
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (size > 0 && static_cast<unsigned long long>(size) > room) {
        error = ENOSPC;
        return false;
    }
    return true;
}

// Whether `a` and `b` are one file.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `path` only while it is the file `made` (never another that took
// its name).
// The download's own temporary file: the user's regular file with no other
// name, of the device and inode its record keeps (0: none was made).
bool IsOwnTemporary(const struct stat& st, unsigned long long device, unsigned long long inode)
{
    return inode != 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void RemoveIfMade(const std::string& path, const struct stat& made)
{
    struct stat now;
    if (!path.empty() && lstat(path.c_str(), &now) == 0 && SameFile(now, made)) unlink(path.c_str());
}

// Creates `path` exclusively at `size` bytes; the open stream or null with
// `error` set (EEXIST when the name is taken).
FILE* CreateTemporary(const std::string& path, long long size, int& error)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error = ErrorManager::FromErrno(errno);
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb+");
    if (!file) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

// Opens our own temporary file of an earlier run, the file of `device` and
// `inode` the record keeps; `fresh` tells whether it had to be made (or cut
// back) anew. A file made anew must fit in the folder's free space. What
// stands at the name and is not that file, the user's own regular file with
// no other name, is never opened for writing: null with `ours` false, and
// the download takes a name of its own.
FILE* OpenOwnTemporary(const std::string& path, const std::string& folder, long long size,
                       unsigned long long device, unsigned long long inode, bool& fresh, bool& ours, int& error)
{
    fresh = false;
    ours = true;
    // A handle that reads and writes nothing, to look at what stands there.
    const int probe = open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (probe < 0 && errno == ENOENT) {
        fresh = true;
        if (!HasRoomFor(folder, size, error)) return nullptr;
        return CreateTemporary(path, size, error);
    }
    if (probe < 0) {
        error = ErrorManager::FromErrno(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(probe, &st) != 0 || !IsOwnTemporary(st, device, inode)) {
        close(probe);
        ours = false;
        return nullptr;
    }
    // Opened for writing as the very file looked at.
    int fd;
    do {
        fd = open(("/proc/self/fd/" + std::to_string(probe)).c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    close(probe);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || !SameFile(opened, st)) {
        if (fd >= 0) close(fd);
        ours = false;
        return nullptr;
    }
    if (st.st_size != static_cast<off_t>(size)) {
        // Not the file the record speaks of: start again from nothing.
        fresh = true;
        if (!HasRoomFor(folder, size, error)) {
            close(fd);
            return nullptr;
        }
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            error = ErrorManager::FromErrno(errno);
            close(fd);
            return nullptr;
        }
    }
    FILE* file = fdopen(fd, "rb+");
    if (!file) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
    }
    return file;
}

// Gives the file `fd` (the temporary file `made`, at `temp`) its final name
// without ever replacing a file: `folder` + `name` numbered `first` (fitted
// to `limit` bytes), or the next free number. The name is linked to the
// open file itself, so that it only ever goes to the file this run wrote
// and checked, whatever took the temporary name since; the temporary name
// goes. Where the file system links no second name, the temporary file is
// renamed while it still is that file. The name used, or "" with `error`
// set.
std::string PlaceAtFreeName(int fd, const struct stat& made, const std::string& temp, const std::string& folder,
                            const std::string& name, long long first, size_t limit, int& error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (long long n = first;; ++n) {
        std::string candidate;
        if (!NumberedName(folder, name, n, first, limit, candidate, error)) return std::string();
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            RemoveIfMade(temp, made);
            return candidate;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOENT && errno != EMLINK && errno != ENOSYS) {
            error = ErrorManager::FromErrno(errno);
            return std::string();
        }
        break;
    }
    struct stat now;
    if (lstat(temp.c_str(), &now) != 0) {
        error = ErrorManager::FromErrno(errno);
        return std::string();
    }
    if (!SameFile(now, made)) {
        error = ErrorCode::kFileCheckFailed;
        return std::string();
    }
    const std::string placed = RenameToFreeName(temp, folder, name, first, limit, error);
    if (!placed.empty() && (lstat(placed.c_str(), &now) != 0 || !SameFile(now, made))) {
        // Another file took the temporary name meanwhile: it goes back.
        renameat2(AT_FDCWD, placed.c_str(), AT_FDCWD, temp.c_str(), RENAME_NOREPLACE);
        error = ErrorCode::kFileCheckFailed;
        return std::string();
    }
    return placed;
}

// One download from its claim to its end.
class DownloadRun {
public:
    DownloadRun(ITaskManager* manager, DownloadResumeManager* store, TaskPtr<DownloadTaskObj> task)
        : m_manager(manager), m_store(store), m_task(std::move(task)), m_file(nullptr), m_complete(false), m_error(0)
    {
    }
    ~DownloadRun()
    {
        if (m_keep >= 0) close(m_keep);
    }
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    void Run()
    {
        DownloadTaskObj* task = m_task.get();
        // Stopped or deleted before it started: nothing to do but leave.
        if (m_manager->UpdateStatusFrom(task, TASK_ALLOCATED, TASK_CONNECTING)) {
            if (Resolve() && Prepare()) Transfer();
            // A failure ends the connections before the file is closed.
            if (!m_complete && m_error != 0) Fail();
            CloseFile();
            if (m_complete) Check();
            if (!m_complete && m_error != 0) Fail();
        }
        End();
    }

private:
    // Asks the pick-code endpoint for the file (TASK_CONNECTING).
    bool Resolve()
    {
        DownloadTaskObj* task = m_task.get();
        auto token = std::make_shared<CCancelToken>();
        pro::CPickCodeRequest request(task->GetPickCode(), "");
        request.setCancelToken(token);
        ResolvePolicy policy(task);
        std::unique_ptr<pro::CHttpResponse> reply;
        {
            XPCancelWatch watch([task] { return task->GetStatus() == TASK_CONNECTING; }, token);
            reply.reset(request.sendSync(&policy));
        }
        if (task->GetStatus() != TASK_CONNECTING) return false;  // stopped or deleted meanwhile
        pro::CPickCodeResponse* response = dynamic_cast<pro::CPickCodeResponse*>(reply.get());
        if (!response) {
            m_error = ErrorCode::kPickCodeUnresolved;
            return false;
        }
        if (response->isError()) {
            m_error = response->errorCode() != 0 ? response->errorCode() : ErrorCode::kPickCodeUnresolved;
            m_message = response->errorMessage();
            return false;
        }
        task->SetFileId(response->GetFileId());
        task->SetQuickId(response->GetQuickId());
        for (const std::string& url : response->GetDownloadUrls()) task->AddSourceUrl(url);
        m_fileName = response->GetFileName();
        task->SetTotalSize(response->GetFileSize());
        return true;
    }

    // Names the download, sizes its table and opens its temporary file.
    bool Prepare()
    {
        DownloadTaskObj* task = m_task.get();
        const long long total = task->GetTotalSize();
        if (!BlockManager::InitBlock(task)) {
            m_error = EFBIG;
            return false;
        }
        // A run that sized the task before named it: its record's path is
        // the final name and its temporary file is that name + ".tmp".
        const bool resumed = task->HasBlockRecord();
        std::string path = task->GetPath();
        if (path.empty()) {
            m_error = ErrorCode::kBadName;
            return false;
        }
        if (!resumed) path = DownloadHandler::NameFromReply(path, task->GetPickCode(), m_fileName);
        const std::string folder = Utils::GetParentDir(path, false);
        if (!folder.empty() && !Utils::IsExist(folder)) Utils::CreateDir(folder);
        const size_t slash = path.rfind('/');
        m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        m_name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        // The temporary file's name is the longer one.
        const size_t nameLimit = NameLimit(folder);
        const size_t suffix = sizeof(kTemporarySuffix) - 1;
        m_nameLimit = nameLimit > suffix ? nameLimit - suffix : 0;

        bool fresh = true;
        int error = 0;
        m_number = 0;
        std::string recorded;  // the name the record on disk gives, when this run wrote it
        bool ours = true;
        if (resumed) {
            const std::string temp = path + kTemporarySuffix;
            unsigned long long device = 0, inode = 0;
            task->GetTemporaryIdentity(device, inode);
            m_file = OpenOwnTemporary(temp, folder, total, device, inode, fresh, ours, error);
            if (m_file) m_temp = temp;
            // What stands there is not this task's: left alone, and the
            // download starts afresh under a name of its own.
            if (!ours) {
                Utils::OutputDebugStringEx("DownloadHandler: not our temporary file, started afresh: " + temp);
                fresh = true;
                task->SetTemporaryIdentity(0, 0);
            }
        }
        if (!m_file && (!resumed || !ours) && HasRoomFor(folder, total, error)) {
            // A name whose file and temporary file are both free; a ".tmp"
            // that is not this task's is never taken over.
            for (long long n = 0; !m_file; ++n) {
                if (task->GetStatus() != TASK_CONNECTING) {
                    // Stopped or deleted: a record of the table only once
                    // the record names a file.
                    if (recorded.empty()) task->InitBlock(0);
                    return false;
                }
                const std::string name = DownloadHandler::FitName(m_name, n, m_nameLimit);
                if (n > kMaxNameNumber || name.empty()) {
                    error = name.empty() ? ErrorManager::FromErrno(ENAMETOOLONG) : EEXIST;
                    break;
                }
                const std::string candidate = m_folder + name;
                const int finalFree = PathFree(candidate, error);
                const int tempFree = finalFree == 1 ? PathFree(candidate + kTemporarySuffix, error) : finalFree;
                if (tempFree < 0) break;
                if (tempFree == 0) continue;
                // The record names the file before the file exists: a run
                // that ends here in any way, even killed, takes over its own
                // temporary file next time, never a stranger's.
                task->SetPath(candidate);
                task->ResetBlocks();
                if (m_store) {
                    // Written by the store's own thread; this worker waits for it.
                    const unsigned long long seq = m_store->Update(task);
                    m_store->Commit(seq);
                    m_store->WaitCommitted(seq);
                }
                recorded = candidate;
                error = 0;
                m_file = CreateTemporary(candidate + kTemporarySuffix, total, error);
                if (m_file) {
                    path = candidate;
                    m_temp = candidate + kTemporarySuffix;
                    m_number = n;
                } else if (error != EEXIST) {
                    break;
                }
            }
        }
        if (!m_file) {
            m_error = error != 0 ? error : EIO;
            if (!recorded.empty()) {
                // No temporary file of that name is anyone's: a later start
                // may make it.
                task->SetPath(recorded);
            } else if (!resumed) {
                // Nothing was made: the record stays as the caller's, so that
                // a later start names the file afresh and never takes over a
                // temporary file of the named path.
                task->InitBlock(0);
            }
            return false;
        }
        task->SetPath(path);
        // The file this run writes, named in the record: a later run writes
        // only into it, and only it takes the final name.
        const int fd = fileno(m_file);
        m_keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_keep < 0 || fstat(fd, &m_made) != 0) {
            m_error = ErrorManager::FromErrno(errno);
            return false;
        }
        task->SetTemporaryIdentity(static_cast<unsigned long long>(m_made.st_dev),
                                   static_cast<unsigned long long>(m_made.st_ino));
        if (fresh) {
            task->ResetBlocks();
        } else if (m_store) {
            task->MarkBlocksDone(m_store->RecordedBlocks(task->GetUrl()));
        }
        task->SetTransferSize(task->GetFinishedBytes());
        if (m_store) m_store->Update(task);
        return true;
    }

    // TASK_TRANSFERRING: connections until every block is written.
    void Transfer()
    {
        DownloadTaskObj* task = m_task.get();
        if (!m_manager->UpdateStatusFrom(task, TASK_CONNECTING, TASK_TRANSFERRING)) return;
        const int fd = fileno(m_file);
        long long lastRecord = Utils::GetTickTime();
        for (;;) {
            if (task->GetWriteError() != 0) {
                m_error = task->GetWriteError();
                return;
            }
            if (task->IsFinished()) {
                m_complete = true;
                return;
            }
            if (task->GetStatus() != TASK_TRANSFERRING) return;
            if (task->AllSourcesDropped()) {
                // No source is left to ask: the task fails with what the last
                // one answered, its record and file kept for a later start.
                const int status = task->LastSourceStatus();
                m_error = status != 0 ? status : ErrorCode::kNoNetwork;
                return;
            }
            std::string url;
            if (task->AssignSourceUrl(url)) {
                int index;
                {
                    TaskLocker lock(*task);
                    index = BlockManager::AllocBlock(task);
                    if (index >= 0) task->UpdateBlockStatus(index, BLOCK_DOWNLOADING);
                }
                if (index >= 0) {
                    if (!StartConnection(url, index)) {
                        m_error = ErrorCode::kNoMemory;
                        return;
                    }
                    continue;
                }
                task->ReleaseSourceUrl(url);
            }
            long long hashed = m_digest.Advance(task, fd, kDigestStepBytes);
            if (hashed == 0) task->WaitForChange(1000);
            long long now = Utils::GetTickTime();
            if (m_store && now - lastRecord >= kRecordIntervalMs) {
                // Onto the disk now, not at the store's next pass: progress
                // survives the process being killed.
                m_store->Update(task);
                m_store->Save(true);
                lastRecord = now;
            }
        }
    }

    bool StartConnection(const std::string& url, int index)
    {
        DownloadTaskObj* task = m_task.get();
        Utils::OutputDebugStringEx("Alloc Block Index: " + Utils::StringI2S(index));
        DownloadObj* connection = new (std::nothrow) DownloadObj;
        ConnectionRun* run = connection ? new (std::nothrow) ConnectionRun{connection, m_task} : nullptr;
        if (run) {
            connection->m_strUrl = url;
            connection->m_pFile = m_file;
            connection->m_nBlockIndex = index;
            connection->m_pTask = task;
            if (Utils::CreateThreadEx(DownloadHandler::_DownloadFileThread, run) == 0) return true;
        }
        delete run;
        delete connection;
        task->UpdateBlockStatus(index, BLOCK_FREE);
        task->ReleaseSourceUrl(url);
        return false;
    }

    // The file is closed only once no connection and no pending write
    // uses it.
    void CloseFile()
    {
        if (!m_file) return;
        DownloadTaskObj* task = m_task.get();
        while (task->GetConnectionCount() > 0) task->WaitForChange(1000);
        DownloadCacheManager::GetInstance().WaitForTask(task);
        // A write that failed after the loop ended still counts.
        if (task->GetWriteError() != 0 && m_error == 0) {
            m_error = task->GetWriteError();
            m_complete = false;
        }
        if (m_complete && !task->IsFinished()) m_complete = false;
        if (fclose(m_file) != 0 && m_complete) {
            m_error = ErrorManager::FromErrno(errno);
            m_complete = false;
        }
        m_file = nullptr;
    }

    // The digest, then the final name; finished only when both are right.
    void Check()
    {
        DownloadTaskObj* task = m_task.get();
        const TaskStatus working = TASK_VERIFYING;
        const std::string fileId = task->GetFileId();
        if (!m_manager->UpdateStatusFrom(task, TASK_TRANSFERRING, TASK_VERIFYING)) {
            m_complete = false;
            return;
        }
        // Only bytes whose digest matched become the user's file.
        std::string digest;
        int hashError = 0;
        if (!Digest(digest, hashError)) {
            if (task->GetStatus() == TASK_VERIFYING) m_error = hashError != 0 ? hashError : EIO;
            m_complete = false;  // unreadable, or stopped or deleted during the check
            return;
        }
        if (fileId.empty() || Utils::StringToUpperCase(digest) != Utils::StringToUpperCase(fileId)) {
            m_error = ErrorCode::kFileCheckFailed;
            m_complete = false;
            Discard();
            return;
        }
        if (task->GetStatus() != working) {
            m_complete = false;
            return;
        }
        if (auto hook = g_beforeFinalName.load()) hook(m_temp);
        int error = 0;
        std::string final = PlaceAtFreeName(m_keep, m_made, m_temp, m_folder, m_name, m_number, m_nameLimit, error);
        if (final.empty()) {
            m_error = error != 0 ? error : EIO;
            m_complete = false;
            return;
        }
        task->SetPath(final);
        if (!m_manager->UpdateStatusFrom(task, working, TASK_FINISHED)) m_complete = false;
    }

    // Bytes that are not the file are nothing to resume from: every block
    // is free again and the temporary file goes, so that the next start
    // fetches the file anew instead of checking the same bytes again. The
    // record that End writes lists no block.
    void Discard()
    {
        DownloadTaskObj* task = m_task.get();
        task->ResetBlocks();
        task->SetTransferSize(0);
        RemoveIfMade(m_temp, m_made);
    }

    // The rest of the digest, with the check's progress (TASK_VERIFYING).
    bool Digest(std::string& out, int& error)
    {
        DownloadTaskObj* task = m_task.get();
        // Of the file this run wrote, never of what has its name now.
        while (!m_digest.Complete(task) && !m_digest.Failed()) {
            if (m_digest.Advance(task, m_keep, 4LL << 20) == 0) break;
            if (!m_manager->HashProgressCallback(task, m_digest.Hashed())) break;
        }
        if (m_digest.Complete(task)) return m_digest.Result(out);
        if (!m_digest.Failed()) return false;  // cancelled
        // The running digest could not follow the file: hash it whole.
        if (task->GetStatus() != TASK_VERIFYING) return false;
        return Utils::GetFileHash(m_keep, out, error, m_manager, task);
    }

    // Once: the first failure is the one the task ends with.
    void Fail()
    {
        DownloadTaskObj* task = m_task.get();
        TaskStatus status = task->GetStatus();
        if (m_failed || status == TASK_STOPPED || status == TASK_DELETED) return;
        m_failed = true;
        task->SetErrorCode(m_error);
        task->SetErrorTips(m_message);
        m_manager->UpdateStatusIf(task, kWorkingStatuses, TASK_ERROR);
    }

    // Record, temporary file and table by the final status; the working
    // slot goes back.
    void End()
    {
        DownloadTaskObj* task = m_task.get();
        TaskStatus status = task->GetStatus();
        if (m_store) {
            if (status == TASK_STOPPED || (status == TASK_ERROR && task->GetBlockCount() > 0)) {
                m_store->Update(task);
            } else if (status == TASK_FINISHED) {
                m_store->RemoveTask(task);
            }
            m_store->Save(true);
        }
        if (status == TASK_DELETED && !m_temp.empty()) RemoveIfMade(m_temp, m_made);
        const bool keepKey = status == TASK_STOPPED || status == TASK_ERROR;
        m_manager->Lock();
        m_manager->RemoveTask(task, !keepKey);
        m_manager->ReleaseWorkingCount(task);
        m_manager->Unlock();
    }

    ITaskManager* m_manager;
    DownloadResumeManager* m_store;
    TaskPtr<DownloadTaskObj> m_task;
    FILE* m_file;
    // The temporary file this run writes, also once m_file is closed, and
    // what it is; its name.
    int m_keep = -1;
    struct stat m_made = {};
    std::string m_temp;
    // The final name is m_folder + m_name numbered m_number (0: as it
    // stands), fitted to m_nameLimit bytes.
    std::string m_folder;
    std::string m_name;
    size_t m_nameLimit = NAME_MAX;
    long long m_number = 0;
    std::string m_fileName;
    std::string m_message;
    bool m_complete;
    bool m_failed = false;
    int m_error;
    FileDigest m_digest;
};

}  // namespace

DownloadHandler::DownloadHandler(ITaskManager* manager, IResumeManager* store)
{
    m_downloadManager = manager;
    m_downloadResumeManager = dynamic_cast<DownloadResumeManager*>(store);
    DownloadCacheManager::GetInstance().Init();
}

DownloadHandler::~DownloadHandler() = default;

ITaskManager* DownloadHandler::GetManager() { return m_downloadManager.load(); }

DownloadResumeManager* DownloadHandler::GetStore() { return m_downloadResumeManager.load(); }

void DownloadHandler::RemoveOwnTemporary(const std::string& path, unsigned long long device,
                                         unsigned long long inode)
{
    if (path.empty()) return;
    const std::string temp = path + kTemporarySuffix;
    struct stat now;
    if (lstat(temp.c_str(), &now) == 0 && IsOwnTemporary(now, device, inode)) unlink(temp.c_str());
}

void DownloadHandler::SetBeforeFinalNameHookForTest(void (*hook)(const std::string& temp))
{
    g_beforeFinalName = hook;
}

bool DownloadHandler::DoWork(ITaskObj* base)
{
    if (!base) return false;
    ITaskManager* manager = m_downloadManager.load();
    DownloadTaskObj* task = dynamic_cast<DownloadTaskObj*>(base);
    TaskRun* run = task && manager ? new (std::nothrow) TaskRun{TaskPtr<DownloadTaskObj>(task)} : nullptr;
    if (run && Utils::CreateThreadEx(_DownloadThread, run) == 0) return true;
    delete run;
    // Nothing will work on it: it fails where it stands.
    if (manager) {
        base->SetErrorCode(ErrorCode::kNoMemory);
        if (manager->UpdateStatusIf(base, StatusBit(TASK_ALLOCATED), TASK_ERROR)) manager->RemoveTask(base, false);
    }
    return false;
}

unsigned long DownloadHandler::_DownloadThread(void* arg)
{
    std::unique_ptr<TaskRun> run(static_cast<TaskRun*>(arg));
    ITaskManager* manager = m_downloadManager.load();
    if (!run || !run->task || !manager) return 0;
    DownloadRun(manager, m_downloadResumeManager.load(), std::move(run->task)).Run();
    return 0;
}

unsigned long DownloadHandler::_DownloadFileThread(void* arg)
{
    std::unique_ptr<ConnectionRun> run(static_cast<ConnectionRun*>(arg));
    DownloadObj* connection = run->connection;
    DownloadTaskObj* task = run->task.get();
    const std::string url = connection->m_strUrl;
    XPHttpClientEx client;
    const bool ok = DownloadConnection(client, url, *connection, _WriteFileCallback, _ProgressCallback);
    // A connection the task's end cut short says nothing of its source.
    if (ok || StillTransferring(task))
        task->SourceEnded(url, ok, connection->m_nBlocksHanded, connection->m_nHttpStatus,
                          static_cast<int>(Settings::DownloadSourceFailures()));
    // Not at once again: the slot of a failing source is given back after
    // the retry rule's pause, or as soon as the task no longer needs it.
    if (!ok) pro::CRetryRule::Pause(client, [task] { return StillTransferring(task); });
    delete connection;
    task->ReleaseSourceUrl(url);
    task->SignalChange();
    return 0;
}

void DownloadHandler::_WriteFileCallback(FILE* file, long long offset, long long size, BlockBytes& data,
                                         int blockIndex, DownloadTaskObj* task)
{
    DownloadCacheManager::GetInstance().AddCacheObj(file, offset, size, data, blockIndex, task);
}

void DownloadHandler::_ProgressCallback(ITaskObj* task, long long bytes)
{
    if (ITaskManager* manager = m_downloadManager.load()) manager->UpdateTransferSize(task, bytes);
}

// ---------------------------------------------------------------- naming

bool DownloadHandler::IsUsableFileName(const std::string& name)
{
    // A leading dot would hide the file (and covers "." and "..").
    if (name.empty() || name[0] == '.') return false;
    return name.find('/') == std::string::npos && !Utils::HoldsControlBytes(name);
}

std::string DownloadHandler::FitName(const std::string& name, long long n, size_t limit)
{
    const std::string number = n == 0 ? std::string() : "(" + Utils::StringI2S(n) + ")";
    const size_t dot = name.rfind('.');
    // A leading dot is no extension.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    if (stem.size() + number.size() + extension.size() <= limit) return stem + number + extension;
    if (extension.size() * 2 > limit) {
        stem = name;
        extension.clear();
    }
    if (number.size() + extension.size() >= limit) return std::string();
    size_t room = limit - number.size() - extension.size();
    if (room < stem.size()) {
        // Back to the first byte of a UTF-8 character.
        while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
        stem.resize(room);
    }
    if (stem.empty()) return std::string();
    return stem + number + extension;
}

std::string DownloadHandler::NameFromReply(const std::string& path, const std::string& pickCode,
                                           const std::string& fileName)
{
    if (pickCode.empty()) return path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty()) last = pickCode;
    const std::string name = IsUsableFileName(fileName) ? fileName : pickCode;
    std::string replaced = last;
    Utils::StringReplace(replaced, pickCode, name);
    // Pieces of a usable name can still join into "..".
    if (!IsUsableFileName(replaced)) replaced = IsUsableFileName(last) ? last : pickCode;
    return folder + replaced;
}

std::string DownloadHandler::NumberedPath(const std::string& path, long long n)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const std::string number = "(" + Utils::StringI2S(n) + ")";
    // The number goes before the extension; a leading dot is no extension.
    if (dot == std::string::npos || dot <= start) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

}  // namespace transfer
