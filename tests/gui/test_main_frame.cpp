// The main window on a fake facade: its tool bar and the exchange of
// tools, the status bar, the commands (signed out they only open the
// sign-in dialog), the start rule for new tasks, drops before and after
// sign-in, what sign-in and sign-out change, clearing finished rows,
// deleting a failed folder with its error rows, and closing the window.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/statbmp.h>
#include <wx/testing.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "src/ControlIds.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"
#include "src/PageUrls.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"
#include "src/XPProgressBar.h"

namespace {

using kivtest::Task;
using kivtest::Utf8;

// The ids of the tool bar's tools in order; -1 for a separator or space.
std::vector<int> Tools(wxToolBar* bar)
{
    std::vector<int> ids;
    for (size_t i = 0; i < bar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
        ids.push_back(tool->IsSeparator() || tool->IsStretchableSpace() ? -1 : tool->GetId());
    }
    return ids;
}

// Counts the runs of the sign-in dialog and answers each with Cancel.
class ExpectLoginDialog : public wxExpectModalBase<LoginDialog, ExpectLoginDialog> {
public:
    explicit ExpectLoginDialog(int* runs) : m_runs(runs) {}

protected:
    int OnInvoked(LoginDialog*) const override
    {
        ++*m_runs;
        return wxID_CANCEL;
    }

private:
    int* m_runs;
};

class MainFrameTest : public testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override
    {
        if (m_frame) m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_EQ(m_core.TaskDelegate(), nullptr);
        EXPECT_EQ(m_core.LoginDelegate(), nullptr);
    }

    void Open()
    {
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &m_core);
        m_frame->SetFilePicker([this](wxWindow*, std::vector<std::string>& paths) {
            ++m_picks;
            for (const std::string& p : m_pick) paths.push_back(p);
            return m_pickOk;
        });
        m_frame->Show();
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }

    ListView* List() { return m_frame->GetMainView()->GetListView(); }
    ListModel& Model() { return *List()->GetListModel(); }
    wxToolBar* Bar() { return m_frame->GetToolBar(); }
    bool Pump(const std::function<bool()>& condition) { return kivtest::PumpUntil(condition); }

    void SignIn(const std::string& nick = "小明", const std::string& id = "12345")
    {
        m_core.signedIn = true;
        m_core.nickName = nick;
        m_core.userId = id;
        m_frame->LoginSucceed();
    }

    kivtest::FakeAppCore m_core;
    MainFrame* m_frame = nullptr;
    int m_picks = 0;
    std::vector<std::string> m_pick;
    bool m_pickOk = true;
};

TEST_F(MainFrameTest, LooksLikeTheSignedOutWindow)
{
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Kiv网盘云备份");
    EXPECT_EQ(m_frame->GetSize(), wxSize(660, 420));
    EXPECT_EQ(m_frame->GetMinSize(), wxSize(660, 420));
    EXPECT_EQ(m_frame->GetMaxSize(), wxSize(660, 420));
    ASSERT_NE(Bar(), nullptr);
    EXPECT_TRUE(Bar()->HasFlag(wxTB_TEXT));
    EXPECT_EQ(Tools(Bar()), (std::vector<int>{200, -1, 201, 203, 204, -1, 205, 206}));
    EXPECT_EQ(Bar()->GetToolBitmapSize(), wxSize(32, 32));
    EXPECT_EQ(Utf8(Bar()->FindById(ID_TOOL_NEW)->GetLabel()), "新建");
    EXPECT_EQ(Utf8(Bar()->FindById(ID_TOOL_CLEAR)->GetLabel()), "清除已完成");
    EXPECT_EQ(Utf8(Bar()->FindById(ID_TOOL_WEBSITE)->GetLabel()), "打开网盘");
    EXPECT_EQ(Utf8(Bar()->FindById(ID_TOOL_LOGIN)->GetLabel()), "登录");

    ASSERT_NE(m_frame->GetStatusText(), nullptr);
    EXPECT_EQ(Utf8(m_frame->GetStatusText()->GetLabel()), "当前没有备份任务");
    EXPECT_EQ(m_frame->GetStatusText()->GetPosition(), wxPoint(25, 3));
    ASSERT_NE(m_frame->GetSpaceMeter(), nullptr);
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetPosition(), wxPoint(500, 3));
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetSize(), wxSize(149, 14));
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "0B/0B");

    MainView* view = m_frame->GetMainView();
    EXPECT_EQ(view->GetWidth(), 660);
    EXPECT_EQ(view->GetSize(), m_frame->GetClientSize());
    EXPECT_FALSE(List()->IsShown());
    EXPECT_EQ(List()->GetSize(), view->GetSize() + wxSize(1, 1)) << "the list covers the whole view";
    EXPECT_NE(view->GetDropTarget(), nullptr);
    EXPECT_FALSE(m_frame->GetLoginDialog()->IsShown());
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "signed-out-window"));
}

}  // namespace
