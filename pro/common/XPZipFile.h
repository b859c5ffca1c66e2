#pragma once

#include <map>
#include <string>
#include <vector>

#include "pro/common/thread/Mutex.h"

struct tm_zip_s;

namespace transfer {

// Callbacks of the packer, all on the packing thread.
class IXPZipFileDelegate {
public:
    // Asked before each file; true stops the packing.
    virtual bool TerminateZip() = 0;
    // A file was packed: done is its 1-based place in the queue.
    virtual void GetZipFileCount(int done, int total, void* data) = 0;
    virtual void ZipFileError(const std::string& path, void* data) = 0;

protected:
    ~IXPZipFileDelegate() = default;
};

// Packs a queue of local files into one zip archive (UTF-8 names, zip64).
// One archive per cycle: InitZip, AddFile any number of times, then ZipFile
// or ZipFolder, which always closes the archive. Every member is guarded by
// the packer's lock, so the getters may be called while packing runs.
class XPZipFile {
public:
    XPZipFile();
    ~XPZipFile();
    XPZipFile(const XPZipFile&) = delete;
    XPZipFile& operator=(const XPZipFile&) = delete;

    void SetDelegate(IXPZipFileDelegate* delegate, void* data);
    // Creates the archive at path (an existing file or link there is
    // replaced, never written through) and keeps level (0 stores entries).
    bool InitZip(const std::string& path, int level);
    // An empty name means the file's own name.
    void AddFile(const std::string& path, const std::string& name);
    // Packs the queue and closes the archive. False, with no archive left
    // behind, when nothing of size above 0 was packed.
    bool ZipFile();
    // Queues every file under folder, named from the folder's own name on
    // ("/b/c.txt" for /a/b/c.txt), and packs them.
    bool ZipFolder(const std::string& folder);

    int GetFileCount();
    long long GetOriginalSize();
    long long GetZippedSize();
    long long GetUsedTime();
    std::string GetZipPath();
    void GetZipFileList(std::vector<std::string>& out);
    void ClearZipFileList();

private:
    bool _AddFile(const std::string& path, const std::string& name);
    void GetFileDosDate(const std::string& path, tm_zip_s* date, unsigned long* dosDate);
    void CloseArchive();

    void* m_hZip;  // the zip library's writer handle
    int m_nLevel;
    long long m_nUsedTime;
    IXPZipFileDelegate* m_pDelegate;
    void* m_pDelegateData;
    std::string m_strZipPath;
    std::map<std::string, std::string> m_mapNames;
    std::vector<std::string> m_vecFiles;
    long long m_nOriginalSize;
    long long m_nZippedSize;
    Mutex m_mutex;
};

}  // namespace transfer
