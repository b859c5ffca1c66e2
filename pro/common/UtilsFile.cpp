// Reading the files users pick: regular files only, opened without ever
// blocking, and what they were when looked at.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return size == other.size && device == other.device && inode == other.inode && mtimeSec == other.mtimeSec &&
           mtimeNsec == other.mtimeNsec && ctimeSec == other.ctimeSec && ctimeNsec == other.ctimeNsec;
}

int Utils::OpenRegularFile(const std::string& path, bool followLinks, int& error)
{
    // Without O_NONBLOCK opening a FIFO waits for a writer for ever; without
    // O_NOCTTY a terminal could become ours.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followLinks) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A link that is not followed (ELOOP) and a socket (ENXIO) are kinds
        // of entry that are refused, not files that failed.
        const int err = errno;
        error = (err == ELOOP && !followLinks) || err == ENXIO ? kErrorNotRegularFile : ErrorManager::FromErrno(err);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = kErrorNotRegularFile;
        close(fd);
        return -1;
    }
    // Reads of a regular file wait for the disk as usual.
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        error = ErrorManager::FromErrno(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool Utils::GetFileIdentity(int fd, FileIdentity& out)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    out.size = static_cast<long long>(status.st_size);
    out.device = static_cast<unsigned long long>(status.st_dev);
    out.inode = static_cast<unsigned long long>(status.st_ino);
    out.mtimeSec = static_cast<long long>(status.st_mtim.tv_sec);
    out.mtimeNsec = static_cast<long long>(status.st_mtim.tv_nsec);
    out.ctimeSec = static_cast<long long>(status.st_ctim.tv_sec);
    out.ctimeNsec = static_cast<long long>(status.st_ctim.tv_nsec);
    return true;
}

bool Utils::IsFileUnchanged(int fd, const FileIdentity& was)
{
    FileIdentity now;
    return GetFileIdentity(fd, now) && now == was;
}
