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
        // Separators and stretchable spaces both become -1, so one comparison checks the order and
        // the grouping of the tools, but it does not tell the two kinds of gap apart.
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
        // OnInvoked is const, so the count lives outside the object, behind a pointer. The
        // caller's int must outlive the wxTEST_DIALOG block, and it can already be read inside
        // that block while the code under test runs.
        ++*m_runs;
        return wxID_CANCEL;
    }

private:
    int* m_runs;
};

// Gives each test a fresh window on a fresh fake. The frame holds a plain pointer to m_core and is
// deleted by the toolkit, not by the fixture, so every window must be gone before the fixture and
// its fake are destroyed; TearDown sees to that.
class MainFrameTest : public testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override
    {
        // A test that closes the window itself sets m_frame to null, so that the frame is not
        // destroyed a second time here.
        if (m_frame) m_frame->Destroy();
        // Destroy on a top-level window only schedules the deletion. The event loop has to run
        // before the windows are really gone and the delegates can be checked.
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_EQ(m_core.TaskDelegate(), nullptr);
        EXPECT_EQ(m_core.LoginDelegate(), nullptr);
    }

    void Open()
    {
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &m_core);
        // The lambda reads m_pick when it is called, not when it is set. A test can therefore
        // choose the paths after SetUp has already made the window.
        m_frame->SetFilePicker([this](wxWindow*, std::vector<std::string>& paths) {
            ++m_picks;
            for (const std::string& p : m_pick) paths.push_back(p);
            return m_pickOk;
        });
        m_frame->Show();
    }

    void Command(int id)
    {
        // wxEVT_TOOL is the same event type as wxEVT_MENU, so this stands for a click on a tool.
        // The handler runs inside the call: results can be checked right after it, and a modal
        // dialog it opens keeps the call from returning until the dialog ends.
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }

    // Looked up through the frame at each use, so List, Model and Bar may only be called while
    // m_frame is set.
    ListView* List() { return m_frame->GetMainView()->GetListView(); }
    ListModel& Model() { return *List()->GetListModel(); }
    wxToolBar* Bar() { return m_frame->GetToolBar(); }
    bool Pump(const std::function<bool()>& condition) { return kivtest::PumpUntil(condition); }

    // Reports a sign-in to the frame directly, without the dialog. LoginSucceed takes no
    // arguments, so the frame has to ask the facade for the user: the fake's fields must be set
    // before the call.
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
    // Minimum and maximum both equal the size, so the user cannot resize the window. The fixed
    // positions checked below rely on that.
    EXPECT_EQ(m_frame->GetMinSize(), wxSize(660, 420));
    EXPECT_EQ(m_frame->GetMaxSize(), wxSize(660, 420));
    ASSERT_NE(Bar(), nullptr);
    EXPECT_TRUE(Bar()->HasFlag(wxTB_TEXT));
    // The ids are written as numbers, so a renumbered constant fails here as well. 202 and 207 are
    // absent because they take the places of 201 and 206 later, as ToolExchangeTable shows.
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
    // The dialog exists from the start, hidden, and belongs to the frame. Tests can fill in its
    // fields without opening it first.
    EXPECT_FALSE(m_frame->GetLoginDialog()->IsShown());
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "signed-out-window"));
}

