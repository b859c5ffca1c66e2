// Reading the files users pick: regular files only, opened without ever
// blocking, and what they were when looked at.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "pro/common/UtilsFileDetail.h"

namespace {

// Without O_NONBLOCK opening a FIFO waits for a writer for ever; without
// O_NOCTTY a terminal could become ours.
const int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A link that is not followed (ELOOP), a way out of the folder (EXDEV) and
// a socket (ENXIO) are kinds of entry that are refused, not files that
// failed.
int RefusalOf(int err)
{
    return err == ELOOP || err == EXDEV || err == ENXIO ? ErrorCode::kNotRegularFile : ErrorManager::FromErrno(err);
}

// Keeps fd only if it is a regular file, then lets its reads wait for the
// disk as usual. Closes it and returns -1 otherwise.
int KeepRegular(int fd, int& error)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = ErrorCode::kNotRegularFile;
        close(fd);
        return -1;
    }
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int OpenAtRetrying(int dirFd, const char* name, int flags)
{
    int fd;
    do {
        fd = openat(dirFd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder the user picked, reached as named: a handle to resolve its
// files from, never read itself.
int OpenRootFolder(const std::string& root, int& error)
{
    const int fd = OpenAtRetrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = ErrorManager::FromErrno(errno);
    return fd;
}

// The kernel resolves the whole path below rootFd and refuses every link
// and every way out. -1 with errno ENOSYS where the kernel (or a filter in
// front of it) does not offer that.
int OpenBelowAtOnce(int rootFd, const std::string& relative, int flags = kReadFlags)
{
#ifdef SYS_openat2
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    int tries = 0;
    do {
        fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the resolution; it may be tried
        // again.
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
    // A filter that does not know the call answers EPERM: as if absent.
    if (fd < 0 && (errno == EPERM || errno == EAGAIN)) errno = ENOSYS;
    return static_cast<int>(fd);
#else
    (void)rootFd;
    (void)relative;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// OpenBelowNameByName with the last name opened with `flags` (and
// O_NOFOLLOW); not checked for its kind.
int WalkBelow(int rootFd, const std::string& relative, int flags, int& error)
{
    int dirFd = rootFd;
    auto leave = [&](int err) {
        if (dirFd != rootFd) close(dirFd);
        error = RefusalOf(err);
        return -1;
    };
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string name = relative.substr(start, slash - start);
        // A handle to look names up in; the folder itself is not read.
        const int next = OpenAtRetrying(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            struct stat status;
            // A link to a folder is refused as a link, not as "no folder".
            if (err == ENOTDIR && fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                err = ELOOP;
            return leave(err);
        }
        if (dirFd != rootFd) close(dirFd);
        dirFd = next;
        start = slash + 1;
    }
    const int fd = OpenAtRetrying(dirFd, relative.c_str() + start, flags | O_NOFOLLOW);
    if (fd < 0) return leave(errno);
    if (dirFd != rootFd) close(dirFd);
    return fd;
}

// `relative` (checked by the caller) below the folder handle rootFd opened
// with `flags` (and O_NOFOLLOW), no link on the way, nothing outside
// reached; not checked for its kind.
int ResolveBelowFd(int rootFd, const std::string& relative, int flags, int& error)
{
    int fd = OpenBelowAtOnce(rootFd, relative, flags);
    if (fd < 0) {
        if (errno == ENOSYS)
            fd = WalkBelow(rootFd, relative, flags, error);
        else
            error = RefusalOf(errno);
    }
    return fd;
}

// `path` of the folder `root` opened with `flags` (and O_NOFOLLOW), no link
// on the way, nothing outside root reached; not checked for its kind.
int ResolveBelow(const std::string& root, const std::string& path, int flags, int& error)
{
    if (!Utils::IsPathBelow(root, path)) {
        error = ErrorCode::kNotRegularFile;
        return -1;
    }
    const int rootFd = OpenRootFolder(root, error);
    if (rootFd < 0) return -1;
    const int fd = ResolveBelowFd(rootFd, path.substr(root.size() + 1), flags, error);
    close(rootFd);
    return fd;
}

// The same below the held picked folder.
int ResolveBelow(const PickedFolder& root, const std::string& path, int flags, int& error)
{
    if (!Utils::IsPathBelow(root.Path(), path)) {
        error = ErrorCode::kNotRegularFile;
        return -1;
    }
    return ResolveBelowFd(root.Descriptor(), path.substr(root.Path().size() + 1), flags, error);
}

// The size of the regular file `fd` (a handle that reads nothing), closed.
bool SizeOfHandle(int fd, long long& size, int& error)
{
    struct stat status;
    bool ok = false;
    if (fstat(fd, &status) != 0)
        error = ErrorManager::FromErrno(errno);
    else if (!S_ISREG(status.st_mode))
        error = ErrorCode::kNotRegularFile;
    else {
        size = static_cast<long long>(status.st_size);
        ok = true;
    }
    close(fd);
    return ok;
}

}  // namespace

namespace utils_file {

int OpenBelowNameByName(int rootFd, const std::string& relative, int& error)
{
    const int fd = WalkBelow(rootFd, relative, kReadFlags, error);
    return fd < 0 ? -1 : KeepRegular(fd, error);
}

}  // namespace utils_file

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return size == other.size && device == other.device && inode == other.inode && mtimeSec == other.mtimeSec &&
           mtimeNsec == other.mtimeNsec && ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec;
}

int Utils::OpenRegularFile(const std::string& path, bool followLinks, int& error)
{
    int flags = kReadFlags;
    if (!followLinks) flags |= O_NOFOLLOW;
    const int fd = OpenAtRetrying(AT_FDCWD, path.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        const bool notRegular = (err == ELOOP && !followLinks) || err == ENXIO;
        error = notRegular ? ErrorCode::kNotRegularFile : ErrorManager::FromErrno(err);
        return -1;
    }
    return KeepRegular(fd, error);
}

bool Utils::IsPathBelow(const std::string& root, const std::string& path)
{
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    size_t start = root.size() + 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const size_t length = end - start;
        if (length == 0 || (length == 1 && path[start] == '.') || (length == 2 && path.compare(start, 2, "..") == 0))
            return false;
        start = end + 1;
    }
    return true;
}

int Utils::OpenRegularFileBelow(const std::string& root, const std::string& path, int& error)
{
    const int fd = ResolveBelow(root, path, kReadFlags, error);
    return fd < 0 ? -1 : KeepRegular(fd, error);
}

bool Utils::GetFileSizeBelow(const std::string& root, const std::string& path, long long& size, int& error)
{
    size = 0;
    // A handle to the entry alone: nothing is opened for reading, so a FIFO
    // or a device sees nothing of it.
    const int fd = ResolveBelow(root, path, O_PATH | O_CLOEXEC, error);
    return fd >= 0 && SizeOfHandle(fd, size, error);
}

PickedFolder::~PickedFolder()
{
    if (m_fd >= 0) close(m_fd);
}

std::shared_ptr<const PickedFolder> Utils::OpenPickedFolder(const std::string& root, const FileIdentity* picked,
                                                            int& error)
{
    // Never the folder a link at that name points at: whoever may write
    // beside the picked folder could put one there at any moment.
    const int fd = OpenAtRetrying(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat status;
        const bool link =
            err == ELOOP || (err == ENOTDIR && lstat(root.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
        error = link ? ErrorCode::kNotRegularFile : ErrorManager::FromErrno(err);
        return nullptr;
    }
    // The name still names what was opened (not swapped while it was), and
    // that is the folder the user picked.
    struct stat opened;
    struct stat named;
    if (fstat(fd, &opened) != 0 || lstat(root.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino ||
        (picked && (picked->device != static_cast<unsigned long long>(opened.st_dev) ||
                    picked->inode != static_cast<unsigned long long>(opened.st_ino)))) {
        error = ErrorCode::kNotRegularFile;
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<const PickedFolder>(new PickedFolder(root, fd));
}

int Utils::OpenRegularFileBelow(const PickedFolder& root, const std::string& path, int& error)
{
    const int fd = ResolveBelow(root, path, kReadFlags, error);
    return fd < 0 ? -1 : KeepRegular(fd, error);
}

bool Utils::GetFileSizeBelow(const PickedFolder& root, const std::string& path, long long& size, int& error)
{
    size = 0;
    const int fd = ResolveBelow(root, path, O_PATH | O_CLOEXEC, error);
    return fd >= 0 && SizeOfHandle(fd, size, error);
}

FileIdentity Utils::IdentityOf(const struct stat& status)
{
    FileIdentity out;
    out.size = static_cast<long long>(status.st_size);
    out.device = static_cast<unsigned long long>(status.st_dev);
    out.inode = static_cast<unsigned long long>(status.st_ino);
    out.mtimeSec = static_cast<long long>(status.st_mtim.tv_sec);
    out.mtimeNsec = static_cast<long long>(status.st_mtim.tv_nsec);
    out.ctimeSec = static_cast<long long>(status.st_ctim.tv_sec);
    out.ctimeNsec = static_cast<long long>(status.st_ctim.tv_nsec);
    return out;
}

bool Utils::GetFileIdentity(int fd, FileIdentity& out)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    out = IdentityOf(status);
    return true;
}

bool Utils::IsFileUnchanged(int fd, const FileIdentity& was)
{
    FileIdentity now;
    return GetFileIdentity(fd, now) && now == was;
}
