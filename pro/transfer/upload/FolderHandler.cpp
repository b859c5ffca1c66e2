#include "pro/transfer/upload/FolderHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace transfer {

namespace {

// "The file is already in the list": a refused path's error text.
const char* const kAlreadyListed = "\xE6\x96\x87\xE4\xBB\xB6\xE5\xB7\xB2\xE5\x9C\xA8\xE5\x88\x97\xE8\xA1\xA8\xE4\xB8\xAD";

const int kErrorNoMemory = 1002;

struct ListingJob {
    FolderHandler* handler;
    UploadManager* manager;
    UploadResumeManager* store;
    TaskPtr<FolderTaskObj> folder;
};

bool StoppedOrDeleted(TaskStatus status) { return status == TASK_STOPPED || status == TASK_DELETED; }

bool IsFolder(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// One run of a folder's listing thread. Listed files go through the
// handler's callback; the entries the listing leaves out are kept here.
class FolderRun : public IListDirProgressDelegate {
public:
    explicit FolderRun(ListingJob& job)
        : m_handler(job.handler), m_manager(job.manager), m_store(job.store), m_folder(job.folder)
    {
        m_root = m_folder->GetPath();
        m_target = m_folder->GetTarget();
    }

    void Run()
    {
        FolderTaskObj* folder = m_folder.get();
        m_oldErrors = folder->GetErrorList();
        folder->SetFileCount(0);
        folder->SetFinishCount(0);
        folder->LoadErrorList();
        std::list<std::string> queued;
        folder->GetFileList(queued);
        if (!queued.empty()) folder->SetFileCount(static_cast<int>(queued.size()));
        // Listed anew each run, also when the files still to send are known
        // from an earlier one: files added since then go up too.
        Listing(queued);
    }

    int ListDirProgressCallback(const std::wstring& file, void* data) override
    {
        return m_handler->ListDirProgressCallback(file, data);
    }

    void ListDirSkipCallback(const std::string& path, ListDirSkip why, int, void*) override
    {
        int code = UploadManager::kErrorBadName;
        if (why == ListDirSkip::NotRegular) code = Utils::kErrorNotRegularFile;
        if (why == ListDirSkip::FolderFailed) code = FolderHandler::kErrorListFailed;
        m_skipped.emplace_back(path, ErrorManager::GetErrorMessage(code));
    }

private:
    TaskStatus Status() const { return m_folder->GetStatus(); }
    // Stopped or deleted, or the session it belongs to has ended: queue no
    // more of its files.
    bool Over() const { return StoppedOrDeleted(Status()) || m_manager->IsStale(m_folder.get()); }

    void Restart(const std::list<std::string>& queued)
    {
        for (const std::string& path : queued) {
            if (Over()) return;
            Queue(path);
        }
        m_manager->EndFolderIfDone(m_folder.get());
    }

    // Stopped or deleted while it was listed: as if never listed.
    void ForgetListing()
    {
        m_folder->SetFileCount(0);
        m_folder->SetTotalSize(0);
        m_folder->SetLoadFileCount(0);
    }

    void Fail(int code)
    {
        m_folder->SetErrorCode(code);
        m_manager->UpdateStatusFrom(m_folder.get(), TASK_VERIFYING, TASK_ERROR);
    }

    void Listing(std::list<std::string>& queued)
    {
        FolderTaskObj* folder = m_folder.get();
        // Stopped or deleted before the thread got here: nothing happens.
        if (!m_manager->UpdateStatusFrom(folder, TASK_ALLOCATED, TASK_VERIFYING)) return;
        {
            // Under the folder's lock: a folder-size count sets its total
            // only while the folder is not listed.
            TaskLocker lock(*folder);
            folder->SetTransferSize(0);
            folder->SetTotalSize(0);
            folder->SetLoadFileCount(0);
        }
        // Before the first directory is read: a file changed after this is
        // never counted as sent by a later run.
        m_listedAt = ChangeClockNow();
        std::vector<std::string> listing;
        if (!Utils::ListDir(m_root, listing, this, folder)) {
            if (StoppedOrDeleted(Status()))
                ForgetListing();
            else
                Fail(FolderHandler::kErrorListFailed);
            return;
        }
        if (folder->GetZipFileCount() == 0 && listing.empty() && m_skipped.empty()) {
            Fail(FolderHandler::kErrorEmptyFolder);
            return;
        }
        if (m_store) {
            m_store->Update(folder);
            m_store->Save(true);
        }
        if (!m_manager->IsStale(folder)) {
            NotificationManager* notifier = m_manager->GetNotificationManager();
            CTaskItemEx item;
            notifier->TaskObj2TaskItem(folder, item);
            item.prevStatus = TASK_VERIFYING;
            notifier->NotifyNow(folder, item, TASK_VERIFYING);
        }
        Utils::OutputDebugStringEx("LoadFileCount:" + Utils::StringI2S(folder->GetLoadFileCount()));

        m_archive = ZipBranch(listing);
        if (m_archive.empty() && StoppedOrDeleted(Status())) {
            ForgetListing();
            return;
        }
        for (const std::string& path : queued) folder->UpdateTarget(Utils::GetParentDir(path, false), std::string());
        SkipSent(listing, queued);
        EnterLeftOut(queued);
        folder->GetFileList(queued);
        folder->RetainInFlight(std::set<std::string>(queued.begin(), queued.end()));
        // What the service holds of the files in flight counts as sent,
        // as it did when the folder stopped.
        for (const auto& slot : folder->GetInFlightSlots()) folder->AddTransferSize(slot.second.second.held);
        // Nothing queued: everything was sent in an earlier run.
        Restart(queued);
    }

    // The paths up to the finish marker count as sent when they stood
    // there, unchanged, before the listing the marker follows began (every
    // one of them, for a record that keeps no such time), unless they failed
    // (then they are queued already); the rest join the file list, in the
    // listing's order.
    void SkipSent(const std::vector<std::string>& listing, const std::list<std::string>& queued)
    {
        FolderTaskObj* folder = m_folder.get();
        std::list<std::string> current;
        folder->GetFileList(current);
        std::set<std::string> inList(current.begin(), current.end());
        std::set<std::string> failed(queued.begin(), queued.end());
        // The archive goes up whatever was sent before.
        if (!m_archive.empty()) {
            folder->AddFileList(m_archive);
            inList.insert(m_archive);
        }
        const std::string marker = folder->GetFinishPath();
        const long long markerTime = folder->GetFinishTime();
        size_t from = 0;  // the order starts at the first file that is not skipped
        std::set<std::string> skipped;
        if (!marker.empty()) {
            for (size_t i = 0; i < listing.size(); ++i) {
                if (listing[i] != marker) continue;
                from = i + 1;
                for (size_t j = i + 1; j-- > 0;) {
                    if (failed.count(listing[j])) continue;
                    // A file of a subfolder that could not be listed last
                    // time was never seen, whatever its age.
                    if (UnderOneOf(listing[j], failed) || (markerTime >= 0 && !ChangedBefore(listing[j], markerTime))) {
                        from = j;
                        continue;
                    }
                    skipped.insert(listing[j]);
                    long long size = 0;
                    if (!Utils::GetFileSize(listing[j], size)) size = 0;
                    folder->AddTransferSize(size);
                }
                break;
            }
        }
        // A file that finished past the marker counts as sent while it is
        // as it was when it finished; the record keeps naming it until the
        // marker passes it. The others go up (again).
        const std::map<std::string, FinishedFile> finished = folder->GetFinishedFiles();
        std::map<std::string, FinishedFile> stillSent;
        for (size_t i = from; i < listing.size() && !finished.empty(); ++i) {
            const std::string& path = listing[i];
            if (skipped.count(path) || failed.count(path)) continue;
            auto it = finished.find(path);
            if (it == finished.end() || !IsAsFinished(path, it->second)) continue;
            skipped.insert(path);
            stillSent.insert(*it);
            folder->AddTransferSize(it->second.size);
        }
        folder->SetFinishedFiles(stillSent);
        std::list<std::string> order;
        for (size_t i = from; i < listing.size(); ++i) {
            const std::string& path = listing[i];
            order.push_back(path);
            if (skipped.count(path)) continue;
            folder->UpdateTarget(Utils::GetParentDir(path, false), std::string());
            // A failed file of the earlier run is queued once, not twice.
            if (inList.insert(path).second) folder->AddFileList(path);
        }
        folder->SetRunOrder(order, skipped, m_listedAt);
    }

    // Whether a folder above `path`, below the root, is one of `folders`.
    bool UnderOneOf(const std::string& path, const std::set<std::string>& folders) const
    {
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > m_root.size(); cut = path.rfind('/', cut - 1))
            if (folders.count(path.substr(0, cut))) return true;
        return false;
    }

    // The clock file change times are stamped with, in nanoseconds since
    // the epoch: the coarse real-time clock, so that a file changed after
    // this reading never carries an earlier time.
    static long long ChangeClockNow()
    {
        struct timespec now;
        if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }

    // The entry's status-change time (creation, renaming in and writing all
    // move it) lies before `time`; false when it cannot be read.
    static bool ChangedBefore(const std::string& path, long long time)
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return false;
        const long long changed = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
        return changed < time;
    }

