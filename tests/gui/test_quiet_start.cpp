// The main window as a desktop shows it, under a window manager that each
// test starts beside its private display: a start, a start with tasks restored at
// once and a close print nothing on stderr; the empty list's drop picture
// is seen whole above the status bar; the size column shows its text whole
// or ends it with an ellipsis, never cut inside.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "WindowManager.h"
#include "pro/common/Utils.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/MainFrame.h"
#include "src/MainView.h"
#include "src/ResourceManager.h"

namespace {

using kivtest::Task;
using kivtest::WindowManager;

class QuietStart : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_manager.IsUp()) << "openbox is missing (scripts/setup.sh installs it)"; }

    WindowManager m_manager;
};

// What this process writes on stderr while it lives (the toolkit's
// warnings and criticals go there), read back as text.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        if (m_saved >= 0 && m_file) dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() { Stop(); }

    std::string Stop()
    {
        if (m_saved < 0) return m_text;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
        if (m_file) {
            std::rewind(m_file);
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, got);
            std::fclose(m_file);
            m_file = nullptr;
        }
        // Said again where the test's output goes.
        if (!m_text.empty()) std::fputs(m_text.c_str(), stderr);
        return m_text;
    }

private:
    int m_saved = -1;
    FILE* m_file = nullptr;
    std::string m_text;
};

// The window of the program, on a fake facade, until it has been drawn at
// the size the window manager gave it.
MainFrame* OpenWindow(kivtest::FakeAppCore& core, bool restored)
{
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &core);
    // Tasks of the record reported before the window is up, as the engine
    // reports them after a quick automatic sign-in.
    if (restored) {
        core.Add(Task(L"/home/u/视频/电影.mkv", transfer::TASK_TRANSFERRING, 788445184, 394222592, 29884416));
        core.Add(Task(L"/home/u/照片", transfer::TASK_STOPPED, 1 << 20, 0, 0, true));
    }
    frame->Show();
    EXPECT_TRUE(kivtest::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    if (restored) {
        ListView* list = frame->GetMainView()->GetListView();
        EXPECT_TRUE(kivtest::PumpUntil([&] { return list->GetListModel()->GetItemCount() == 2; }));
    }
    EXPECT_TRUE(kivtest::Repaint(frame));
    return frame;
}

void CloseWindow(MainFrame* frame)
{
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

// Several starts in one process: the first window of a process is shown
// otherwise than the later ones, and a fault of the order of events shows
// in some starts only.
void StartAndClose(std::initializer_list<bool> starts)
{
    for (bool restored : starts) {
        SCOPED_TRACE(restored ? "restored start" : "start");
        kivtest::FakeAppCore core;
        core.signedIn = restored;
        StderrCapture start;
        MainFrame* frame = OpenWindow(core, restored);
        EXPECT_EQ(start.Stop(), "");
        StderrCapture close;
        CloseWindow(frame);
        EXPECT_EQ(close.Stop(), "");
    }
}

TEST_F(QuietStart, StartsAndClosesPrintNothing)
{
    StartAndClose({false, true, false, true});
}

TEST_F(QuietStart, RestoredStartsAndClosesPrintNothing)
{
    StartAndClose({true, false, true, true});
}

// The drop picture of the empty list lies inside the view, which ends above
// the status bar (gui-artefacts/empty-list-drop-picture.png shows it).
TEST_F(QuietStart, TheDropPictureIsSeenWholeAboveTheStatusBar)
{
    kivtest::FakeAppCore core;
    MainFrame* frame = OpenWindow(core, false);
    MainView* view = frame->GetMainView();
    const wxBitmap& drop = ResourceManager::GetInstance()->GetDragImg();
    ASSERT_TRUE(drop.IsOk());
    const wxRect viewRect = view->GetScreenRect();
    const wxRect barRect = frame->GetStatusBar()->GetScreenRect();
    EXPECT_EQ(view->GetSize(), frame->GetClientSize());
    EXPECT_LT(viewRect.GetBottom(), barRect.GetTop()) << "the view ends above the status bar";
    const wxRect at = view->GetDropPictureRect();
    ASSERT_FALSE(at.IsEmpty());
    EXPECT_TRUE(wxRect(wxPoint(0, 0), view->GetClientSize()).Contains(at)) << "the picture is inside the view";

    EXPECT_TRUE(kivtest::SaveScreenshot(frame, "empty-list-drop-picture"));
    CloseWindow(frame);
}

// The size column's text at its widest, while a task moves.
TEST_F(QuietStart, TheSizeColumnShowsItsTextWholeOrEllipsized)
{
    kivtest::FakeAppCore core;
    core.signedIn = true;
    MainFrame* frame = OpenWindow(core, true);
    ListView* list = frame->GetMainView()->GetListView();
    wxDataViewColumn* column = list->GetColumn(3);
    ASSERT_NE(column, nullptr);
    wxDataViewRenderer* renderer = column->GetRenderer();
    // The toolkit reports a column's width once the list is laid out.
    ASSERT_TRUE(kivtest::PumpUntil([&] { return list->IsShown() && list->GetColumn(4)->GetWidth() > 0; }));
    const wxString text = kivtest::CellText(*list->GetListModel(), 0, 3);
    EXPECT_EQ(kivtest::Utf8(text), "751.92MB (28.50MB/S)");
    // Whole when it fits, else ellipsized: never cut.
    const int fits = list->GetTextExtent(text).GetWidth();
    const bool whole = fits <= column->GetWidth() - 8;
    EXPECT_TRUE(whole || renderer->GetEllipsizeMode() != wxELLIPSIZE_NONE)
        << "text " << fits << " px in a column of " << column->GetWidth();
    EXPECT_TRUE(whole) << "the widest text of a moving task fits";
    EXPECT_TRUE(kivtest::SaveScreenshot(frame, "size-column"));
    CloseWindow(frame);
}

}  // namespace
