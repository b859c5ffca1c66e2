#include "src/LoginDialog.h"

#include "src/ControlIds.h"
#include "src/DialogPlacement.h"
#include "src/IAppCore.h"
#include "src/ILoginHost.h"
#include "src/PageUrls.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"

const wxEventType EVENT_LOGIN_SUCCEED = wxNewEventType();
const wxEventType EVENT_LOGIN_FAILED = wxNewEventType();
namespace {
// Posted by the dialog to itself to sign in: at start with automatic
// sign-in, and for Enter in the password field.
const wxEventType EVENT_LOGIN = wxNewEventType();
}  // namespace
const wxEventType EVENT_LOGOUT = wxNewEventType();

// clang-format off
wxBEGIN_EVENT_TABLE(LoginDialog, wxDialog)
    EVT_BUTTON(ID_LOGIN_REGISTER, LoginDialog::OnRegister)
    EVT_BUTTON(ID_LOGIN_FORGET, LoginDialog::OnForget)
    EVT_BUTTON(ID_LOGIN_CANCEL, LoginDialog::OnCancel)
    EVT_BUTTON(ID_LOGIN_LOGIN, LoginDialog::OnLogin)
    EVT_COMMAND(wxID_ANY, EVENT_LOGIN_SUCCEED, LoginDialog::DoLoginSucceedEvent)
    EVT_COMMAND(wxID_ANY, EVENT_LOGIN_FAILED, LoginDialog::DoLoginFailedEvent)
    EVT_COMMAND(wxID_ANY, EVENT_LOGIN, LoginDialog::OnLogin)
    EVT_COMMAND(wxID_ANY, EVENT_LOGOUT, LoginDialog::DoLogoutEvent)
    EVT_TEXT_ENTER(ID_LOGIN_PASSWORD, LoginDialog::DoPasswordEnterEvent)
    EVT_CHECKBOX(ID_LOGIN_REMEMBER, LoginDialog::DoRememberCheckedEvent)
    EVT_CHECKBOX(ID_LOGIN_AUTOLOGIN, LoginDialog::DoAutologinCheckedEvent)
    EVT_INIT_DIALOG(LoginDialog::DoInitDialogEvent)
wxEND_EVENT_TABLE()
// clang-format on

