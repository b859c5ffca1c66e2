#pragma once

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pro/common/thread/Mutex.h"

namespace Json {
class Value;
}

// Progress and cancel of the whole-file hash: false cancels.
class IHashProgressDelegate {
public:
    virtual bool HashProgressCallback(void* param, long long bytesDone) = 0;

protected:
    ~IHashProgressDelegate() = default;
};

// Why Utils::ListDir left an entry below the folder out.
enum class ListDirSkip {
    NotRegular,    // a link (never followed), FIFO, socket or device
    BadName,       // a name that is not UTF-8: no wide path can hold it
    FolderFailed,  // a subfolder that could not be listed (its line is printed)
};

struct FileIdentity;
struct stat;

// Per-file callback of Utils::ListDir: 1 skips the file, -1 keeps it and
// stops the listing, anything else keeps it. Only regular files come here,
// each with what it was when listed (looked at through its folder's
// descriptor, never through a link; size -1 when it could not be looked at).
class IListDirProgressDelegate {
public:
    virtual int ListDirProgressCallback(const std::wstring& path, const FileIdentity& file, void* param) = 0;
    // An entry the listing left out: its path as found, and for a subfolder
    // that failed the table's code of its error (else 0). Does nothing unless
    // overridden.
    virtual void ListDirSkipCallback(const std::string& /*path*/, ListDirSkip /*why*/, int /*error*/,
                                     void* /*param*/)
    {
    }

protected:
    ~IListDirProgressDelegate() = default;
};

// What an open file is at one moment. Writing it, truncating it or touching
// it moves at least one of these, so a second look that finds them equal
// finds the same bytes (within the file system's clock resolution).
struct FileIdentity {
    long long size = -1;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
    long long ctimeSec = 0;
    long long ctimeNsec = 0;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The folder a user picked, held open for one run of its upload: its files
// are listed, sized and opened below this descriptor, never through the
// folder's name again. Made by Utils::OpenPickedFolder; closed when the
// last holder lets go.
class PickedFolder {
public:
    ~PickedFolder();
    PickedFolder(const PickedFolder&) = delete;
    PickedFolder& operator=(const PickedFolder&) = delete;

    // The path as the user picked it: the start of every path below it.
    const std::string& Path() const { return m_path; }
    int Descriptor() const { return m_fd; }

private:
    friend class Utils;
    PickedFolder(const std::string& path, int fd) : m_path(path), m_fd(fd) {}

    std::string m_path;
    int m_fd;
};

// Static helpers of the whole client library. Implementations are split by
// topic: Utils.cpp (threads, clock), UtilsText.cpp, UtilsPath.cpp,
// UtilsHash.cpp, UtilsFile.cpp, UtilsCrypto.cpp.
class Utils {
public:
    Utils() = delete;

    // ---- threads, clock, diagnostics ----
    static int CreateThreadEx(unsigned long (*fn)(void*), void* arg);
    static long long GetCurrentThreadIdEx();
    static void SleepEx(int seconds);
    static long long GetCurTime();
    // Milliseconds on the monotonic clock (never stepped): for intervals.
    static long long GetTickTime();
    static std::string GetCurTimeFormat();
    static void OutputDebugStringEx(std::string text);
    // Hands the memory the allocator keeps after frees back to the system
    // (the per-thread pools keep what a burst of threads freed): for the end
    // of a large piece of work, never for every small one.
    static void GiveBackFreedMemory();

    // ---- numbers and text ----
    static std::string StringI2S(long long value);
    static long long StringS2I(const std::string& text);
    static long StringHex2Dec(const std::string& text);
    static bool GetNumFromRange(const std::string& text, long long& first, long long& second);

    static std::wstring StringS2W(const std::string& text);
    static std::string StringW2S(const std::wstring& text);
    static std::string StringG2U(const std::string& text);
    static std::string StringU2G(const std::string& text);
    static std::string UnicodeEncode(const std::wstring& text);

