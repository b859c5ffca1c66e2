#pragma once

#include <string>

#include <wx/bitmap.h>
#include <wx/control.h>

// The space meter of the status bar: a trough, a bar whose length follows
// the used share of the net disk (1.5 pixels per percent, cut at the
// control's edge), and a centred white text such as "3.00GB/15.00GB".
// The setters do not repaint: the caller refreshes afterwards.
class XPProgressBar : public wxControl {
public:
    XPProgressBar();
    // The style is not used: the meter has no border.
    XPProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator,
                  const wxString& name = "XPProgressBar");

    void SetValue(unsigned long value) { m_nValue = value; }
    unsigned long GetValue() const { return m_nValue; }
    void SetRange(unsigned long range) { m_nRange = range; }
    unsigned long GetRange() const { return m_nRange; }
    // UTF-8.
    void SetText(const std::string& text) { m_strText = text; }
    const std::string& GetText() const { return m_strText; }

    // The width of the bar as drawn now, in pixels.
    int GetBarWidth() const;

    // What the two paint handlers draw: the trough; the bar and the text.
    void DrawBackground(wxDC& dc);
    void DrawForeground(wxDC& dc);

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

private:
    unsigned long m_nValue = 0;
    unsigned long m_nRange = 100;
    std::string m_strText = "0B/0B";
    wxBitmap m_bmpBackground;
    wxBitmap m_bmpForeground;

    wxDECLARE_EVENT_TABLE();
};