TEST_F(MainFrameTest, ToolExchangeTable)
{
    ResourceManager* res = ResourceManager::GetInstance();
    // The steps share one bar, and each starts from what the one before left behind. Adding,
    // removing or reordering a step changes the expected tools of those after it.
    struct Step {
        int oldId, newId;
        const char* label;
        bool bitmap;
        std::vector<int> tools;  // afterwards
    };
    // An exchange needs the old tool in the bar: 209 is not there, so 210 is not added. The last
    // two steps shrink the bar for good, from eight entries to seven and then six, which is why
    // they come last.
    const std::vector<Step> steps = {
        // 202 takes 201's place, between the separator and 203.
        {201, 202, "暂停", true, {200, -1, 202, 203, 204, -1, 205, 206}},
        // 201 is not there any more: nothing changes.
        {201, 202, "暂停", true, {200, -1, 202, 203, 204, -1, 205, 206}},
        {202, 201, "开始", true, {200, -1, 201, 203, 204, -1, 205, 206}},
        {206, 207, "注销", true, {200, -1, 201, 203, 204, -1, 205, 207}},
        {207, 206, "登录", true, {200, -1, 201, 203, 204, -1, 205, 206}},
        {209, 210, "x", true, {200, -1, 201, 203, 204, -1, 205, 206}},
        // The new tool is there already: the old one goes, nothing comes.
        {203, 200, "新建", true, {200, -1, 201, 204, -1, 205, 206}},
        // No picture for the new tool: the same.
        {204, 202, "暂停", false, {200, -1, 201, -1, 205, 206}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.oldId) + " -> " + std::to_string(step.newId));
        m_frame->UpdateToolbarItem(step.oldId, step.newId, wxString::FromUTF8(step.label),
                                   step.bitmap ? res->GetStopImg() : wxNullBitmap);
        EXPECT_EQ(Tools(Bar()), step.tools);
        if (const wxToolBarToolBase* tool = Bar()->FindById(step.newId)) {
            // Looks are checked only for a tool that the exchange brought in. Tool 200 was in the
            // bar from the beginning and keeps its own picture, so comparing it with the stop
            // image would fail.
            if (step.bitmap && step.newId != 200) {
                EXPECT_EQ(Utf8(tool->GetLabel()), step.label);
                EXPECT_TRUE(tool->GetNormalBitmap().IsSameAs(res->GetStopImg()));
                EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
                EXPECT_EQ(tool->GetShortHelp(), "");
            }
        }
    }
}

TEST_F(MainFrameTest, SignedOutCommandsOnlyAskForTheSignIn)
{
    // ID_TOOL_STOP is sent although the signed-out bar does not show it: Command goes to the
    // frame's handler, not through the bar. ID_TOOL_WEBSITE is left out because it works without a
    // sign-in.
    for (int id : {ID_TOOL_NEW, ID_TOOL_START, ID_TOOL_STOP, ID_TOOL_DELETE, ID_TOOL_CLEAR, ID_TOOL_LOGIN}) {
        SCOPED_TRACE(id);
        int runs = 0;
        wxTEST_DIALOG(Command(id), ExpectLoginDialog(&runs));
        EXPECT_EQ(runs, 1);
    }
    // The drop target's form opens it from the event loop.
    int runs = 0;
    // The pumping has to happen inside wxTEST_DIALOG, because the expectation only holds while
    // that block runs and the dialog comes up during the pump, after OnLogin has returned.
    wxTEST_DIALOG(
        {
            m_frame->OnLogin();
            EXPECT_EQ(runs, 0) << "not from inside the caller";
            EXPECT_TRUE(Pump([&] { return runs == 1; }));
        },
        ExpectLoginDialog(&runs));
    EXPECT_EQ(m_picks, 0) << "the picker is not opened";
    EXPECT_EQ(m_core.EngineCalls(), 0u) << "nothing reaches the engine";
    // Each dialog was answered with Cancel, so no account or password may have been passed on.
    EXPECT_TRUE(m_core.logins.empty());

    // Signed in by the time the event loop gets to it: no dialog.
    runs = 0;
    // There is no dialog to wait for, so a marker queued after OnLogin tells when the loop has got
    // that far. Optional keeps the missing dialog from counting as a failure; the check of runs
    // below then proves that none came.
    wxTEST_DIALOG(
        {
            m_frame->OnLogin();
            m_core.signedIn = true;
            bool done = false;
            m_frame->CallAfter([&] { done = true; });
            EXPECT_TRUE(Pump([&] { return done; }));
        },
        ExpectLoginDialog(&runs).Optional());
    EXPECT_EQ(runs, 0);
}

