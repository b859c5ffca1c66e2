// What the window tells, further: a remembered choice that could not be
// changed says what the next start does; a task list that cannot be written
// as the window closes is told before it goes (which tasks the next start
// lacks) and written once more; a refused file's row has its size and its
// whole text; the open list of a folder's failed files follows the folder's
// list; and names with control characters or blanks at their ends show so.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "WindowFixture.h"
#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace {

using kivtest::CellText;
using kivtest::Home;
using kivtest::kGbkName;
using kivtest::Task;
using kivtest::Utf8;

// Records the text of each message box the window opens, and answers it.
class MessageSeen : public wxExpectModalBase<wxGenericMessageDialog, MessageSeen> {
public:
    MessageSeen(std::vector<std::string>* seen, std::function<void()> meanwhile = nullptr)
        : m_seen(seen), m_meanwhile(std::move(meanwhile))
    {
    }

protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override
    {
        m_seen->push_back(Utf8(dialog->GetMessage()));
        if (m_meanwhile) m_meanwhile();
        return wxID_OK;
    }

private:
    std::vector<std::string>* m_seen;
    std::function<void()> m_meanwhile;
};

// The window, signed in.
class WindowMore : public kivtest::WindowFixture {
protected:
    void SetUp() override
    {
        kivtest::WindowFixture::SetUp();
        if (HasFatalFailure()) return;
        SignIn();
    }

    std::string TipOfRow(unsigned int row)
    {
        const wxRect rect = List()->GetItemRect(List()->RowToItem(static_cast<int>(row)), List()->GetColumn(4));
        if (rect.IsEmpty()) return "(no row on the screen)";
        return Utf8(List()->ToolTipAt(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2)));
    }
    std::vector<std::string> Column(unsigned int col)
    {
        std::vector<std::string> cells;
        for (unsigned int row = 0; row < Rows(); ++row) cells.push_back(Cell(row, col));
        return cells;
    }
};

// ---- what a store problem's message says ----

// Each message as the window shows it, with what the next start does for
// the account file: what the file still holds, not the choice just made.
TEST_F(WindowMore, AStoreProblemSaysWhatTheNextStartDoes)
{
    struct Case {
        const char* what;
        KivStoreProblem problem;
        std::string text;
    };
    auto account = [](const std::string& kept, bool remember, bool autoLogin) {
        KivStoreProblem problem;
        problem.file = KivStoreProblem::File::Account;
        problem.writing = true;
        problem.folder = "/home/u/.kiv/";
        problem.reason = "没有访问权限";
        problem.keptAccount = kept;
        problem.keptRemember = remember;
        problem.keptAutoLogin = autoLogin;
        return problem;
    };
    const std::string head = "登录信息无法保存到 /home/u/.kiv/：没有访问权限\n登录选择未能更改，";
    std::vector<Case> cases = {
        {"signs in by itself", account("demo", true, true), head + "下次启动时仍会以原来的帐号 demo 自动登录。"},
        {"remembers the password", account("demo", true, false), head + "下次启动时仍会记住原来的帐号 demo 的密码。"},
        {"nothing remembered", account("", false, false), head + "下次启动时需要重新登录。"},
        {"an account without its password", account("demo", false, false), head + "下次启动时需要重新登录。"},
    };
    KivStoreProblem tasks;
    tasks.file = KivStoreProblem::File::Tasks;
    tasks.writing = true;
    tasks.folder = "/home/u/.kiv/";
    tasks.reason = "磁盘空间不足";
    cases.push_back({"tasks, later saved", tasks,
                     "任务列表无法保存到 /home/u/.kiv/：磁盘空间不足\n任务仍在列表中，稍后会再次保存。"});
    // A task file that could not be read stays as it is: told as it is
    // read, and again at close with the tasks it lacks.
    KivStoreProblem unread = tasks;
    unread.writing = false;
    unread.keptAsItIs = true;
    unread.reason = "没有访问权限";
    cases.push_back({"tasks unread, kept", unread,
                     "任务列表无法从 /home/u/.kiv/ 读取：没有访问权限\n文件保持原样，不会被覆盖；新加的任务只留在内存中，"
                     "关闭时会列出下次启动时缺少的任务。"});
    KivStoreProblem unreadAtClose = unread;
    unreadAtClose.closing = true;
    unreadAtClose.missingTasks = {"/home/u/新.txt"};
    cases.push_back({"tasks unread, at close", unreadAtClose,
                     "任务列表无法从 /home/u/.kiv/ 读取：没有访问权限\n文件保持原样，没有被覆盖。\n"
                     "下次启动时将缺少这1个任务：\n/home/u/新.txt"});
    // The client's folder is another user's: named, and nothing kept there.
    KivStoreProblem foreign;
    foreign.file = KivStoreProblem::File::Folder;
    foreign.folder = "/home/u/.kiv/";
    foreign.reason = "不是当前用户的文件夹";
    cases.push_back({"the folder is another user's", foreign,
                     "文件夹 /home/u/.kiv/ 没有使用：不是当前用户的文件夹。\n登录信息和任务列表不会从这里读取，"
                     "也不会保存到这里；这次的任务和登录选择在关闭后不会保留。"});
    std::vector<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        wxTEST_DIALOG(
            {
                m_core.TellStoreFailed(c.problem);
                EXPECT_TRUE(kivtest::PumpUntil([&] { return !seen.empty(); }));
            },
            MessageSeen(&seen));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.text);
    }
}

