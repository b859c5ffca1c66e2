#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/dirctrl.h>

// The bytes of a path the toolkit gave (the picker's tree, a drop) as the
// disk has them. The toolkit reads names with its file-name conversion,
// which keeps bytes that are not UTF-8 as characters of their own; only the
// same conversion gives them back (UTF-8 of such a text names another file).
std::string FileNameBytes(const wxString& path);

// The picker of the "新建" command: a tree of the local disk that starts
// at the home folder and lets the user select several files and folders
// at once (the toolkit's own file chooser picks either files or folders,
// never both), with OK and Cancel.
class FileSelectDialog : public wxDialog {
public:
    explicit FileSelectDialog(wxWindow* parent);

    // The selected paths, full and as the disk has them, in the tree's order.
    std::vector<std::string> GetSelectedPaths() const;

    wxGenericDirCtrl* GetTree() const { return m_pTree; }

    // Shows the dialog modally; on OK appends the selected paths and
    // returns true (also when none is selected), on Cancel returns false.
    static bool Pick(wxWindow* parent, std::vector<std::string>& paths);

private:
    wxGenericDirCtrl* m_pTree;
};