    static std::string StringToLowerCase(std::string text);
    static std::string StringToUpperCase(std::string text);
    static std::string StringLRTrim(std::string text);
    // Blanks and tabs removed from both ends (all-blank text becomes "").
    static std::string StringTrimBlanks(const std::string& text);
    // True when the text holds a byte 0x00-0x1F or 0x7F.
    static bool HoldsControlBytes(const std::string& text);
    // Value of one hexadecimal digit (either case); -1 for any other byte.
    static int HexDigitValue(char c);
    static std::string StringTrim(std::string text);
    static bool StringIsUTF8(const std::string& text);

    static std::string StringS2Hex(const std::string& text);
    static std::string StringHex2S(const std::string& text);
    static std::string StringW2Hex(const std::wstring& text);
    static std::string StringReverse(const std::string& text);
    static void StringReplace(std::string& text, const std::string& from, const std::string& to);
    static std::vector<std::string> StringSplit(const std::string& text, const std::string& separator);
    static std::vector<std::wstring> StringSplit(const std::wstring& text, const std::wstring& separator);

    static std::string ChangeHex(const std::string& number, int fromBase, int toBase);

    static std::string GetShowSize(long long bytes);
    static std::string SecondToHour(long seconds);

    static std::string UrlEncode(const std::string& text);
    static std::string UrlDecode(const std::string& text);
    static std::wstring UrlEncode(const std::wstring& text);
    static std::wstring UrlDecode(const std::wstring& text);
    // application/x-www-form-urlencoded value: letters, digits and *-._ kept,
    // space as '+', every other byte as %XX.
    static std::string FormEncode(const std::string& text);

    static int GetRandomNum(int a, int b);
    static int Floor(double value);
    static int Ceil(double value);

    static long long GetIntFromJsonValue(const Json::Value& value);
    static std::string GetStringFromJsonValue(const Json::Value& value);
    static std::string GetJsonStringFromMap(std::map<std::string, std::string> members);
    // Tolerant member access: a missing key, or a node that is not an
    // object, reads as null; never throws.
    static const Json::Value& GetJsonMember(const Json::Value& node, const std::string& key);
    // Tolerant index access: not an array, or out of range, reads as null.
    static const Json::Value& GetJsonElement(const Json::Value& node, unsigned int index);
    // Number of elements of an array, 0 for any other kind.
    static unsigned int GetJsonArraySize(const Json::Value& node);
    // The truth rule of replies: missing/null false, numbers non-zero, texts
    // non-empty, arrays and objects non-empty, booleans themselves.
    static bool GetBoolFromJsonValue(const Json::Value& value);
    // Parses a reply body without throwing; false when it is not JSON.
    static bool ParseJson(const std::string& text, Json::Value& root);

    // ---- paths, files and folders ----
    static std::string GetConfigFolder();
    static void SetConfigFolder(std::string& path);
    static std::string GetTempPathEx();
    static std::string GetMyDocumentPath();
    static std::string GetDesktopPath();
    static std::string GetCurrentFolder();

    static std::string GetFileName(const std::string& path);
    static std::wstring GetFileName(const std::wstring& path);
    static std::string GetFileExt(const std::string& path);
    static std::wstring GetFileExt(const std::wstring& path);
    static std::string GetParentDir(const std::string& path, bool withSlash);
    static std::wstring GetParentDir(const std::wstring& path, bool withSlash);
    static std::string GenFilePath(const std::string& path);
    static std::wstring GenFilePath(const std::wstring& path);
    static std::string GetFileType(const std::string& path);
    static std::wstring GetFileType(const std::wstring& path);

    static bool IsExist(const std::string& path);
    static bool IsExist(const std::wstring& path);
    static bool IsDir(const std::string& path);
    static bool IsDir(const std::wstring& path);
    static bool GetFileSize(const std::string& path, long long& size);
    static bool GetFileSize(const std::wstring& path, long long& size);
    // The size of a regular file of the picked folder `root`, reached as
    // OpenRegularFileBelow reaches it (no link on the way or at its end,
    // nothing outside root) and never opened for reading. False with `error`
    // set as OpenRegularFileBelow sets it.
    static bool GetFileSizeBelow(const std::string& root, const std::string& path, long long& size, int& error);
    static bool GetFileHidden(const std::string& name);
    static bool IsShortcut(const std::string& path);
    static bool IsShortcut(const std::wstring& path);

