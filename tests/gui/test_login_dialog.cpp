// The sign-in dialog on a fake facade: its controls and layout, what it
// prefills from the facade, the coupling of its two boxes, the checks
// before a sign-in with their messages and focus, what it hands the
// facade, the outcome of a sign-in, real typing with Enter pressed twice,
// the two page buttons, and automatic sign-in.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "src/ControlIds.h"
#include "src/LoginDialog.h"
#include "src/PageUrls.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"

namespace {

using kivtest::Utf8;

// Each test drives a real dialog between two fakes: the facade records every sign-in request and
// answers only when told to, and the host counts what the dialog passes on. Remembered values go
// into m_core before Open, because the dialog is already prefilled when Open returns. Fill, Click
// and Press then act as the user, and Pump runs the event loop until an expected state shows up,
// since answers and focus changes may arrive later. TearDown ends each test by waiting for the
// windows to go.
class LoginDialogTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The pointer is null when a test has already destroyed its frame. Destroy on a top-level
        // window only schedules the deletion, so the loop has to run until the window list is
        // empty; the delegate check below means something only after the dialog's destructor has
        // run.
        if (m_frame) m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_EQ(m_core.LoginDelegate(), nullptr) << "the dialog withdraws as the login delegate";
    }
    // Leaves the dialog hidden, so tests that depend on focus or visibility show it themselves. A
    // test that opens more than once must destroy the earlier frame first, since m_frame is
    // overwritten here and TearDown destroys only the last one.
    void Open(bool autoLogin = false)
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxDefaultPosition, wxSize(660, 420));
        m_frame->Show();
        m_dialog = new LoginDialog(m_frame, wxString::FromUTF8("登录"), autoLogin, &m_core, &m_host);
    }
    bool Pump(const std::function<bool()>& condition) { return kivtest::PumpUntil(condition); }

    void Click(wxCheckBox* box)
    {
        // SetValue sends no event, so the event is built by hand. The box flips first, as in a
        // real click, so that a handler reading either the box or the event sees the new state.
        box->SetValue(!box->GetValue());
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(box->GetValue() ? 1 : 0);
        event.SetEventObject(box);
        box->ProcessWindowEvent(event);
    }
    // Runs the handlers synchronously, so their direct effects can be checked on the next line.
    // The event goes straight to the button, whether enabled or not, and the id must belong to a
    // control of the dialog because the lookup result is dereferenced.
    void Press(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(m_dialog->FindWindow(id));
        m_dialog->FindWindow(id)->ProcessWindowEvent(event);
    }
    void Fill(const char* account, const char* password)
    {
        // ChangeValue, unlike SetValue, sends no text event, so filling a field triggers no
        // handler.
        m_dialog->GetAccountField()->ChangeValue(wxString::FromUTF8(account));
        m_dialog->GetPasswordField()->ChangeValue(wxString::FromUTF8(password));
    }
    // GetLabelText drops the mnemonic marks: a label stored as "a && b" comes back as "a & b",
    // which is what the user sees.
    std::string Message() { return Utf8(m_dialog->GetMessageLine()->GetLabelText()); }

    // The dialog is given pointers to both fakes, so they must outlive it; TearDown waits for the
    // windows to go before the fixture's members are destroyed.
    kivtest::FakeAppCore m_core;
    kivtest::FakeLoginHost m_host;
    wxFrame* m_frame = nullptr;
    // A child of m_frame and deleted along with it, so the pointer is stale once the frame has
    // been destroyed.
    LoginDialog* m_dialog = nullptr;
};

