// What the window tells of what happened: a paused folder with failed
// files says so and lists them; failed files are named below their folder
// with the whole path as a tooltip; a path the engine refuses gets a failed
// row; a file of the client's own that cannot be read or written is told in
// a message; and the dialogs open centred on the main window, as a desktop
// with a window manager shows them.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "WindowFixture.h"
#include "WindowManager.h"
#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/FileSelectDialog.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace {

using kivtest::CellText;
using kivtest::Task;
using kivtest::Utf8;

using kivtest::kGbkName;

using kivtest::Home;

using WindowTest = kivtest::WindowFixture;

// ---- a paused folder with failed files ----

// A folder that ended with failed files comes back from a restart loaded
// (paused) at 100 %: its row says how many files failed and a double-click
// lists them, named below the folder; started, it reads as the engine says.
TEST_F(WindowTest, APausedFolderWithFailedFilesSaysSoAndListsThem)
{
    SignIn();
    const std::string folder = "/home/u/相册";
    // As the engine restores them: the paths, without the texts.
    m_core.errorLists[folder] = {
        {folder + "/a.jpg", ""},
        {folder + "/旅行/b.jpg", ""},
        {folder + "/管道", "不是普通文件"},
    };
    m_core.Add(Task(Utils::StringS2W(folder), transfer::TASK_LOADED, 3000, 3000, 0, true));
    m_core.Add(Task(L"/home/u/视频", transfer::TASK_LOADED, 10, 5, 0, true));
    m_core.Add(Task(L"/home/u/a.txt", transfer::TASK_LOADED, 10, 5, 0, false));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 3; }));

    ListItem* row = Model().GetListItem(0);
    EXPECT_EQ(row->GetStatus(), transfer::TASK_LOADED) << "the status the engine restored";
    EXPECT_EQ(Cell(0, 2), "100.00");
    EXPECT_EQ(Cell(0, 4), "3个文件上传失败");
    EXPECT_EQ(Cell(1, 4), "已暂停") << "a paused folder without failures";
    EXPECT_EQ(Cell(2, 4), "已暂停");

    Activate(0);
    ASSERT_EQ(Rows(), 6u);
    EXPECT_EQ(Cell(1, 1), "a.jpg");
    EXPECT_EQ(Cell(2, 1), "旅行/b.jpg");
    EXPECT_EQ(Cell(3, 1), "管道");
    EXPECT_EQ(Cell(1, 3), "上次上传失败") << "a reason the restart did not keep";
    EXPECT_EQ(Cell(3, 3), "不是普通文件");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "paused-folder-with-failed-files"));
    Activate(0);
    EXPECT_EQ(Rows(), 3u);
    // A paused folder without failures lists nothing.
    Activate(1);
    EXPECT_EQ(Rows(), 3u);

    // Started: the engine queues the failed files again and clears them.
    m_core.errorLists.erase(folder);
    m_core.Update(Task(Utils::StringS2W(folder), transfer::TASK_WAITING, 3000, 3000, 0, true));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Cell(0, 4) == "等待中"; }));
    // Paused again after files failed in this run: counted anew.
    m_core.errorLists[folder] = {{folder + "/a.jpg", "文件访问被拒绝"}};
    m_core.Update(Task(Utils::StringS2W(folder), transfer::TASK_STOPPED, 3000, 2000, 0, true));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Cell(0, 4) == "1个文件上传失败"; }));
    Activate(0);
    ASSERT_EQ(Rows(), 4u);
    EXPECT_EQ(Cell(1, 3), "文件访问被拒绝");
}

// ---- failed files named below their folder ----

