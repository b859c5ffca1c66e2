#pragma once

#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/window.h>

#include "src/IListViewHost.h"

class IAppCore;
class ListView;
class MainFrame;
class ResourceManager;

// The client area of the main window: the task list, or while the list has
// no rows a tiled background with the drop hint. It is also the window's
// drop target, and it passes the list's status text and tool exchanges on
// to the main window.
class MainView : public wxWindow, public IListViewHost {
public:
    MainView(MainFrame* frame, int id, const wxPoint& position, const wxSize& size);

    ListView* GetListView() const { return m_pListView; }
    MainFrame* GetMainFrame() const { return m_pMainFrame; }

    // IListViewHost: the main window's outer width; the rest goes to it.
    int GetWidth() override;
    void UpdateStatusBar(const wxString& text) override;
    void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) override;

    // Covers the rectangle with copies of the bitmap, left to right and top
    // to bottom; the last column and row are cut by the device's clipping.
    bool _TileBitmap(const wxRect& rect, wxDC& dc, wxBitmap& bitmap);

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);

private:
    bool _ListHasRows() const;

    IAppCore* m_pCore;
    ResourceManager* m_pResources;
    MainFrame* m_pMainFrame;
    ListView* m_pListView;

    wxDECLARE_EVENT_TABLE();
};

// Files and folders dropped on the main window: uploaded while signed in,
// kept by the main window (which opens the sign-in dialog) otherwise.
class FileDropTraget : public wxFileDropTarget {
public:
    explicit FileDropTraget(MainFrame* frame) : m_pMainFrame(frame) {}

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    MainFrame* m_pMainFrame;
};
