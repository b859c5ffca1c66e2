#include "src/MainFrame.h"

#include <algorithm>

#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/statbmp.h>

#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/DialogPlacement.h"
#include "src/FileSelectDialog.h"
#include "src/IAppCore.h"
#include "src/KivAppCore.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainView.h"
#include "src/PageUrls.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"
#include "src/XPProgressBar.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnQuit)
    EVT_MENU(ID_TOOL_WEBSITE, MainFrame::OnWebsite)
    EVT_MENU(ID_TOOL_LOGIN, MainFrame::OnLogin)
    EVT_MENU(ID_TOOL_NEW, MainFrame::OnNew)
    EVT_MENU(ID_TOOL_START, MainFrame::OnStart)
    EVT_MENU(ID_TOOL_STOP, MainFrame::OnStop)
    EVT_MENU(ID_TOOL_DELETE, MainFrame::OnDelete)
    EVT_MENU(ID_TOOL_CLEAR, MainFrame::OnClear)
    EVT_MENU(ID_TOOL_LOGOUT, MainFrame::OnLogout)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

wxString Text(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Posted by the window to itself when the facade tells of a store problem;
// the string is the message.
const wxEventTypeTag<wxCommandEvent> EVENT_STORE_FAILED(wxNewEventType());

}  // namespace

MainFrame::MainFrame(const wxString& title, const wxSize& size)
{
    // The first call makes the facade, which reads the remembered account.
    m_pCore = KivAppCore::GetInstance();
    _Init(title, size);
}

MainFrame::MainFrame(const wxString& title, const wxSize& size, IAppCore* core)
{
    m_pCore = core;
    _Init(title, size);
}

MainFrame::~MainFrame()
{
    if (m_pCore) m_pCore->SetNoticeDelegate(nullptr);
}

