#pragma once

#include <string>

#include "pro/common/Utils.h"
#include "pro/common/XPZipFile.h"

namespace transfer {

class FolderTaskObj;
class UploadManager;
class UploadResumeManager;

// Works a folder task: a listing thread finds the folder's files, counts
// what an earlier run already sent, and queues every other file as a task
// of its own that the folder owns. From then on the folder moves with its
// files; the thread ends the folder itself when it is empty, cannot be
// listed, has nothing left to send or all its files were refused.
class FolderHandler : public IListDirProgressDelegate {
public:
    FolderHandler(UploadManager* manager, UploadResumeManager* store);
    virtual ~FolderHandler();

    // Each file the listing finds (data: the folder task): adds its size as
    // listed and reports progress; -1 stops the listing once the folder left
    // TASK_VERIFYING.
    int ListDirProgressCallback(const std::wstring& file, const FileIdentity& found, void* data) override;
    virtual void GetZipFileCount(int done, int total, void* data);
    virtual void ZipFileError(const std::string& path, void* data);

    // Starts the folder's listing thread; false when it cannot start (the
    // folder then stands failed).
    bool Upload(FolderTaskObj* folder);
    static unsigned long _ListDirThread(void* job);

    // Packed into one archive from this many files queued in the packer.
    static const int kZipMinFiles = 10;

private:
    UploadManager* m_pManager;
    UploadResumeManager* m_pStore;
};

// The packer's delegate while a folder's archive is made: stops the packing
// once the folder leaves TASK_VERIFYING, and sends a file that cannot be packed up
// on its own (data: the listing, a std::vector<std::string>).
class ZipFileDelegate : public IXPZipFileDelegate {
public:
    explicit ZipFileDelegate(FolderTaskObj* folder);
    virtual ~ZipFileDelegate();

    bool TerminateZip() override;
    void GetZipFileCount(int done, int total, void* data) override;
    void ZipFileError(const std::string& path, void* data) override;

private:
    FolderTaskObj* m_pFolder;
};

}  // namespace transfer
