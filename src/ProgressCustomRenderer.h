#pragma once

#include <wx/bitmap.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>

// Draws the progress column: the trough picture, the bar picture cut to the
// share that the cell's text gives ("45.50" fills 45.5 %), and the text
// with a percent sign on top. A text that is not a number (an error row's
// empty cell) is drawn as it is.
class ProgressCustomRenderer : public wxDataViewCustomRenderer {
public:
    ProgressCustomRenderer();

    bool SetValue(const wxVariant& value) override;
    bool GetValue(wxVariant& value) const override;
    bool Render(wxRect cell, wxDC* dc, int state) override;
    wxSize GetSize() const override;

    // The text of the cell drawn last.
    const wxString& GetText() const { return m_strValue; }

private:
    wxMemoryDC m_dcBackground;
    wxMemoryDC m_dcForeground;
    wxBitmap m_bmpBackground;
    wxBitmap m_bmpForeground;
    wxString m_strValue;
};
