#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

// The pictures of the windows, decoded once from the embedded resources,
// and the file-type icons of the task list. A singleton of the
// user-interface thread, created on first use and never destroyed.
class ResourceManager {
public:
    static ResourceManager* GetInstance();

    wxBitmap& GetBackgroundImg() { return m_bmpBackground; }
    wxBitmap& GetDragImg() { return m_bmpDrag; }
    wxBitmap& GetCreateImg() { return m_bmpCreate; }
    wxBitmap& GetStartImg() { return m_bmpStart; }
    wxBitmap& GetStopImg() { return m_bmpStop; }
    wxBitmap& GetDeleteImg() { return m_bmpDelete; }
    wxBitmap& GetClearImg() { return m_bmpClear; }
    wxBitmap& GetWebsiteImg() { return m_bmpWebsite; }
    wxBitmap& GetLoginImg() { return m_bmpLogin; }
    wxBitmap& GetLogoutImg() { return m_bmpLogout; }
    wxBitmap& GetCloudImg() { return m_bmpCloud; }
    wxBitmap& GetLoginDlgBgImg() { return m_bmpLoginDlgBg; }
    wxBitmap& GetStatusSucceedImg() { return m_bmpStatusSucceed; }
    wxBitmap& GetStatusErrorImg() { return m_bmpStatusError; }
    wxBitmap& GetStatusProcessImg() { return m_bmpStatusProcess; }
    wxBitmap& GetStatusStopImg() { return m_bmpStatusStop; }
    wxBitmap& GetStatusWaitImg() { return m_bmpStatusWait; }
    wxBitmap& GetProgressForeground() { return m_bmpProgressForeground; }
    wxBitmap& GetProgressBackground() { return m_bmpProgressBackground; }

    // The folder icon; an empty bitmap when the resource is missing.
    wxBitmap GetFolderIcon() const;
    // The file-type icon for a local path, from the extension after its
    // last dot in any letter case; "icon_unknown" when no icon matches.
    // Decoded on every call.
    wxBitmap GetIconWithPath(const wxString& path) const;

private:
    ResourceManager();
    ~ResourceManager() = default;
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    static ResourceManager* m_hInstance;

    wxBitmap m_bmpBackground;
    wxBitmap m_bmpDrag;
    wxBitmap m_bmpCreate;
    wxBitmap m_bmpStart;
    wxBitmap m_bmpStop;
    wxBitmap m_bmpDelete;
    wxBitmap m_bmpClear;
    wxBitmap m_bmpWebsite;
    wxBitmap m_bmpLogin;
    wxBitmap m_bmpLogout;
    wxBitmap m_bmpCloud;
    wxBitmap m_bmpLoginDlgBg;
    wxBitmap m_bmpStatusSucceed;
    wxBitmap m_bmpStatusError;
    wxBitmap m_bmpStatusProcess;
    wxBitmap m_bmpStatusStop;
    wxBitmap m_bmpStatusWait;
    wxBitmap m_bmpProgressForeground;
    wxBitmap m_bmpProgressBackground;
};
