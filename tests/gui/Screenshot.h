#pragma once

#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/window.h>

namespace kivtest {

// Lets the window paint what is due: handles every queued event, then has
// the window draw now.
inline void Settle(wxWindow* window)
{
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    for (int round = 0; round < 3; ++round) {
        wxTheApp->ProcessPendingEvents();
        while (loop.Pending()) loop.Dispatch();
        window->Refresh();
        window->Update();
        wxTheApp->ProcessIdle();
    }
}

// Saves what the screen shows of the window as a PNG test artefact under
// the build folder; false when it could not be written.
inline bool SaveScreenshot(wxWindow* window, const std::string& name)
{
    Settle(window);
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height, 24);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    std::error_code error;
    std::filesystem::create_directories(KIV_GUI_ARTEFACT_DIR, error);
    return bitmap.SaveFile(std::string(KIV_GUI_ARTEFACT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

}  // namespace kivtest
