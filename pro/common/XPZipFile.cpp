#include "pro/common/XPZipFile.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "pro/common/Utils.h"

namespace transfer {

namespace {

const size_t kReadPiece = 131072;
const unsigned long kVersionMadeBy = 36;
const unsigned long kFlagUtf8Names = 0x800;  // general-purpose bit 11

// The zip library opens nothing itself: it is handed the stream that
// CreateArchiveStream opened, through the opaque pointer.
voidpf ZCALLBACK OpenGivenStream(voidpf opaque, const void*, int) { return opaque; }

// A fresh file with mode 0600. Whatever is at the path (a file, or a
// symbolic link that someone planted) is unlinked first, never followed;
// exclusive creation then refuses anything that appears in between.
FILE* CreateArchiveStream(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

XPZipFile::XPZipFile()
    : m_hZip(nullptr),
      m_nLevel(0),
      m_nUsedTime(0),
      m_pDelegate(nullptr),
      m_pDelegateData(nullptr),
      m_nOriginalSize(0),
      m_nZippedSize(0)
{
}

XPZipFile::~XPZipFile() { CloseArchive(); }

// An archive still open (never packed) is closed as it stands rather than
// leaking its handle and descriptor.
void XPZipFile::CloseArchive()
{
    MutexLocker lock(m_mutex);
    if (m_hZip != nullptr) {
        zipClose(static_cast<zipFile>(m_hZip), nullptr);
        m_hZip = nullptr;
    }
}

void XPZipFile::SetDelegate(IXPZipFileDelegate* delegate, void* data)
{
    MutexLocker lock(m_mutex);
    m_pDelegate = delegate;
    m_pDelegateData = data;
}

bool XPZipFile::InitZip(const std::string& path, int level)
{
    MutexLocker lock(m_mutex);
    m_strZipPath = path;
    m_nLevel = level;
    m_nUsedTime = 0;
    m_nOriginalSize = 0;
    m_nZippedSize = 0;
    CloseArchive();

    FILE* stream = CreateArchiveStream(path);
    if (stream == nullptr) return false;
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenGivenStream;
    functions.opaque = stream;
    // On failure the library has already closed the stream it was given.
    m_hZip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    return m_hZip != nullptr;
}

void XPZipFile::AddFile(const std::string& path, const std::string& name)
{
    MutexLocker lock(m_mutex);
    m_mapNames[path] = name.empty() ? Utils::GetFileName(path) : name;
    m_vecFiles.push_back(path);
}

bool XPZipFile::ZipFile()
{
    // The queue is copied under the lock, so packing works on a fixed list
    // whatever other threads queue meanwhile.
    std::vector<std::string> files;
    std::map<std::string, std::string> names;
    std::string zipPath;
    IXPZipFileDelegate* delegate;
    void* data;
    {
        MutexLocker lock(m_mutex);
        if (m_hZip == nullptr || m_strZipPath.empty()) return false;
        files = m_vecFiles;
        names = m_mapNames;
        zipPath = m_strZipPath;
        delegate = m_pDelegate;
        data = m_pDelegateData;
        m_nUsedTime = 0;
    }
    const int count = static_cast<int>(files.size());
    const long long start = Utils::GetCurTime();

    for (int i = 0; i < count; ++i) {
        const std::string& path = files[size_t(i)];
        if (delegate != nullptr && delegate->TerminateZip()) {
            MutexLocker lock(m_mutex);
            m_nOriginalSize = 0;
            break;
        }
        const std::string& name = names[path];
        long long size = 0;
        if (!Utils::GetFileSize(path, size)) {
            if (delegate != nullptr) {
                delegate->ZipFileError(path, data);
                continue;
            }
            size = 0;
        }
        if (_AddFile(path, name)) {
            if (delegate != nullptr) delegate->GetZipFileCount(i + 1, count, data);
            MutexLocker lock(m_mutex);
            m_nOriginalSize += size;
        } else if (delegate != nullptr) {
            delegate->ZipFileError(path, data);
        }
    }

    MutexLocker lock(m_mutex);
    bool closed = zipClose(static_cast<zipFile>(m_hZip), nullptr) == ZIP_OK;
    m_hZip = nullptr;
    if (!closed || m_nOriginalSize == 0) {
        Utils::RemoveFile(zipPath);
        return false;
    }
    m_nUsedTime = Utils::GetCurTime() - start;
    long long zipped = 0;
    if (Utils::GetFileSize(zipPath, zipped)) m_nZippedSize += zipped;
    return true;
}

bool XPZipFile::ZipFolder(const std::string& folder)
{
    {
        MutexLocker lock(m_mutex);
        if (m_hZip == nullptr) return false;
    }
    std::vector<std::string> listed;
    if (!Utils::ListDir(folder, listed, nullptr, nullptr)) return false;
    const std::string parent = Utils::GetParentDir(folder, false);
    for (const std::string& path : listed) {
        std::string name = path;
        if (name.compare(0, parent.size(), parent) == 0) name.erase(0, parent.size());
        AddFile(path, name);
    }
    return ZipFile();
}

bool XPZipFile::_AddFile(const std::string& path, const std::string& name)
{
    zipFile handle;
    int level;
    {
        MutexLocker lock(m_mutex);
        handle = static_cast<zipFile>(m_hZip);
        level = m_nLevel;
    }
    if (handle == nullptr || !Utils::IsExist(path) || Utils::IsDir(path)) return false;

    zip_fileinfo info = {};
    GetFileDosDate(path, &info.tmz_date, &info.dosDate);
    info.dosDate = 0;  // the library derives it from the date fields

    // Only a regular file is packed: a FIFO would block the packer for ever.
    int openError = 0;
    const int fd = Utils::OpenRegularFile(path, true, openError);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    if (zipOpenNewFileInZip4_64(handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                level != 0 ? Z_DEFLATED : 0, level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                nullptr, 0, kVersionMadeBy, kFlagUtf8Names, 1) != ZIP_OK) {
        std::fclose(file);
        zipCloseFileInZip(handle);
        return false;
    }

    unsigned char piece[kReadPiece];
    bool ok = true;
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
        if (std::ferror(file) || zipWriteInFileInZip(handle, piece, static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    // A read error can also end the loop with nothing read: the entry would
    // be cut short, so it counts as failed too.
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    if (zipCloseFileInZip(handle) != ZIP_OK) ok = false;
    return ok;
}

void XPZipFile::GetFileDosDate(const std::string& path, tm_zip_s* date, unsigned long*)
{
    time_t when = 0;
    if (path != "-") {
        std::string query = path;
        if (!query.empty() && query.back() == '/') query.pop_back();
        struct stat status;
        if (stat(query.c_str(), &status) == 0) when = status.st_mtime;
    }
    struct tm local = {};
    localtime_r(&when, &local);
    date->tm_sec = static_cast<uInt>(local.tm_sec);
    date->tm_min = static_cast<uInt>(local.tm_min);
    date->tm_hour = static_cast<uInt>(local.tm_hour);
    date->tm_mday = static_cast<uInt>(local.tm_mday);
    date->tm_mon = static_cast<uInt>(local.tm_mon);
    date->tm_year = static_cast<uInt>(local.tm_year);
}

int XPZipFile::GetFileCount()
{
    MutexLocker lock(m_mutex);
    return static_cast<int>(m_vecFiles.size());
}

long long XPZipFile::GetOriginalSize()
{
    MutexLocker lock(m_mutex);
    return m_nOriginalSize;
}

long long XPZipFile::GetZippedSize()
{
    MutexLocker lock(m_mutex);
    return m_nZippedSize;
}

long long XPZipFile::GetUsedTime()
{
    MutexLocker lock(m_mutex);
    return m_nUsedTime;
}

std::string XPZipFile::GetZipPath()
{
    MutexLocker lock(m_mutex);
    return m_strZipPath;
}

void XPZipFile::GetZipFileList(std::vector<std::string>& out)
{
    MutexLocker lock(m_mutex);
    out = m_vecFiles;
}

void XPZipFile::ClearZipFileList()
{
    MutexLocker lock(m_mutex);
    m_vecFiles.clear();
    m_mapNames.clear();
}

}  // namespace transfer
