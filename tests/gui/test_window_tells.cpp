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
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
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
#include "src/DialogPlacement.h"
#include "src/FileSelectDialog.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"
#include "src/PageUrls.h"
#include "src/UrlOpener.h"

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
    KivStoreProblem journal = tasks;
    journal.file = KivStoreProblem::File::Journal;
    journal.path = "/home/u/.kiv/1_0_upload.Ab12.journal";
    wxTEST_DIALOG(
        {
            core.TellStoreFailed(account);
            core.TellStoreFailed(tasks);
            core.TellStoreFailed(remembered);
            core.TellStoreFailed(journal);
            EXPECT_TRUE(kivtest::PumpUntil([&] { return seen.size() == 4; }));
        },
        MessageSeen(&seen), MessageSeen(&seen), MessageSeen(&seen), MessageSeen(&seen));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "登录信息无法从 /home/u/.kiv/ 读取：不是普通文件");
    EXPECT_EQ(seen[1], "任务列表无法保存到 /home/u/.kiv/：No space left on device\n任务仍在列表中，稍后会再次保存。");
    EXPECT_EQ(seen[2], "登录信息无法保存到 /home/u/.kiv/：Permission denied\n登录选择未能更改，下次启动时需要重新登录。");
    EXPECT_EQ(seen[3], "文件夹的上传记录无法保存到 /home/u/.kiv/1_0_upload.Ab12.journal：No space left on device\n"
                       "稍后会再次保存；在保存成功之前关闭，下次启动时这个文件夹中已上传的文件会再上传一次。");
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(core.NoticeDelegate(), nullptr) << "the window withdraws as it closes";
}

