#include "src/ProgressCustomRenderer.h"

#include <wx/image.h>

#include "src/ResourceManager.h"

namespace {

// A picture of its own (not sharing the resource manager's data), so that
// keeping it selected into a memory device context touches nobody else.
wxBitmap OwnCopy(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk()) return wxBitmap();
    return wxBitmap(bitmap.ConvertToImage());
}

}  // namespace

ProgressCustomRenderer::ProgressCustomRenderer()
    : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_INERT, wxDVR_DEFAULT_ALIGNMENT)
{
    ResourceManager* res = ResourceManager::GetInstance();
    if (!res) return;
    m_bmpBackground = OwnCopy(res->GetProgressBackground());
    m_bmpForeground = OwnCopy(res->GetProgressForeground());
    if (m_bmpBackground.IsOk()) m_dcBackground.SelectObject(m_bmpBackground);
    if (m_bmpForeground.IsOk()) m_dcForeground.SelectObject(m_bmpForeground);
}

bool ProgressCustomRenderer::SetValue(const wxVariant& value)
{
    m_strValue = value.GetString();
    return true;
}

bool ProgressCustomRenderer::GetValue(wxVariant&) const
{
    return true;
}

bool ProgressCustomRenderer::Render(wxRect cell, wxDC* dc, int)
{
    if (!dc) return true;
    double percent = 0;
    if (!m_strValue.ToDouble(&percent)) {
        dc->DrawText(m_strValue, cell.x, cell.y + 1);
        return true;
    }
    if (m_bmpBackground.IsOk())
        dc->Blit(cell.x, cell.y + 1, m_bmpBackground.GetWidth(), m_bmpBackground.GetHeight(), &m_dcBackground, 0, 0,
                 wxCOPY, false);
    if (m_bmpForeground.IsOk()) {
        // A share outside 0..100 is drawn as an empty or a full bar, never
        // past the picture's edge.
        const int full = m_bmpForeground.GetWidth();
        int width = 0;
        if (percent >= 100.0)
            width = full;
        else if (percent > 0.0)
            width = static_cast<int>(full * (percent / 100.0));
        if (width > 0)
            dc->Blit(cell.x, cell.y + 1, width, m_bmpForeground.GetHeight(), &m_dcForeground, 0, 0, wxCOPY, false);
    }
    dc->SetTextForeground(*wxWHITE);
    dc->DrawLabel(m_strValue + "%", wxNullBitmap, cell, wxALIGN_CENTER);
    return true;
}

wxSize ProgressCustomRenderer::GetSize() const
{
    return m_bmpBackground.IsOk() ? m_bmpBackground.GetSize() : wxSize(149, 14);
}
