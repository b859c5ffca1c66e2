/*
 * Loads the window's fixed pictures once and looks up file and folder icons on request. The first
 * GetInstance call runs the constructor, which sets up the handlers and resources before it reads
 * the pictures by name. The icon lookups go back to the global wxXmlResource at each call and
 * store nothing here.
 */
#include "src/ResourceManager.h"

#include <string>

#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include "pro/common/Utils.h"
#include "src/XmlResource.h"

ResourceManager* ResourceManager::m_hInstance = nullptr;

ResourceManager* ResourceManager::GetInstance()
{
    if (!m_hInstance) m_hInstance = new ResourceManager();
    return m_hInstance;
}

ResourceManager::ResourceManager()
{
    // A duplicate of an installed handler is dropped by the toolkit.
    wxImage::AddHandler(new wxPNGHandler);
    wxXmlResource* res = wxXmlResource::Get();
    if (!res) return;
    // The handlers turn resource nodes into objects, so they must be in place before the first
    // LoadBitmap. A picture that fails to load stays an invalid bitmap, which callers detect with
    // IsOk.
    res->InitAllHandlers();
    InitXmlResource();

    m_bmpBackground = res->LoadBitmap("background");
    m_bmpDrag = res->LoadBitmap("drag");
    m_bmpCreate = res->LoadBitmap("new");
    m_bmpStart = res->LoadBitmap("start");
    m_bmpStop = res->LoadBitmap("stop");
    m_bmpDelete = res->LoadBitmap("delete");
    m_bmpClear = res->LoadBitmap("clear");
    m_bmpWebsite = res->LoadBitmap("website");
    m_bmpLogin = res->LoadBitmap("login");
    m_bmpLoginDlgBg = res->LoadBitmap("loginBg");
    m_bmpLogout = res->LoadBitmap("logout");
    m_bmpCloud = res->LoadBitmap("cloud");
    m_bmpStatusSucceed = res->LoadBitmap("status_succeed");
    m_bmpStatusError = res->LoadBitmap("status_error");
    m_bmpStatusProcess = res->LoadBitmap("status_process");
    m_bmpStatusStop = res->LoadBitmap("status_stop");
    m_bmpStatusWait = res->LoadBitmap("status_wait");
    m_bmpProgressForeground = res->LoadBitmap("space");
    m_bmpProgressBackground = res->LoadBitmap("spaceBg");
}

wxBitmap ResourceManager::GetFolderIcon() const
{
    wxXmlResource* res = wxXmlResource::Get();
    // Looking for the node first avoids the error that LoadBitmap logs for an unknown name.
    if (!res || !res->GetResourceNode("icon_folder")) return wxBitmap();
    return res->LoadBitmap("icon_folder");
}

wxBitmap ResourceManager::GetIconWithPath(const wxString& path) const
{
    wxXmlResource* res = wxXmlResource::Get();
    if (!res) return wxBitmap();
    // Extensions are matched in lower case, so that photo.JPG shows the
    // picture icon as photo.jpg does.
    std::string ext = Utils::StringToLowerCase(Utils::StringW2S(Utils::GetFileExt(path.ToStdWstring())));
    // The extension "jpg" asks for "icon_jpg"; an empty extension, or one without its own icon,
    // ends at "icon_unknown".
    wxString name = ext.empty() ? wxString("icon_unknown") : wxString::FromUTF8("icon_" + ext);
    if (res->GetResourceNode(name)) return res->LoadBitmap(name);
    return res->LoadBitmap("icon_unknown");
}
