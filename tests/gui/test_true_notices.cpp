// Notices that are true, in the whole application against the loopback
// service, with the client's folders read-only as an unprivileged user has
// them: each changed sign-in choice that cannot be saved is told with what
// the next start does; a password that cannot be kept is told and not
// remembered; a sign-out that cannot save the list says what the next
// sign-in lacks; a list the file holds already tells nothing at the close.
// Each run is a child process (as the unprivileged user) on a display with
// a window manager, closed with the title bar's button; it must end.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "ChildRun.h"
#include "DemoService.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "NoticeReader.h"
#include "Screenshot.h"
#include "WindowManager.h"
#include "facade/KivCore.h"
#include "pro/common/Utils.h"
#include "pro/login/CredentialProtector.h"
#include "pro/login/LoginManager.h"
#include "src/ControlIds.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace {

using kivtest::Home;
using kivtest::Utf8;

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A person at the window, every 20 ms, in whatever loop runs: reads each
// notice and presses "确定"; signs in through the dialog with the choices
// given, when asked to.
class Person : public kivtest::PacedTimer {
public:
    Person() : PacedTimer(20) {}
    void SignInNextTime(bool remember, bool autoLogin)
    {
        m_signIn = true;
        m_remember = remember;
        m_autoLogin = autoLogin;
    }
    void Tick() override
    {
        wxDialog* up = kivtest::ModalUp();
        if (auto* dialog = dynamic_cast<LoginDialog*>(up)) {
            if (!m_signIn || dialog->IsSigningIn()) return;
            m_signIn = false;
            dialog->GetAccountField()->ChangeValue("demo");
            dialog->GetPasswordField()->ChangeValue("demo");
            dialog->GetRememberBox()->SetValue(m_remember);
            dialog->GetAutoLoginBox()->SetValue(m_autoLogin);
            kivtest::PressButton(dialog, ID_LOGIN_LOGIN);
            return;
        }
        reader.Read(up);
    }
    kivtest::NoticeReader reader;

private:
    bool m_signIn = false;
    bool m_remember = false;
    bool m_autoLogin = false;
};

class TrueNotices : public testing::Test {
protected:
    void SetUp() override
    {
        if (!kivtest::InChildRun()) {
            // The child's window manager, on the display it shares.
            m_manager = std::make_unique<kivtest::WindowManager>();
            ASSERT_TRUE(m_manager->IsUp()) << "openbox is missing (scripts/setup.sh installs it)";
            return;
        }
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        ASSERT_TRUE(m_demo.Start());
    }
    void TearDown() override
    {
        if (!kivtest::InChildRun()) return;
        // Folders the test closed, opened again for the home's removal.
        for (const std::string& folder : {Home() + "/.kiv", Home() + "/.local/share/kiv"})
            chmod(folder.c_str(), 0700);
    }

    void Open()
    {
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420));
        m_frame->Show();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }
    bool SignedIn() { return CKivCore::GetInstance()->IsLogin() && Utf8(m_frame->GetTitle()) != "Kiv网盘云备份"; }
    // No message up, and none waiting.
    bool Quiet() { return !kivtest::ModalUp() && !wxTheApp->HasPendingEvents(); }
    unsigned int Rows() { return m_frame->GetMainView()->GetListView()->GetListModel()->GetItemCount(); }
    // What the window stands at, for a wait that ran out.
    std::string State(const Person& person)
    {
        wxDialog* up = kivtest::ModalUp();
        std::string state = std::string("signed in: ") + (SignedIn() ? "yes" : "no") +
                            ", rows: " + std::to_string(Rows()) + ", up: " + (up ? Utf8(up->GetTitle()) : "nothing") +
                            ", events waiting: " + (wxTheApp->HasPendingEvents() ? "yes" : "no") +
                            ", sign-in dialog shown: " + (m_frame->GetLoginDialog()->IsShown() ? "yes" : "no") +
                            ", modal: " + (m_frame->GetLoginDialog()->IsModal() ? "yes" : "no") + ", notices:";
        for (const std::string& notice : person.reader.notices) state += "\n  " + notice;
        return state;
    }
    // The title bar's ✕, as the window manager carries it out: the window
    // goes.
    void CloseWithTheButton()
    {
        const std::string title = Utf8(m_frame->GetTitle());
        ASSERT_TRUE(kivtest::PumpUntil([&] { return kivtest::CloseTitled(title); }));
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); })) << "the window did not close";
        m_frame = nullptr;
    }

    std::unique_ptr<kivtest::WindowManager> m_manager;
    kivtest::DemoService m_demo;
    MainFrame* m_frame = nullptr;
};

