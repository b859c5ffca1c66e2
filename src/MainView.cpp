#include "src/MainView.h"

#include <string>

#include <wx/dcclient.h>

#include "src/FileSelectDialog.h"
#include "src/IAppCore.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/ResourceManager.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MainView, wxWindow)
    EVT_PAINT(MainView::OnPaint)
    EVT_ERASE_BACKGROUND(MainView::OnEraseBackground)
    EVT_SIZE(MainView::OnSize)
wxEND_EVENT_TABLE()
// clang-format on

MainView::MainView(wxWindow* parent, IMainViewHost* frame, int id, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, id, position, size, 0, "panel"),
      m_pCore(frame ? frame->GetCore() : nullptr),
      m_pResources(ResourceManager::GetInstance()),
      m_pMainFrame(frame)
{
    // One pixel wider and taller than the view, so that it covers it whole.
    m_pListView = new ListView(this, wxSize(size.GetWidth() + 1, size.GetHeight() + 1), m_pCore, this);
    m_pListView->Show(false);
    SetDropTarget(new FileDropTraget(frame));
}

bool MainView::_ListHasRows() const
{
    return m_pListView && m_pListView->GetListModel()->GetItemCount() > 0;
}

int MainView::GetWidth()
{
    return m_pMainFrame ? m_pMainFrame->GetFrameWidth() : GetSize().GetWidth();
}

void MainView::UpdateStatusBar(const wxString& text)
{
    if (m_pMainFrame) m_pMainFrame->UpdateStatusBar(text);
}

void MainView::UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap)
{
    if (m_pMainFrame) m_pMainFrame->UpdateToolbarItem(oldId, newId, label, bitmap);
}

bool MainView::_TileBitmap(const wxRect& rect, wxDC& dc, wxBitmap& bitmap)
{
    const int w = bitmap.GetWidth();
    const int h = bitmap.GetHeight();
    if (w <= 0 || h <= 0) return true;
    for (int x = rect.x; x < rect.x + rect.width; x += w)
        for (int y = rect.y; y < rect.y + rect.height; y += h) dc.DrawBitmap(bitmap, x, y, false);
    return true;
}

void MainView::OnEraseBackground(wxEraseEvent& event)
{
    if (_ListHasRows()) {
        event.Skip();
        return;
    }
    wxBitmap background = m_pResources ? m_pResources->GetBackgroundImg() : wxBitmap();
    if (!background.IsOk()) {
        event.Skip();
        return;
    }
    const wxRect rect(0, 0, GetClientSize().GetWidth(), GetClientSize().GetHeight());
    if (wxDC* dc = event.GetDC()) {
        _TileBitmap(rect, *dc, background);
    } else {
        wxClientDC client(this);
        _TileBitmap(rect, client, background);
    }
}

void MainView::OnPaint(wxPaintEvent& event)
{
    if (_ListHasRows()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    PrepareDC(dc);
    if (m_pResources && m_pResources->GetDragImg().IsOk()) dc.DrawBitmap(m_pResources->GetDragImg(), 0, 0, false);
}

void MainView::OnSize(wxSizeEvent& event)
{
    // The status bar is made after the view and takes its height from it:
    // the list follows the view, so that its last row and scroll bar stay
    // in sight.
    if (m_pListView) m_pListView->SetSize(event.GetSize().GetWidth() + 1, event.GetSize().GetHeight() + 1);
    event.Skip();
}

bool FileDropTraget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    IAppCore* core = m_pMainFrame ? m_pMainFrame->GetCore() : nullptr;
    if (!core) return false;
    if (!core->IsLogin()) {
        // Kept for the next sign-in, whose dialog opens once the drop is over.
        m_pMainFrame->SetDropFilenames(files);
        m_pMainFrame->OnLogin();
        return false;
    }
    const bool start = m_pMainFrame->NewTasksStart();
    for (const wxString& path : files) core->Upload(FileNameBytes(path), "", "", -1, start);
    return true;
}
