/*
 * Gives each test a fresh main window on a fake core, already on screen and painted once, and
 * takes it down afterwards. Tests set values on the core, drive the window by events handled
 * synchronously, and read the outcome back as the list model's cell texts.
 */
#pragma once

// The main window on the fake facade, shown and drawn at its size.
#include <gtest/gtest.h>
#include <wx/dataview.h>

#include <string>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace kivtest {

class WindowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &m_core);
        m_frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
        ASSERT_TRUE(Repaint(m_frame));
    }
    void TearDown() override
    {
        // Closing does not delete the window at once, so events are pumped until no top-level
        // window is left. The frame holds a pointer to m_core, which must outlive it.
        if (m_frame) m_frame->Close();
        EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    }

    void SignIn()
    {
        m_core.signedIn = true;
        m_frame->LoginSucceed();
    }
    ListView* List() { return m_frame->GetMainView()->GetListView(); }
    ListModel& Model() { return *List()->GetListModel(); }
    unsigned int Rows() { return Model().GetItemCount(); }
    std::string Cell(unsigned int row, unsigned int col) { return Utf8(CellText(Model(), row, col)); }
    void Activate(unsigned int row)
    {
        wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(static_cast<int>(row)));
        List()->ProcessWindowEvent(event);
    }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }

    FakeAppCore m_core;
    MainFrame* m_frame = nullptr;
};

}  // namespace kivtest