// The client's folder read-only, with an account that signs in by itself:
// the start's notice says the next start does that still; signed out and
// in again with both boxes unticked, the notice comes again (the choice
// changed, the next start still signs in by itself), after the dialog; then
// the title bar's button ends the program.
TEST_F(TrueNotices, EachChangedChoiceThatCannotBeSavedIsTold)
{
    KIV_RUN_WINDOW_IN_CHILD(true, 120);
    kivtest::DemoService::RememberDemo();
    const std::string before = ReadWhole(Home() + "/.kiv/account.ini");
    ASSERT_EQ(0, chmod((Home() + "/.kiv").c_str(), 0500));
    Person person;
    Open();
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && person.reader.notices.size() == 1 && Quiet(); }));
    const std::string told = "登录信息无法保存到 " + Home() + "/.kiv/：没有访问权限\n登录选择未能更改，下次启动时仍会以原来的帐号 demo 自动登录。";
    EXPECT_EQ(person.reader.notices[0], told);

    Command(ID_TOOL_LOGOUT);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return !CKivCore::GetInstance()->IsLogin() && Quiet(); }));
    EXPECT_EQ(person.reader.notices.size(), 1u) << "a sign-out that loses nothing tells nothing";
    person.SignInNextTime(false, false);
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && person.reader.notices.size() == 2 && Quiet(); }));
    EXPECT_EQ(person.reader.notices[1], told) << "another choice, the same next start";
    EXPECT_FALSE(person.reader.overTheDialog) << "told after the dialog";
    EXPECT_EQ(ReadWhole(Home() + "/.kiv/account.ini"), before);
    CloseWithTheButton();
    EXPECT_EQ(person.reader.notices.size(), 2u);
}

// The key's folder read-only and no key in it: ticking both boxes signs in,
// tells that the password cannot be kept there and that the next start asks
// for it; the account is remembered without the choice, so the next start
// shows both boxes unticked.
TEST_F(TrueNotices, APasswordThatCannotBeKeptIsToldAndNotRemembered)
{
    KIV_RUN_WINDOW_IN_CHILD(true, 120);
    const std::string keys = Home() + "/.local/share/kiv";
    std::filesystem::create_directories(keys);
    ASSERT_EQ(0, chmod(keys.c_str(), 0500));
    Person person;
    Open();
    person.SignInNextTime(true, true);
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && person.reader.notices.size() == 1 && Quiet(); }));
    EXPECT_EQ(person.reader.notices[0],
              "记住的密码无法保存到 " + keys + "/：没有访问权限\n下次启动时需要重新输入密码。");
    EXPECT_FALSE(person.reader.overTheDialog);
    CloseWithTheButton();
    EXPECT_EQ(person.reader.notices.size(), 1u);
    // What the next start reads.
    login::CLoginManager next(Home() + "/.kiv/");
    std::string account, password;
    bool remember = true, autoLogin = true;
    next.GetLoginInfo(account, password, remember, autoLogin);
    EXPECT_EQ(account, "demo");
    EXPECT_FALSE(remember);
    EXPECT_FALSE(autoLogin);
    EXPECT_TRUE(password.empty());
}

// The client's folder read-only once the list was saved: a failed save
// while signed in says the list is saved again later, which holds; a
// sign-out then says what the next sign-in lacks (not that it is saved
// later); a sign-in and a close with nothing changed tell nothing; the
// title bar's button ends the program.
TEST_F(TrueNotices, SignOutAndCloseTellOnlyWhatHappens)
{
    KIV_RUN_WINDOW_IN_CHILD(true, 120);
    const std::string first = Home() + "/first.txt";
    const std::string second = Home() + "/second 二.txt";
    for (const std::string& path : {first, second}) std::ofstream(path) << "some bytes";
    Person person;
    Open();
    person.SignInNextTime(false, false);
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && Quiet(); }));
    m_frame->QueuePath(first, false);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 1; }));
    Command(ID_TOOL_LOGOUT);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return !CKivCore::GetInstance()->IsLogin() && Quiet(); }));
    const std::string list = ReadWhole(Home() + "/.kiv/1_0_upload.ini");
    ASSERT_NE(std::string::npos, list.find("[" + first + "]"));
    ASSERT_TRUE(person.reader.notices.empty());

    ASSERT_EQ(0, chmod((Home() + "/.kiv").c_str(), 0500));
    // The same choices: the account file holds them already.
    person.SignInNextTime(false, false);
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && Rows() == 1 && Quiet(); })) << State(person);
    m_frame->QueuePath(second, false);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 2; }));
    // A save while signed in fails (as the save thread's next pass would):
    // then the list is still there and is saved again later.
    KivStoreProblem problem;
    EXPECT_FALSE(CKivCore::GetInstance()->SaveTasksBeforeClose(problem));
    const std::string where = "任务列表无法保存到 " + Home() + "/.kiv/：没有访问权限\n";
    ASSERT_TRUE(kivtest::PumpUntil([&] { return person.reader.notices.size() == 1 && Quiet(); }));
    EXPECT_EQ(person.reader.notices[0], where + "任务仍在列表中，稍后会再次保存。");
    // Signed out, it is not: what the next sign-in lacks is told.
    Command(ID_TOOL_LOGOUT);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return person.reader.notices.size() == 2 && Quiet(); }));
    EXPECT_EQ(person.reader.notices[1], where + "下次登录时将缺少这1个任务：\n" + second);
    EXPECT_EQ(Rows(), 0u);

    person.SignInNextTime(false, false);
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return SignedIn() && Rows() == 1 && Quiet(); }));
    CloseWithTheButton();
    EXPECT_EQ(person.reader.notices.size(), 2u) << "nothing changed since the start: the close tells nothing";
    EXPECT_EQ(ReadWhole(Home() + "/.kiv/1_0_upload.ini"), list);
}

}  // namespace