TEST_F(LoginDialogTest, ControlsStandWhereTheFormPutsThem)
{
    Open();
    EXPECT_EQ(Utf8(m_dialog->GetTitle()), "登录");
    EXPECT_EQ(m_dialog->GetSize(), wxSize(395, 300));
    EXPECT_EQ(m_dialog->GetBackgroundColour(), wxColour(237, 237, 237));
    EXPECT_EQ(m_dialog->GetParent(), m_frame);
    EXPECT_EQ(m_core.LoginDelegate(), static_cast<IKivLoginDelegate*>(m_dialog));

    struct Control {
        int id;
        const char* label;
        wxPoint position;
    };
    for (const Control& c : {Control{ID_LOGIN_REGISTER, "注册帐号", {280, 100}},
                             Control{ID_LOGIN_FORGET, "找回密码", {280, 140}},
                             Control{ID_LOGIN_REMEMBER, "记住密码", {60, 180}},
                             Control{ID_LOGIN_AUTOLOGIN, "自动登录", {180, 180}},
                             Control{ID_LOGIN_LOGIN, "登录", {60, 220}}, Control{ID_LOGIN_CANCEL, "取消", {180, 220}},
                             Control{ID_LOGIN_MESSAGE, "", {70, 80}}}) {
        SCOPED_TRACE(c.id);
        wxWindow* window = m_dialog->FindWindow(c.id);
        // Fatal, because the checks below dereference the window.
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Utf8(window->GetLabel()), c.label);
        EXPECT_EQ(window->GetPosition(), c.position);
    }
    wxTextCtrl* account = m_dialog->GetAccountField();
    wxTextCtrl* password = m_dialog->GetPasswordField();
    EXPECT_EQ(account->GetId(), ID_LOGIN_ACCOUNT);
    EXPECT_EQ(account->GetPosition(), wxPoint(60, 100));
    // Only the width is compared: the natural height of a single-line field depends on the font
    // and theme.
    EXPECT_EQ(account->GetSize().GetWidth(), 200);
    EXPECT_FALSE(account->HasFlag(wxTE_PASSWORD) || account->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(password->GetId(), ID_LOGIN_PASSWORD);
    EXPECT_EQ(password->GetPosition(), wxPoint(60, 140));
    EXPECT_EQ(password->GetSize().GetWidth(), 200);
    EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(password->HasFlag(wxTE_PROCESS_ENTER)) << "only the password field reports Enter";
    EXPECT_EQ(m_dialog->GetMessageLine()->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_TRUE(m_dialog->GetMessageLine()->HasFlag(wxALIGN_CENTRE_HORIZONTAL));
    EXPECT_EQ(m_dialog->GetDefaultItem(), nullptr) << "no default button";

    // The banner is the first control, at the top left.
    wxStaticBitmap* banner = dynamic_cast<wxStaticBitmap*>(m_dialog->GetChildren().GetFirst()->GetData());
    // Children are listed in creation order, so the cast gives null if anything other than a
    // bitmap control was created first.
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->GetPosition(), wxPoint(0, 0));
    // IsSameAs compares the shared bitmap data, not the pixels, so a separately loaded copy of the
    // same picture would fail here.
    EXPECT_TRUE(banner->GetBitmap().IsSameAs(ResourceManager::GetInstance()->GetLoginDlgBgImg()));
}

TEST_F(LoginDialogTest, PrefillsWhatTheFacadeRemembers)
{
    struct Case {
        bool remember, autoLogin;
        const char* password;  // shown
        bool rememberBox, autoBox;
    };
    // The third case is the uneven one: with automatic sign-in stored but remembering off, both
    // boxes come up ticked, yet the stored password is not shown.
    for (const Case& c : {Case{false, false, "", false, false}, Case{true, false, "0123456789abcdef0123456789abcdef01234567", true, false},
                          Case{false, true, "", true, true}, Case{true, true, "0123456789abcdef0123456789abcdef01234567", true, true}}) {
        SCOPED_TRACE(std::to_string(c.remember) + std::to_string(c.autoLogin));
        m_core.localAccount = "小明@例子.cn";
        m_core.localPassword = "0123456789abcdef0123456789abcdef01234567";
        m_core.remember = c.remember;
        m_core.autoLogin = c.autoLogin;
        Open();
        EXPECT_EQ(Utf8(m_dialog->GetAccountField()->GetValue()), "小明@例子.cn");
        EXPECT_EQ(Utf8(m_dialog->GetPasswordField()->GetValue()), c.password);
        EXPECT_EQ(m_dialog->GetRememberBox()->GetValue(), c.rememberBox);
        EXPECT_EQ(m_dialog->GetAutoLoginBox()->GetValue(), c.autoBox);
        m_frame->Destroy();
        // Cleared so that TearDown does not destroy this frame a second time if the loop ends
        // here.
        m_frame = nullptr;
        ASSERT_TRUE(Pump([] { return wxTopLevelWindows.empty(); }));
    }
}

