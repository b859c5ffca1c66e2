#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "facade/IKivNoticeDelegate.h"
#include "src/ILoginHost.h"
#include "src/IMainViewHost.h"

class IAppCore;
class LoginDialog;
class MainView;
class ResourceManager;
class XPProgressBar;

// The one top-level window: the tool bar with the eight commands, the main
// view (the task list or the drop hint), the status bar with the state text
// and the space meter, and the sign-in dialog it owns. Commands that need
// an account open the sign-in dialog while nobody is signed in; paths
// dropped before sign-in wait here and are queued, paused, once it
// succeeds. Fixed size.
// A file of the client's own that cannot be read or written is told in a
// message over the window, one at a time.
class MainFrame : public wxFrame, public ILoginHost, public IMainViewHost, public IKivNoticeDelegate {
public:
    // Picks the paths of the "新建" command: appends them (full, UTF-8) and
    // returns true, or returns false when the user cancels.
    using FilePicker = std::function<bool(wxWindow* parent, std::vector<std::string>& paths)>;

    // On the facade.
    MainFrame(const wxString& title, const wxSize& size);
    // On the given core (the window tests' fake).
    MainFrame(const wxString& title, const wxSize& size, IAppCore* core);
    ~MainFrame() override;

    void OnQuit(wxCloseEvent& event);
    void OnWebsite(wxCommandEvent& event);
    void OnLogin(wxCommandEvent& event);
    void OnNew(wxCommandEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnLogout(wxCommandEvent& event);

    // The sign-in dialog for a drop: opened once the drop is over (a dialog
    // cannot be run from inside the toolkit's drop callback), and not at
    // all when somebody is signed in by then.
    void OnLogin() override;

    bool ShowSelectDialog(std::vector<std::string>& paths);
    // Replaces the picker (the default is FileSelectDialog); returns the
    // one that was in place.
    FilePicker SetFilePicker(FilePicker picker);
    // Shows one message over the window and returns once it is read (the
    // default is a message box); the tests replace it.
    using NoticeShower = std::function<void(wxWindow* parent, const wxString& text, const wxString& title)>;
    NoticeShower SetNoticeShower(NoticeShower shower);

    void UpdateStatusBar(wxString text) override;
    void UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap) override;
    void SetDropFilenames(const wxArrayString& files) override;
    const wxArrayString& GetDropFilenames() const { return m_arrDropFiles; }

    // ILoginHost, from the sign-in dialog on the user-interface thread.
    void LoginSucceed() override;
    void LogoutSucceed() override;

    void UpdateUserSpace();

    IAppCore* GetCore() const override { return m_pCore; }
    int GetFrameWidth() const override { return GetSize().GetWidth(); }

    // Whether new tasks start: while something runs or when the list is

    // empty; beside only paused tasks they are added paused as well.

    bool NewTasksStart() const override;
    void QueuePath(const std::string& path, bool start) override;

    // IKivNoticeDelegate, on any thread: post only.
    void StoreFailed(const KivStoreProblem& problem) override;
    // The message a store problem is told with.
    static wxString StoreProblemText(const KivStoreProblem& problem);
    MainView* GetMainView() const { return m_pMainView; }
    LoginDialog* GetLoginDialog() const { return m_pLoginDialog; }
    wxStaticText* GetStatusText() const { return m_pStatusText; }
    XPProgressBar* GetSpaceMeter() const { return m_pSpaceMeter; }

private:
    void _Init(const wxString& title, const wxSize& size);
    void _CreateToolBar();
    void _CreateMainView();
    void _CreateStatusBar();
    void _CreateLoginDialog(bool autoLogin);

    // Centres the dialog and runs it window-modal, unless it is up already.
    void _ShowLoginDialog();
    // Runs it from the event loop once the window is shown, unless somebody
    // is signed in by then.
    void _ShowLoginDialogLater();
    void _OnShow(wxShowEvent& event);
    bool WindowHasItsSize() const override { return m_bHasItsSize; }
    void ViewPainted() override;
    void _DialogLoopEnded();
    // True when somebody is signed in; otherwise opens the sign-in dialog.
    bool _SignedInOrAsk();
    void _OnStoreFailed(wxCommandEvent& event);
    // Boxes wait until the window stands mapped and framed: one shown
    // before the window manager has framed and stacked the window may end
    // below it. True once they may come; the wait looks again a moment
    // later, and then shows what waited.
    bool _ReadyForBoxes();
    void _WaitForBoxes();
    void _OnBoxWait(wxTimerEvent& event);
    // Shows the waiting messages, one after the other.
    void _ShowNotices();
    // Shows one message and returns once it is read.
    void _ShowNotice(const wxString& text);

    IAppCore* m_pCore = nullptr;
    ResourceManager* m_pResources = nullptr;
    wxToolBar* m_pToolBar = nullptr;
    wxStatusBar* m_pStatusBar = nullptr;
    MainView* m_pMainView = nullptr;
    LoginDialog* m_pLoginDialog = nullptr;
    wxStaticText* m_pStatusText = nullptr;
    XPProgressBar* m_pSpaceMeter = nullptr;
    wxArrayString m_arrDropFiles;
    wxString m_strTitle;
    FilePicker m_picker;
    NoticeShower m_noticeShower;
    bool m_bLoginWhenShown = false;
    // The sign-in dialog waits for the window to be framed.
    bool m_bLoginWhenReady = false;
    wxTimer m_boxWait;
    // Mapped without a frame since then (a manager that draws none).
    bool m_bMappedSeen = false;
    std::chrono::steady_clock::time_point m_mappedSince;
    // The sign-in dialog was asked for while another loop ran.
    bool m_bLoginAfterDialogs = false;
    bool m_bHasItsSize = false;  // drawn at the size it keeps
    // Dialogs of this window running their own loops now (one at a time:
    // what comes meanwhile waits), and a close that waits for them.
    int m_nDialogLoops = 0;
    bool m_bCloseAfterDialogs = false;
    // Messages waiting to be shown, and whether one is up.
    std::vector<wxString> m_notices;
    bool m_bNoticeUp = false;
    // The window is closing (its last message may be up).
    bool m_bClosing = false;

    wxDECLARE_EVENT_TABLE();
};
