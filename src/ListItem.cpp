#include "src/ListItem.h"

ListItem::ListItem() = default;

std::wstring ListItem::GetKey()
{
    MutexLocker lock(m_mutex);
    return m_strKey;
}

void ListItem::SetKey(const std::wstring& key)
{
    MutexLocker lock(m_mutex);
    m_strKey = key;
}

std::wstring ListItem::GetPath()
{
    MutexLocker lock(m_mutex);
    return m_strPath;
}

void ListItem::SetPath(const std::wstring& path)
{
    MutexLocker lock(m_mutex);
    m_strPath = path;
}

std::wstring ListItem::GetName()
{
    MutexLocker lock(m_mutex);
    return m_strName;
}

void ListItem::SetName(const std::wstring& name)
{
    MutexLocker lock(m_mutex);
    m_strName = name;
}

std::wstring ListItem::GetErrorMsg()
{
    MutexLocker lock(m_mutex);
    return m_strErrorMsg;
}

void ListItem::SetErrorMsg(const std::wstring& message)
{
    MutexLocker lock(m_mutex);
    m_strErrorMsg = message;
}

long long ListItem::GetSize()
{
    MutexLocker lock(m_mutex);
    return m_nSize;
}

void ListItem::SetSize(long long size)
{
    MutexLocker lock(m_mutex);
    m_nSize = size;
}

long long ListItem::GetTransferSize()
{
    MutexLocker lock(m_mutex);
    return m_nTransferSize;
}

void ListItem::SetTransferSize(long long size)
{
    MutexLocker lock(m_mutex);
    m_nTransferSize = size;
}

long long ListItem::GetSpeed()
{
    MutexLocker lock(m_mutex);
    return m_nSpeed;
}

void ListItem::SetSpeed(long long speed)
{
    MutexLocker lock(m_mutex);
    m_nSpeed = speed;
}

transfer::TaskStatus ListItem::GetStatus()
{
    MutexLocker lock(m_mutex);
    return m_status;
}

void ListItem::SetStatus(transfer::TaskStatus status)
{
    MutexLocker lock(m_mutex);
    m_status = status;
}

bool ListItem::IsFolder()
{
    MutexLocker lock(m_mutex);
    return m_bIsFolder;
}

void ListItem::SetIsFolder(bool isFolder)
{
    MutexLocker lock(m_mutex);
    m_bIsFolder = isFolder;
}

ListItem* ListItem::GetParentItem()
{
    MutexLocker lock(m_mutex);
    return m_pParent;
}

void ListItem::SetParentItem(ListItem* parent)
{
    MutexLocker lock(m_mutex);
    m_pParent = parent;
}

std::list<ListItem*> ListItem::GetChildItems()
{
    MutexLocker lock(m_mutex);
    return m_children;
}

int ListItem::GetChildCount()
{
    MutexLocker lock(m_mutex);
    return static_cast<int>(m_children.size());
}

void ListItem::AddChildItem(ListItem* child)
{
    MutexLocker lock(m_mutex);
    m_children.push_back(child);
}

void ListItem::DelChildItems()
{
    MutexLocker lock(m_mutex);
    m_children.clear();
}

bool ListItem::HasChildItems()
{
    MutexLocker lock(m_mutex);
    return !m_children.empty();
}