// Remember off with automatic on is the one state no click may lead to. From both ticked, clearing
// remember clears automatic too, while clearing automatic leaves remember ticked; ticking
// automatic from neither ticks both.
TEST_F(LoginDialogTest, AutomaticSignInImpliesRememberingAtEveryClick)
{
    Open();
    wxCheckBox* remember = m_dialog->GetRememberBox();
    wxCheckBox* autoLogin = m_dialog->GetAutoLoginBox();
    struct Case {
        bool remember, autoLogin;  // before
        bool clickAuto;            // which box is clicked
        bool rememberAfter, autoAfter;
    };
    for (const Case& c : {Case{true, true, false, false, false}, Case{true, false, false, false, false},
                          Case{false, false, false, true, false}, Case{false, false, true, true, true},
                          Case{true, false, true, true, true}, Case{true, true, true, true, false}}) {
        SCOPED_TRACE(std::to_string(c.remember) + std::to_string(c.autoLogin) + (c.clickAuto ? " auto" : " remember"));
        // Setting the boxes directly sends no event, so the starting state is exactly the one in
        // the table and only the click below runs the coupling.
        remember->SetValue(c.remember);
        autoLogin->SetValue(c.autoLogin);
        Click(c.clickAuto ? autoLogin : remember);
        EXPECT_EQ(remember->GetValue(), c.rememberAfter);
        EXPECT_EQ(autoLogin->GetValue(), c.autoAfter);
    }
}

TEST_F(LoginDialogTest, EmptyFieldsAreRefusedWithAMessageAndTheFocusThere)
{
    Open();
    m_dialog->Show();
    m_dialog->Raise();

    Fill("", "secret");
    Press(ID_LOGIN_LOGIN);
    EXPECT_EQ(Message(), "请输入Kiv网盘帐号/手机/邮箱");
    // Focus can change with a delay after the window is shown and raised, so it is awaited rather
    // than checked at once.
    EXPECT_TRUE(Pump([&] { return wxWindow::FindFocus() == m_dialog->GetAccountField(); }));

    Fill("demo", "");
    Press(ID_LOGIN_LOGIN);
    EXPECT_EQ(Message(), "\t请输入你的密码");
    EXPECT_TRUE(Pump([&] { return wxWindow::FindFocus() == m_dialog->GetPasswordField(); }));
    // Covers both refused attempts above: neither reached the facade, and the button stayed
    // usable.
    EXPECT_TRUE(m_core.logins.empty());
    EXPECT_TRUE(m_dialog->GetLoginButton()->IsEnabled());

    // Only the empty text counts as empty: blanks are sent as they are.
    Fill("  ", " ");
    Press(ID_LOGIN_LOGIN);
    EXPECT_EQ(Message(), "");
    ASSERT_EQ(m_core.logins.size(), 1u);
    EXPECT_EQ(m_core.logins[0].account, "  ");
    EXPECT_EQ(m_core.logins[0].password, " ");
}

