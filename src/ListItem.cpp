#include "src/ListItem.h"

#include "src/ResourceManager.h"

ListItem::ListItem() = default;

void ListItem::SetPath(const std::wstring& path)
{
    if (path != m_strPath) m_bNameIconMade = false;
    m_strPath = path;
}

void ListItem::SetIsFolder(bool isFolder)
{
    if (isFolder != m_bIsFolder) m_bNameIconMade = false;
    m_bIsFolder = isFolder;
}

const wxIcon& ListItem::GetNameIcon()
{
    if (m_bNameIconMade) return m_nameIcon;
    m_nameIcon = wxIcon();
    if (ResourceManager* res = ResourceManager::GetInstance()) {
        const wxBitmap bitmap = m_bIsFolder ? res->GetFolderIcon() : res->GetIconWithPath(wxString(m_strPath));
        if (bitmap.IsOk()) m_nameIcon.CopyFromBitmap(bitmap);
        // Without the manager nothing is kept, so a later call tries again.
        m_bNameIconMade = true;
    }
    return m_nameIcon;
}
