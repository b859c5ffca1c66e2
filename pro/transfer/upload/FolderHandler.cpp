#include "pro/transfer/upload/FolderHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/transfer/task/FolderTaskObj.h"
#include "pro/transfer/upload/UploadManager.h"
#include "pro/transfer/upload/UploadResumeManager.h"

namespace transfer {

namespace {

// "The file is already in the list": a refused path's error text.
const char* const kAlreadyListed = "\xE6\x96\x87\xE4\xBB\xB6\xE5\xB7\xB2\xE5\x9C\xA8\xE5\x88\x97\xE8\xA1\xA8\xE4\xB8\xAD";

struct ListingJob {
    FolderHandler* handler;
    UploadManager* manager;
    UploadResumeManager* store;
    TaskPtr<FolderTaskObj> folder;
};

bool StoppedOrDeleted(TaskStatus status) { return status == TASK_STOPPED || status == TASK_DELETED; }

// Why the picked folder could not be opened, as its row says it: a link at
// its name or on its way is never followed; a name that no longer holds the
// folder that was picked (gone, another kind, another folder) is a folder
// moved.
int PickedFolderError(const std::string& root, int error)
{
    struct stat status;
    if (lstat(root.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return ErrorCode::kFolderIsLink;
    if (error == ErrorCode::kLinkOnPath) return error;
    if (error == ErrorCode::kNotRegularFile || error == ErrorCode::kFileGone || error == ErrorCode::kFolderGone)
        return ErrorCode::kFolderGone;
    return error == ErrorCode::kAccessDenied ? error : ErrorCode::kListFailed;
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
        folder->LoadErrorList();
        // Listed anew each run: files added since the last one go up too,
        // and failed files that have gone are forgotten.
        Listing();
    }

    int ListDirProgressCallback(const std::wstring& file, const FileIdentity& found, void* data) override
    {
        const int answer = m_handler->ListDirProgressCallback(file, found, data);
        if (answer != 1) m_listed[Utils::StringW2S(file)] = found;
        return answer;
    }

    void ListDirSkipCallback(const std::string& path, ListDirSkip why, int, void*) override
    {
        int code = ErrorCode::kBadName;
        if (why == ListDirSkip::NotRegular) code = ErrorCode::kNotRegularFile;
        if (why == ListDirSkip::FolderFailed) code = ErrorCode::kListFailed;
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

    void Fail(int code)
    {
        m_folder->SetErrorCode(code);
        m_manager->UpdateStatusFrom(m_folder.get(), TASK_VERIFYING, TASK_ERROR);
    }

    void Listing()
    {
        FolderTaskObj* folder = m_folder.get();
        // Stopped or deleted before the thread got here: nothing happens.
        if (!m_manager->UpdateStatusFrom(folder, TASK_ALLOCATED, TASK_VERIFYING)) return;
        folder->ListingStarts();
        // Before the first directory is read: a file changed after this is
        // never counted as sent by a later run.
        m_listedAt = ChangeClockNow();
        std::vector<std::string> listing;
        // Opened once for the whole run: whatever takes the folder's name
        // later is never listed, sized or read.
        int openError = 0;
        const FileIdentity picked = folder->GetPickedIdentity();
        m_picked =
            Utils::OpenPickedFolder(m_root, folder->GetPickedPlace(), picked.size >= 0 ? &picked : nullptr, openError);
        if (!m_picked || !Utils::ListDir(*m_picked, listing, this, folder)) {
            if (StoppedOrDeleted(Status()))
                folder->ListingForgotten();
            else
                Fail(m_picked ? ErrorCode::kListFailed : PickedFolderError(m_root, openError));
            return;
        }
        if (folder->GetZipFileCount() == 0 && listing.empty() && m_skipped.empty()) {
            Fail(ErrorCode::kEmptyFolder);
            return;
        }
        if (m_store) {
            m_store->Update(folder);
            m_store->Save(true);
        }
        if (!m_manager->IsStale(folder)) m_manager->GetNotificationManager()->NotifyChange(folder, TASK_VERIFYING);
        Utils::OutputDebugStringEx("LoadFileCount:" + Utils::StringI2S(folder->GetLoadFileCount()));

        m_archive = ZipBranch(listing);
        if (m_archive.empty() && StoppedOrDeleted(Status())) {
            folder->ListingForgotten();
            return;
        }
        std::vector<FolderResume::ListedFile> files(listing.size());
        for (size_t i = 0; i < listing.size(); ++i) {
            files[i].path = listing[i];
            files[i].known = StampOf(listing[i], files[i].stamp);
        }
        std::list<std::string> queued;
        {
            // One step for the record: what goes up, and what was left out.
            TaskLocker lock(*folder);
            FolderTaskObj::Placement send{FolderTaskObj::Placement::Kind::Queued, {}, {}};
            // The archive goes up whatever was sent before.
            if (!m_archive.empty()) send.paths.push_back(m_archive);
            FolderTaskObj::Placement leftOut{FolderTaskObj::Placement::Kind::LeftOut, {}, {}};
            for (const auto& entry : m_skipped) {
                leftOut.paths.push_back(entry.first);
                leftOut.texts.push_back(entry.second);
            }
            for (const std::string& path : folder->ListedForRun(files, leftOut.paths, m_listedAt)) {
                folder->UpdateTarget(Utils::GetParentDir(path, false), std::string());
                send.paths.push_back(path);
            }
            folder->FilesPlaced(send);
            // What the listing left out is never sent: each entry stands in
            // the error list as a failed file, so the folder cannot end as
            // complete.
            folder->FilesPlaced(leftOut);
            folder->GetFileList(queued);
        }
        folder->RetainInFlight(std::set<std::string>(queued.begin(), queued.end()));
        // What the service holds of the files in flight counts as sent,
        // as it did when the folder stopped.
        const FolderResume::State record = folder->ReadRecord(false);
        for (const auto& slot : record.inFlight) folder->AddTransferSize(slot.second.second.held);
        // Nothing queued: everything was sent in an earlier run.
        Restart(queued);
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

    // The listed file's size and times as this run's listing found them:
    // looked at through its folder's descriptor, never again by its path,
    // which a folder swapped for a link since could lead outside. False for
    // a file not listed or not looked at.
    bool StampOf(const std::string& path, FinishedFile& stamp) const
    {
        auto it = m_listed.find(path);
        if (it == m_listed.end() || it->second.size < 0) return false;
        stamp = FinishedFile::Of(it->second);
        return true;
    }

    // Queues one file of the folder; a refused one goes to the error list.
    void Queue(const std::string& path)
    {
        FolderTaskObj* folder = m_folder.get();
        UploadManager::FolderFile file;
        file.path = path;
        file.folderPath = m_root;
        if (path == m_archive) {
            file.archive = true;
            file.target = m_target;
        } else {
            file.picked = m_picked;
        }
        int refusal = 0;
        if (m_manager->UploadFolderFile(file, &refusal)) return;
        std::string text;
        auto old = m_oldErrors.find(path);
        if (old != m_oldErrors.end())
            text = old->second;
        else if (refusal == ErrorCode::kBadName)
            text = ErrorManager::GetErrorMessage(refusal);
        else
            text = kAlreadyListed;
        // A bad name is never sent: the folder cannot end as complete.
        // Otherwise another task of the same path sends it.
        using Kind = FolderTaskObj::Placement::Kind;
        folder->FilesPlaced({refusal == ErrorCode::kBadName ? Kind::Refused : Kind::LeftToOther, {path}, {text}});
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
    std::shared_ptr<const PickedFolder> m_picked;  // this run's folder, as opened at its start
    std::map<std::string, std::string> m_oldErrors;
    long long m_listedAt = -1;
    std::vector<std::pair<std::string, std::string>> m_skipped;  // path, error text
    std::unordered_map<std::string, FileIdentity> m_listed;      // this run's files as listed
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
    folder->SetErrorCode(ErrorCode::kNoMemory);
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

int FolderHandler::ListDirProgressCallback(const std::wstring&, const FileIdentity& found, void* data)
{
    FolderTaskObj* folder = static_cast<FolderTaskObj*>(data);
    if (!folder || folder->GetStatus() != TASK_VERIFYING) return -1;
    folder->FileListed(found.size);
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
