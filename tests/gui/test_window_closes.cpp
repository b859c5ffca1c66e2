// A window that always closes: whatever notices come while the sign-in
// dialog runs (the account file could not be written), the dialog ends,
// each notice shows once, after it, and the close button of the window
// manager's title bar ends the window, and with it the program. Each run is
// a child process on a display with a window manager; what is seen is that
// the child ends (a window that cannot close leaves a child to be killed).

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "AppFakes.h"
#include "ChildRun.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "NoticeReader.h"
#include "Screenshot.h"
#include "WindowManager.h"
#include "src/DialogPlacement.h"
#include "src/ControlIds.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"

namespace {

using kivtest::Utf8;

using kivtest::ModalUp;

// A person at the window, every 20 ms, in whatever loop runs: signs in
// through the dialog, has the facade tell its problems and answer, and
// reads each notice and presses "确定".
class Person : public kivtest::PacedTimer {
public:
    enum class Answer { Together, AfterANoticeMightShow };

    Person(kivtest::FakeAppCore& core, std::vector<KivStoreProblem> problems, Answer answer)
        : PacedTimer(20), m_core(core), m_problems(std::move(problems)), m_answer(answer)
    {
    }
    void Tick() override
    {
        wxDialog* up = ModalUp();
        if (auto* dialog = dynamic_cast<LoginDialog*>(up)) {
            if (!m_pressed) {
                m_pressed = true;
                dialog->GetAccountField()->ChangeValue("demo");
                dialog->GetPasswordField()->ChangeValue("demo");
                kivtest::PressButton(dialog, ID_LOGIN_LOGIN);
                // The account file's write fails before the reply is told,
                // as the facade's sign-in thread has it.
                for (const KivStoreProblem& problem : m_problems) m_core.TellStoreFailed(problem);
                m_told = std::chrono::steady_clock::now();
                if (m_answer == Answer::Together) Reply();
            } else if (!m_replied && std::chrono::steady_clock::now() - m_told > std::chrono::milliseconds(500)) {
                Reply();
            }
            return;
        }
        // The reply comes while a notice is up.
        if (dynamic_cast<wxGenericMessageDialog*>(up) && !m_replied) Reply();
        reader.Read(up);
    }
    kivtest::NoticeReader reader;

private:
    void Reply()
    {
        m_replied = true;
        m_core.AnswerLogin(true);
    }
    kivtest::FakeAppCore& m_core;
    std::vector<KivStoreProblem> m_problems;
    Answer m_answer;
    bool m_pressed = false;
    bool m_replied = false;
    std::chrono::steady_clock::time_point m_told;
};

KivStoreProblem AccountNotWritten(const std::string& reason)
{
    KivStoreProblem problem;
    problem.file = KivStoreProblem::File::Account;
    problem.writing = true;
    problem.folder = kivtest::Home() + "/.kiv/";
    problem.reason = reason;
    return problem;
}

// The child's window manager, on the display it shares.
class WindowCloses : public testing::Test {
protected:
    void SetUp() override
    {
        if (kivtest::InChildRun()) return;
        m_manager = std::make_unique<kivtest::WindowManager>();
        ASSERT_TRUE(m_manager->IsUp()) << "openbox is missing (scripts/setup.sh installs it)";
    }

    std::unique_ptr<kivtest::WindowManager> m_manager;
};

TEST_F(WindowCloses, AfterNoticesDuringASignInTheCloseButtonEndsTheProgram)
{
    KIV_RUN_WINDOW_IN_CHILD(false, 120);

    const std::string title = "Kiv网盘云备份";
    const std::string text = "登录信息无法保存到 " + kivtest::Home() + "/.kiv/：没有访问权限\n登录选择未能更改，下次启动时需要重新登录。";
    struct Case {
        const char* what;
        std::vector<KivStoreProblem> problems;
        Person::Answer answer;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"the notice and the reply together", {AccountNotWritten("没有访问权限")}, Person::Answer::Together, {text}},
        {"the reply while a notice might show", {AccountNotWritten("没有访问权限")},
         Person::Answer::AfterANoticeMightShow, {text}},
        {"two notices", {AccountNotWritten("没有访问权限"), AccountNotWritten("磁盘空间不足")},
         Person::Answer::AfterANoticeMightShow,
         {text, "登录信息无法保存到 " + kivtest::Home() + "/.kiv/：磁盘空间不足\n登录选择未能更改，下次启动时需要重新登录。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::FakeAppCore core;
        MainFrame* frame = new MainFrame(wxString::FromUTF8(title), wxSize(660, 420), &core);
        frame->Show();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return frame->IsShownOnScreen(); }));
        ASSERT_TRUE(kivtest::Repaint(frame));
        Person person(core, c.problems, c.answer);
        // The tool bar's "登录": the dialog's loop, which returns once the
        // dialog has ended.
        wxCommandEvent command(wxEVT_MENU, ID_TOOL_LOGIN);
        command.SetEventObject(frame);
        frame->ProcessWindowEvent(command);
        EXPECT_FALSE(frame->GetLoginDialog()->IsShown()) << "the dialog ended";
        EXPECT_TRUE(core.IsLogin());
        ASSERT_TRUE(kivtest::PumpUntil([&] { return person.reader.notices.size() >= c.seen.size() && !ModalUp(); }));
        // The title bar's ✕, as the window manager carries it out.
        const std::string shown = Utf8(frame->GetTitle());
        ASSERT_TRUE(kivtest::PumpUntil([&] { return kivtest::CloseTitled(shown); }));
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(20)))
            << "the window did not close";
        person.Halt();
        EXPECT_EQ(person.reader.notices, c.seen) << "each notice once";
        EXPECT_FALSE(person.reader.overTheDialog) << "the notices come after the dialog";
    }
}

