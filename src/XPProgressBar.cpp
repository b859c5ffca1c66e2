#include "src/XPProgressBar.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "src/ResourceManager.h"

// clang-format off
wxBEGIN_EVENT_TABLE(XPProgressBar, wxControl)
    EVT_PAINT(XPProgressBar::OnPaint)
    EVT_ERASE_BACKGROUND(XPProgressBar::OnEraseBackground)
wxEND_EVENT_TABLE()
// clang-format on

XPProgressBar::XPProgressBar() = default;

XPProgressBar::XPProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long,
                             const wxValidator& validator, const wxString& name)
{
    wxControl::Create(parent, id, position, size, wxBORDER_NONE, validator, name);
    if (ResourceManager* res = ResourceManager::GetInstance()) {
        // Shared with the resource manager; drawing never changes them.
        m_bmpBackground = res->GetProgressBackground();
        m_bmpForeground = res->GetProgressForeground();
        if (m_bmpBackground.IsOk()) SetSize(m_bmpBackground.GetWidth(), m_bmpBackground.GetHeight());
    }
}

int XPProgressBar::GetBarWidth() const
{
    // 1.5 pixels per percent, cut toward zero; the control's edge cuts a
    // longer bar (a value above 100).
    const unsigned long long wanted = static_cast<unsigned long long>(m_nValue) * 3 / 2;
    const int width = std::max(GetClientSize().GetWidth(), 0);
    return static_cast<int>(std::min<unsigned long long>(wanted, static_cast<unsigned long long>(width)));
}

void XPProgressBar::DrawBackground(wxDC& dc)
{
    if (m_bmpBackground.IsOk()) dc.DrawBitmap(m_bmpBackground, 0, 0, false);
}

void XPProgressBar::DrawForeground(wxDC& dc)
{
    // The bar is the left part of the picture, shown through a clipping
    // rectangle: the picture itself is never narrowed (on this toolkit a
    // bitmap's set width does not change what is drawn).
    const int barWidth = GetBarWidth();
    if (m_bmpForeground.IsOk() && barWidth > 0) {
        wxDCClipper clip(dc, wxRect(0, 0, barWidth, GetClientSize().GetHeight()));
        dc.DrawBitmap(m_bmpForeground, 0, 0, false);
    }
    dc.SetTextForeground(wxColour(255, 255, 255));
    dc.DrawLabel(wxString::FromUTF8(m_strText), wxNullBitmap, wxRect(wxPoint(0, 0), GetClientSize()),
                 wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL);
}

void XPProgressBar::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    PrepareDC(dc);
    DrawForeground(dc);
}

void XPProgressBar::OnEraseBackground(wxEraseEvent& event)
{
    if (wxDC* dc = event.GetDC()) {
        DrawBackground(*dc);
    } else {
        wxClientDC client(this);
        DrawBackground(client);
    }
}
