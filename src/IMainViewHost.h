#pragma once

#include <string>

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/string.h>

class IAppCore;

// What the main view (and its drop target) asks of the main window around
// it, on the user-interface thread. The main window implements it.
class IMainViewHost {
public:
    // The core the window works on; null without one.
    virtual IAppCore* GetCore() const = 0;
    // The main window's outer width in pixels.
    virtual int GetFrameWidth() const = 0;
    virtual void UpdateStatusBar(wxString text) = 0;
    virtual void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) = 0;
    // Paths dropped while nobody is signed in, kept for the next sign-in.
    virtual void SetDropFilenames(const wxArrayString& files) = 0;
    // Opens the sign-in dialog once the drop is over.
    virtual void OnLogin() = 0;
    // Whether new tasks start or are added paused.
    virtual bool NewTasksStart() const = 0;
    // Hands a path (as the disk has it) to the engine; one it refuses gets
    // a failed row.
    virtual void QueuePath(const std::string& path, bool start) = 0;
    // Whether the window has been laid out at the size it keeps.
    virtual bool WindowHasItsSize() const { return true; }
    // The view is drawn: the window is on the screen at its size.
    virtual void ViewPainted() {}

protected:
    ~IMainViewHost() = default;
};