// A sign-in dialog left shown after its loop ended (a show the toolkit had
// put off, carried out late) runs again, in a loop of its own, when the user
// asks to sign in.
TEST(SignInDialog, LeftShownItRunsAgainWhenAskedFor)
{
    kivtest::FakeAppCore core;
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &core);
    frame->Show();
    ASSERT_TRUE(kivtest::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    frame->GetLoginDialog()->Show();
    bool ran = false;
    kivtest::Ticker watch(20, [&] {
        wxDialog* up = kivtest::ModalUp();
        if (!up || up != frame->GetLoginDialog()) return false;
        ran = true;
        up->EndModal(wxID_CANCEL);
        return true;
    });
    wxCommandEvent login(wxEVT_MENU, ID_TOOL_LOGIN);
    login.SetEventObject(frame);
    frame->ProcessWindowEvent(login);
    EXPECT_TRUE(kivtest::PumpUntil([&] { return watch.Done(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(ran) << "the sign-in dialog did not run";
    EXPECT_FALSE(frame->GetLoginDialog()->IsShown());
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

// The toolkit counts a hidden dialog as shown again when a map asked for
// before the hide arrives late (it sets the flag and tells the show). The
// sign-in dialog, its run ended, must then stay hidden: nothing raises it
// back onto the screen over the window.
TEST(SignInDialog, ALateMapAfterItsRunShowsNothing)
{
    kivtest::FakeAppCore core;
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &core);
    frame->Show();
    ASSERT_TRUE(kivtest::PumpUntil([&] { return frame->IsShownOnScreen(); }));
    LoginDialog* dialog = frame->GetLoginDialog();
    kivtest::Ticker end(20, [&] {
        if (kivtest::ModalUp() != dialog) return false;
        dialog->EndModal(wxID_CANCEL);
        return true;
    });
    wxCommandEvent login(wxEVT_MENU, ID_TOOL_LOGIN);
    login.SetEventObject(frame);
    frame->ProcessWindowEvent(login);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return end.Done() && !dialog->IsShown(); }, std::chrono::seconds(10)));

    // What the toolkit's map handler does with such a late map.
    ASSERT_NE(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"), nullptr);
    dialog->wxWindowBase::Show(true);
    wxShowEvent shown(dialog->GetId(), true);
    shown.SetEventObject(dialog);
    dialog->HandleWindowEvent(shown);
    // Whatever the show queued has run once this has.
    bool after = false;
    dialog->CallAfter([&] { after = true; });
    ASSERT_TRUE(kivtest::PumpUntil([&] { return after; }));
    EXPECT_FALSE(kivtest::ShownByTheToolkit(dialog)) << "the ended sign-in dialog was put back on the screen";
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

// ---- dialogs centred on the main window ----

// Ends the modal dialog that is up once it stands where `placed` wants it
// on the screen, or at the deadline; keeps where it stood.
class DialogWatch : public kivtest::PacedTimer {
public:
    explicit DialogWatch(std::function<bool(const wxRect&)> placed,
                         std::chrono::seconds deadline = std::chrono::seconds(15))
        : PacedTimer(20), m_placed(std::move(placed)), m_end(std::chrono::steady_clock::now() + deadline)
    {
    }
    void Tick() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
            m_title = Utf8(dialog->GetTitle());
            // Where the display server has it: a move the window manager
            // did not carry out does not count.
            m_met = kivtest::ScreenRectOfTitled(m_title, m_rect) && m_placed(m_rect);
            if (m_met || std::chrono::steady_clock::now() > m_end) {
                Halt();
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
    static void Press(wxWindow* window, int id)
    {
        wxWindow* button = window->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    // Whether the window manager's frame of the dialog of that title stands
    // centred on the main window's frame, as the display server has both;
    // `off` gets how far the centres are apart.
    bool FramesCentred(const std::string& title, wxPoint* off = nullptr) const
    {
        return FramesCentredOn(Utf8(m_frame->GetTitle()), title, off);
    }
    // The same on the frame of the window of title `parent`.
    bool FramesCentredOn(const std::string& parent, const std::string& title, wxPoint* off = nullptr) const
    {
        wxRect frame, dialog;
        if (!kivtest::FrameRectOfTitled(parent, frame) || !kivtest::FrameRectOfTitled(title, dialog)) return false;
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
class FrameWatch : public kivtest::PacedTimer {
public:
    explicit FrameWatch(std::function<bool(const std::string& title)> done,
                        std::chrono::seconds deadline = std::chrono::seconds(15))
        : PacedTimer(20), m_done(std::move(done)), m_end(std::chrono::steady_clock::now() + deadline)
    {
    }
    void Tick() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
            m_title = Utf8(dialog->GetTitle());
            m_met = m_done(m_title);
            if (m_met || std::chrono::steady_clock::now() > m_end) {
                Halt();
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

namespace {

// The main window partly off the screen, at its left edge (at (-200, 0)) or
// past its right edge: the dialog's frame stands as near the window's
// centre as the screen allows, whole on the screen.
TEST_F(CentredDialogs, OverAWindowAtAnEdgeADialogStaysOnTheScreen)
{
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const std::string title = Utf8(m_frame->GetTitle());
    wxRect frame;
    ASSERT_TRUE(kivtest::FrameRectOfTitled(title, frame));
    const struct {
        const char* what;
        int x;
    } cases[] = {{"at (-200, 0)", -200}, {"past the right edge", screen.width - frame.width + 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kivtest::FrameRectOfTitled(title, frame));
        ASSERT_TRUE(kivtest::MoveTitledBy(title, c.x - frame.x, -frame.y));
        ASSERT_TRUE(kivtest::PumpUntil([&] { return kivtest::FrameRectOfTitled(title, frame) && frame.x == c.x; }));
        wxRect dialog;
        FrameWatch watch([&](const std::string& seen) {
            if (!kivtest::FrameRectOfTitled(seen, dialog) || !kivtest::FrameRectOfTitled(title, frame)) return false;
            const int x = std::max(0, std::min(frame.x + (frame.width - dialog.width) / 2, screen.width - dialog.width));
            const int y = std::max(0, std::min(frame.y + (frame.height - dialog.height) / 2, screen.height - dialog.height));
            return std::abs(dialog.x - x) <= 2 && std::abs(dialog.y - y) <= 2;
        });
        Command(ID_TOOL_LOGIN);
        EXPECT_EQ(watch.Title(), "登录");
        EXPECT_TRUE(watch.Met()) << "the dialog at " << dialog.x << "," << dialog.y << " " << dialog.width << "x"
                                 << dialog.height << ", the window at " << frame.x << "," << frame.y;
        EXPECT_GE(dialog.x, 0);
        EXPECT_LE(dialog.x + dialog.width, screen.width);
    }
}

// A window manager that frames a dialog late and places it anew then: the
// watch hears "not framed" until the dialog is moved, a second after it
// showed. Looks before the frame do not count as centred, so the watch is
// still on when the dialog moves, and centres it again.
TEST_F(CentredDialogs, LooksBeforeTheFrameDoNotCountAsCentred)
{
    int looks = 0;
    bool moved = false;
    SetFramedSeamForTest([&](wxDialog*, bool framed) {
        ++looks;
        return moved && framed;
    });
    std::chrono::steady_clock::time_point shown{}, movedAt{};
    wxPoint off(9999, 9999);
    FrameWatch watch([&](const std::string& title) {
        const auto now = std::chrono::steady_clock::now();
        if (shown == std::chrono::steady_clock::time_point()) shown = now;
        if (!moved) {
            if (now - shown < std::chrono::seconds(1)) return false;
            moved = kivtest::MoveTitledBy(title, 150, -100);
            movedAt = now;
            return false;
        }
        return now - movedAt > std::chrono::milliseconds(1500) && FramesCentred(title, &off);
    });
    Command(ID_TOOL_LOGIN);
    SetFramedSeamForTest(nullptr);
    EXPECT_GT(looks, 0) << "the watch never looked";
    EXPECT_TRUE(moved);
    EXPECT_TRUE(watch.Met()) << "centres apart by " << off.x << "," << off.y;
}

// Answers the box of a page that could not be opened once it stands
// centred on the frame of the window it was asked from (or at the
// deadline), and keeps what it held; asks for the page first, from the
// loop of the window that is up.
class FailedPageWatch : public kivtest::PacedTimer {
public:
    FailedPageWatch(std::function<bool(const std::string& title)> centred, std::function<void()> ask)
        : PacedTimer(20), m_centred(std::move(centred)), m_ask(std::move(ask)), m_end(std::chrono::steady_clock::now() + std::chrono::seconds(15))
    {
    }
    void Tick() override
    {
        wxDialog* up = nullptr;
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && dialog->IsShownOnScreen()) up = dialog;
        }
        const bool late = std::chrono::steady_clock::now() > m_end;
        if (!up) return;
        const std::string title = Utf8(up->GetTitle());
        if (title != UrlOpener::kFailedTitle) {
            if (!m_asked) {
                m_asked = true;
                // Not from inside this timer: the box runs a loop of its own.
                up->CallAfter(m_ask);
            } else if (!titles.empty() || late) {
                // The box was read: the dialog it was asked from ends too.
                up->EndModal(wxID_CANCEL);
            }
            return;
        }
        titles.push_back(title);
        for (wxWindow* child : up->GetChildren()) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(child)) address = Utf8(field->GetValue());
            if (auto* label = dynamic_cast<wxStaticText*>(child)) text = Utf8(label->GetLabel());
        }
        met = m_centred(title);
        if (met || late) up->EndModal(wxID_OK);
    }
    std::vector<std::string> titles;
    std::string address, text;
    bool met = false;

private:
    std::function<bool(const std::string&)> m_centred;
    std::function<void()> m_ask;
    std::chrono::steady_clock::time_point m_end;
    bool m_asked = false;
};

// With no browser on the machine, "打开网盘" and the sign-in dialog's
// "注册帐号" and "找回密码" tell the failed open in Chinese, in a box of the
// window's own that holds the address to copy, centred on the frame of the
// window they were asked from; the toolkit's own message (in English, a
// logged error, which fails the test) never shows.
TEST_F(CentredDialogs, APageThatCannotBeOpenedIsToldInABoxThatHoldsItsAddress)
{
    // Nothing that could open a page: no programs, no desktop handlers.
    char pattern[] = "/tmp/kiv-no-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("PATH", pattern, 1);
    setenv("XDG_DATA_DIRS", pattern, 1);
    setenv("XDG_DATA_HOME", pattern, 1);
    unsetenv("BROWSER");
    LoginDialog* signIn = m_frame->GetLoginDialog();
    const struct {
        const char* what;
        std::function<void()> ask;  // inside the dialog's loop, for the dialog's buttons
        bool inDialog;
        wxString url;
    } cases[] = {
        {"打开网盘", [&] { Command(ID_TOOL_WEBSITE); }, false, PageUrls::HomePage()},
        {"注册帐号", [&] { Press(signIn, ID_LOGIN_REGISTER); }, true, PageUrls::RegisterPage()},
        {"找回密码", [&] { Press(signIn, ID_LOGIN_FORGET); }, true, PageUrls::PasswordRecoveryPage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxPoint off(9999, 9999);
        const std::string parent = c.inDialog ? "登录" : Utf8(m_frame->GetTitle());
        FailedPageWatch watch([&](const std::string& title) { return FramesCentredOn(parent, title, &off); },
                              c.ask);
        if (c.inDialog)
            Command(ID_TOOL_LOGIN);
        else
            c.ask();
        ASSERT_FALSE(watch.titles.empty()) << "no box";
        EXPECT_TRUE(watch.met) << "centres apart by " << off.x << "," << off.y;
        EXPECT_EQ(watch.address, Utf8(c.url));
        EXPECT_EQ(watch.text, "没有找到可以打开网页的浏览器。\n请复制下面的地址，在浏览器中打开：");
        if (c.inDialog) {
            EXPECT_FALSE(signIn->IsShown()) << "the dialog ended with the test";
        }
    }
    std::filesystem::remove_all(pattern);
}

// The box of a full net disk stands centred on the main window's frame, as
// the display server has both (also a box of the system's, which the
// toolkit does not run as a dialog of its own, is looked for by its title
// and answered with Escape).
TEST_F(CentredDialogs, TheFullDiskBoxStandsCentredOnTheWindow)
{
    m_core.signedIn = true;
    m_frame->LoginSucceed();
    const std::wstring key = L"/home/u/big.zip";
    m_core.Add(kivtest::Task(key, transfer::TASK_TRANSFERRING, 100, 10));
    const std::string title = "你的网盘空间不足";
    wxPoint off(9999, 9999);
    bool seen = false, met = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    kivtest::Ticker watch(20, [&] {
        wxRect rect;
        if (!kivtest::FrameRectOfTitled(title, rect)) return seen;  // gone once answered
        seen = true;
        met = FramesCentred(title, &off);
        if (!met && std::chrono::steady_clock::now() < end) return false;
        if (wxDialog* up = kivtest::ModalUp()) {
            up->EndModal(wxID_NO);
        } else {
            wxUIActionSimulator keys;
            keys.Char(WXK_ESCAPE);
        }
        return true;
    });
    m_core.Update(kivtest::Task(key, transfer::TASK_ERROR, 100, 10, 0, false, L"空间不足!立即扩容"));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return watch.Done(); }));
    EXPECT_TRUE(seen) << "no box of that title";
    EXPECT_TRUE(met) << "centres apart by " << off.x << "," << off.y;
}

}  // namespace
