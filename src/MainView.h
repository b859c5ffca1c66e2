#pragma once

#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/window.h>

#include "src/IListViewHost.h"
#include "src/IMainViewHost.h"

class IAppCore;
class ListView;
class ResourceManager;

// The client area of the main window: the task list, or while the list has
// no rows a tiled background with the drop hint. It is also the window's
// drop target, and it passes the list's status text and tool exchanges on
// to the main window, which it reaches through IMainViewHost.
class MainView : public wxWindow, public IListViewHost {
public:
    // The main window is the parent and the host; either may be null.
    MainView(wxWindow* parent, IMainViewHost* frame, int id, const wxPoint& position, const wxSize& size);

    ListView* GetListView() const { return m_pListView; }
    IMainViewHost* GetMainFrame() const { return m_pMainFrame; }

    // IListViewHost: the main window's outer width; the rest goes to it.
    int GetWidth() override;
    void UpdateStatusBar(const wxString& text) override;
    void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) override;
    bool WindowHasItsSize() override;
    // The main window has its size: a list with rows shows now.
    void WindowGotItsSize();

    // Covers the rectangle with copies of the bitmap, left to right and top
    // to bottom; the last column and row are cut by the device's clipping.
    bool _TileBitmap(const wxRect& rect, wxDC& dc, wxBitmap& bitmap);

    // Where the drop hint of the empty list is drawn: centred in the view,
    // and made smaller when the view is smaller than the picture, so that
    // it is seen whole above the status bar.
    wxRect GetDropPictureRect() const;

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);

private:
    bool _ListHasRows() const;

    IAppCore* m_pCore;
    ResourceManager* m_pResources;
    IMainViewHost* m_pMainFrame;
    ListView* m_pListView;
    wxBitmap m_scaledDrop;  // the drop hint at the size it was last drawn

    wxDECLARE_EVENT_TABLE();
};

// Files and folders dropped on the main window: uploaded while signed in,
// kept by the main window (which opens the sign-in dialog) otherwise.
class FileDropTraget : public wxFileDropTarget {
public:
    explicit FileDropTraget(IMainViewHost* frame) : m_pMainFrame(frame) {}

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    IMainViewHost* m_pMainFrame;
};
