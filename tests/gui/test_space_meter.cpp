// The space meter: its size and initial state, the bar's width on a memory
// device context for a table of values, the text on top, and that drawing
// leaves the pictures it shares with the resource manager alone.

#include <string>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include "GuiTest.h"
#include "src/ResourceManager.h"
#include "src/XPProgressBar.h"

namespace {

const wxColour kFill(255, 0, 255);

// A 400 x 20 picture filled with magenta, drawn on by `draw`.
wxImage DrawOnFill(const std::function<void(wxDC&)>& draw)
{
    wxBitmap bitmap(400, 20, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(kFill));
        dc.Clear();
        draw(dc);
    }
    return bitmap.ConvertToImage();
}

wxColour Pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

class SpaceMeterTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "meter", wxDefaultPosition, wxSize(300, 100));
        // A panel between: a frame's only child would be stretched over it.
        wxPanel* panel = new wxPanel(m_frame);
        m_meter = new XPProgressBar(panel, wxID_ANY, wxPoint(10, 10), wxDefaultSize, wxBORDER_SUNKEN);
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    }

    wxFrame* m_frame = nullptr;
    XPProgressBar* m_meter = nullptr;
};

TEST_F(SpaceMeterTest, StartsEmptySizedToItsTrough)
{
    EXPECT_EQ(m_meter->GetSize(), wxSize(149, 14));
    EXPECT_EQ(m_meter->GetPosition(), wxPoint(10, 10));
    EXPECT_EQ(m_meter->GetValue(), 0u);
    EXPECT_EQ(m_meter->GetRange(), 100u);
    EXPECT_EQ(m_meter->GetText(), "0B/0B");
    EXPECT_FALSE(m_meter->HasFlag(wxBORDER_SUNKEN)) << "the meter has no border whatever the style";
}

TEST_F(SpaceMeterTest, BarWidthFollowsTheValueAndStopsAtTheEdge)
{
    ResourceManager* res = ResourceManager::GetInstance();
    const wxImage sharedBefore = res->GetProgressForeground().ConvertToImage();

    // References: the trough alone, and the trough under the whole bar.
    m_meter->SetText("");
    m_meter->SetValue(0);
    const wxImage trough = DrawOnFill([&](wxDC& dc) { m_meter->DrawBackground(dc); });
    const wxImage full = DrawOnFill([&](wxDC& dc) {
        m_meter->DrawBackground(dc);
        dc.DrawBitmap(res->GetProgressForeground(), 0, 0, false);
    });
    const int mid = 7;
    ASSERT_NE(Pixel(trough, 74, mid), Pixel(full, 74, mid)) << "bar and trough must be told apart";

    struct Case {
        unsigned long value;
        int width;
    };
    for (const Case& c : {Case{0, 0}, Case{2, 3}, Case{37, 55}, Case{100, 149}, Case{1000, 149}}) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        m_meter->SetValue(c.value);
        m_meter->SetRange(c.value + 7);  // the range draws nothing
        EXPECT_EQ(m_meter->GetBarWidth(), c.width);
        const wxImage drawn = DrawOnFill([&](wxDC& dc) {
            m_meter->DrawBackground(dc);
            m_meter->DrawForeground(dc);
        });
        for (int y : {1, mid, 12}) {
            for (int x = 0; x < 400; ++x) {
                const wxColour want = x < c.width ? Pixel(full, x, y) : (x < 149 ? Pixel(trough, x, y) : kFill);
                if (Pixel(drawn, x, y) != want) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
                    break;
                }
            }
        }
        for (int y = 14; y < 20; ++y) EXPECT_EQ(Pixel(drawn, 5, y), kFill) << "nothing below the trough";
    }

    // The picture shared with the task list's renderer is the same object
    // and unchanged: same size, same pixels.
    const wxBitmap& shared = res->GetProgressForeground();
    EXPECT_EQ(shared.GetWidth(), 149);
    EXPECT_EQ(shared.GetHeight(), 14);
    const wxImage sharedAfter = shared.ConvertToImage();
    ASSERT_EQ(sharedAfter.GetSize(), sharedBefore.GetSize());
    EXPECT_EQ(0, memcmp(sharedAfter.GetData(), sharedBefore.GetData(), 149 * 14 * 3));
    EXPECT_EQ(sharedAfter.HasAlpha(), sharedBefore.HasAlpha());
    if (sharedAfter.HasAlpha()) {
        EXPECT_EQ(0, memcmp(sharedAfter.GetAlpha(), sharedBefore.GetAlpha(), 149 * 14));
    }
}

TEST_F(SpaceMeterTest, TextIsDrawnWhiteInTheMiddle)
{
    m_meter->SetValue(20);
    m_meter->SetText("3.00GB/15.00GB");
    const wxImage drawn = DrawOnFill([&](wxDC& dc) {
        m_meter->DrawBackground(dc);
        m_meter->DrawForeground(dc);
    });
    int whiteLeft = 0, whiteMiddle = 0, whiteRight = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 149; ++x) {
            if (Pixel(drawn, x, y) != *wxWHITE) continue;
            if (x < 20) ++whiteLeft;
            else if (x < 129) ++whiteMiddle;
            else ++whiteRight;
        }
    }
    EXPECT_GT(whiteMiddle, 20) << "the text is drawn in white";
    EXPECT_EQ(whiteLeft, 0) << "the text is centred";
    EXPECT_EQ(whiteRight, 0) << "the text is centred";
}

}  // namespace
