// Paths, files and folders of the helper class.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pro/common/ErrorManager.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/common/UtilsPathDetail.h"

namespace {

// Folders inside the configuration folder hold account data: only the user
// may enter them. Every other folder gets the process's default permissions.
const mode_t kPrivateFolderMode = 0700;
// What WriteFileAtomic puts after the file's name for its temporary file.
const char kTemporarySuffix[] = ".tmp.";
const mode_t kDefaultFolderMode = 0777;

int OpenRetrying(int dirFd, const char* name, int flags, int mode = 0)
{
    int fd;
    do {
        fd = openat(dirFd, name, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A folder's path as the held folders are known by: without the slashes
// at its end ("/" stays).
std::string FolderKey(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The folders TakePrivateFolder took, by path, each with its descriptor.
// A descriptor is never closed (another thread may be using it): a folder
// taken again that is another folder now is held beside it. Made on first
// use and never destroyed, as every object detached threads use.
struct HeldFolder {
    int fd;
    dev_t device;
    ino_t inode;
};

Mutex& HeldMutex()
{
    static Mutex* const mutex = new Mutex;
    return *mutex;
}

std::map<std::string, HeldFolder>& HeldFolders()
{
    static auto* const folders = new std::map<std::string, HeldFolder>;
    return *folders;
}

void HoldFolder(const std::string& key, int fd, const struct stat& info)
{
    MutexLocker lock(HeldMutex());
    auto it = HeldFolders().find(key);
    if (it != HeldFolders().end() && it->second.device == info.st_dev && it->second.inode == info.st_ino) {
        close(fd);
        return;
    }
    HeldFolders()[key] = HeldFolder{fd, info.st_dev, info.st_ino};
}

int HeldFolderFd(const std::string& key)
{
    MutexLocker lock(HeldMutex());
    auto it = HeldFolders().find(key);
    return it == HeldFolders().end() ? -1 : it->second.fd;
}

// A file of its own for a temporary: `prefix` and six letters or digits
// (as mkostemp names them), made exclusively below dirFd, mode 0600,
// close-on-exec, never through a link. Its name in `name`.
int MakeTemporaryAt(int dirFd, const std::string& prefix, std::string& name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        const int fd = OpenRetrying(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string ErrorText(int err)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling buffer.
    const char* text = strerror_r(err, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
}

// The home folder: HOME, or when it is unset or empty the user's entry in
// the password database; "/tmp" as the last resort.
std::string HomeFolder()
{
    const char* home = getenv("HOME");
    if (home && *home) return home;

    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    return "/tmp";
}

mode_t FolderModeFor(const std::string& folder)
{
    std::string config = Utils::GetConfigFolder();
    std::string withSlash = folder + "/";
    if (!config.empty() && withSlash.compare(0, config.size(), config) == 0) return kPrivateFolderMode;
    return kDefaultFolderMode;
}

void PrintListFailure(const char* what, const std::string& folder, int err)
{
    std::string line = std::string(what) + folder + ", err:" + Utils::StringI2S(err) +
                       ", msg=" + ErrorText(err) + "\n";
    fputs(line.c_str(), stdout);
}

enum class ListResult { Done, Failed, Stopped };

// A name the wide form of a path can hold.
bool IsUtf8Name(const char* name) { return !Utils::StringS2W(name).empty(); }

void Skip(IListDirProgressDelegate* delegate, const std::string& path, ListDirSkip why, int error, void* param)
{
    if (delegate) delegate->ListDirSkipCallback(path, why, error, param);
}

// A name the listing has refused to open as a folder: a link (also one put
// in place of a folder since it was read) is an entry that is not regular,
// anything else a folder that failed.
bool IsLinkAt(int dirFd, const char* name)
{
    struct stat st;
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}


std::atomic<void (*)(const std::string&)>& ListedHook()
{
    static std::atomic<void (*)(const std::string&)> hook{nullptr};
    return hook;
}

std::atomic<void (*)(const std::string&)>& EntryHook()
{
    static std::atomic<void (*)(const std::string&)> hook{nullptr};
    return hook;
}

// Lists the open folder `fd` (taken over and closed), named `folder`.
// Every entry below it is reached through the descriptor of the folder that
// holds it, never by its path: a folder swapped for a link while it is
// listed leads nowhere outside. `error`: the system's error number of a
// failure.
ListResult ListFolder(int fd, const std::string& folder, std::vector<std::string>& files,
                      IListDirProgressDelegate* delegate, void* param, int& error)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        error = errno;
        close(fd);
        PrintListFailure("opendir failed, path=", folder, error);
        return ListResult::Failed;
    }
    const int dirFd = dirfd(dir);

    ListResult result = ListResult::Done;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string child = folder + "/" + name;
        // Types as lstat sees them: a link is a link, whatever it points at.
        const unsigned char type = utils_path::ListedEntryType(dirFd, name, entry->d_type);
        if (auto hook = EntryHook().load()) hook(child);
        if (type == DT_DIR) {
            if (!IsUtf8Name(name)) {
                Skip(delegate, child, ListDirSkip::BadName, 0, param);
                continue;
            }
            int failure = 0;
            int sub = -1;
            // A path the system cannot take would name files no one can open.
            if (child.size() >= PATH_MAX) {
                failure = ENAMETOOLONG;
            } else {
                do {
                    sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                } while (sub < 0 && errno == EINTR);
                if (sub < 0) failure = errno;
            }
            if (sub < 0) {
                if ((failure == ENOTDIR || failure == ELOOP) && IsLinkAt(dirFd, name)) {
                    Skip(delegate, child, ListDirSkip::NotRegular, 0, param);
                } else {
                    PrintListFailure("cannot open path=", child, failure);
                    Skip(delegate, child, ListDirSkip::FolderFailed, ErrorManager::FromErrno(failure), param);
                }
                continue;
            }
            const ListResult inner = ListFolder(sub, child, files, delegate, param, failure);
            if (inner == ListResult::Stopped) {
                result = ListResult::Stopped;
                break;
            }
            // Its line is printed; the listing goes on without its files.
            if (inner == ListResult::Failed) Skip(delegate, child, ListDirSkip::FolderFailed, ErrorManager::FromErrno(failure), param);
            continue;
        }
        if (strcmp(name, ".DS_Store") == 0) continue;
        // Reading anything else could block for ever (a FIFO), have side
        // effects (a device) or read outside the folder (a link).
        if (type != DT_REG) {
            Skip(delegate, child, ListDirSkip::NotRegular, 0, param);
            continue;
        }
        if (!IsUtf8Name(name)) {
            Skip(delegate, child, ListDirSkip::BadName, 0, param);
            continue;
        }
        // The entry itself, through its folder's descriptor. One that cannot
        // be looked at is listed all the same (its upload says why it fails)
        // with an unknown size.
        FileIdentity found;
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) {
                Skip(delegate, child, ListDirSkip::NotRegular, 0, param);
                continue;
            }
            found = Utils::IdentityOf(st);
        }
        if (auto hook = ListedHook().load()) hook(child);
        int answer = delegate ? delegate->ListDirProgressCallback(Utils::StringS2W(child), found, param) : 0;
        if (answer == 1) continue;
        files.push_back(child);
        if (answer == -1) {
            result = ListResult::Stopped;
            break;
        }
    }
    closedir(dir);
    return result;
}

// The folder the caller named, which may be reached through a link.
ListResult ListTop(const std::string& folder, std::vector<std::string>& files, IListDirProgressDelegate* delegate,
                   void* param)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        PrintListFailure("cannot stat path=", folder, errno);
        return ListResult::Failed;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::string line = "not a dir, path=" + folder + "\n";
        fputs(line.c_str(), stdout);
        return ListResult::Failed;
    }
    int fd;
    do {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        PrintListFailure(errno == EACCES ? "cannot access path=" : "opendir failed, path=", folder, errno);
        return ListResult::Failed;
    }
    int error = 0;
    return ListFolder(fd, folder, files, delegate, param, error);
}

}  // namespace