// ---- the task list at close ----

// The last write of the task list fails as the window closes: before the
// window goes the user reads which tasks the next start will lack, where
// and why; then the write is tried once more, and only then is the engine
// closed. A write that succeeds tells nothing.
TEST_F(WindowMore, ATaskListThatCannotBeWrittenAtCloseIsToldBeforeTheWindowGoes)
{
    m_core.closeFailures = 2;
    m_core.closeProblem.file = KivStoreProblem::File::Tasks;
    m_core.closeProblem.writing = true;
    m_core.closeProblem.closing = true;
    m_core.closeProblem.folder = Home() + "/.kiv/";
    m_core.closeProblem.reason = "磁盘空间不足";
    for (int i = 0; i < 12; ++i)
        m_core.closeProblem.missingTasks.push_back(Home() + "/任务" + std::to_string(i) + ".txt");
    m_core.closeProblem.missingTasks[1] = Home() + "/tab\there ";
    std::vector<std::string> seen;
    bool upWhileTold = false;
    std::vector<std::string> callsWhileTold;
    MainFrame* frame = m_frame;
    wxTEST_DIALOG(
        {
            m_frame->Close();
            m_frame = nullptr;
        },
        MessageSeen(&seen, [&] {
            upWhileTold = frame->IsShownOnScreen();
            callsWhileTold = m_core.calls;
        }));
    ASSERT_EQ(seen.size(), 1u);
    std::string expected = "任务列表无法保存到 " + Home() + "/.kiv/：磁盘空间不足\n下次启动时将缺少这12个任务：";
    for (int i = 0; i < 10; ++i)
        expected += "\n" + (i == 1 ? Home() + "/tab\\there\\x20" : Home() + "/任务" + std::to_string(i) + ".txt");
    expected += "\n……等另外2个\n关闭前会再保存一次。";
    EXPECT_EQ(seen[0], expected);
    EXPECT_TRUE(upWhileTold) << "told before the window goes";
    EXPECT_EQ(callsWhileTold, std::vector<std::string>{"SaveTasksBeforeClose"}) << "the engine still open";
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"SaveTasksBeforeClose", "SaveTasksBeforeClose", "Logout"}));
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(WindowMore, ATaskListWrittenAtCloseTellsNothing)
{
    std::vector<std::string> seen;
    m_frame->SetNoticeShower([&](wxWindow*, const wxString& text, const wxString&) { seen.push_back(Utf8(text)); });
    m_frame->Close();
    m_frame = nullptr;
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(m_core.calls, (std::vector<std::string>{"SaveTasksBeforeClose", "Logout"}));
}

// ---- a refused file alone ----

// A refused file (its name not UTF-8) alone in the list: its row shows the
// file's size, and the whole path and reason as its tooltip, as the
// pointer on its row shows it.
TEST_F(WindowMore, ARefusedFilesRowHasItsSizeAndItsWholeText)
{
    const std::string picked = Home() + "/" + kGbkName;
    std::ofstream(picked, std::ios::binary) << std::string(1000, 'x');
    m_core.refusals[picked] = 123;
    m_frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) {
        paths.push_back(picked);
        return true;
    });
    wxCommandEvent command(wxEVT_MENU, ID_TOOL_NEW);
    m_frame->ProcessWindowEvent(command);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 1 && List()->IsShown(); }));
    EXPECT_EQ(Cell(0, 3), "1000B");
    EXPECT_EQ(Cell(0, 4), "文件或目录名称不正确");
    EXPECT_EQ(List()->GetColumn(4)->GetRenderer()->GetEllipsizeMode(), wxELLIPSIZE_END);
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    const std::string whole = Home() + "/\\xD6\\xD0\\xCE\\xC4.txt\n文件或目录名称不正确";
    EXPECT_EQ(TipOfRow(0), whole);
    const wxRect rect = List()->GetItemRect(List()->RowToItem(0), List()->GetColumn(4));
    wxUIActionSimulator mouse;
    mouse.MouseMove(List()->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2)));
    EXPECT_TRUE(kivtest::PumpUntil([&] { return Utf8(List()->GetToolTipText()) == whole; }))
        << Utf8(List()->GetToolTipText());
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "refused-file-alone"));
    std::filesystem::remove(picked);
}