TEST_F(MainFrameTest, WebsiteNeedsNoSignIn)
{
    std::vector<wxString> opened;
    // The handler is shared by the whole process, and this one refers to a local vector. The
    // earlier handler is kept and put back at the end, or a later call would write into a vector
    // that no longer exists.
    UrlOpener::Handler before = UrlOpener::SetHandlerForTest([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    Command(ID_TOOL_WEBSITE);
    EXPECT_EQ(opened, std::vector<wxString>{PageUrls::HomePage()});
    EXPECT_TRUE(opened[0].StartsWith("https://"));
    UrlOpener::SetHandlerForTest(before);
}

TEST_F(MainFrameTest, NewTasksStartUnlessAllListedOnesArePaused)
{
    SignIn();
    m_pick = {"/home/u/a.txt", "/home/u/照片"};
    struct Case {
        int tasks, work;
        bool start;
    };
    // The rule: start, unless there are tasks and none of them is working. 3 tasks with 0 working
    // give false; 0/0, 3/1 and 1/1 give true. One decision covers all the files of a pick.
    for (const Case& c : {Case{0, 0, true}, Case{3, 0, false}, Case{3, 1, true}, Case{1, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.tasks) + "/" + std::to_string(c.work));
        m_core.uploads.clear();
        m_core.taskCount = c.tasks;
        m_core.workCount = c.work;
        Command(ID_TOOL_NEW);
        ASSERT_EQ(m_core.uploads.size(), 2u);
        EXPECT_EQ(m_core.uploads[0].path, "/home/u/a.txt");
        EXPECT_EQ(m_core.uploads[1].path, "/home/u/照片");
        EXPECT_EQ(m_core.uploads[0].start, c.start);
        EXPECT_EQ(m_core.uploads[1].start, c.start);
    }

    // Decided before the picker opens.
    m_core.uploads.clear();
    m_core.taskCount = 0;
    m_core.workCount = 0;
    // This picker raises the task count to 3, with none working, while it is open. A rule applied
    // after the picker would see 3/0 and queue the file paused; the expected start shows that it
    // saw 0/0.
    m_frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) {
        m_core.taskCount = 3;
        paths.push_back("/home/u/b.txt");
        return true;
    });
    Command(ID_TOOL_NEW);
    ASSERT_EQ(m_core.uploads.size(), 1u);
    EXPECT_TRUE(m_core.uploads[0].start);

    // A cancelled picker adds nothing.
    m_core.uploads.clear();
    // A path is handed over together with false, so the test fails if the frame looks at the list
    // of paths instead of the return value.
    m_frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) {
        paths.push_back("/home/u/c.txt");
        return false;
    });
    Command(ID_TOOL_NEW);
    EXPECT_TRUE(m_core.uploads.empty());
}