void Utils::SyncParentFolder(const std::string& path)
{
    std::string name;
    const int held = HeldFolderOf(path, name);
    if (held != AT_FDCWD) {
        // A folder the user may not read is held by a handle that cannot
        // be synced: best effort as it is.
        fsync(held);
        return;
    }
    std::string parent = Utils::GetParentDir(path, true);
    if (parent.empty()) parent = ".";
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

namespace utils_path {

unsigned char ListedEntryType(int dirFd, const char* name, unsigned char reported)
{
    if (reported != DT_UNKNOWN) return reported;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return static_cast<unsigned char>(IFTODT(st.st_mode));
}

void SetListedHookForTest(void (*hook)(const std::string& path)) { ListedHook().store(hook); }

void SetEntryHookForTest(void (*hook)(const std::string& path)) { EntryHook().store(hook); }

}  // namespace utils_path

// ---- locations ----

std::string Utils::GetConfigFolder()
{
    MutexLocker lock(HelperMutex());
    std::string& cache = ConfigFolderCache();
    if (cache.empty()) cache = HomeFolder() + "/.kiv/";
    return cache;
}

void Utils::SetConfigFolder(std::string& path)
{
    MutexLocker lock(HelperMutex());
    ConfigFolderCache() = path;
}

std::string Utils::GetTempPathEx() { return "/tmp/"; }
std::string Utils::GetMyDocumentPath() { return std::string(); }
std::string Utils::GetDesktopPath() { return std::string(); }
std::string Utils::GetCurrentFolder() { return std::string(); }

// ---- taking paths apart ----

std::string Utils::GetFileName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::wstring Utils::GetFileName(const std::wstring& path)
{
    return StringS2W(GetFileName(StringW2S(path)));
}

std::string Utils::GetFileExt(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::wstring Utils::GetFileExt(const std::wstring& path)
{
    return StringS2W(GetFileExt(StringW2S(path)));
}

std::string Utils::GetParentDir(const std::string& path, bool withSlash)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, withSlash ? slash + 1 : slash);
}

