#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "GuiTest.h"

namespace kivtest {

// Counts the paint events of the windows inside one top-level window.
class PaintCounter : public wxEventFilter {
public:
    explicit PaintCounter(wxWindow* top) : m_top(top) { wxEvtHandler::AddFilter(this); }
    ~PaintCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_PAINT) {
            wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow);
            if (window && wxGetTopLevelParent(window) == m_top) ++count;
        }
        return Event_Skip;
    }
    int count = 0;

private:
    wxWindow* m_top;
};

// Has the whole window drawn again and waits until the toolkit has done it
// (the toolkit draws a window and all its controls in one pass).
inline bool Repaint(wxWindow* window)
{
    PaintCounter painted(window);
    window->Refresh();
    return PumpUntil([&] { return painted.count > 0 && !wxTheApp->HasPendingEvents(); });
}

// What the screen shows in a rectangle, read from the display server on
// the toolkit's own connection, so everything the toolkit drew before is in
// it. (The toolkit's screen device context keeps the first picture it read
// of the screen, so it cannot be asked twice.) Screenshot.cpp.
// Where the display server has the viewable window of that title (the
// client window inside a window manager's frame), in screen pixels; false
// when there is none. What the server says, not what the toolkit believes.
bool ScreenRectOfTitled(const std::string& title, wxRect& out);
// The window manager's frame around the viewable window of that title (the
// top-level window of the display that holds it), as the display server
// has it: what a person sees as the window, title bar and borders included.
bool FrameRectOfTitled(const std::string& title, wxRect& out);
// Has the window manager move the window of that title by (x, y), as a
// manager that places a window anew after showing it does; false when there
// is no such window.
bool MoveTitledBy(const std::string& title, int x, int y);
// Has the window manager close the window of that title, as its title bar's
// close button does (the manager asks the window to close itself); false
// when there is no such window.
bool CloseTitled(const std::string& title);

// A top-level window as the window manager stacks it.
struct StackedWindow {
    unsigned long id = 0;
    std::string title;
    // The window it is a dialog of (WM_TRANSIENT_FOR), 0 for none.
    unsigned long transientFor = 0;
    bool viewable = false;
    bool modal = false;  // _NET_WM_STATE_MODAL
};
// The window manager's stacking order of the windows it manages, as the
// display server holds it (_NET_CLIENT_LIST_STACKING), bottom first.
std::vector<StackedWindow> StackingOrder();

// The tooltip windows the display shows (viewable, of the tooltip type),
// where the display server has them.
std::vector<wxRect> ShownTooltips();

// How many of the text's characters the toolkit's text engine, laying it
// out in the window's font, finds no font for and would draw as a box of
// hex digits; -1 when that cannot be asked.
int UndrawnCharacters(wxWindow* window, const wxString& text);

wxImage ReadScreen(const wxRect& rect);

// Saves what the screen shows of the window, once it is drawn, as a PNG
// test artefact under the build folder; false when it could not be drawn
// or written.
inline bool SaveScreenshot(wxWindow* window, const std::string& name)
{
    if (!PumpUntil([&] { return window->IsShownOnScreen(); }) || !Repaint(window)) return false;
    const wxImage image = ReadScreen(window->GetScreenRect());
    if (!image.IsOk()) return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    std::error_code error;
    std::filesystem::create_directories(KIV_GUI_ARTEFACT_DIR, error);
    return image.SaveFile(std::string(KIV_GUI_ARTEFACT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

}  // namespace kivtest
