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
// O_NOFOLLOW); not checked for its kind. -1 with `err` the system's error
// number (ELOOP for a link on the way).
int WalkBelowRaw(int rootFd, const std::string& relative, int flags, int& err)
{
    int dirFd = rootFd;
    auto leave = [&](int why) {
        if (dirFd != rootFd) close(dirFd);
        err = why;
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
    if (fd < 0) {
        int why = errno;
        struct stat status;
        // A link where a folder is wanted says "no folder": a link all the
        // same.
        if (why == ENOTDIR && fstatat(dirFd, relative.c_str() + start, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            why = ELOOP;
        return leave(why);
    }
    if (dirFd != rootFd) close(dirFd);
    return fd;
}

int WalkBelow(int rootFd, const std::string& relative, int flags, int& error)
{
    int err = 0;
    const int fd = WalkBelowRaw(rootFd, relative, flags, err);
    if (fd < 0) error = RefusalOf(err);
    return fd;
}

// `path` as the names a walk takes: no empty name, no ".", and no leading
// "/" (whether it had one is `absolute`).
std::string WalkedNames(const std::string& path, bool& absolute)
{
    absolute = !path.empty() && path[0] == '/';
    std::string names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") {
            if (!names.empty()) names += '/';
            names += name;
        }
        start = end + 1;
    }
    return names;
}

// A link met on the way is a place that no longer is what was picked; a
// socket is no file; any other failure is the system's.
int LinkRefusalOf(int err)
{
    if (err == ELOOP) return ErrorCode::kLinkOnPath;
    return err == ENXIO ? ErrorCode::kNotRegularFile : ErrorManager::FromErrno(err);
}

// `path` opened with `flags` from the root (or the working folder), no link
// followed on the way or at its end: where the kernel resolves it so at
// once, by it; else one name at a time. Not checked for its kind.
int OpenWithoutLinksFd(const std::string& path, int flags, int& error, bool kernel)
{
    bool absolute = false;
    const std::string names = WalkedNames(path, absolute);
    const int startFd = OpenAtRetrying(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (startFd < 0) {
        error = ErrorManager::FromErrno(errno);
        return -1;
    }
    // The root or the working folder itself is no picked item.
    if (names.empty()) {
        close(startFd);
        error = ErrorManager::FromErrno(ENOENT);
        return -1;
    }
    int fd = -1;
    int err = ENOSYS;
#ifdef SYS_openat2
    if (kernel) {
        struct open_how how = {};
        how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long got;
        int tries = 0;
        do {
            got = syscall(SYS_openat2, startFd, names.c_str(), &how, sizeof how);
        } while (got < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
        fd = static_cast<int>(got);
        err = fd < 0 ? errno : 0;
        // A filter that does not know the call answers EPERM: as if absent.
        if (fd < 0 && (err == EPERM || err == EAGAIN)) err = ENOSYS;
    }
#else
    (void)kernel;
#endif
    if (fd < 0 && err == ENOSYS) fd = WalkBelowRaw(startFd, names, flags, err);
    if (fd < 0 && err == ENOTDIR && (flags & O_DIRECTORY) != 0) {
        // A link where a folder is wanted says "no folder": looked at
        // again as an entry of any kind, it says "link".
        int again = 0;
        const int entry = WalkBelowRaw(startFd, names, O_PATH | O_CLOEXEC, again);
        struct stat status;
        if (entry >= 0) {
            if (fstat(entry, &status) == 0 && S_ISLNK(status.st_mode)) err = ELOOP;
            close(entry);
        } else if (again == ELOOP) {
            err = ELOOP;
        }
    }
    close(startFd);
    struct stat status;
    // O_PATH with O_NOFOLLOW gives the link itself: a link all the same.
    if (fd >= 0 && (flags & O_PATH) != 0 && fstat(fd, &status) == 0 && S_ISLNK(status.st_mode)) {
        close(fd);
        fd = -1;
        err = ELOOP;
    }
    if (fd < 0) error = LinkRefusalOf(err);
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

int OpenWithoutLinks(const std::string& path, int flags, int& error, bool kernel)
{
    return OpenWithoutLinksFd(path, flags, error, kernel);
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

std::shared_ptr<const PickedFolder> Utils::OpenPickedFolder(const std::string& root, const std::string& place,
                                                            const FileIdentity* picked, int& error)
{
    // Never through a link, at its name or on the way: whoever may write
    // beside the picked folder, or above it, could put one there at any
    // moment.
    const int fd = OpenWithoutLinksFd(place.empty() ? root : place, O_RDONLY | O_DIRECTORY | O_CLOEXEC, error, true);
    if (fd < 0) return nullptr;
    // The folder the user picked.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) ||
        (picked && (picked->device != static_cast<unsigned long long>(opened.st_dev) ||
                    picked->inode != static_cast<unsigned long long>(opened.st_ino)))) {
        error = ErrorCode::kNotRegularFile;
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<const PickedFolder>(new PickedFolder(root, fd));
}

int Utils::OpenPickedFile(const std::string& place, int& error)
{
    const int fd = OpenWithoutLinksFd(place, kReadFlags, error, true);
    return fd < 0 ? -1 : KeepRegular(fd, error);
}

bool Utils::LookWithoutLinks(const std::string& place, struct stat& status, int& error)
{
    const int fd = OpenWithoutLinksFd(place, O_PATH | O_CLOEXEC, error, true);
    if (fd < 0) return false;
    const bool ok = fstat(fd, &status) == 0;
    if (!ok) error = ErrorManager::FromErrno(errno);
    close(fd);
    return ok;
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