std::wstring Utils::GetParentDir(const std::wstring& path, bool withSlash)
{
    return StringS2W(GetParentDir(StringW2S(path), withSlash));
}

std::string Utils::GenFilePath(const std::string& path)
{
    std::string parent = GetParentDir(path, false) + "/";
    std::string name = GetFileName(path);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (!ext.empty()) StringReplace(name, "." + ext, "");
    if (!IsExist(path)) return path;
    std::string suffix = ext.empty() ? std::string() : "." + ext;
    for (long long n = 1;; ++n) {
        std::string candidate = parent + name + "(" + StringI2S(n) + ")" + suffix;
        if (!IsExist(candidate)) return candidate;
    }
}

std::wstring Utils::GenFilePath(const std::wstring& path)
{
    return StringS2W(GenFilePath(StringW2S(path)));
}

std::string Utils::GetFileType(const std::string& path)
{
    // Never destroyed: any thread may ask while the process ends.
    static const std::map<std::string, std::string>* table = new std::map<std::string, std::string>{
        {"exe", "应用程序"},
        {"jpg", "JPEG 图像"},
        {"jpeg", "JPEG 图像"},
        {"gif", "GIF 图像"},
        {"txt", "文本文档"},
        {"mov", "媒体文件 (.mov)"},
        {"wmv", "媒体文件 (.wmv)"},
        {"ico", "图标"},
        {"c", "C Source"},
        {"cpp", "C++ Source"},
        {"h", "C/C++ Header"},
        {"hpp", "C/C++ Header"},
    };
    std::string ext = GetFileExt(path);
    if (ext.empty()) return "未知文件类型";
    auto it = table->find(StringToLowerCase(ext));
    if (it != table->end()) return it->second;
    return StringToUpperCase(ext) + " 文件";
}

std::wstring Utils::GetFileType(const std::wstring& path)
{
    return StringS2W(GetFileType(StringW2S(path)));
}

// ---- file and folder tests ----

bool Utils::IsExist(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool Utils::IsExist(const std::wstring& path) { return IsExist(StringW2S(path)); }

bool Utils::IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Utils::IsDir(const std::wstring& path) { return IsDir(StringW2S(path)); }

bool Utils::GetFileSize(const std::string& path, long long& size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        size = 0;
        return false;
    }
    size = static_cast<long long>(st.st_size);
    return true;
}

bool Utils::GetFileSize(const std::wstring& path, long long& size)
{
    return GetFileSize(StringW2S(path), size);
}

bool Utils::GetFileHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool Utils::IsShortcut(const std::string&) { return false; }
bool Utils::IsShortcut(const std::wstring&) { return false; }

// ---- making, removing, renaming ----

bool Utils::CreateDir(std::string path)
{
    if (IsExist(path)) return true;
    if (path.empty() || path.back() != '/') path += '/';
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (!IsExist(prefix)) mkdir(prefix.c_str(), FolderModeFor(prefix));
    }
    return IsExist(path);
}