// ---- the open list of failed files follows ----

// Open while the folder runs again: a file mended goes from the list, a
// file failed anew shows its new reason (also one that read "上次上传失败"
// after a restart), a new failure comes in at its place; once nothing has
// failed the list is gone.
TEST_F(WindowMore, TheOpenListOfFailedFilesFollowsTheFolder)
{
    const std::string folder = "/home/u/相册";
    m_core.errorLists[folder] = {
        {folder + "/a.jpg", ""},
        {folder + "/c.jpg", "文件访问被拒绝"},
        {folder + "/e.jpg", ""},
    };
    m_core.Add(Task(Utils::StringS2W(folder), transfer::TASK_LOADED, 3000, 3000, 0, true));
    m_core.Add(Task(L"/home/u/z.txt", transfer::TASK_LOADED, 10, 5, 0, false));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 2; }));
    Activate(0);
    ASSERT_EQ(Column(1), (std::vector<std::string>{"相册", "a.jpg", "c.jpg", "e.jpg", "z.txt"}));
    EXPECT_EQ(Cell(1, 3), "上次上传失败");

    // Re-run: a mended, e failed anew with its reason, b newly failed.
    m_core.errorLists[folder] = {
        {folder + "/b.jpg", "不是普通文件"},
        {folder + "/c.jpg", "文件访问被拒绝"},
        {folder + "/e.jpg", "文件已经移动或删除"},
    };
    m_core.Update(Task(Utils::StringS2W(folder), transfer::TASK_TRANSFERRING, 3000, 1000, 10, true));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Cell(1, 1) == "b.jpg"; })) << Cell(1, 1);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"相册", "b.jpg", "c.jpg", "e.jpg", "z.txt"}));
    EXPECT_EQ(Column(3)[1], "不是普通文件");
    EXPECT_EQ(Column(3)[2], "文件访问被拒绝");
    EXPECT_EQ(Column(3)[3], "文件已经移动或删除");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "failed-list-follows"));

    // Everything mended: the list goes, the folder's row stays.
    m_core.errorLists.erase(folder);
    m_core.Update(Task(Utils::StringS2W(folder), transfer::TASK_TRANSFERRING, 3000, 2000, 10, true));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 2; }));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"相册", "z.txt"}));
    EXPECT_FALSE(Model().GetListItem(0)->HasChildItems());
}

// ---- names as a person can tell them apart ----

// Failed files whose names hold tabs, CRs, LFs or blanks at their ends (all
// valid UTF-8 names) are listed distinctly: the control characters as their
// pictures, the blanks at the ends of a part of the path as U+2423, in the
// row and in the whole path of the tooltip; names cut at a CR no longer
// look alike.
TEST_F(WindowMore, FailedNamesWithControlCharactersAndEndBlanksShowDistinctly)
{
    const std::string folder = "/home/u/docs";
    m_core.errorLists[folder] = {
        {folder + "/report", "r"},
        {folder + "/report\r", "r"},
        {folder + "/report\rold", "r"},
        {folder + "/report\n", "r"},
        {folder + "/a\tb.txt", "r"},
        {folder + "/ lead.txt", "r"},
        {folder + "/trail.txt ", "r"},
        {folder + "/mid dle.txt", "r"},
        {folder + "/sub /x", "r"},
        {folder + "/del\x7F", "r"},
    };
    m_core.Add(Task(Utils::StringS2W(folder), transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 1 && List()->IsShown(); }));
    Activate(0);
    ASSERT_EQ(Rows(), 11u);
    std::vector<std::string> names = Column(1);
    names.erase(names.begin());
    // In byte order of the paths.
    const std::vector<std::string> expected = {
        "\\x20lead.txt",    // " lead.txt"
        "a\\tb.txt",        // "a\tb.txt"
        "del\\x7F",         // "del\x7F"
        "mid dle.txt",
        "report",
        "report\\n",        // "report\n"
        "report\\r",        // "report\r"
        "report\\rold",     // "report\rold"
        "sub\\x20/x",       // "sub /x"
        "trail.txt\\x20",   // "trail.txt "
    };
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    const wxRect rect = List()->GetItemRect(List()->RowToItem(7), List()->GetColumn(1));
    ASSERT_FALSE(rect.IsEmpty());
    EXPECT_EQ(Utf8(List()->ToolTipAt(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2))),
              folder + "/report\\r");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "failed-names-with-control-characters"));
}

}  // namespace