// A person who signs in through the dialog (the reply comes at once), and
// reads each notice and presses "确定"; fails the test when the loops of a
// notice and of the sign-in dialog ever run together; asks for the sign-in, as the
// tool bar's "登录" does, once while the first notice is up when told to.
class Reader : public kivtest::PacedTimer {
public:
    Reader(kivtest::FakeAppCore& core, MainFrame* frame, bool askWhileANoticeIsUp)
        : PacedTimer(20), m_core(core), m_frame(frame), m_ask(askWhileANoticeIsUp)
    {
    }
    void Tick() override
    {
        wxDialog* up = ModalUp();
        if (auto* dialog = dynamic_cast<LoginDialog*>(up)) {
            Together();
            if (m_pressed) return;
            m_pressed = true;
            dialog->GetAccountField()->ChangeValue("demo");
            dialog->GetPasswordField()->ChangeValue("demo");
            kivtest::PressButton(dialog, ID_LOGIN_LOGIN);
            m_core.AnswerLogin(true);
            return;
        }
        if (dynamic_cast<wxGenericMessageDialog*>(up)) Together();
        if (m_ask && dynamic_cast<wxGenericMessageDialog*>(up)) {
            // From the loop that runs (the notice's), not from inside this
            // tick.
            m_ask = false;
            MainFrame* frame = m_frame;
            frame->CallAfter([frame] {
                wxCommandEvent command(wxEVT_MENU, ID_TOOL_LOGIN);
                command.SetEventObject(frame);
                frame->ProcessWindowEvent(command);
            });
            return;
        }
        reader.Read(up);
    }
    bool SignedIn() const { return m_pressed; }
    kivtest::NoticeReader reader;

private:
    // The loops of a notice and of the sign-in dialog running together: one
    // runs inside the other's. (A dialog merely shown does not count: the
    // toolkit may carry out a show it put off after the dialog's loop
    // ended.) Said at once: such a loop may keep the window from ever
    // closing, and the run from its end.
    void Together()
    {
        bool notice = false, dialog = false;
        for (wxWindow* window : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxDialog*>(window);
            if (!box || !box->IsModal()) continue;
            notice = notice || dynamic_cast<wxGenericMessageDialog*>(box);
            dialog = dialog || dynamic_cast<LoginDialog*>(box);
        }
        if (m_toldTogether || !notice || !dialog) return;
        m_toldTogether = true;
        ADD_FAILURE() << "the loops of a notice and of the sign-in dialog run together: one inside the other's";
        std::fflush(stdout);
    }

    kivtest::FakeAppCore& m_core;
    MainFrame* m_frame;
    bool m_ask;
    bool m_pressed = false;
    bool m_toldTogether = false;
};

// The main window, framed by the window manager and ready for boxes.
MainFrame* OpenFramed(kivtest::FakeAppCore& core)
{
    MainFrame* frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &core);
    frame->Show();
    EXPECT_TRUE(kivtest::PumpUntil([&] { return ReadyForBoxes(frame); }));
    EXPECT_TRUE(kivtest::Repaint(frame));
    return frame;
}

void CloseWithTheButton(MainFrame* frame)
{
    const std::string shown = Utf8(frame->GetTitle());
    ASSERT_TRUE(kivtest::PumpUntil([&] { return kivtest::CloseTitled(shown); }));
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(20)))
        << "the window did not close";
}

// A notice queued just before the sign-in dialog's loop begins (the
// window took the problem, and the dialog's loop starts before the notice
// could show) waits for that loop: it comes once, after the dialog.
TEST_F(WindowCloses, ANoticeQueuedAsTheSignInDialogsLoopBeginsComesAfterIt)
{
    KIV_RUN_WINDOW_IN_CHILD(false, 60);
    kivtest::FakeAppCore core;
    MainFrame* frame = OpenFramed(core);
    Reader person(core, frame, false);
    // The problem reaches the window first; the sign-in is asked for next,
    // in the same turn of the window's loop.
    core.TellStoreFailed(AccountNotWritten("没有访问权限"));
    frame->CallAfter([frame] {
        wxCommandEvent command(wxEVT_MENU, ID_TOOL_LOGIN);
        command.SetEventObject(frame);
        frame->ProcessWindowEvent(command);
    });
    ASSERT_TRUE(kivtest::PumpUntil([&] { return core.IsLogin() && person.reader.notices.size() == 1 && !ModalUp(); }));
    CloseWithTheButton(frame);
    person.Halt();
    EXPECT_EQ(person.reader.notices.size(), 1u) << "told once";
}

// The sign-in asked for while a notice's loop runs comes once that loop
// has returned: the dialog never runs inside the notice's loop.
TEST_F(WindowCloses, TheSignInAskedForWhileANoticeIsUpComesAfterIt)
{
    KIV_RUN_WINDOW_IN_CHILD(false, 60);
    kivtest::FakeAppCore core;
    MainFrame* frame = OpenFramed(core);
    Reader person(core, frame, true);
    core.TellStoreFailed(AccountNotWritten("没有访问权限"));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return core.IsLogin() && person.reader.notices.size() == 1 && !ModalUp(); }));
    EXPECT_TRUE(person.SignedIn());
    CloseWithTheButton(frame);
    person.Halt();
}

}  // namespace