bool Utils::CreateDir(const std::wstring& path) { return CreateDir(StringW2S(path)); }

Utils::PrivateFolder Utils::TakePrivateFolder(const std::string& folder)
{
    if (folder.empty()) return PrivateFolder::Failed;
    const std::string whole = folder + "/";
    for (size_t at = whole.find('/', 1); at != std::string::npos; at = whole.find('/', at + 1)) {
        if (whole[at - 1] == '/') continue;
        const std::string part = whole.substr(0, at);
        if (mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return PrivateFolder::Failed;
    }
    // What is looked at is what is held: the check and every later use
    // are of one folder, whatever takes its path afterwards. A handle that
    // opens nothing first: another user's folder is not even opened.
    int fd = OpenRetrying(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? PrivateFolder::Foreign : PrivateFolder::Failed;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return PrivateFolder::Failed;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return PrivateFolder::Foreign;
    }
    // The user's: held open for reading (to be synced), or, closed to the
    // user himself, by the handle.
    const int readable = OpenRetrying(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        close(fd);
        fd = readable;
    }
    if ((info.st_mode & 077) != 0) {
        const int closed = readable >= 0 ? fchmod(fd, kPrivateFolderMode)
                                         : chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), kPrivateFolderMode);
        if (closed != 0) {
            close(fd);
            return PrivateFolder::Failed;
        }
    }
    HoldFolder(FolderKey(folder), fd, info);
    return PrivateFolder::Own;
}

int Utils::HeldFolderOf(const std::string& path, std::string& name)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size()) {
        const int fd = HeldFolderFd(FolderKey(path.substr(0, slash + 1)));
        if (fd >= 0) {
            name = path.substr(slash + 1);
            return fd;
        }
    }
    name = path;
    return AT_FDCWD;
}

int Utils::OpenHeld(const std::string& path, int flags, int mode)
{
    std::string name;
    const int dirFd = HeldFolderOf(path, name);
    return OpenRetrying(dirFd, name.c_str(), flags, mode);
}

int Utils::RenameHeld(const std::string& from, const std::string& to)
{
    std::string fromName, toName;
    const int fromFd = HeldFolderOf(from, fromName);
    const int toFd = HeldFolderOf(to, toName);
    return renameat(fromFd, fromName.c_str(), toFd, toName.c_str());
}

int Utils::UnlinkHeld(const std::string& path)
{
    std::string name;
    const int dirFd = HeldFolderOf(path, name);
    return unlinkat(dirFd, name.c_str(), 0);
}

int Utils::LstatHeld(const std::string& path, struct stat& status)
{
    std::string name;
    const int dirFd = HeldFolderOf(path, name);
    return fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
}

