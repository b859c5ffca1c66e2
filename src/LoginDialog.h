#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "facade/IKivLoginDelegate.h"

class IAppCore;
class ILoginHost;
class ResourceManager;

// Posted by the dialog to itself when the facade reports; each is a
// wxCommandEvent with id 0 and no payload.
extern const wxEventType EVENT_LOGIN_SUCCEED;
extern const wxEventType EVENT_LOGIN_FAILED;
extern const wxEventType EVENT_LOGOUT;

// The sign-in form: account, password, "记住密码" and "自动登录", sign-in
// and cancel, the registration and password-recovery pages, and a red
// message line. Created once by the main window and reused: closing it only
// hides it. It is the facade's login delegate; the reports come on the
// sign-in thread and are posted to the dialog, whose handlers pass the
// result on to the host on the user-interface thread.
class LoginDialog : public wxDialog, public IKivLoginDelegate {
public:
    // With autoLogin the sign-in starts, with the prefilled fields, as soon
    // as the main loop runs. The core and the host may be null.
    LoginDialog(wxWindow* parent, const wxString& title, bool autoLogin, IAppCore* core, ILoginHost* host);
    ~LoginDialog() override;

    // IKivLoginDelegate, on any thread: post only.
    void LoginSucceed() override;
    void LoginFailed() override;
    void LogoutFinish() override;

    // A sign-in was sent and its outcome has not come yet.
    bool IsSigningIn() const { return m_bSigningIn; }
    // Ends the dialog's run: at once, or once a box of its own that is up
    // over it has ended (which it ends first).
    void EndRun();

    wxTextCtrl* GetAccountField() const { return m_pAccount; }
    wxTextCtrl* GetPasswordField() const { return m_pPassword; }
    wxCheckBox* GetRememberBox() const { return m_pRemember; }
    wxCheckBox* GetAutoLoginBox() const { return m_pAutoLogin; }
    wxButton* GetLoginButton() const { return m_pLogin; }
    wxStaticText* GetMessageLine() const { return m_pMessage; }

    void OnRegister(wxCommandEvent& event);
    void OnForget(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnLogin(wxCommandEvent& event);
    void DoLoginSucceedEvent(wxCommandEvent& event);
    void DoLoginFailedEvent(wxCommandEvent& event);
    void DoLogoutEvent(wxCommandEvent& event);
    void DoPasswordEnterEvent(wxCommandEvent& event);
    void DoRememberCheckedEvent(wxCommandEvent& event);
    void DoAutologinCheckedEvent(wxCommandEvent& event);
    void DoInitDialogEvent(wxInitDialogEvent& event);

private:
    void _Post(wxEventType type);
    void _ShowMessage(const wxString& text);
    // Opens a page, or tells over the dialog that it could not.
    void _OpenPage(const wxString& url);

    IAppCore* m_pCore;
    ResourceManager* m_pResources;
    ILoginHost* m_pHost;
    wxStaticBitmap* m_pBanner = nullptr;
    wxTextCtrl* m_pAccount = nullptr;
    wxTextCtrl* m_pPassword = nullptr;
    wxButton* m_pRegister = nullptr;
    wxButton* m_pForget = nullptr;
    wxCheckBox* m_pRemember = nullptr;
    wxCheckBox* m_pAutoLogin = nullptr;
    wxButton* m_pCancel = nullptr;
    wxButton* m_pLogin = nullptr;
    wxStaticText* m_pMessage = nullptr;
    bool m_bSigningIn = false;
    // Boxes of the dialog's own up over it, and a sign-in's end that waits
    // for them.
    int m_nBoxesUp = 0;
    bool m_bCloseAfterBoxes = false;

    wxDECLARE_EVENT_TABLE();
};
