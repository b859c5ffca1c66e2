#include "src/FileSelectDialog.h"

#include <cstdlib>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include "src/DialogPlacement.h"
#include "src/ListItem.h"

namespace {

wxString HomeFolder()
{
    // HOME holds bytes of the file system's names: UTF-8 whatever the
    // locale says.
    const char* home = std::getenv("HOME");
    wxString folder = home ? wxString::FromUTF8(home) : wxString();
    return folder.empty() ? wxString("/") : folder;
}

// The toolkit lists the root, the home folder and a desktop folder at the
// top, labelled in English and whether or not the desktop exists: they get
// the window's own names, and a folder that is not there goes.
void NameTopEntries(wxGenericDirCtrl* tree)
{
    wxTreeCtrl* items = tree->GetTreeCtrl();
    const wxString home = wxFileName::DirName(HomeFolder()).GetPath();
    std::vector<wxTreeItemId> gone;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = items->GetFirstChild(tree->GetRootId(), cookie); child.IsOk();
         child = items->GetNextChild(tree->GetRootId(), cookie)) {
        wxDirItemData* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
        if (!data || data->m_path == "/") continue;
        if (!wxFileName::DirExists(data->m_path)) {
            gone.push_back(child);
            continue;
        }
        wxString name;
        if (wxFileName::DirName(data->m_path).GetPath() == home)
            name = wxString::FromUTF8("主文件夹");
        else if (data->m_name == "Desktop" || items->GetItemText(child) == "Desktop")
            name = wxString::FromUTF8("桌面");
        if (name.empty()) continue;
        data->m_name = name;
        items->SetItemText(child, name);
    }
    for (const wxTreeItemId& id : gone) items->Delete(id);
}

// The tree of the disk, its items labelled with their names as a person
// can tell them apart, as the task list shows names (a CR or LF escaped,
// not a second line, blanks at the ends marked), from the moment each is
// added: the tree sizes a row by its label as the row comes, and a label of
// several lines would make every row that tall. Each item keeps its path
// apart from its label.
class NameTree : public wxGenericDirCtrl {
protected:
    wxTreeItemId AppendItem(const wxTreeItemId& parent, const wxString& text, int image, int selectedImage,
                            wxTreeItemData* data) override
    {
        const wxDirItemData* dir = dynamic_cast<wxDirItemData*>(data);
        const wxString shown = dir && !dir->m_name.empty() ? wxString(VisibleName(FileNameBytes(dir->m_name))) : text;
        return wxGenericDirCtrl::AppendItem(parent, shown, image, selectedImage, data);
    }
};

}  // namespace

std::string FileNameBytes(const wxString& path)
{
    const wxScopedCharBuffer bytes = path.fn_str();
    if (bytes.length() > 0 || path.empty()) return std::string(bytes.data(), bytes.length());
    // Not a name the conversion can give back: what the text says.
    return std::string(path.utf8_str());
}

FileSelectDialog::FileSelectDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("选择要上传的文件"), wxDefaultPosition, wxSize(480, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    // Made in two steps, so that the items it adds as it is made are
    // labelled by its own AppendItem.
    m_pTree = new NameTree();
    m_pTree->Create(this, wxID_ANY, HomeFolder(), wxDefaultPosition, wxDefaultSize,
                    wxDIRCTRL_MULTIPLE | wxDIRCTRL_3D_INTERNAL);
    NameTopEntries(m_pTree);
    // Opened at the home folder with nothing chosen: OK at once must not
    // upload the whole home folder.
    m_pTree->UnselectAll();
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTree, 1, wxEXPAND | wxALL, 8);
    // The window's own labels: the stock ones follow the locale's language.
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, wxString::FromUTF8("确定")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("取消")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(sizer);
    Layout();
    Centre(wxBOTH);
    CentreOnParentWhenShown(this);
}

std::vector<std::string> FileSelectDialog::GetSelectedPaths() const
{
    wxArrayString selected;
    m_pTree->GetPaths(selected);
    std::vector<std::string> paths;
    for (const wxString& path : selected)
        if (!path.empty()) paths.push_back(FileNameBytes(path));
    return paths;
}

bool FileSelectDialog::Pick(wxWindow* parent, std::vector<std::string>& paths)
{
    FileSelectDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return false;
    for (const std::string& path : dialog.GetSelectedPaths()) paths.push_back(path);
    return true;
}