TEST_F(LoginDialogTest, SignInHandsTheFieldsAndChoicesToTheFacade)
{
    Open();
    struct Case {
        bool rememberBox, autoBox;
        bool remember, autoLogin;  // passed on
    };
    for (const Case& c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{true, true, true, true},
                          Case{false, true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.rememberBox) + std::to_string(c.autoBox));
        // Emptied each round so that the count of one and index 0 refer to this round's request.
        m_core.logins.clear();
        Fill("用户@例子.cn", "密码&1");
        m_dialog->GetRememberBox()->SetValue(c.rememberBox);
        m_dialog->GetAutoLoginBox()->SetValue(c.autoBox);
        Press(ID_LOGIN_LOGIN);
        ASSERT_EQ(m_core.logins.size(), 1u);
        EXPECT_EQ(m_core.logins[0].account, "用户@例子.cn") << "UTF-8 whatever the locale";
        EXPECT_EQ(m_core.logins[0].password, "密码&1");
        EXPECT_EQ(m_core.logins[0].remember, c.remember);
        EXPECT_EQ(m_core.logins[0].autoLogin, c.autoLogin);
        EXPECT_FALSE(m_dialog->GetLoginButton()->IsEnabled());
        EXPECT_TRUE(m_dialog->IsSigningIn());
        // The failure ends this round's sign-in. The next round must wait for that, because a
        // request made while one is on its way sends nothing.
        m_core.AnswerLogin(false, "x");
        ASSERT_TRUE(Pump([&] { return !m_dialog->IsSigningIn(); }));
    }
}

TEST_F(LoginDialogTest, OutcomeOfASignIn)
{
    Open();
    m_dialog->Show();
    Fill("demo", "wrong");
    Press(ID_LOGIN_LOGIN);
    // The ampersand is there on purpose: in a label it would normally be taken as a mnemonic mark
    // and vanish.
    m_core.AnswerLogin(false, "密码错误 & 帐号已锁定");
    ASSERT_TRUE(Pump([&] { return m_dialog->GetLoginButton()->IsEnabled(); }));
    EXPECT_EQ(Message(), "密码错误 & 帐号已锁定") << "shown literally, in UTF-8";
    EXPECT_TRUE(m_dialog->IsShown()) << "a failed sign-in leaves the dialog open";
    EXPECT_EQ(m_host.succeeded, 0);

    Fill("demo", "demo");
    Press(ID_LOGIN_LOGIN);
    EXPECT_EQ(Message(), "") << "a new attempt clears the message";
    m_core.AnswerLogin(true);
    ASSERT_TRUE(Pump([&] { return m_host.succeeded == 1; }));
    EXPECT_FALSE(m_dialog->IsShown());
    // The button is enabled again after a success too, so the hidden dialog can be used for a
    // later sign-in.
    EXPECT_TRUE(m_dialog->GetLoginButton()->IsEnabled());

    // The end of a sign-out reaches the host through the dialog.
    m_core.Logout();
    ASSERT_TRUE(Pump([&] { return m_host.loggedOut == 1; }));
}

TEST_F(LoginDialogTest, TypedPasswordAndEnterTwiceSignInOnce)
{
    Open();
    m_dialog->GetAccountField()->ChangeValue("demo");
    m_dialog->Show();
    m_dialog->Raise();
    m_dialog->GetPasswordField()->SetFocus();
    // The simulator types into whichever window has the focus, so typing before this holds could
    // lose the text.
    ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == m_dialog->GetPasswordField(); }));

    wxUIActionSimulator sim;
    sim.Text("s3cret");
    ASSERT_TRUE(Pump([&] { return m_dialog->GetPasswordField()->GetValue() == "s3cret"; }));
    sim.Char(WXK_RETURN);
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(Pump([&] { return !m_core.logins.empty(); }));
    // Both presses are handled before the sign-in thread answers.
    int enters = 0;
    m_dialog->Bind(wxEVT_TEXT_ENTER, [&](wxCommandEvent& e) {
        ++enters;
        // Skip lets the event go on to further handlers; without it the counter would swallow the
        // Enter and the test would prove nothing about the dialog.
        e.Skip();
    });
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(Pump([&] { return enters == 1; }));
    // The queue is drained before counting, so a wrongly queued second request would have had its
    // chance to appear.
    ASSERT_TRUE(Pump([&] { return !wxTheApp->HasPendingEvents(); }));
    ASSERT_EQ(m_core.logins.size(), 1u) << "a second sign-in while the first is on its way sends nothing";
    EXPECT_EQ(m_core.logins[0].account, "demo");
    EXPECT_EQ(m_core.logins[0].password, "s3cret");
    EXPECT_FALSE(m_dialog->GetLoginButton()->IsEnabled());

    // Once it has failed, Enter signs in again.
    m_core.AnswerLogin(false, "网络错误");
    ASSERT_TRUE(Pump([&] { return m_dialog->GetLoginButton()->IsEnabled(); }));
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(Pump([&] { return m_core.logins.size() == 2; }));
}