TEST_F(MainFrameTest, DropsBeforeSignInWaitAndAreQueuedPaused)
{
    // The cast gives access to OnDropFiles, so a drop can be played without a real drag from the
    // desktop.
    wxFileDropTarget* target = dynamic_cast<wxFileDropTarget*>(m_frame->GetMainView()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString first, second;
    first.Add(wxString::FromUTF8("/home/u/first.txt"));
    second.Add(wxString::FromUTF8("/home/u/文档/报告.doc"));
    second.Add(wxString::FromUTF8("/home/u/照片"));

    int runs = 0;
    // Each drop uses up one expected dialog. Pumping after each one finishes its dialog before the
    // next drop, so the two requests cannot merge into one.
    wxTEST_DIALOG(
        {
            EXPECT_FALSE(target->OnDropFiles(10, 10, first)) << "refused while signed out";
            EXPECT_TRUE(Pump([&] { return runs == 1; }));
            EXPECT_FALSE(target->OnDropFiles(10, 10, second));
            EXPECT_TRUE(Pump([&] { return runs == 2; }));
        },
        ExpectLoginDialog(&runs), ExpectLoginDialog(&runs));
    EXPECT_TRUE(m_core.uploads.empty());
    EXPECT_EQ(m_frame->GetDropFilenames(), second) << "a second drop replaces the first";

    SignIn();
    // The task count is still 0, and the start rule alone would start these files. That they are
    // paused shows that waiting drops do not follow the rule.
    ASSERT_EQ(m_core.uploads.size(), 2u);
    EXPECT_EQ(m_core.uploads[0].path, "/home/u/文档/报告.doc");
    EXPECT_EQ(m_core.uploads[1].path, "/home/u/照片");
    EXPECT_FALSE(m_core.uploads[0].start) << "queued paused";
    EXPECT_FALSE(m_core.uploads[1].start);
    EXPECT_TRUE(m_frame->GetDropFilenames().empty());

    // Signed in: uploaded at once, by the start rule.
    m_core.uploads.clear();
    EXPECT_TRUE(target->OnDropFiles(10, 10, first));
    ASSERT_EQ(m_core.uploads.size(), 1u);
    EXPECT_TRUE(m_core.uploads[0].start) << "an empty list starts";
    // One task with none working makes the rule say paused. The uploads are not cleared here, so
    // the second drop's two files stand at indexes 1 and 2 behind the first.
    m_core.taskCount = 1;
    EXPECT_TRUE(target->OnDropFiles(10, 10, second));
    ASSERT_EQ(m_core.uploads.size(), 3u);
    EXPECT_FALSE(m_core.uploads[1].start) << "beside paused tasks, paused";

    // A sign-out forgets paths dropped before it.
    m_core.signedIn = false;
    // The counter runs on from the two dialogs above, so this one is the third.
    wxTEST_DIALOG(
        {
            target->OnDropFiles(10, 10, first);
            EXPECT_TRUE(Pump([&] { return runs == 3; }));
        },
        ExpectLoginDialog(&runs));
    m_frame->LogoutSucceed();
    EXPECT_TRUE(m_frame->GetDropFilenames().empty());
}

TEST_F(MainFrameTest, SignInAndOutShowInTitleToolsAndMeter)
{
    // The meter counts in units of 1024: 3 << 30 bytes read as 3.00GB. The LL is needed because 3
    // << 30 does not fit a 32-bit int. The bar's value comes from the separate percent string.
    m_core.spaceUsed = 3LL << 30;
    m_core.spaceTotal = 15LL << 30;
    m_core.spaceUsedPercent = "20";
    SignIn("小明", "12345");
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Kiv网盘云备份 - 小明(12345)");
    EXPECT_EQ(Tools(Bar()), (std::vector<int>{200, -1, 201, 203, 204, -1, 205, 207}));
    EXPECT_EQ(Utf8(Bar()->FindById(ID_TOOL_LOGOUT)->GetLabel()), "注销");
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "3.00GB/15.00GB");
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetValue(), 20u);
    // A repeated report does not add the user twice.
    m_frame->LoginSucceed();
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Kiv网盘云备份 - 小明(12345)");

    // Puts the stop tool in the bar by hand, so that the sign-out has something to undo: 201 must
    // be back afterwards.
    m_frame->UpdateToolbarItem(ID_TOOL_START, ID_TOOL_STOP, "x", ResourceManager::GetInstance()->GetStopImg());
    // The fake has to look signed out before the frame is told, since LogoutSucceed refreshes the
    // meter from the facade.
    m_core.signedIn = false;
    m_core.spaceUsed = 0;
    m_core.spaceTotal = 0;
    m_core.spaceUsedPercent = "";
    m_frame->LogoutSucceed();
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Kiv网盘云备份");
    EXPECT_EQ(Tools(Bar()), (std::vector<int>{200, -1, 201, 203, 204, -1, 205, 206}));
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "0B/0B");
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetValue(), 0u);

    // A share below zero is an empty bar.
    m_core.spaceUsedPercent = "-5";
    m_frame->UpdateUserSpace();
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetValue(), 0u);
}

TEST_F(MainFrameTest, TheListReachesStatusTextAndToolsThroughTheView)
{
    SignIn();
    // Task reports reach the list through the event loop, so each one is followed by a pump
    // instead of an immediate check.
    m_core.Add(Task(L"/home/u/a.iso", transfer::TASK_WAITING, 1 << 20));
    ASSERT_TRUE(Pump([&] { return List()->IsShown(); }));
    // The counts are set by hand, and before the update, because the report is what makes the
    // frame read them for its status text.
    m_core.taskCount = 1;
    m_core.workCount = 1;
    m_core.Update(Task(L"/home/u/a.iso", transfer::TASK_TRANSFERRING, 1 << 20, 1 << 10, 1 << 10));
    ASSERT_TRUE(Pump([&] { return Bar()->FindById(ID_TOOL_STOP) != nullptr; }));
    // rfind with position 0 matches only at the beginning, so this is a starts-with test. Whatever
    // follows the task count is left open.
    EXPECT_TRUE(Utf8(m_frame->GetStatusText()->GetLabel()).rfind("正在备份 1个任务", 0) == 0)
        << Utf8(m_frame->GetStatusText()->GetLabel());
    m_core.workCount = 0;
    m_core.Del(L"/home/u/a.iso");
    ASSERT_TRUE(Pump([&] { return !List()->IsShown(); }));
    // This is not the text the window opened with, 当前没有备份任务: a list that has become empty again
    // has its own wording.
    EXPECT_EQ(Utf8(m_frame->GetStatusText()->GetLabel()), "没有正在备份的任务");
    EXPECT_NE(Bar()->FindById(ID_TOOL_START), nullptr);
}

