#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

// What the task list asks of the window around it: the main view, which
// passes the status text and the tool exchange on to its main window (and
// does nothing while it has none). The window tests put a fake in its place.
class IListViewHost {
public:
    // The main window's outer width in pixels; the columns are sized from it.
    virtual int GetWidth() = 0;
    // The state text of the status bar.
    virtual void UpdateStatusBar(const wxString& text) = 0;
    // Puts the tool newId in the place of oldId; nothing when oldId is not
    // on the tool bar.
    virtual void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) = 0;
    // Whether the window has been laid out at the size it keeps: the list
    // shows only then (before, the toolkit may hand it a size its scroll
    // bars cannot take). The host shows it itself once that comes.
    virtual bool WindowHasItsSize() { return true; }

protected:
    ~IListViewHost() = default;
};