TEST_F(LoginDialogTest, PageButtonsOpenTheirPagesAndCancelHides)
{
    std::vector<wxString> opened;
    // The handler is static and outlasts the test, and this one captures a local vector by
    // reference, so the previous handler is kept and put back at the end.
    UrlOpener::Handler before = UrlOpener::SetHandlerForTest([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    Open();
    m_dialog->Show();
    Press(ID_LOGIN_REGISTER);
    Press(ID_LOGIN_FORGET);
    EXPECT_EQ(opened, (std::vector<wxString>{PageUrls::RegisterPage(), PageUrls::PasswordRecoveryPage()}));
    for (const wxString& url : opened) EXPECT_TRUE(url.StartsWith("https://")) << url;
    EXPECT_NE(PageUrls::RegisterPage(), PageUrls::PasswordRecoveryPage());
    EXPECT_TRUE(m_dialog->IsShown());
    Press(ID_LOGIN_CANCEL);
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_TRUE(m_core.logins.empty());
    UrlOpener::SetHandlerForTest(before);
}

TEST_F(LoginDialogTest, EachShowingEmptiesAnUnrememberedPassword)
{
    m_core.localAccount = "demo";
    m_core.localPassword = "0123456789abcdef0123456789abcdef01234567";
    m_core.remember = true;
    Open();
    m_dialog->Show();
    // 40 is the length of the stored credential, which is prefilled whole.
    EXPECT_EQ(m_dialog->GetPasswordField()->GetValue().length(), 40u);
    long from = -1, to = -1;
    m_dialog->GetPasswordField()->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 40) << "the whole text is selected";
    m_dialog->Hide();

    // No click event is sent here, so the emptying checked below has to come from the showing
    // itself.
    m_dialog->GetRememberBox()->SetValue(false);
    m_dialog->Show();
    EXPECT_EQ(m_dialog->GetPasswordField()->GetValue(), "");
}

TEST_F(LoginDialogTest, AutomaticSignInStartsByItself)
{
    m_core.localAccount = "demo";
    m_core.localPassword = "0123456789abcdef0123456789abcdef01234567";
    m_core.remember = true;
    m_core.autoLogin = true;
    Open(true);
    // Nothing is pressed and the dialog is never shown: opening it with the flag and running the
    // event loop is enough.
    ASSERT_TRUE(Pump([&] { return m_core.logins.size() == 1; }));
    EXPECT_EQ(m_core.logins[0].password, m_core.localPassword) << "the credential goes back as it came";
    EXPECT_TRUE(m_core.logins[0].remember);
    EXPECT_TRUE(m_core.logins[0].autoLogin);
    m_core.AnswerLogin(true);
    ASSERT_TRUE(Pump([&] { return m_host.succeeded == 1; }));
}

TEST_F(LoginDialogTest, AutomaticSignInWithoutACredentialAsksForThePassword)
{
    m_core.localAccount = "demo";
    m_core.autoLogin = true;
    Open(true);
    m_dialog->Show();
    m_dialog->Raise();
    // A label that is no longer empty signals that the automatic attempt has run and been refused;
    // only then are the message, the focus and the absence of a request worth checking.
    ASSERT_TRUE(Pump([&] { return !m_dialog->GetMessageLine()->GetLabel().empty(); }));
    EXPECT_EQ(Message(), "\t请输入你的密码");
    EXPECT_TRUE(Pump([&] { return wxWindow::FindFocus() == m_dialog->GetPasswordField(); }));
    EXPECT_TRUE(m_core.logins.empty());
}

}  // namespace
