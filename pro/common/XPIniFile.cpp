#include "pro/common/XPIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"

Mutex& XPIniFile::GlobalMutex()
{
    static Mutex* const mutex = new Mutex;
    return *mutex;
}

namespace {

const int kDefaultFileMode = 0644;

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A regular file of this user's with no other name: the only kind a store
// of the client's own reads (another user's file, or one linked elsewhere
// too, may say anything and change under it).
bool IsOwnFile(const struct stat& info) { return info.st_uid == geteuid() && info.st_nlink == 1; }

// The whole regular file at path, as XPIniFile::ReadRegularFile reads it;
// with `ownOnly`, a file that is not the user's own is not opened (or, when
// it became one since the look, not read) and fails with
// ErrorCode::kNotOwnFile, `regular` false.
bool ReadFileAt(const std::string& path, std::string& text, int& error, bool& regular, bool ownOnly,
                struct stat* statOut)
{
    regular = false;
    struct stat named;
    // Looked at before the open: a file of another user that this one may
    // not read is not ours to keep, whatever the open would say.
    // A file of a held folder is reached through its descriptor.
    if (ownOnly && Utils::LstatHeld(path, named) == 0 && S_ISREG(named.st_mode) && !IsOwnFile(named)) {
        error = ErrorCode::kNotOwnFile;
        return false;
    }
    int fd = Utils::OpenHeld(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno == ELOOP ? ErrorCode::kNotRegularFile : errno;
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = ErrorCode::kNotRegularFile;
        close(fd);
        return false;
    }
    if (ownOnly && !IsOwnFile(info)) {
        error = ErrorCode::kNotOwnFile;
        close(fd);
        return false;
    }
    regular = true;
    if (statOut) *statOut = info;
    if (info.st_size > XPIniFile::kMaxFileSize) {
        error = EFBIG;
        close(fd);
        return false;
    }
    // Read to the end, bounded also while the file grows under the read.
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (static_cast<long long>(text.size()) + n > XPIniFile::kMaxFileSize) {
            error = EFBIG;
            ok = false;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok) text.clear();
    return ok;
}

}  // namespace

bool XPIniFile::ReadRegularFile(const std::string& path, std::string& text, int& error, bool& regular,
                                struct stat* statOut)
{
    return ReadFileAt(path, text, error, regular, false, statOut);
}

XPIniFile::XPIniFile() : m_pDelegate(nullptr), m_nFileMode(kDefaultFileMode), m_nLastError(0), m_nKeptFileError(0) {}

XPIniFile::XPIniFile(const std::string& path)
    : m_strPath(path), m_pDelegate(nullptr), m_nFileMode(kDefaultFileMode), m_nLastError(0), m_nKeptFileError(0)
{
}

int XPIniFile::GetLastError()
{
    MutexLocker lock(m_mutex);
    return m_nLastError;
}

XPIniFile::~XPIniFile() = default;

bool XPIniFile::Save(std::string path)
{
    std::string text;
    int mode;
    {
        MutexLocker lock(m_mutex);
        if (!path.empty() && path != m_strPath) {
            m_strPath = path;
            m_nKeptFileError = 0;
        }
        path = m_strPath;
        if (path.empty()) return false;
        if (m_nKeptFileError != 0) {
            m_nLastError = m_nKeptFileError;
            return false;
        }
        mode = m_nFileMode;
        MutexLocker build(GlobalMutex());
        // Keys without a section go first, before any header.
        auto unnamed = m_sections.find(std::string());
        if (unnamed != m_sections.end())
            for (const auto& item : unnamed->second) text += item.first + "=" + item.second + "\n";
        for (const std::string& name : m_sectionOrder) {
            auto section = m_sections.find(name);
            if (section == m_sections.end()) continue;
            text += "[" + name + "]\n";
            for (const auto& item : section->second) text += item.first + "=" + item.second + "\n";
        }
    }
    errno = 0;
    bool written = Utils::WriteFileAtomic(path, text, mode);
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    if (!written) {
        // A file that holds this very text already (a folder gone read-only
        // or full since it was written), or none where there is nothing to
        // hold: nothing is lost, so nothing failed.
        std::string held;
        int readError = 0;
        bool regular = false;
        MutexLocker reading(GlobalMutex());
        const bool read = ReadRegularFile(path, held, readError, regular);
        if ((read && held == text) || (!read && readError == ENOENT && text.empty())) {
            written = true;
            error = 0;
        }
    }
    MutexLocker lock(m_mutex);
    m_nLastError = error;
    return written;
}