int Utils::OpenFolderHeld(const std::string& folder)
{
    const int held = HeldFolderFd(FolderKey(folder));
    if (held >= 0) return OpenRetrying(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return OpenRetrying(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool Utils::CreateEmptyFile(const std::string& path, long long size)
{
    FILE* file = fopen(path.c_str(), "wbe");
    if (!file) return false;
    bool ok = true;
    if (size > 0) {
        ok = fseeko(file, static_cast<off_t>(size - 1), SEEK_SET) == 0 && fputc(0, file) != EOF;
    }
    if (fclose(file) != 0) ok = false;
    return ok;
}

void Utils::RemoveFile(const std::string& path) { remove(path.c_str()); }
void Utils::RemoveFile(const std::wstring& path) { RemoveFile(StringW2S(path)); }

void Utils::RenameFile(const std::string& from, const std::string& to)
{
    rename(from.c_str(), to.c_str());
}

void Utils::RenameFile(const std::wstring& from, const std::wstring& to)
{
    RenameFile(StringW2S(from), StringW2S(to));
}

void Utils::RemoveLeftoverTemporaries(const std::string& path)
{
    const std::string name = GetFileName(path);
    if (name.empty()) return;
    std::string parent = GetParentDir(path, false);
    if (parent.empty()) parent = path[0] == '/' ? "/" : ".";
    const int fd = OpenFolderHeld(parent);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    // The names mkostemp makes of the pattern: the suffix, then six letters
    // or digits.
    const std::string prefix = name + kTemporarySuffix;
    const size_t length = prefix.size() + 6;
    std::vector<std::pair<std::string, bool>> leftovers;  // name, regular
    while (struct dirent* entry = readdir(dir)) {
        const std::string found = entry->d_name;
        if (found.size() != length || found.compare(0, prefix.size(), prefix) != 0) continue;
        bool random = true;
        for (size_t i = prefix.size(); i < found.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(found[i]))) random = false;
        struct stat st;
        if (random && fstatat(dirfd(dir), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            leftovers.emplace_back(found, S_ISREG(st.st_mode));
    }
    for (const auto& leftover : leftovers) {
        const char* found = leftover.first.c_str();
        if (!leftover.second) {
            // Never opened: only removed.
            unlinkat(dirfd(dir), found, 0);
            continue;
        }
        // One that another process is still writing holds its lock.
        const int file = openat(dirfd(dir), found, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) continue;
        struct stat st;
        if (fstat(file, &st) == 0 && S_ISREG(st.st_mode) && flock(file, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(dir), found, 0);
        close(file);
    }
    closedir(dir);
}

bool Utils::WriteFileAtomic(const std::string& path, const std::string& data, int mode)
{
    if (path.empty()) return false;
    // Made, renamed and removed in the folder as held, when it is.
    std::string name;
    const int dirFd = HeldFolderOf(path, name);
    std::string temp;
    int fd = MakeTemporaryAt(dirFd, name + kTemporarySuffix, temp);
    if (fd < 0) return false;
    // Held until the file is in place (see RemoveLeftoverTemporaries).
    flock(fd, LOCK_EX | LOCK_NB);

    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (ok && fsync(fd) != 0) ok = false;
    // Renamed while still open and locked: a cleanup of leftovers (another
    // process's start) never takes a temporary file that is being written.
    if (ok && renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) ok = false;
    if (!ok) {
        const int err = errno;
        unlinkat(dirFd, temp.c_str(), 0);
        errno = err;
    }
    // Synced before the rename: what stands under the name is whole.
    close(fd);
    if (!ok) return false;
    SyncParentFolder(path);
    return true;
}

// ---- listing ----

bool Utils::ListDir(const std::string& folder, std::vector<std::string>& files,
                    IListDirProgressDelegate* delegate, void* param)
{
    return ListTop(folder, files, delegate, param) == ListResult::Done;
}

bool Utils::ListDir(const std::wstring& folder, std::vector<std::string>& files,
                    IListDirProgressDelegate* delegate, void* param)
{
    return ListDir(StringW2S(folder), files, delegate, param);
}

bool Utils::ListDir(const PickedFolder& folder, std::vector<std::string>& files, IListDirProgressDelegate* delegate,
                    void* param)
{
    // A reading position of its own: the held descriptor is shared.
    int fd;
    do {
        fd = openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        PrintListFailure("opendir failed, path=", folder.Path(), errno);
        return false;
    }
    int error = 0;
    return ListFolder(fd, folder.Path(), files, delegate, param, error) == ListResult::Done;
}

// ---- share links ----

bool Utils::IsKivFile(const std::string& text)
{
    return text.find(Settings::ShareLinkHost() + "/file/") != std::string::npos;
}

bool Utils::IsKivFile(const std::wstring& text) { return IsKivFile(StringW2S(text)); }

bool Utils::IsKivFolder(const std::string& text)
{
    return text.find(Settings::ShareLinkHost() + "/folder/") != std::string::npos;
}

bool Utils::IsKivFolder(const std::wstring& text) { return IsKivFolder(StringW2S(text)); }

std::string Utils::GetPickCode(const std::string& text)
{
    if (!IsKivFile(text) && !IsKivFolder(text)) return std::string();
    return GetFileName(text);
}

std::wstring Utils::GetPickCode(const std::wstring& text)
{
    return StringS2W(GetPickCode(StringW2S(text)));
}

// ---- what other platforms offer and this one does not ----

bool Utils::ShowSelectFileDlg(std::vector<std::string>&, void*) { return false; }
bool Utils::ShowSelectFolderDlg(std::string&, void*) { return false; }
bool Utils::ShowSelectDlg(void*, const std::string&, const std::string&) { return false; }
void Utils::LocateFile(const std::string&, bool) {}
void Utils::LocateFile(const std::wstring&, bool) {}
void Utils::OpenUrl(const std::string&) {}
void Utils::OpenUrl(const std::wstring&) {}
long long Utils::GetDiskSize(char) { return 0; }
char Utils::GetMaxSizeDisk() { return 'C'; }