LoginDialog::LoginDialog(wxWindow* parent, const wxString& title, bool autoLogin, IAppCore* core, ILoginHost* host)
    : m_pCore(core), m_pResources(ResourceManager::GetInstance()), m_pHost(host)
{
    wxDialog::Create(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog");
    if (m_pCore) m_pCore->SetLoginDelegate(this);
    SetSize(395, 300);
    SetBackgroundColour(wxColour(237, 237, 237));

    // What the facade remembers; the credential text is shown (masked) only
    // when it is remembered, and sent back as it is.
    wxString account, password;
    bool remember = false, autoLoginChoice = false;
    if (m_pCore) {
        account = wxString::FromUTF8(m_pCore->GetLocalAccount());
        remember = m_pCore->IsRemember();
        autoLoginChoice = m_pCore->IsAutoLogin();
        if (remember) password = wxString::FromUTF8(m_pCore->GetLocalPassword());
    }

    wxBitmap banner = m_pResources ? m_pResources->GetLoginDlgBgImg() : wxBitmap();
    m_pBanner = new wxStaticBitmap(this, wxID_ANY, banner, wxDefaultPosition, wxDefaultSize, 0);
    m_pAccount = new wxTextCtrl(this, ID_LOGIN_ACCOUNT, account, wxPoint(60, 100), wxSize(200, 25), 0);
    m_pPassword = new wxTextCtrl(this, ID_LOGIN_PASSWORD, password, wxPoint(60, 140), wxSize(200, 25),
                                 wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    m_pRegister = new wxButton(this, ID_LOGIN_REGISTER, wxString::FromUTF8("注册帐号"), wxPoint(280, 100));
    m_pForget = new wxButton(this, ID_LOGIN_FORGET, wxString::FromUTF8("找回密码"), wxPoint(280, 140));
    m_pRemember = new wxCheckBox(this, ID_LOGIN_REMEMBER, wxString::FromUTF8("记住密码"), wxPoint(60, 180));
    m_pAutoLogin = new wxCheckBox(this, ID_LOGIN_AUTOLOGIN, wxString::FromUTF8("自动登录"), wxPoint(180, 180));
    m_pLogin = new wxButton(this, ID_LOGIN_LOGIN, wxString::FromUTF8("登录"), wxPoint(60, 220));
    m_pCancel = new wxButton(this, ID_LOGIN_CANCEL, wxString::FromUTF8("取消"), wxPoint(180, 220));
    m_pMessage = new wxStaticText(this, ID_LOGIN_MESSAGE, wxString(), wxPoint(70, 80), wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL);
    m_pMessage->SetForegroundColour(wxColour(255, 0, 0));

    // Automatic sign-in implies remembering the credential.
    m_pRemember->SetValue(autoLoginChoice || remember);
    m_pAutoLogin->SetValue(autoLoginChoice);

    Centre(wxBOTH);
    CentreOnParentWhenShown(this);
    if (autoLogin) _Post(EVENT_LOGIN);
}

LoginDialog::~LoginDialog()
{
    // No report reaches the dialog once this returns.
    if (m_pCore) m_pCore->SetLoginDelegate(nullptr);
}

void LoginDialog::_Post(wxEventType type)
{
    wxCommandEvent event(type, 0);
    wxPostEvent(GetEventHandler(), event);
}

void LoginDialog::_ShowMessage(const wxString& text)
{
    // Shown as it is: an "&" in a service's message is no mnemonic.
    m_pMessage->SetLabelText(text);
}

// ---- facade reports (sign-in thread, or the caller's) ----

void LoginDialog::LoginSucceed()
{
    _Post(EVENT_LOGIN_SUCCEED);
}

void LoginDialog::LoginFailed()
{
    _Post(EVENT_LOGIN_FAILED);
}

void LoginDialog::LogoutFinish()
{
    _Post(EVENT_LOGOUT);
}

// ---- handlers ----

void LoginDialog::OnLogin(wxCommandEvent&)
{
    if (!m_pAccount || !m_pPassword || !m_pCore) return;
    // One sign-in at a time: Enter pressed again while the first is on its
    // way sends nothing more.
    if (m_bSigningIn) return;
    const wxString account = m_pAccount->GetValue();
    const wxString password = m_pPassword->GetValue();
    _ShowMessage(wxString());
    if (account.empty()) {
        _ShowMessage(wxString::FromUTF8("请输入Kiv网盘帐号/手机/邮箱"));
        m_pAccount->SetFocus();
        return;
    }
    if (password.empty()) {
        _ShowMessage(wxString::FromUTF8("\t请输入你的密码"));
        m_pPassword->SetFocus();
        return;
    }
    const bool autoLogin = m_pAutoLogin->GetValue();
    const bool remember = m_pRemember->GetValue() || autoLogin;
    m_pLogin->Enable(false);
    m_bSigningIn = true;
    // May report at once, on this thread (already signed in): the reports
    // are posted, so the flag is set before any of them is handled.
    m_pCore->Login(std::string(account.utf8_str()), std::string(password.utf8_str()), remember, autoLogin);
}

void LoginDialog::DoLoginSucceedEvent(wxCommandEvent&)
{
    m_bSigningIn = false;
    m_pLogin->Enable(true);
    if (m_pHost) m_pHost->LoginSucceed();
    // Ends once a box of its own over it is read.
    if (m_nBoxesUp > 0)
        m_bCloseAfterBoxes = true;
    else
        Close(false);
}

void LoginDialog::DoLoginFailedEvent(wxCommandEvent&)
{
    m_bSigningIn = false;
    m_pLogin->Enable(true);
    if (m_pCore) _ShowMessage(wxString::FromUTF8(m_pCore->GetErrorMsg()));
}

void LoginDialog::DoLogoutEvent(wxCommandEvent&)
{
    if (m_pHost) m_pHost->LogoutSucceed();
}

void LoginDialog::OnRegister(wxCommandEvent&)
{
    _OpenPage(PageUrls::RegisterPage());
}

void LoginDialog::OnForget(wxCommandEvent&)
{
    _OpenPage(PageUrls::PasswordRecoveryPage());
}

void LoginDialog::EndRun()
{
    if (!IsModal()) return;
    if (m_nBoxesUp == 0) {
        EndModal(wxID_CANCEL);
        return;
    }
    m_bCloseAfterBoxes = true;
    for (wxWindow* window : wxTopLevelWindows) {
        wxDialog* box = dynamic_cast<wxDialog*>(window);
        if (box && box->GetParent() == this && box->IsModal()) box->EndModal(wxID_CANCEL);
    }
}

void LoginDialog::_OpenPage(const wxString& url)
{
    // A box that tells a failed open runs a loop over this dialog's: the
    // dialog does not end under it (its loop would never return).
    ++m_nBoxesUp;
    UrlOpener::OpenOrTell(this, url);
    if (--m_nBoxesUp == 0 && m_bCloseAfterBoxes) {
        m_bCloseAfterBoxes = false;
        Close(false);
    }
}

void LoginDialog::OnCancel(wxCommandEvent&)
{
    Close(false);
}

void LoginDialog::DoPasswordEnterEvent(wxCommandEvent&)
{
    _Post(EVENT_LOGIN);
}

void LoginDialog::DoRememberCheckedEvent(wxCommandEvent&)
{
    if (!m_pRemember->GetValue()) m_pAutoLogin->SetValue(false);
}

void LoginDialog::DoAutologinCheckedEvent(wxCommandEvent&)
{
    if (m_pAutoLogin->GetValue()) m_pRemember->SetValue(true);
}

void LoginDialog::DoInitDialogEvent(wxInitDialogEvent&)
{
    if (!m_pRemember->GetValue()) m_pPassword->ChangeValue(wxString());
    m_pPassword->SelectAll();
}
