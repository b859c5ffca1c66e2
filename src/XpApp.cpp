#include "src/XpApp.h"

#include <wx/frame.h>

#include "src/ResourceManager.h"

bool XpApp::OnInit()
{
    // The pictures are decoded before the first window needs them. Until
    // the main window is built, a bare frame of its title and size stands
    // in for it.
    ResourceManager::GetInstance();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Kiv网盘云备份"), wxDefaultPosition,
                                 wxSize(660, 420), wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX));
    frame->Show(true);
    return true;
}