// Each failed file is named by its path below the folder, shortened in the
// middle when the column is too narrow, and shows its whole path as the
// tooltip when the pointer rests on it.
TEST_F(WindowTest, FailedFilesAreNamedBelowTheFolderWithTheWholePathAsTooltip)
{
    SignIn();
    const std::string folder = "/home/user/Documents/projects/2026";
    const std::string deep = folder + "/reports/quarterly/draft-copy-of-the-final-version.docx";
    m_core.errorLists[folder] = {
        {folder + "/a.txt", "文件访问被拒绝"},
        {deep, "不是普通文件"},
    };
    m_core.Add(Task(Utils::StringS2W(folder), transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 1 && List()->IsShown(); }));
    Activate(0);
    ASSERT_EQ(Rows(), 3u);
    EXPECT_EQ(Cell(1, 1), "a.txt");
    EXPECT_EQ(Cell(2, 1), "reports/quarterly/draft-copy-of-the-final-version.docx");
    EXPECT_EQ(List()->GetColumn(1)->GetRenderer()->GetEllipsizeMode(), wxELLIPSIZE_MIDDLE);

    // The pointer on the deep file's row, then on the folder's.
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    const wxRect deepRow = List()->GetItemRect(List()->RowToItem(2), List()->GetColumn(1));
    ASSERT_FALSE(deepRow.IsEmpty());
    const wxPoint at(deepRow.x + deepRow.width / 2, deepRow.y + deepRow.height / 2);
    EXPECT_EQ(Utf8(List()->ToolTipAt(at)), deep);
    wxUIActionSimulator mouse;
    mouse.MouseMove(List()->ClientToScreen(at));
    EXPECT_TRUE(kivtest::PumpUntil([&] { return Utf8(List()->GetToolTipText()) == deep; }))
        << Utf8(List()->GetToolTipText());
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "failed-files-below-their-folder"));
    const wxRect folderRow = List()->GetItemRect(List()->RowToItem(0), List()->GetColumn(1));
    const wxPoint onFolder(folderRow.x + folderRow.width / 2, folderRow.y + folderRow.height / 2);
    EXPECT_EQ(List()->ToolTipAt(onFolder), wxString()) << "a task row has no such tooltip";
    mouse.MouseMove(List()->ClientToScreen(onFolder));
    EXPECT_TRUE(kivtest::PumpUntil([&] { return List()->GetToolTipText().empty(); }));
}

// ---- a path the engine refuses ----

// A picked or dropped path whose name the engine cannot keep (not UTF-8)
// gets a failed row with the table's text, as a failed file of a folder
// does; deleting the row takes it away without asking the engine.
TEST_F(WindowTest, ARefusedPathGetsAFailedRow)
{
    SignIn();
    const std::string picked = Home() + "/" + kGbkName;
    const std::string dropped = Home() + "/\xB1\xA8\xB8\xE6.doc";
    m_core.refusals[picked] = 123;
    m_core.refusals[dropped] = 123;
    const std::string good = Home() + "/good.txt";

    m_frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) {
        paths.push_back(picked);
        return true;
    });
    Command(ID_TOOL_NEW);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 1; }));
    EXPECT_EQ(Cell(0, 1), "\\xD6\\xD0\\xCE\\xC4.txt");
    EXPECT_EQ(Cell(0, 4), "文件或目录名称不正确");
    EXPECT_EQ(Model().GetListItem(0)->GetStatus(), transfer::TASK_ERROR);
    EXPECT_TRUE(List()->IsShown());

    // Dropped with a good one; picked again: still one row for it.
    wxArrayString files;
    files.Add(wxString(dropped.c_str(), *wxConvFileName));
    files.Add(wxString::FromUTF8(good));
    wxFileDropTarget* target = dynamic_cast<wxFileDropTarget*>(m_frame->GetMainView()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    Command(ID_TOOL_NEW);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 2; }));
    ASSERT_EQ(m_core.uploads.size(), 4u);
    EXPECT_EQ(m_core.uploads[1].path, dropped);
    EXPECT_EQ(Cell(1, 1), "\\xB1\\xA8\\xB8\\xE6.doc");
    EXPECT_EQ(Cell(1, 4), "文件或目录名称不正确");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "refused-paths"));

    // Deleted: the rows go, and the engine is not asked.
    List()->SelectRow(0);
    List()->SelectRow(1);
    Command(ID_TOOL_DELETE);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 0; }));
    EXPECT_TRUE(m_core.deletes.empty());
}