    static bool CreateDir(std::string path);
    static bool CreateDir(const std::wstring& path);
    // A folder for the user alone: made with its missing parents (mode
    // 0700), or, standing already and the user's, closed to others (made
    // 0700 when group or others had any right). Foreign: something stands
    // there that is not a folder of this user's (also through a link), and
    // nothing may be read or written there. Failed: it could not be made,
    // looked at or closed.
    // A folder found the user's own is held open from then on (for the
    // rest of the process): the files of it below are reached through that
    // descriptor, never through its path again.
    enum class PrivateFolder { Own, Foreign, Failed };
    static PrivateFolder TakePrivateFolder(const std::string& folder);

    // ---- files of a held folder ----
    // A file named by its folder's path, "/" and its name, where that folder
    // is one TakePrivateFolder holds, is opened, made, renamed, looked at
    // and removed relative to the held descriptor: a link or another folder
    // put at the folder's path while the client runs leads nowhere. Any
    // other path is used as it stands. Each answers as the system call it
    // stands for (-1 with errno set).
    // The descriptor `path` is reached through and its name there: the held
    // folder's and the last name, or AT_FDCWD and the path itself.
    static int HeldFolderOf(const std::string& path, std::string& name);
    static int OpenHeld(const std::string& path, int flags, int mode = 0);
    static int RenameHeld(const std::string& from, const std::string& to);
    static int UnlinkHeld(const std::string& path);
    static int LstatHeld(const std::string& path, struct stat& status);
    // A descriptor of the folder itself to list it (read-only, its own
    // reading position): the held one's when the folder is held.
    static int OpenFolderHeld(const std::string& folder);
    static bool CreateEmptyFile(const std::string& path, long long size);
    static void RemoveFile(const std::string& path);
    static void RemoveFile(const std::wstring& path);
    static void RenameFile(const std::string& from, const std::string& to);
    static void RenameFile(const std::wstring& from, const std::wstring& to);

    // Appends every regular file below the folder, recursively, in directory
    // order. Nothing below it is reached through a link, also when a folder
    // below it is swapped for one while it is listed: each entry is reached
    // from the descriptor of the folder that holds it. What is left out goes
    // to the delegate's ListDirSkipCallback.
    static bool ListDir(const std::string& folder, std::vector<std::string>& files,
                        IListDirProgressDelegate* delegate, void* param);
    static bool ListDir(const std::wstring& folder, std::vector<std::string>& files,
                        IListDirProgressDelegate* delegate, void* param);
    // The same, of the held picked folder: listed from its descriptor.
    static bool ListDir(const PickedFolder& folder, std::vector<std::string>& files,
                        IListDirProgressDelegate* delegate, void* param);

    static std::string GetPickCode(const std::string& text);
    static std::wstring GetPickCode(const std::wstring& text);
    static bool IsKivFile(const std::string& text);
    static bool IsKivFile(const std::wstring& text);
    static bool IsKivFolder(const std::string& text);
    static bool IsKivFolder(const std::wstring& text);

    static bool ShowSelectFileDlg(std::vector<std::string>& files, void* parent);
    static bool ShowSelectFolderDlg(std::string& folder, void* parent);
    static bool ShowSelectDlg(void* parent, const std::string& title, const std::string& filter);
    static void LocateFile(const std::string& path, bool select);
    static void LocateFile(const std::wstring& path, bool select);
    static void OpenUrl(const std::string& url);
    static void OpenUrl(const std::wstring& url);
    static long long GetDiskSize(char drive);
    static char GetMaxSizeDisk();

    // Writes a file whole: a temporary file beside it, flushed and synced,
    // then renamed over it. False (old file intact) on any failure.
    static bool WriteFileAtomic(const std::string& path, const std::string& data, int mode);
    // Best effort: makes a new name or a rename in path's folder durable; a
    // failure here loses nothing the rename has not already put in place.
    static void SyncParentFolder(const std::string& path);
    // Removes what a WriteFileAtomic of `path` that never ended left beside
    // it (a process that ended in the middle of a save): entries named as
    // its temporary files are, that are not folders and that no save still
    // writes. Never follows a link.
    static void RemoveLeftoverTemporaries(const std::string& path);