void MainFrame::_Init(const wxString& title, const wxSize& size)
{
    wxFrame::Create(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame");
    m_strTitle = title;
    m_pResources = ResourceManager::GetInstance();
    SetMinSize(size);
    SetMaxSize(size);
    SetSize(size);

    _CreateToolBar();
    _CreateMainView();
    _CreateStatusBar();
    // The view was made before the status bar took its part of the window:
    // it ends above the bar, or the bar hides the bottom of the view.
    if (m_pMainView) m_pMainView->SetSize(GetClientSize());
    const bool autoLogin = m_pCore && m_pCore->IsAutoLogin();
    _CreateLoginDialog(autoLogin);
    Centre(wxBOTH);

    // The dialog has posted itself the sign-in; it is shown window-modal
    // from the event loop, once this window is up.
    Bind(wxEVT_SHOW, &MainFrame::_OnShow, this);
    Bind(EVENT_STORE_FAILED, &MainFrame::_OnStoreFailed, this);
    m_boxWait.SetOwner(this);
    Bind(wxEVT_TIMER, &MainFrame::_OnBoxWait, this, m_boxWait.GetId());
    if (m_pLoginDialog && autoLogin) _ShowLoginDialogLater();
    // Last: a problem met before the window was there comes at once.
    if (m_pCore) m_pCore->SetNoticeDelegate(this);
}

void MainFrame::_CreateToolBar()
{
    m_pToolBar = CreateToolBar(wxTB_TEXT, wxID_ANY);
    if (!m_pToolBar || !m_pResources) return;
    ResourceManager& res = *m_pResources;
    for (const wxBitmap* bitmap : {&res.GetCreateImg(), &res.GetStartImg(), &res.GetDeleteImg(), &res.GetClearImg(),
                                   &res.GetWebsiteImg(), &res.GetLoginImg()})
        if (!bitmap->IsOk()) return;
    m_pToolBar->SetToolBitmapSize(res.GetCreateImg().GetSize());
    m_pToolBar->AddTool(ID_TOOL_NEW, Text("新建"), res.GetCreateImg());
    m_pToolBar->AddSeparator();
    m_pToolBar->AddTool(ID_TOOL_START, Text("开始"), res.GetStartImg());
    m_pToolBar->AddTool(ID_TOOL_DELETE, Text("删除"), res.GetDeleteImg());
    m_pToolBar->AddTool(ID_TOOL_CLEAR, Text("清除已完成"), res.GetClearImg());
    m_pToolBar->AddStretchableSpace();
    m_pToolBar->AddTool(ID_TOOL_WEBSITE, Text("打开网盘"), res.GetWebsiteImg());
    m_pToolBar->AddTool(ID_TOOL_LOGIN, Text("登录"), res.GetLoginImg());
    m_pToolBar->Realize();
    // Under a window manager the window is first laid out a pixel or two
    // wide, until the manager gives it its size: the bar comes in once the
    // window is drawn at its size (ViewPainted).
    m_pToolBar->Hide();
}

void MainFrame::_CreateMainView()
{
    const wxSize client = GetClientSize();
    m_pMainView = new MainView(this, this, wxID_ANY, wxDefaultPosition, client);
}

void MainFrame::_CreateStatusBar()
{
    m_pStatusBar = CreateStatusBar();
    if (!m_pStatusBar || !m_pResources || !m_pResources->GetCloudImg().IsOk()) return;
    wxStaticBitmap* cloud = new wxStaticBitmap(m_pStatusBar, wxID_ANY, m_pResources->GetCloudImg());
    cloud->Move(5, 1);
    m_pStatusText = new wxStaticText(m_pStatusBar, wxID_ANY, Text("当前没有备份任务"), wxDefaultPosition,
                                     wxDefaultSize, 0);
    m_pStatusText->Move(25, 3);
    m_pSpaceMeter = new XPProgressBar(m_pStatusBar, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    m_pSpaceMeter->Move(500, 3);
}

void MainFrame::_CreateLoginDialog(bool autoLogin)
{
    m_pLoginDialog = new LoginDialog(this, Text("登录"), autoLogin, m_pCore, this);
}

// ---- the sign-in dialog ----

void MainFrame::_ShowLoginDialog()
{
    // Never a second run of a dialog that is up already.
    if (!m_pLoginDialog || m_pLoginDialog->IsModal()) return;
    // One whose loop has ended may stand shown all the same: the toolkit
    // carries out a show it put off (until the window manager told the
    // frame's size) also after the dialog was hidden. It runs again.
    if (m_pLoginDialog->IsShown()) m_pLoginDialog->Hide();
    // Never inside another loop of this window's (a message that is up):
    // it comes once that one has returned.
    if (m_nDialogLoops > 0) {
        m_bLoginAfterDialogs = true;
        return;
    }
    m_pLoginDialog->Centre(wxBOTH);
    ++m_nDialogLoops;
    m_pLoginDialog->ShowWindowModal();
    _DialogLoopEnded();
}

void MainFrame::_DialogLoopEnded()
{
    if (--m_nDialogLoops > 0) return;
    // A close that came while the dialog ran is carried out now that its
    // loop has returned.
    if (m_bCloseAfterDialogs) {
        CallAfter([this] { Close(); });
        return;
    }
    // What waited for that loop comes now, from the window's own loop: a
    // loop run inside another cannot end before it (the outer one would
    // never return, and the window could never close).
    if (m_bLoginAfterDialogs) {
        m_bLoginAfterDialogs = false;
        _ShowLoginDialogLater();
    }
    if (!m_notices.empty() && !m_bNoticeUp) CallAfter([this] { _ShowNotices(); });
}

void MainFrame::_ShowLoginDialogLater()
{
    if (!IsShown()) {
        m_bLoginWhenShown = true;
        return;
    }
    // Window-modal runs a loop of its own on this toolkit: not from inside
    // a constructor or a drop callback.
    CallAfter([this] {
        if (m_pCore && m_pCore->IsLogin()) return;
        if (!_ReadyForBoxes()) {
            m_bLoginWhenReady = true;
            _WaitForBoxes();
            return;
        }
        _ShowLoginDialog();
    });
}

bool MainFrame::_ReadyForBoxes()
{
    bool mapped = false;
    if (ReadyForBoxes(this, &mapped)) return true;
    if (!mapped) {
        m_bMappedSeen = false;
        return false;
    }
    // A window manager that draws no frame around the window: once it has
    // stood mapped a while.
    const auto now = std::chrono::steady_clock::now();
    if (!m_bMappedSeen) {
        m_bMappedSeen = true;
        m_mappedSince = now;
    }
    return now - m_mappedSince >= std::chrono::seconds(2);
}

void MainFrame::_WaitForBoxes()
{
    if (!m_boxWait.IsRunning()) m_boxWait.StartOnce(50);
}

void MainFrame::_OnBoxWait(wxTimerEvent&)
{
    if (!_ReadyForBoxes()) {
        m_boxWait.StartOnce(50);
        return;
    }
    // The sign-in first: the messages wait for its loop.
    if (m_bLoginWhenReady) {
        m_bLoginWhenReady = false;
        _ShowLoginDialogLater();
    }
    if (!m_notices.empty() && !m_bNoticeUp) CallAfter([this] { _ShowNotices(); });
}

void MainFrame::_OnShow(wxShowEvent& event)
{
    event.Skip();
    if (event.IsShown() && m_bLoginWhenShown) {
        m_bLoginWhenShown = false;
        _ShowLoginDialogLater();
    }
}

void MainFrame::ViewPainted()
{
    if (m_bHasItsSize) return;
    m_bHasItsSize = true;
    if (m_pMainView) m_pMainView->WindowGotItsSize();
    if (!m_pToolBar || m_pToolBar->GetToolsCount() == 0) return;
    m_pToolBar->Show();
    // The frame places the bar and the view anew, once the toolkit is
    // done with the drawing it is at now.
    CallAfter([this] { SendSizeEvent(); });
}

void MainFrame::OnLogin()
{
    _ShowLoginDialogLater();
}

void MainFrame::OnLogin(wxCommandEvent&)
{
    _ShowLoginDialog();
}

bool MainFrame::_SignedInOrAsk()
{
    if (m_pCore->IsLogin()) return true;
    _ShowLoginDialog();
    return false;
}

// ---- commands ----

void MainFrame::OnNew(wxCommandEvent&)
{
    if (!m_pCore || !_SignedInOrAsk()) return;
    // Decided before the picker opens.
    const bool start = NewTasksStart();
    std::vector<std::string> paths;
    if (!ShowSelectDialog(paths)) return;
    for (const std::string& path : paths) QueuePath(path, start);
}

void MainFrame::QueuePath(const std::string& path, bool start)
{
    if (!m_pCore) return;
    const int refusal = m_pCore->Upload(path, "", "", -1, start);
    if (refusal == 0 || !m_pMainView) return;
    if (ListView* list = m_pMainView->GetListView()) list->AddRefusedTask(path, refusal);
}

// ---- stored files ----

wxString MainFrame::StoreProblemText(const KivStoreProblem& problem)
{
    const bool account = problem.file == KivStoreProblem::File::Account;
    const wxString folder = wxString::FromUTF8(problem.folder);
    const wxString reason = wxString::FromUTF8(problem.reason);
    // The account went in without the password it was asked to remember.
    if (problem.file == KivStoreProblem::File::Credential)
        return wxString::Format(Text("记住的密码无法保存到 %s：%s\n下次启动时需要重新输入密码。"), folder, reason);
    // The task list was not the file: only the folder's record of what went up.
    if (problem.file == KivStoreProblem::File::Journal)
        return wxString::Format(Text("文件夹的上传记录无法保存到 %s：%s\n稍后会再次保存；在保存成功之前关闭，"
                                     "下次启动时这个文件夹中已上传的文件会再上传一次。"),
                                wxString::FromUTF8(problem.path), reason);
    if (problem.file == KivStoreProblem::File::Folder)
        return wxString::Format(Text("文件夹 %s 没有使用：%s。\n登录信息和任务列表不会从这里读取，也不会保存到这里；"
                                     "这次的任务和登录选择在关闭后不会保留。"),
                                folder, reason);
    // The list's last write: as the window goes, or as the user signs out.
    const bool last = problem.closing || problem.signingOut;
    if (!problem.writing && !last) {
        wxString text = wxString::Format(
            Text(account ? "登录信息无法从 %s 读取：%s" : "任务列表无法从 %s 读取：%s"), folder, reason);
        // The file may hold what the window does not show: it stays.
        if (problem.keptAsItIs)
            text += account ? Text("\n文件保持原样，不会被覆盖；这次的登录选择不会保存。")
                            : Text("\n文件保持原样，不会被覆盖；新加的任务只留在内存中，"
                                   "关闭时会列出下次启动时缺少的任务。");
        return text;
    }
    if (account) {
        // What the next start does: what the file still says.
        wxString next;
        const wxString who = wxString::FromUTF8(problem.keptAccount);
        if (problem.keptAutoLogin && !who.empty())
            next = wxString::Format(Text("下次启动时仍会以原来的帐号 %s 自动登录。"), who);
        else if (problem.keptRemember && !who.empty())
            next = wxString::Format(Text("下次启动时仍会记住原来的帐号 %s 的密码。"), who);
        else
            next = Text("下次启动时需要重新登录。");
        return wxString::Format(Text("登录信息无法保存到 %s：%s\n登录选择未能更改，") + next, folder, reason);
    }
    if (!last)
        return wxString::Format(Text("任务列表无法保存到 %s：%s\n任务仍在列表中，稍后会再次保存。"), folder, reason);
    // What the next start (or sign-in) will not show, as the file on the
    // disk lacks it.
    const wxString next = Text(problem.closing ? "下次启动时" : "下次登录时");
    wxString text = problem.keptAsItIs
                        ? wxString::Format(Text("任务列表无法从 %s 读取：%s\n文件保持原样，没有被覆盖。\n"), folder,
                                           reason)
                        : wxString::Format(Text("任务列表无法保存到 %s：%s\n"), folder, reason);
    if (problem.missingTasks.empty()) {
        text += next + Text("任务的最新状态会丢失。");
    } else {
        text += next + wxString::Format(Text("将缺少这%zu个任务："), problem.missingTasks.size());
        const size_t kListed = 10;
        for (size_t i = 0; i < problem.missingTasks.size() && i < kListed; ++i)
            text += "\n" + wxString(VisibleName(problem.missingTasks[i]));
        if (problem.missingTasks.size() > kListed)
            text += "\n" + wxString::Format(Text("……等另外%zu个"), problem.missingTasks.size() - kListed);
    }
    // A file kept unread is not tried again, nor is the list after a sign-out.
    return problem.closing && !problem.keptAsItIs ? text + Text("\n关闭前会再保存一次。") : text;
}

void MainFrame::StoreFailed(const KivStoreProblem& problem)
{
    wxCommandEvent event(EVENT_STORE_FAILED, 0);
    event.SetString(StoreProblemText(problem));
    wxPostEvent(GetEventHandler(), event);
}

void MainFrame::_OnStoreFailed(wxCommandEvent& event)
{
    m_notices.push_back(event.GetString());
    // A message box runs a loop of its own: never from inside this handler,
    // nor inside a dialog's loop (the sign-in dialog's, whose sign-in wrote
    // the file): then it comes once that loop has returned.
    if (!m_bNoticeUp && m_nDialogLoops == 0) CallAfter([this] { _ShowNotices(); });
}

void MainFrame::_ShowNotices()
{
    if (m_bNoticeUp || m_nDialogLoops > 0) return;
    if (!_ReadyForBoxes()) {
        _WaitForBoxes();
        return;
    }
    m_bNoticeUp = true;
    while (!m_notices.empty() && !m_bCloseAfterDialogs) {
        const wxString text = m_notices.front();
        m_notices.erase(m_notices.begin());
        ++m_nDialogLoops;
        _ShowNotice(text);
        _DialogLoopEnded();
    }
    m_bNoticeUp = false;
}

void MainFrame::_ShowNotice(const wxString& text)
{
    if (m_noticeShower) {
        m_noticeShower(this, text, m_strTitle);
        return;
    }
    // The toolkit's own dialog, so that it is placed as the window's other
    // dialogs are (the system's message box stands where its toolkit likes).
    wxGenericMessageDialog dialog(this, text, m_strTitle, wxOK | wxICON_WARNING | wxCENTRE);
    dialog.SetOKLabel(Text("确定"));
    CentreOnParentWhenShown(&dialog);
    dialog.ShowModal();
}

bool MainFrame::NewTasksStart() const
{
    return m_pCore && (m_pCore->GetWorkCount() > 0 || m_pCore->GetTaskCount() == 0);
}

bool MainFrame::ShowSelectDialog(std::vector<std::string>& paths)
{
    ++m_nDialogLoops;
    const bool picked = m_picker ? m_picker(this, paths) : FileSelectDialog::Pick(this, paths);
    _DialogLoopEnded();
    return picked && !m_bCloseAfterDialogs;
}

MainFrame::FilePicker MainFrame::SetFilePicker(FilePicker picker)
{
    std::swap(m_picker, picker);
    return picker;
}

MainFrame::NoticeShower MainFrame::SetNoticeShower(NoticeShower shower)
{
    std::swap(m_noticeShower, shower);
    return shower;
}

void MainFrame::OnStart(wxCommandEvent&)
{
    if (!m_pCore || !_SignedInOrAsk()) return;
    m_pCore->StartAll(0);
}

void MainFrame::OnStop(wxCommandEvent&)
{
    if (!m_pCore || !_SignedInOrAsk()) return;
    m_pCore->StopAll(0);
}

void MainFrame::OnDelete(wxCommandEvent&)
{
    if (!m_pCore || !m_pMainView || !_SignedInOrAsk()) return;
    ListView* list = m_pMainView->GetListView();
    if (!list) return;
    ListModel* model = list->GetListModel();

    // Every selected row is resolved to its item before anything is
    // deleted: the selection comes in row order, so a folder's error rows
    // (and their items) may go before their own turn.
    wxDataViewItemArray selection;
    list->GetSelections(selection);
    std::vector<ListItem*> tasks;
    for (const wxDataViewItem& handle : selection) {
        if (!handle.IsOk()) continue;
        ListItem* item = model->GetListItem(model->GetRow(handle));
        // Error rows are not tasks; they go with their folder.
        if (!item || item->GetParentItem()) continue;
        if (std::find(tasks.begin(), tasks.end(), item) == tasks.end()) tasks.push_back(item);
    }

    for (ListItem* item : tasks) {
        if (item->HasChildItems()) list->RemoveErrorRows(item);
        const int row = model->FindRow(item);
        if (row >= 0) item->SetDataViewItem(model->GetItem(static_cast<unsigned int>(row)));
        // The engine's report of the deletion removes the row; a row the
        // window keeps itself it removes itself.
        if (item->IsWindowOnly())
            list->ClearTask(item->GetKey());
        else
            m_pCore->Delete(Utils::StringW2S(item->GetKey()));
    }
}

void MainFrame::OnClear(wxCommandEvent&)
{
    if (!m_pCore || !m_pMainView || !_SignedInOrAsk()) return;
    ListView* list = m_pMainView->GetListView();
    if (!list) return;
    ListModel* model = list->GetListModel();
    // The rows stay in place while this runs: ClearTask only posts their
    // removal.
    for (unsigned int row = 0; row < model->GetItemCount(); ++row) {
        ListItem* item = model->GetListItem(row);
        if (!item) continue;
        item->SetDataViewItem(model->GetItem(row));
        if (item->GetStatus() == transfer::TASK_FINISHED) list->ClearTask(item->GetKey());
    }
}

void MainFrame::OnLogout(wxCommandEvent&)
{
    if (!m_pCore) return;
    // The facade's sign-out waits for this pass to end before it closes
    // the engine.
    m_pCore->StopAll(0);
    m_pCore->Logout();
    if (m_pMainView) {
        if (ListView* list = m_pMainView->GetListView()) {
            list->DeleteAllItems();
            list->RemoveAllItems();
            list->Show(false);
        }
        m_pMainView->Refresh(true, nullptr);
    }
    if (m_pStatusText) m_pStatusText->SetLabel(Text("没有正在备份的任务"));
}

void MainFrame::OnQuit(wxCloseEvent&)
{
    // The close's own last message is up: that close goes on once it is read.
    if (m_bClosing) return;
    if (m_nDialogLoops > 0) {
        // A dialog of this window runs its own loop inside this one: the
        // window cannot go while that loop is still on its way out. The
        // dialog ends (the sign-in dialog once a box over it has), and the
        // window closes once its loop has returned.
        m_bCloseAfterDialogs = true;
        if (m_pLoginDialog && m_pLoginDialog->IsModal()) m_pLoginDialog->EndRun();
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog != m_pLoginDialog && dialog->GetParent() == this && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }
        return;
    }
    if (m_pCore) {
        // A reply still on its way is dropped, and no report reaches the
        // windows once they start to go.
        if (m_pLoginDialog && m_pLoginDialog->IsSigningIn()) m_pCore->LoginCancel();
        m_pCore->SetLoginDelegate(nullptr);
        m_pCore->SetTaskDelegate(nullptr);
        m_pCore->SetNoticeDelegate(nullptr);
        // The tasks are written once more before the engine closes; when
        // that fails the user learns what the next start will lack, and
        // the write is tried again once the message is read.
        m_bClosing = true;
        KivStoreProblem problem;
        if (!m_pCore->SaveTasksBeforeClose(problem)) {
            _ShowNotice(StoreProblemText(problem));
            m_pCore->SaveTasksBeforeClose(problem);
        }
        m_pCore->Logout();
    }
    Destroy();
}

void MainFrame::OnWebsite(wxCommandEvent&)
{
    // A box of its own runs a loop: notices wait for it as for a dialog.
    ++m_nDialogLoops;
    UrlOpener::OpenOrTell(this, PageUrls::HomePage());
    _DialogLoopEnded();
}

// ---- services for the list and the dialog ----

void MainFrame::UpdateStatusBar(wxString text)
{
    if (m_pStatusText) m_pStatusText->SetLabel(text);
}

void MainFrame::UpdateToolbarItem(int oldId, int newId, const wxString& label, const wxBitmap& bitmap)
{
    if (!m_pToolBar || !m_pToolBar->FindById(oldId)) return;
    const int position = m_pToolBar->GetToolPos(oldId);
    m_pToolBar->DeleteTool(oldId);
    if (m_pToolBar->FindById(newId) || !bitmap.IsOk()) return;
    m_pToolBar->InsertTool(static_cast<size_t>(position), newId, label, bitmap, wxNullBitmap, wxITEM_NORMAL,
                           wxString(), wxString(), nullptr);
    m_pToolBar->Realize();
}

void MainFrame::SetDropFilenames(const wxArrayString& files)
{
    m_arrDropFiles = files;
}

void MainFrame::LoginSucceed()
{
    if (!m_pCore) return;
    // Built on the window's own title, so a repeated report never adds the
    // user twice.
    SetTitle(m_strTitle + " - " + wxString::FromUTF8(m_pCore->GetNickName()) + "(" +
             wxString::FromUTF8(m_pCore->GetUserId()) + ")");
    if (m_pCore->IsLogin() && m_pResources)
        UpdateToolbarItem(ID_TOOL_LOGIN, ID_TOOL_LOGOUT, Text("注销"), m_pResources->GetLogoutImg());
    UpdateUserSpace();
    // Dropped before the sign-in: queued paused, for the user to start.
    for (const wxString& path : m_arrDropFiles) QueuePath(FileNameBytes(path), false);
    m_arrDropFiles.Clear();
}

void MainFrame::LogoutSucceed()
{
    SetTitle(m_strTitle);
    if (m_pCore && !m_pCore->IsLogin() && m_pResources) {
        UpdateToolbarItem(ID_TOOL_LOGOUT, ID_TOOL_LOGIN, Text("登录"), m_pResources->GetLoginImg());
        UpdateToolbarItem(ID_TOOL_STOP, ID_TOOL_START, Text("开始"), m_pResources->GetStartImg());
    }
    UpdateUserSpace();
    m_arrDropFiles.Clear();
}

void MainFrame::UpdateUserSpace()
{
    if (!m_pCore || !m_pSpaceMeter) return;
    m_pSpaceMeter->SetText(Utils::GetShowSize(m_pCore->GetSpaceUsedSize()) + "/" +
                           Utils::GetShowSize(m_pCore->GetSpaceTotalSize()));
    // A share below 0 reads as an empty bar, not as a huge unsigned one.
    const long long percent = Utils::StringS2I(m_pCore->GetSpaceUsedPercent());
    m_pSpaceMeter->SetValue(static_cast<unsigned long>(std::max(percent, 0LL)));
    m_pSpaceMeter->Refresh(true, nullptr);
}