    // A regular file of the size and times it had when it finished.
    static bool IsAsFinished(const std::string& path, const FinishedFile& sent)
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        const long long mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        const long long ctime = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
        return static_cast<long long>(info.st_size) == sent.size && mtime == sent.mtime && ctime == sent.ctime;
    }

    // What the listing left out is never sent: each entry stands in the
    // error list as a failed file, so the folder cannot end as complete.
    // A folder that came back from the last run's error list has just been
    // listed (or left out again): it is not queued. No file of this run is
    // queued yet.
    void EnterLeftOut(const std::list<std::string>& queued)
    {
        FolderTaskObj* folder = m_folder.get();
        TaskLocker lock(*folder);
        for (const std::string& path : queued)
            if (IsFolder(path)) folder->RemoveFileList(path);
        for (const auto& entry : m_skipped) {
            // Back from the last run's error list: not to be queued again.
            folder->RemoveFileList(entry.first);
            folder->AddErrorList(entry.first, entry.second);
        }
        std::list<std::string> files;
        folder->GetFileList(files);
        const int skipped = static_cast<int>(m_skipped.size());
        folder->SetFileCount(static_cast<int>(files.size()) + skipped);
        folder->SetErrorCount(folder->GetErrorCount() + skipped);
    }

    // Queues one file of the folder; a refused one goes to the error list.
    void Queue(const std::string& path)
    {
        FolderTaskObj* folder = m_folder.get();
        int refusal = 0;
        bool queued = path == m_archive
                          ? m_manager->Upload(path, m_target, std::string(), m_root, -1, true, true, &refusal)
                          : m_manager->Upload(path, std::string(), std::string(), m_root, -1, true, false, &refusal);
        if (queued) return;
        std::string text;
        auto old = m_oldErrors.find(path);
        if (old != m_oldErrors.end())
            text = old->second;
        else if (refusal == UploadManager::kErrorBadName)
            text = ErrorManager::GetErrorMessage(refusal);
        else
            text = kAlreadyListed;
        TaskLocker lock(*folder);
        folder->RemoveFileList(path);
        if (refusal == UploadManager::kErrorBadName) {
            // Never sent: the folder cannot end as complete.
            folder->SetErrorCount(folder->GetErrorCount() + 1);
        } else {
            // Another task of the same path sends it.
            folder->SetFileCount(folder->GetFileCount() - 1);
        }
        folder->AddErrorList(path, text);
    }

    // Files queued in the folder's packer: ten or more go up as one archive
    // (its path returned), fewer one by one (appended to the listing).
    std::string ZipBranch(std::vector<std::string>& listing)
    {
        FolderTaskObj* folder = m_folder.get();
        std::vector<std::string> packed;
        folder->GetZipFileList(packed);
        auto sendAlone = [&]() {
            std::set<std::string> listed(listing.begin(), listing.end());
            for (const std::string& path : packed)
                if (listed.insert(path).second) listing.push_back(path);
        };
        if (folder->GetZipFileCount() < FolderHandler::kZipMinFiles) {
            sendAlone();
            folder->ClearZipFileList();
            return std::string();
        }
        // A fresh private folder, the file created by us alone: never an
        // archive someone else made or left.
        std::string archive = m_manager->GenZipPath(m_root);
        int fd = archive.empty() ? -1 : open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            UploadManager::RemoveZipArchive(archive);
            sendAlone();
            return std::string();
        }
        close(fd);
        ZipFileDelegate delegate(folder);
        folder->SetZipDelegate(&delegate, &listing);
        bool packedWhole = folder->InitZip(archive, 0) && folder->ZipFile();
        folder->SetZipDelegate(nullptr, nullptr);
        if (!packedWhole || !Utils::IsExist(archive)) {
            // No archive: the files go up one by one rather than not at all.
            UploadManager::RemoveZipArchive(archive);
            sendAlone();
            return std::string();
        }
        return archive;
    }

    FolderHandler* m_handler;
    UploadManager* m_manager;
    UploadResumeManager* m_store;
    TaskPtr<FolderTaskObj> m_folder;
    std::string m_root;
    std::string m_target;
    std::string m_archive;
    std::map<std::string, std::string> m_oldErrors;
    long long m_listedAt = -1;
    std::vector<std::pair<std::string, std::string>> m_skipped;  // path, error text
};

}  // namespace