    template <typename T>
    static void ListRemoveFirst(std::list<T>& list, const T& value)
    {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == value) {
                list.erase(it);
                return;
            }
        }
    }

    // ---- digests and upload hashes ----
    static bool GetHash(const std::string& text, std::string& out);
    static bool GetHash(unsigned char* data, unsigned int length, std::string& out);
    static std::string GetMD5(const std::string& text);
    // By path: the file is opened with OpenRegularFile (links followed).
    static bool GetFileHash(const std::string& path, std::string& out, int& error,
                            IHashProgressDelegate* delegate, void* param);
    static bool GetFileMDKiv(const std::string& path, std::string& out, int& error);
    // Of an open descriptor, read with pread: its offset does not move.
    static bool GetFileHash(int fd, std::string& out, int& error, IHashProgressDelegate* delegate, void* param);
    static bool GetFileMDKiv(int fd, std::string& out, int& error);
    static FILE* OpenFileEx(const std::string& path, const std::string& mode);
    // errno, as ErrorManager::FromErrno gives it.
    static int GetLastErrorEx();

    // ---- reading the files users pick ----
    // Opens a regular file for reading, close-on-exec. The open itself never
    // waits: a FIFO, socket, device or folder, also one a link points at, is
    // refused with ErrorCode::kNotRegularFile. With followLinks false a link is
    // refused too, whatever it points at. -1 with `error` set (that code or
    // the system's error as ErrorManager::FromErrno gives it) on failure.
    static int OpenRegularFile(const std::string& path, bool followLinks, int& error);
    // Whether `path` names an entry below the folder `root` as a listing of
    // it spells one: root, "/", then names, none empty, "." or "..".
    static bool IsPathBelow(const std::string& root, const std::string& path);
    // OpenRegularFile for a file of the picked folder `root` (itself reached
    // as named): no name below root may be a link, and nothing outside root
    // is reached, also when a folder on the way was swapped for a link. A
    // path not below root (IsPathBelow) or through a link is refused with
    // ErrorCode::kNotRegularFile without being opened.
    static int OpenRegularFileBelow(const std::string& root, const std::string& path, int& error);
    // The picked folder `root` opened once, for one run of its upload,
    // reached by `place` (the path it was reached by when picked, every
    // link resolved; root when empty) without following a link anywhere on
    // the way: a folder, and, when `picked` is given, the folder the user
    // picked (its device and inode). Its files are named below root. Null
    // with `error` set (a link met is ErrorCode::kLinkOnPath, another folder
    // than picked ErrorCode::kNotRegularFile).
    static std::shared_ptr<const PickedFolder> OpenPickedFolder(const std::string& root, const std::string& place,
                                                                const FileIdentity* picked, int& error);
    // A file the user picked, opened for reading as OpenRegularFile opens
    // it, reached by `place` as OpenPickedFolder reaches a folder.
    static int OpenPickedFile(const std::string& place, int& error);
    // What stands at `place`, reached so and looked at without being opened
    // for reading; false with `error` set as OpenPickedFile sets it.
    static bool LookWithoutLinks(const std::string& place, struct stat& status, int& error);
    // OpenRegularFileBelow and GetFileSizeBelow below the held folder: the
    // folder is not reached by its name, which may have been swapped since.
    static int OpenRegularFileBelow(const PickedFolder& root, const std::string& path, int& error);
    static bool GetFileSizeBelow(const PickedFolder& root, const std::string& path, long long& size, int& error);
    // The identity of an open file; false (errno set) when fstat fails.
    static bool GetFileIdentity(int fd, FileIdentity& out);
    // What a stat of a file says of it.
    static FileIdentity IdentityOf(const struct stat& status);
    // True while the open file still shows `was`.
    static bool IsFileUnchanged(int fd, const FileIdentity& was);

    // ---- ciphers ----
    static std::string EncryptAES(const std::string& plain, const std::string& key);
    static std::string DecryptAES(const std::string& cipher, const std::string& key);
    static std::string Base64Encode(const std::string& text);
    static std::string Base64Decode(const std::string& text);

    // The helper class's lock and the cached configuration folder. Like
    // every object that detached threads may use after main returns, they
    // are made on first use, on the heap, and never destroyed.
    static Mutex& HelperMutex();
    static std::string& ConfigFolderCache();
};
