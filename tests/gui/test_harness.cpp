// The window-test harness itself: a window opens on the virtual display,
// events posted from other threads are handled while the loop is pumped,
// and toolkit assertions and logged errors fail the test instead of
// opening a message box.

#include <atomic>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "GuiTest.h"

namespace {

TEST(GuiHarness, WindowHandlesEventsPostedFromAnotherThread)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Kiv网盘云备份"), wxDefaultPosition,
                                 wxSize(660, 420));
    auto* list = new wxDataViewListCtrl(frame, wxID_ANY);
    list->AppendTextColumn(wxString::FromUTF8("文件名"));
    list->AppendTextColumn(wxString::FromUTF8("状态"));
    frame->Show();

    std::atomic<int> handled{0};
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i)
            list->CallAfter([list, &handled] {
                wxVector<wxVariant> row;
                row.push_back(wxVariant(wxString::FromUTF8("备份.txt")));
                row.push_back(wxVariant(wxString::FromUTF8("等待中")));
                list->AppendItem(row);
                ++handled;
            });
    });
    EXPECT_TRUE(kivtest::PumpUntil([&] { return handled == 20; }));
    poster.join();
    EXPECT_EQ(list->GetItemCount(), 20);
    EXPECT_EQ(frame->GetSize(), wxSize(660, 420)) << "no window manager: the size is exact";

    frame->Destroy();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST(GuiHarness, ToolkitAssertionsAndErrorsFailTheTest)
{
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate assertion"), "deliberate assertion");
    EXPECT_NONFATAL_FAILURE(wxLogError("deliberate error"), "deliberate error");
}

}  // namespace
