#include "pro/common/XPIniFile.h"

#include <cstdio>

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

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text)
{
    FILE* file = fopen(path.c_str(), "rbe");
    if (!file) return false;
    char buffer[16384];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

}  // namespace

XPIniFile::XPIniFile() : m_pDelegate(nullptr), m_nFileMode(kDefaultFileMode) {}

XPIniFile::XPIniFile(const std::string& path)
    : m_strPath(path), m_pDelegate(nullptr), m_nFileMode(kDefaultFileMode)
{
}

XPIniFile::~XPIniFile() = default;

bool XPIniFile::Save(std::string path)
{
    std::string text;
    int mode;
    {
        MutexLocker lock(m_mutex);
        if (!path.empty()) m_strPath = path;
        path = m_strPath;
        if (path.empty()) return false;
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
    return Utils::WriteFileAtomic(path, text, mode);
}

bool XPIniFile::Load(std::string path)
{
    {
        MutexLocker lock(m_mutex);
        if (!path.empty()) m_strPath = path;
        path = m_strPath;
    }
    std::string text;
    {
        MutexLocker read(GlobalMutex());
        if (!ReadWholeFile(path, text)) return false;
    }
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
    found->second[key] = value;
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
    if (found != m_sections.end()) found->second.erase(key);
}

void XPIniFile::RemoveSection(const std::string& section)
{
    MutexLocker lock(m_mutex);
    m_sections.erase(section);
    Utils::ListRemoveFirst(m_sectionOrder, section);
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
}

void XPIniFile::SetIniPath(const std::string& path)
{
    {
        MutexLocker lock(m_mutex);
        m_strPath = path;
    }
    Clear();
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