FolderHandler::FolderHandler(UploadManager* manager, UploadResumeManager* store)
    : m_pManager(manager), m_pStore(store)
{
}

FolderHandler::~FolderHandler() = default;

void FolderHandler::GetZipFileCount(int, int, void*) {}

void FolderHandler::ZipFileError(const std::string&, void*) {}

bool FolderHandler::Upload(FolderTaskObj* folder)
{
    if (!folder || !m_pManager) return false;
    ListingJob* job = new ListingJob{this, m_pManager, m_pStore, TaskPtr<FolderTaskObj>(folder)};
    if (Utils::CreateThreadEx(_ListDirThread, job) == 0) return true;
    delete job;
    folder->SetErrorCode(kErrorNoMemory);
    m_pManager->UpdateStatusFrom(folder, TASK_ALLOCATED, TASK_ERROR);
    return false;
}

unsigned long FolderHandler::_ListDirThread(void* arg)
{
    Utils::OutputDebugStringEx("Start _ListDirThread ID:" + Utils::StringI2S(Utils::GetCurrentThreadIdEx()));
    std::unique_ptr<ListingJob> job(static_cast<ListingJob*>(arg));
    if (!job || !job->handler || !job->manager || !job->store || !job->folder) return 0;
    FolderRun run(*job);
    job.reset();
    run.Run();
    return 0;
}

int FolderHandler::ListDirProgressCallback(const std::wstring& file, void* data)
{
    FolderTaskObj* folder = static_cast<FolderTaskObj*>(data);
    if (!folder || folder->GetStatus() != TASK_VERIFYING) return -1;
    long long size = 0;
    if (!Utils::GetFileSize(file, size)) size = 0;
    folder->SetTotalSize(folder->GetTotalSize() + size);
    folder->SetLoadFileCount(folder->GetLoadFileCount() + 1);
    if (m_pManager) m_pManager->GetNotificationManager()->AddNotify(folder, false);
    return 0;
}

ZipFileDelegate::ZipFileDelegate(FolderTaskObj* folder) : m_pFolder(folder) {}

ZipFileDelegate::~ZipFileDelegate() = default;

bool ZipFileDelegate::TerminateZip() { return m_pFolder && m_pFolder->GetStatus() != TASK_VERIFYING; }

void ZipFileDelegate::GetZipFileCount(int, int, void*) {}

void ZipFileDelegate::ZipFileError(const std::string& path, void* data)
{
    if (data) static_cast<std::vector<std::string>*>(data)->push_back(path);
}

}  // namespace transfer