// ---- a file of the client's own that cannot be read or written ----

class MessageSeen : public wxExpectModalBase<wxGenericMessageDialog, MessageSeen> {
public:
    explicit MessageSeen(std::vector<std::string>* seen) : m_seen(seen) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override
    {
        m_seen->push_back(Utf8(dialog->GetMessage()));
        return wxID_OK;
    }

private:
    std::vector<std::string>* m_seen;
};

// Each problem is told in a message over the window with the folder and
// the system's words, one message at a time (the facade keeps a problem
// met before the window was there until the window sets itself).
TEST(StoreProblems, AreToldInTheWindowWithTheFolderAndTheReason)
{
    kivtest::FakeAppCore core;
    KivStoreProblem account;
    account.file = KivStoreProblem::File::Account;
    account.writing = false;
    account.folder = "/home/u/.kiv/";
    account.reason = "不是普通文件";
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &core);
    ASSERT_EQ(core.NoticeDelegate(), frame);
    frame->Show();
    std::vector<std::string> seen;
    KivStoreProblem tasks;
    tasks.file = KivStoreProblem::File::Tasks;
    tasks.writing = true;
    tasks.folder = "/home/u/.kiv/";
    tasks.reason = "No space left on device";
    KivStoreProblem remembered = account;
    remembered.writing = true;
    remembered.reason = "Permission denied";
    wxTEST_DIALOG(
        {
            core.TellStoreFailed(account);
            core.TellStoreFailed(tasks);
            core.TellStoreFailed(remembered);
            EXPECT_TRUE(kivtest::PumpUntil([&] { return seen.size() == 3; }));
        },
        MessageSeen(&seen), MessageSeen(&seen), MessageSeen(&seen));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "登录信息无法从 /home/u/.kiv/ 读取：不是普通文件");
    EXPECT_EQ(seen[1], "任务列表无法保存到 /home/u/.kiv/：No space left on device\n任务仍在列表中，稍后会再次保存。");
    EXPECT_EQ(seen[2], "登录信息无法保存到 /home/u/.kiv/：Permission denied\n登录选择未能更改，下次启动时需要重新登录。");
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(core.NoticeDelegate(), nullptr) << "the window withdraws as it closes";
}

// ---- dialogs centred on the main window ----

// Ends the modal dialog that is up once it stands where `placed` wants it
// on the screen, or at the deadline; keeps where it stood.
class DialogWatch : public wxTimer {
public:
    explicit DialogWatch(std::function<bool(const wxRect&)> placed,
                         std::chrono::seconds deadline = std::chrono::seconds(15))
        : m_placed(std::move(placed)), m_end(std::chrono::steady_clock::now() + deadline)
    {
        Start(20);
    }
    void Notify() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
            m_title = Utf8(dialog->GetTitle());
            // Where the display server has it: a move the window manager
            // did not carry out does not count.
            m_met = kivtest::ScreenRectOfTitled(m_title, m_rect) && m_placed(m_rect);
            if (m_met || std::chrono::steady_clock::now() > m_end) {
                Stop();
                dialog->EndModal(wxID_CANCEL);
            }
            return;
        }
    }
    bool Met() const { return m_met; }
    wxRect Rect() const { return m_rect; }
    std::string Title() const { return m_title; }

private:
    std::function<bool(const wxRect&)> m_placed;
    std::chrono::steady_clock::time_point m_end;
    bool m_met = false;
    wxRect m_rect;
    std::string m_title;
};

class CentredDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_manager.IsUp()) << "openbox is missing (scripts/setup.sh installs it)";
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &m_core);
        m_frame->Show();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
        ASSERT_TRUE(kivtest::Repaint(m_frame));
        // Moved away from the corner where the window manager put it, as a
        // user may have moved it: a dialog that opens in the corner then
        // stands apart from it.
        // Dragged by its title bar away from the corner where the window
        // manager put it, as a user moves it.
        const wxPoint title = m_frame->ClientToScreen(wxPoint(200, -10));
        wxUIActionSimulator mouse;
        mouse.MouseMove(title);
        mouse.MouseDown();
        mouse.MouseMove(title + wxPoint(150, 120));
        mouse.MouseMove(title + wxPoint(300, 250));
        mouse.MouseUp();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return m_frame->GetScreenPosition().x >= 250; }));
    }
    void TearDown() override
    {
        m_frame->Close();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    }

    // Whether a dialog at `rect` stands centred on the main window (within
    // the window manager's frame around either).
    bool CentredOnFrame(const wxRect& rect) const
    {
        wxRect frame;
        if (!kivtest::ScreenRectOfTitled(Utf8(m_frame->GetTitle()), frame)) return false;
        const wxPoint a(frame.x + frame.width / 2, frame.y + frame.height / 2);
        const wxPoint b(rect.x + rect.width / 2, rect.y + rect.height / 2);
        return std::abs(a.x - b.x) <= 30 && std::abs(a.y - b.y) <= 30;
    }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }
    // Whether the window manager's frame of the dialog of that title stands
    // centred on the main window's frame, as the display server has both;
    // `off` gets how far the centres are apart.
    bool FramesCentred(const std::string& title, wxPoint* off = nullptr) const
    {
        wxRect frame, dialog;
        if (!kivtest::FrameRectOfTitled(Utf8(m_frame->GetTitle()), frame) ||
            !kivtest::FrameRectOfTitled(title, dialog))
            return false;
        const wxPoint apart(dialog.x + dialog.width / 2 - (frame.x + frame.width / 2),
                            dialog.y + dialog.height / 2 - (frame.y + frame.height / 2));
        if (off) *off = apart;
        return std::abs(apart.x) <= 2 && std::abs(apart.y) <= 2;
    }

    kivtest::WindowManager m_manager;
    kivtest::FakeAppCore m_core;
    MainFrame* m_frame = nullptr;
};

// Ends the modal dialog that is up once `done` says so for its title (or
// at the deadline); `done` is asked every 20 ms while the dialog is up.
class FrameWatch : public wxTimer {
public:
    explicit FrameWatch(std::function<bool(const std::string& title)> done,
                        std::chrono::seconds deadline = std::chrono::seconds(15))
        : m_done(std::move(done)), m_end(std::chrono::steady_clock::now() + deadline)
    {
        Start(20);
    }
    void Notify() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
            m_title = Utf8(dialog->GetTitle());
            m_met = m_done(m_title);
            if (m_met || std::chrono::steady_clock::now() > m_end) {
                Stop();
                dialog->EndModal(wxID_CANCEL);
            }
            return;
        }
    }
    bool Met() const { return m_met; }
    std::string Title() const { return m_title; }

private:
    std::function<bool(const std::string&)> m_done;
    std::chrono::steady_clock::time_point m_end;
    bool m_met = false;
    std::string m_title;
};

TEST_F(CentredDialogs, TheSignInDialogAndTheFirstFilePickerOpenOverTheWindow)
{
    {
        DialogWatch watch([&](const wxRect& rect) { return CentredOnFrame(rect); });
        Command(ID_TOOL_LOGIN);
        EXPECT_EQ(watch.Title(), "登录");
        EXPECT_TRUE(watch.Met()) << "the sign-in dialog at " << watch.Rect().x << "," << watch.Rect().y
                                 << ", the window at " << m_frame->GetScreenRect().x << ","
                                 << m_frame->GetScreenRect().y;
    }
    m_core.signedIn = true;
    {
        DialogWatch watch([&](const wxRect& rect) { return CentredOnFrame(rect); });
        Command(ID_TOOL_NEW);
        EXPECT_EQ(watch.Title(), "选择要上传的文件");
        EXPECT_TRUE(watch.Met()) << "the file picker at " << watch.Rect().x << "," << watch.Rect().y
                                 << ", the window at " << m_frame->GetScreenRect().x << ","
                                 << m_frame->GetScreenRect().y;
    }
    EXPECT_TRUE(m_core.uploads.empty());
}

}  // namespace

