#pragma once

#include <list>
#include <string>

#include <wx/dataview.h>

#include "pro/common/thread/Mutex.h"
#include "pro/transfer/task/ITaskObj.h"

// The data behind one row of the task list: a copy of a task's display
// fields, written on the thread that reports the task and read on the
// user-interface thread while the list paints. Every field but the two
// user-interface marks is guarded by the item's own lock. An item with a
// parent is the error row of a failed folder's file.
class ListItem {
public:
    ListItem();
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;

    // The row handle the main window stored last; user-interface thread
    // only, so no lock.
    wxDataViewItem& GetDataViewItem() { return m_hItem; }
    void SetDataViewItem(const wxDataViewItem& item) { m_hItem = item; }

    // Whether the list shows a row for this item yet; user-interface
    // thread only.
    bool IsInList() const { return m_bInList; }
    void SetInList(bool inList) { m_bInList = inList; }

    std::wstring GetKey();
    void SetKey(const std::wstring& key);
    std::wstring GetPath();
    void SetPath(const std::wstring& path);
    std::wstring GetName();
    void SetName(const std::wstring& name);
    std::wstring GetErrorMsg();
    void SetErrorMsg(const std::wstring& message);

    long long GetSize();
    void SetSize(long long size);
    long long GetTransferSize();
    void SetTransferSize(long long size);
    long long GetSpeed();
    void SetSpeed(long long speed);

    transfer::TaskStatus GetStatus();
    void SetStatus(transfer::TaskStatus status);

    bool IsFolder();
    void SetIsFolder(bool isFolder);

    ListItem* GetParentItem();
    void SetParentItem(ListItem* parent);

    // The error rows below a failed folder, in the order they were added.
    // DelChildItems only forgets them; their owner frees them.
    std::list<ListItem*> GetChildItems();
    int GetChildCount();
    void AddChildItem(ListItem* child);
    void DelChildItems();
    bool HasChildItems();

private:
    Mutex m_mutex;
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
    transfer::TaskStatus m_status = transfer::TASK_NONE;
    ListItem* m_pParent = nullptr;
    std::list<ListItem*> m_children;
};
