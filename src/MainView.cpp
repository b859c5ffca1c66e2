#include "src/MainView.h"

#include <algorithm>
#include <string>

#include <wx/dcclient.h>
#include <wx/image.h>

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
    // One pixel wider and taller than the view, so that it covers it whole;
    // never a size below one pixel, which the list's scroll bars cannot take.
    m_pListView = new ListView(this, wxSize(std::max(size.GetWidth(), 0) + 1, std::max(size.GetHeight(), 0) + 1),
                               m_pCore, this);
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

bool MainView::WindowHasItsSize()
{
    return !m_pMainFrame || m_pMainFrame->WindowHasItsSize();
}

void MainView::WindowGotItsSize()
{
    if (!m_pListView || m_pListView->IsShown() || !_ListHasRows()) return;
    m_pListView->SetSize(GetClientSize().GetWidth() + 1, GetClientSize().GetHeight() + 1);
    m_pListView->Show(true);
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
    if (m_pMainFrame && !m_pMainFrame->WindowHasItsSize()) m_pMainFrame->ViewPainted();
    if (_ListHasRows()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    PrepareDC(dc);
    if (!m_pResources || !m_pResources->GetDragImg().IsOk()) return;
    const wxBitmap& picture = m_pResources->GetDragImg();
    const wxRect at = GetDropPictureRect();
    if (at.IsEmpty()) return;
    if (at.GetSize() == picture.GetSize()) {
        dc.DrawBitmap(picture, at.GetPosition(), false);
    } else {
        // Scaled once per size, not at every paint.
        if (!m_scaledDrop.IsOk() || m_scaledDrop.GetSize() != at.GetSize())
            m_scaledDrop = wxBitmap(picture.ConvertToImage().Scale(at.width, at.height, wxIMAGE_QUALITY_HIGH));
        dc.DrawBitmap(m_scaledDrop, at.GetPosition(), false);
    }
}

wxRect MainView::GetDropPictureRect() const
{
    const wxSize view = GetClientSize();
    if (!m_pResources || !m_pResources->GetDragImg().IsOk() || view.x <= 0 || view.y <= 0) return wxRect();
    wxSize picture = m_pResources->GetDragImg().GetSize();
    if (picture.x > view.x || picture.y > view.y) {
        const double scale = std::min(double(view.x) / picture.x, double(view.y) / picture.y);
        picture = wxSize(std::max(1, int(picture.x * scale)), std::max(1, int(picture.y * scale)));
    }
    return wxRect(wxPoint((view.x - picture.x) / 2, (view.y - picture.y) / 2), picture);
}

void MainView::OnSize(wxSizeEvent& event)
{
    // The status bar is made after the view and takes its height from it:
    // the list follows the view, so that its last row and scroll bar stay
    // in sight.
    // Before the window has its size the view may have none: the list keeps
    // the size it has rather than take one its scroll bars cannot hold.
    const wxSize size = event.GetSize();
    if (m_pListView && size.x > 0 && size.y > 0) m_pListView->SetSize(size.x + 1, size.y + 1);
    // The drop hint is placed by the size.
    Refresh(false);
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
    for (const wxString& path : files) m_pMainFrame->QueuePath(FileNameBytes(path), start);
    return true;
}
