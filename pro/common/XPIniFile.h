#pragma once

#include <sys/stat.h>

#include <list>
#include <map>
#include <string>

#include "pro/common/thread/Mutex.h"

// Told by XPIniFile::Load after each section it has read; false stops the
// load. Called without the store's lock held, so it may use the store.
class XPIniFileDelegate {
public:
    virtual bool LoadSection(const std::string& section) = 0;

protected:
    ~XPIniFileDelegate() = default;
};

// In-memory sections of key/value texts, saved to and loaded from a plain
// INI file. Sections are written in the order they first appeared, keys in
// byte order; lines end with "\n", nothing is quoted or escaped. The keys of
// the section with the empty name stand first, before any header (that is
// where a file keeps keys without a section). Every update the store
// accepts reads back exactly and leaves the other keys alone; what the
// format cannot carry is refused.
class XPIniFile {
public:
    XPIniFile();
    explicit XPIniFile(const std::string& path);
    ~XPIniFile();
    XPIniFile(const XPIniFile&) = delete;
    XPIniFile& operator=(const XPIniFile&) = delete;

    // An empty path means the stored one; a given path replaces it. Save
    // replaces the file whole (temporary file renamed over it); false, with
    // the old file intact, when anything fails. Load reads only a regular
    // file of at most kMaxFileSize bytes, opened without following a link
    // and without waiting (a FIFO in its place never blocks), and only the
    // user's own (owned by this user, with no other link); false when the
    // file is absent or cannot be read. A file in the store's place that is
    // not one of those is not the store's: Save replaces it by rename. After a Load that found a regular
    // file it could not read, Save refuses to write over that file (it may
    // hold what the store lacks) until a Load succeeds or the path changes.
    // After either, GetLastError tells why it failed (0 on success).
    bool Save(std::string path = std::string());
    bool Load(std::string path = std::string());
    // errno of the last Save or Load that failed (ENOENT for an absent
    // file, EFBIG for one over the bound), ErrorCode::kNotRegularFile
    // for a link, FIFO, socket, device or folder in the file's place, or
    // ErrorCode::kNotOwnFile for a regular file of another user's or with
    // other links; 0 when the last one succeeded.
    int GetLastError();
    static const long long kMaxFileSize = 64LL << 20;

    // Refuses (false, store unchanged) what would not read back as written:
    // a CR or LF anywhere (the line would split); a key that starts with a
    // blank or tab or "[" or holds "=" (it would read as another key or a
    // header); a value that ends with a blank or tab (lines are trimmed).
    bool Update(const std::string& section, const std::string& key, const std::string& value);
    // Whether Update would take these.
    // The whole regular file at path (at most kMaxFileSize bytes), or false
    // with `error` set as GetLastError tells it; `regular` tells whether a
    // regular file stood there. The open never follows a link and never
    // waits for a writer.
    // `info`, when given, receives what fstat told of the file read.
    static bool ReadRegularFile(const std::string& path, std::string& text, int& error, bool& regular,
                                struct stat* info = nullptr);
    static bool CanStore(const std::string& section, const std::string& key, const std::string& value);
    bool GetValue(const std::string& section, const std::string& key, std::string& value);
    void RemoveKey(const std::string& section, const std::string& key);
    void RemoveSection(const std::string& section);
    // The named sections in file order (the empty name is not listed).
    void GetSections(std::list<std::string>& sections);
    void Clear();
    // Counts the changes of what the store holds: it moves with every update
    // that changes a value, every key or section removed, every load and
    // clear, and stays with an update to the value already held.
    unsigned long long Revision();

    void SetIniPath(const std::string& path);
    std::string GetIniPath();
    // Removes the temporary files a Save of the stored path left when the
    // process ended in the middle of it. Call once the store is pointed at
    // its file, before anything saves it.
    void RemoveLeftoverTemporaries();
    void SetDelegate(XPIniFileDelegate* delegate);
    // Permission bits of the file Save writes; 0644 unless set. Stores of
    // account data use 0600.
    void SetFileMode(int mode);

    // Held while a store builds its text or reads its file. Made on first
    // use and never destroyed: detached threads save stores while the
    // process ends.
    static Mutex& GlobalMutex();

private:
    std::string m_strPath;
    std::map<std::string, std::map<std::string, std::string>> m_sections;
    std::list<std::string> m_sectionOrder;
    XPIniFileDelegate* m_pDelegate;
    int m_nFileMode;
    int m_nLastError;
    int m_nKeptFileError;  // set while Save must not replace the file
    unsigned long long m_revision = 0;
    Mutex m_mutex;
};
