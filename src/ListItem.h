#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/icon.h>

#include "pro/transfer/task/ITaskObj.h"

// The data behind one row of the task list: a copy of a task's display
// fields. Items are created, changed, read and freed on the window's thread
// only (the list hands engine reports over by value), so they take no lock.
// An item with a parent is the error row of a failed folder's file; the
// folder owns it.
class ListItem {
public:
    ListItem();
    ~ListItem();
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;

    // The row handle the main window stored last.
    wxDataViewItem& GetDataViewItem() { return m_hItem; }
    void SetDataViewItem(const wxDataViewItem& item) { m_hItem = item; }

    // Whether the list shows a row for this item yet.
    bool IsInList() const { return m_bInList; }
    void SetInList(bool inList) { m_bInList = inList; }

    std::wstring GetKey() const { return m_strKey; }
    void SetKey(const std::wstring& key) { m_strKey = key; }
    std::wstring GetPath() const { return m_strPath; }
    void SetPath(const std::wstring& path);
    std::wstring GetName() const { return m_strName; }
    void SetName(const std::wstring& name) { m_strName = name; }
    std::wstring GetErrorMsg() const { return m_strErrorMsg; }
    void SetErrorMsg(const std::wstring& message) { m_strErrorMsg = message; }

    long long GetSize() const { return m_nSize; }
    void SetSize(long long size) { m_nSize = size; }
    long long GetTransferSize() const { return m_nTransferSize; }
    void SetTransferSize(long long size) { m_nTransferSize = size; }
    long long GetSpeed() const { return m_nSpeed; }
    void SetSpeed(long long speed) { m_nSpeed = speed; }

    transfer::TaskStatus GetStatus() const { return m_status; }
    void SetStatus(transfer::TaskStatus status) { m_status = status; }

    bool IsFolder() const { return m_bIsFolder; }
    void SetIsFolder(bool isFolder);

    // Files of a folder that failed and are not sent yet, as the list last
    // counted them (a paused folder's row says so).
    int GetFailedCount() const { return m_nFailedCount; }
    void SetFailedCount(int count) { m_nFailedCount = count; }

    // A row the window keeps itself: a path the engine refused, which has
    // no task behind it. Its key starts with kWindowKeyMark, which no task
    // key holds (the engine refuses control bytes).
    static constexpr wchar_t kWindowKeyMark = L'\x01';
    // A path's bytes as a key, one character per byte (so that two paths
    // never share a key, UTF-8 or not), and back.
    static std::wstring KeyOfBytes(const std::string& bytes);
    static std::string BytesOfKey(const std::wstring& key);
    bool IsWindowOnly() const { return !m_strKey.empty() && m_strKey[0] == kWindowKeyMark; }

    ListItem* GetParentItem() const { return m_pParent; }
    void SetParentItem(ListItem* parent) { m_pParent = parent; }

    // ---- a folder's open list of failed files ----
    // A failed file as the engine lists it: its path's bytes and why (""
    // for a file whose reason did not survive a restart).
    struct FailedFile {
        std::string path;
        std::string reason;
    };
    // The failed files its error rows show, in byte order of the paths;
    // none while the list is closed. The task list's model changes them, as
    // it tells the control of the rows.
    const std::vector<FailedFile>& GetFailedFiles() const { return m_failed; }
    bool HasChildItems() const { return !m_failed.empty(); }
    int GetChildCount() const { return static_cast<int>(m_failed.size()); }
    // The item of the error row of the index-th failed file, made the first
    // time it is asked for (the list asks for the rows it draws, so rows
    // are made as they come into view) and kept while that row stays; null
    // past the end.
    ListItem* GetChildItem(size_t index);
    // ---- test seams ----
    // The error rows' items made so far.
    size_t GetMadeChildCountForTest() const;

    // The picture of the name cell (the folder's, or the one for the path's
    // file type), made on first use and again only after the path or the
    // folder flag changes: the list asks for it on every paint.
    const wxIcon& GetNameIcon();

private:
    // Changes the failed files as it tells the control of their rows.
    friend class ListModel;

    wxDataViewItem m_hItem;
    bool m_bInList = false;
    std::wstring m_strKey;
    std::wstring m_strPath;
    std::wstring m_strName;
    std::wstring m_strErrorMsg;
    bool m_bIsFolder = false;
    long long m_nSize = 0;
    long long m_nTransferSize = 0;
    long long m_nSpeed = 0;
    int m_nFailedCount = 0;
    transfer::TaskStatus m_status = transfer::TASK_NONE;
    ListItem* m_pParent = nullptr;
    std::vector<FailedFile> m_failed;
    // The rows' items made so far, one place per failed file.
    std::vector<std::unique_ptr<ListItem>> m_made;
    wxIcon m_nameIcon;
    bool m_bNameIconMade = false;
};

// A name or path read from the disk, as a person can read it, in letters
// every font draws: bytes that are not UTF-8 show escaped (\xD6), so that
// such a name never shows empty; a tab, an LF and a CR show as \t, \n and
// \r, other control characters by their value (\x01, \x7F, \u0085, and
// the line separators \u2028 and \u2029), a blank at either end of a part
// of the path as \x20, and a backslash doubled, so that two names that
// differ only there never look alike, and a name is one line.
std::wstring VisibleName(const std::string& bytes);