TEST_F(MainFrameTest, ClearRemovesOnlyFinishedRows)
{
    SignIn();
    m_core.Add(Task(L"/home/u/done1.txt", transfer::TASK_FINISHED, 10, 10));
    m_core.Add(Task(L"/home/u/busy.txt", transfer::TASK_TRANSFERRING, 10, 5));
    m_core.Add(Task(L"/home/u/done2.txt", transfer::TASK_FINISHED, 10, 10));
    m_core.Add(Task(L"/home/u/paused.txt", transfer::TASK_STOPPED, 10, 1));
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 4; }));
    Command(ID_TOOL_CLEAR);
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 2; }));
    // Column 1 shows the file name without its folder. The rows that stay keep their order.
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 1)), "busy.txt");
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 1, 1)), "paused.txt");
    EXPECT_TRUE(m_core.deletes.empty()) << "the engine is not told";
}

TEST_F(MainFrameTest, DeleteResolvesTheSelectionBeforeDeleting)
{
    SignIn();
    const std::wstring folder = L"/home/u/照片";
    m_core.errorLists["/home/u/照片"] = {{"/home/u/照片/a.jpg", "文件不存在"}, {"/home/u/照片/b.jpg", "网络错误"}};
    m_core.Add(Task(folder, transfer::TASK_ERROR, 100, 10, 0, true, L"上传失败"));
    m_core.Add(Task(L"/home/u/keep.txt", transfer::TASK_STOPPED, 10));
    m_core.Add(Task(L"/home/u/gone.txt", transfer::TASK_STOPPED, 10));
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 3; }));
    // Activating the failed folder's row, as a double click does, puts its entries from errorLists
    // right below it: 3 rows become 5.
    wxDataViewEvent activate(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(0));
    List()->ProcessWindowEvent(activate);
    ASSERT_EQ(Model().GetItemCount(), 5u);  // folder, its two error rows, keep, gone

    // Error rows alone are not tasks.
    List()->UnselectAll();
    List()->SelectRow(1);
    Command(ID_TOOL_DELETE);
    EXPECT_TRUE(m_core.deletes.empty());
    EXPECT_EQ(Model().GetItemCount(), 5u);

    // The folder, both its error rows and another row.
    List()->UnselectAll();
    // Rows 0 and 4 are tasks, 1 and 2 the folder's error rows, and 3, keep.txt, stays unselected.
    // Once the error rows are gone only rows 0 to 2 remain, so row 4 would point past the end: the
    // paths must be collected before anything is removed.
    for (int row : {0, 1, 2, 4}) List()->SelectRow(static_cast<unsigned int>(row));
    Command(ID_TOOL_DELETE);
    EXPECT_EQ(m_core.deletes, (std::vector<std::string>{"/home/u/照片", "/home/u/gone.txt"}));
    ASSERT_EQ(Model().GetItemCount(), 3u) << "the error rows go at once";
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 1)), "照片");
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 1, 1)), "keep.txt");
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 2, 1)), "gone.txt");

    // The rows go when the engine reports the deletions.
    m_core.Del(folder);
    m_core.Del(L"/home/u/gone.txt");
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 1; }));
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 1)), "keep.txt");
}

TEST_F(MainFrameTest, SignOutStopsThePassesFirstAndEmptiesTheList)
{
    SignIn();
    m_core.Add(Task(L"/home/u/a.txt", transfer::TASK_TRANSFERRING, 10, 1));
    m_core.Add(Task(L"/home/u/b.txt", transfer::TASK_STOPPED, 10, 1));
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 2; }));
    Command(ID_TOOL_LOGOUT);
    // The order matters to this check: the transfers are stopped while the user is still signed
    // in, and the sign-out follows.
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"StopAll", "Logout"}));
    // No pump comes before these checks, so the command itself must empty and hide the list
    // without waiting for the sign-out to finish.
    EXPECT_EQ(Model().GetItemCount(), 0u);
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_FALSE(List()->IsShown());
    EXPECT_EQ(Utf8(m_frame->GetStatusText()->GetLabel()), "没有正在备份的任务");
    // The end of the sign-out comes back through the dialog.
    ASSERT_TRUE(Pump([&] { return Bar()->FindById(ID_TOOL_LOGIN) != nullptr; }));
    EXPECT_EQ(Utf8(m_frame->GetTitle()), "Kiv网盘云备份");
    EXPECT_EQ(Bar()->FindById(ID_TOOL_LOGOUT), nullptr);
}

