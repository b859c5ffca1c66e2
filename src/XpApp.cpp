/*
 * Creates and shows the main window, then returns true so that the main loop runs.
 */
#include "src/XpApp.h"

#include "src/MainFrame.h"

bool XpApp::OnInit()
{
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420));
    frame->Show(true);
    return true;
}