namespace {

// After the main window was moved, each dialog's frame stands centred on
// the main window's frame as the display server has them, whatever the
// window manager adds around either: the sign-in dialog, the first file
// picker and a notice.
TEST_F(CentredDialogs, DialogsStandCentredOnTheWindowsFrameAsTheServerHasIt)
{
    struct Case {
        const char* title;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"登录", [&] { Command(ID_TOOL_LOGIN); }},
        {"选择要上传的文件",
         [&] {
             m_core.signedIn = true;
             Command(ID_TOOL_NEW);
         }},
        {"Kiv网盘云备份",
         [&] {
             KivStoreProblem problem;
             problem.folder = "/home/u/.kiv/";
             problem.reason = "磁盘空间不足";
             problem.writing = true;
             // The notice has the window's first title: the window's own
             // tells them apart.
             m_frame->SetTitle(wxString::FromUTF8("Kiv网盘云备份 - 用户"));
             m_core.TellStoreFailed(problem);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        wxPoint off(9999, 9999);
        FrameWatch watch([&](const std::string& title) { return FramesCentred(title, &off); });
        c.open();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return !watch.IsRunning(); }));
        EXPECT_EQ(watch.Title(), c.title);
        EXPECT_TRUE(watch.Met()) << watch.Title() << ": centres apart by " << off.x << "," << off.y;
    }
    EXPECT_TRUE(m_core.uploads.empty());
}

// The same after the window manager moved the main window by itself (as a
// keyboard move or another program asks it), not by a drag.
TEST_F(CentredDialogs, DialogsStandCentredAfterTheWindowManagerMovedTheWindow)
{
    const wxPoint before = m_frame->GetScreenPosition();
    ASSERT_TRUE(kivtest::MoveTitledBy(Utf8(m_frame->GetTitle()), -170, -90));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return m_frame->GetScreenPosition() != before; }));
    for (const char* title : {"登录", "选择要上传的文件"}) {
        SCOPED_TRACE(title);
        wxPoint off(9999, 9999);
        FrameWatch watch([&](const std::string& seen) { return FramesCentred(seen, &off); });
        if (std::string(title) == "登录") {
            Command(ID_TOOL_LOGIN);
        } else {
            m_core.signedIn = true;
            Command(ID_TOOL_NEW);
        }
        EXPECT_EQ(watch.Title(), title);
        EXPECT_TRUE(watch.Met()) << "centres apart by " << off.x << "," << off.y;
    }
}

// A window manager that moves the dialog elsewhere once it is up (as one
// may place a window anew after showing it): the dialog stands centred on
// the window again soon after.
TEST_F(CentredDialogs, ADialogMovedByTheWindowManagerAfterItShowsIsCentredAgain)
{
    for (const char* title : {"登录", "选择要上传的文件"}) {
        SCOPED_TRACE(title);
        bool moved = false;
        wxPoint off;
        FrameWatch watch([&](const std::string& seen) {
            if (!moved) {
                if (!FramesCentred(seen)) return false;
                // Seen centred once: moved away now.
                moved = kivtest::MoveTitledBy(seen, 150, -120);
                return false;
            }
            return FramesCentred(seen, &off);
        });
        if (std::string(title) == "登录")
            Command(ID_TOOL_LOGIN);
        else {
            m_core.signedIn = true;
            Command(ID_TOOL_NEW);
        }
        EXPECT_TRUE(moved) << "never seen centred to begin with";
        EXPECT_TRUE(watch.Met()) << "centres apart by " << off.x << "," << off.y;
    }
}

}  // namespace