TEST_F(MainFrameTest, ClosingCancelsASignInOnItsWay)
{
    LoginDialog* dialog = m_frame->GetLoginDialog();
    dialog->GetAccountField()->ChangeValue("demo");
    dialog->GetPasswordField()->ChangeValue("demo");
    wxCommandEvent press(wxEVT_BUTTON, ID_LOGIN_LOGIN);
    dialog->ProcessWindowEvent(press);
    // The fake holds its answer back until AnswerLogin, which leaves the sign-in open while the
    // window closes.
    ASSERT_TRUE(dialog->IsSigningIn());
    m_frame->Close();
    m_frame = nullptr;
    // Closing gives up the sign-in first, then saves the tasks, and signs out last.
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"LoginCancel", "SaveTasksBeforeClose", "Logout"}));
    EXPECT_EQ(m_core.LoginDelegate(), nullptr) << "cleared before the windows go";
    EXPECT_EQ(m_core.TaskDelegate(), nullptr);
    // A late answer reaches nobody.
    m_core.AnswerLogin(true);
    EXPECT_TRUE(Pump([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(MainFrameTest, ClosingWhileTheDialogRunsEndsItFirst)
{
    bool closed = false;
    // Queued before the dialog opens. Command does not return while the dialog is up, so only the
    // dialog's own loop can run this; if Close did not end the dialog, Command would never come
    // back.
    m_frame->CallAfter([&] {
        closed = true;
        m_frame->Close();
    });
    // Runs the dialog's own loop, in which the window is closed.
    Command(ID_TOOL_LOGIN);
    EXPECT_TRUE(closed);
    m_frame = nullptr;
    EXPECT_TRUE(Pump([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(m_core.logouts, 1);
}

TEST(MainViewTiles, BackgroundTilesCoverTheViewFromTheTopLeft)
{
    // A tile with one red pixel at its top left: each copy leaves one mark.
    wxImage tileImage(100, 100);
    tileImage.SetRGB(wxRect(0, 0, 100, 100), 255, 255, 255);
    tileImage.SetRGB(0, 0, 255, 0, 0);
    wxBitmap tile(tileImage);
    // This test has no fixture, so it keeps the rule itself: the fake must outlive the frame,
    // hence the pump at the end before core goes out of scope.
    kivtest::FakeAppCore core;
    MainFrame* frame = new MainFrame("tiles", wxSize(660, 420), &core);
    MainView* view = frame->GetMainView();

    // The canvas is larger than the 660 by 340 area, so that drawing beyond it can be seen.
    wxBitmap canvas(800, 500, 24);
    std::vector<wxPoint> marks;
    {
        // The inner block ends the DC's life and so releases the bitmap before ConvertToImage
        // reads it.
        wxMemoryDC dc(canvas);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        EXPECT_TRUE(view->_TileBitmap(wxRect(0, 0, 660, 340), dc, tile));
        EXPECT_TRUE(view->_TileBitmap(wxRect(0, 0, 0, 340), dc, tile));
    }
    const wxImage drawn = canvas.ConvertToImage();
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 800; ++x)
            if (drawn.GetRed(x, y) == 255 && drawn.GetGreen(x, y) == 0) marks.push_back(wxPoint(x, y));
    // A tile that is begun is drawn in full: 660 / 100 rounds up to 7 columns and 340 / 100 to 4
    // rows, so 28 tiles cover 700 by 400 pixels. The last one starts at (600, 300) and ends at
    // (699, 399).
    ASSERT_EQ(marks.size(), 28u) << "7 columns by 4 rows";
    EXPECT_EQ(marks.front(), wxPoint(0, 0));
    EXPECT_EQ(marks.back(), wxPoint(600, 300));
    EXPECT_EQ(drawn.GetRed(699, 399), 255) << "the last row and column are drawn whole";
    EXPECT_EQ(drawn.GetRed(700, 399), 0) << "nothing past them";
    EXPECT_EQ(drawn.GetRed(699, 400), 0) << "nothing past them";
    frame->Destroy();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

}  // namespace