bool XPIniFile::Load(std::string path)
{
    {
        MutexLocker lock(m_mutex);
        if (!path.empty()) m_strPath = path;
        path = m_strPath;
    }
    std::string text;
    int error = 0;
    bool regular = false;
    bool read;
    {
        MutexLocker reading(GlobalMutex());
        read = ReadFileAt(path, text, error, regular, true, nullptr);
    }
    {
        MutexLocker lock(m_mutex);
        if (path == m_strPath) m_nKeptFileError = !read && regular ? error : 0;
        m_nLastError = read ? 0 : error;
    }
    if (!read) return false;
    if (text.empty()) return true;  // an empty file keeps what the store holds

    // The whole file is read before the store changes and before the
    // delegate hears of any section: a header that comes again adds to its
    // section (listed and reported once), and a delegate that stops the
    // load leaves the rest of the file in the store, so the next save does
    // not lose it.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::list<std::string> order;
    std::string current;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a last line without "\n" is not read
        std::string line = Utils::StringLRTrim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            if (sections.find(current) == sections.end()) {
                sections[current];
                if (!current.empty()) order.push_back(current);
            }
            continue;
        }

        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        sections[current][line.substr(0, equals)] = line.substr(equals + 1);
    }

    XPIniFileDelegate* delegate;
    {
        MutexLocker lock(m_mutex);
        m_sections.swap(sections);
        m_sectionOrder = order;
        ++m_revision;
        delegate = m_pDelegate;
    }
    if (!delegate) return true;
    for (const std::string& name : order)
        if (!delegate->LoadSection(name)) return false;
    return true;
}

bool XPIniFile::CanStore(const std::string& section, const std::string& key, const std::string& value)
{
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value)) return false;
    if (!key.empty() && (IsBlank(key.front()) || key.front() == '[')) return false;
    if (key.find('=') != std::string::npos) return false;
    if (!value.empty() && IsBlank(value.back())) return false;
    return true;
}

bool XPIniFile::Update(const std::string& section, const std::string& key, const std::string& value)
{
    if (!CanStore(section, key, value)) return false;
    MutexLocker lock(m_mutex);
    auto found = m_sections.find(section);
    if (found == m_sections.end()) {
        if (!section.empty()) m_sectionOrder.push_back(section);
        found = m_sections.emplace(section, std::map<std::string, std::string>()).first;
    }
    auto item = found->second.find(key);
    if (item == found->second.end()) {
        found->second.emplace(key, value);
        ++m_revision;
    } else if (item->second != value) {
        item->second = value;
        ++m_revision;
    }
    return true;
}

bool XPIniFile::GetValue(const std::string& section, const std::string& key, std::string& value)
{
    MutexLocker lock(m_mutex);
    auto found = m_sections.find(section);
    if (found == m_sections.end()) return false;
    auto item = found->second.find(key);
    if (item == found->second.end()) return false;
    value = item->second;
    return true;
}

void XPIniFile::RemoveKey(const std::string& section, const std::string& key)
{
    MutexLocker lock(m_mutex);
    auto found = m_sections.find(section);
    if (found != m_sections.end() && found->second.erase(key) != 0) ++m_revision;
}

void XPIniFile::RemoveSection(const std::string& section)
{
    MutexLocker lock(m_mutex);
    if (m_sections.erase(section) == 0) return;
    Utils::ListRemoveFirst(m_sectionOrder, section);
    ++m_revision;
}

void XPIniFile::GetSections(std::list<std::string>& sections)
{
    MutexLocker lock(m_mutex);
    sections = m_sectionOrder;
}

void XPIniFile::Clear()
{
    MutexLocker lock(m_mutex);
    m_sections.clear();
    m_sectionOrder.clear();
    ++m_revision;
}

unsigned long long XPIniFile::Revision()
{
    MutexLocker lock(m_mutex);
    return m_revision;
}

void XPIniFile::SetIniPath(const std::string& path)
{
    {
        MutexLocker lock(m_mutex);
        if (path != m_strPath) m_nKeptFileError = 0;
        m_strPath = path;
    }
    Clear();
}

void XPIniFile::RemoveLeftoverTemporaries()
{
    const std::string path = GetIniPath();
    if (!path.empty()) Utils::RemoveLeftoverTemporaries(path);
}

std::string XPIniFile::GetIniPath()
{
    MutexLocker lock(m_mutex);
    return m_strPath;
}

void XPIniFile::SetDelegate(XPIniFileDelegate* delegate)
{
    MutexLocker lock(m_mutex);
    m_pDelegate = delegate;
}

void XPIniFile::SetFileMode(int mode)
{
    MutexLocker lock(m_mutex);
    m_nFileMode = mode;
}
