// The whole application against the loopback service, in the fresh home
// folder that run-with-display.sh gives each test: automatic sign-in from a
// remembered account, paths dropped before sign-in, a file and a folder
// uploaded to the end, a folder with a failing file and its error rows,
// sign-out, and closing with a sign-in on its way. Saves the screenshots a
// person looks at (gui-artefacts/ in the build folder).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include "DemoService.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "facade/KivCore.h"
#include "pro/common/Settings.h"
#include "pro/common/Utils.h"
#include "pro/login/CredentialProtector.h"
#include "pro/login/LoginResumeManager.h"
#include "src/ControlIds.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"
#include "src/XPProgressBar.h"
#include "support/LoopbackService.h"
#include "support/SigninService.h"
#include "support/UploadService.h"

namespace {

using kivtest::Utf8;
using Route = kivtest::UploadService::RouteId;
using Fault = kivtest::UploadService::Fault;


using kivtest::Home;

std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Sha1(const std::string& bytes)
{
    std::string hash;
    Utils::GetHash(bytes, hash);
    return hash;
}

// Ends a dialog that runs its own loop for longer than the deadline, so a
// sign-in that never ends fails the test instead of hanging it.
class ModalGuard : public wxTimer {
public:
    explicit ModalGuard(std::chrono::seconds deadline = std::chrono::seconds(60))
        : m_end(std::chrono::steady_clock::now() + deadline)
    {
        Start(100);
    }
    void Notify() override
    {
        if (std::chrono::steady_clock::now() < m_end) return;
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal()) {
                ADD_FAILURE() << "a dialog was still up at the deadline: " << Utf8(dialog->GetTitle());
                dialog->EndModal(wxID_CANCEL);
            }
        }
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

class AppEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Home().rfind("/tmp", 0) == 0 || Home().find("kiv-gui-home") != std::string::npos, true)
            << "runs in the fresh home of run-with-display.sh, not in " << Home();
        // The remembered credential's key file stays in the fresh home.
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        ASSERT_TRUE(m_demo.Start());
    }
    void TearDown() override
    {
        if (m_frame) m_frame->Close();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        // Signed out at the close: the engine is shut, no upload is left.
        EXPECT_FALSE(CKivCore::GetInstance()->IsLogin());
        EXPECT_EQ(CKivCore::GetInstance()->GetTaskCount(), 0);
        EXPECT_TRUE(m_uploads->WaitForInFlight(Route::Chunk, 0, std::chrono::milliseconds(30000)));
    }

    std::string Reply() const { return m_demo.Reply(); }
    // "account.ini" as a sign-in with both choices leaves it.
    void RememberDemo()
    {
        ASSERT_EQ(Utils::GetConfigFolder(), Home() + "/.kiv/");
        kivtest::DemoService::RememberDemo();
    }

    void Open()
    {
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420));
        m_frame->Show();
    }

    bool Pump(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        return kivtest::PumpUntil(condition, deadline);
    }
    ListView* List() { return m_frame->GetMainView()->GetListView(); }
    ListModel& Model() { return *List()->GetListModel(); }
    wxToolBar* Bar() { return m_frame->GetToolBar(); }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        m_frame->ProcessWindowEvent(event);
    }
    std::string Title() { return Utf8(m_frame->GetTitle()); }
    std::string StatusText() { return Utf8(m_frame->GetStatusText()->GetLabel()); }

    // The row's item of a task key; null when no row shows it.
    ListItem* Row(const std::string& key)
    {
        for (unsigned int row = 0; row < Model().GetItemCount(); ++row) {
            ListItem* item = Model().GetListItem(row);
            if (item && !item->GetParentItem() && Utils::StringW2S(item->GetKey()) == key) return item;
        }
        return nullptr;
    }
    // Drops one path on the list, as a user drags it from a file manager.
    bool Drop(const std::string& path)
    {
        wxArrayString dropped;
        dropped.Add(wxString::FromUTF8(path));
        return dynamic_cast<wxFileDropTarget*>(m_frame->GetMainView()->GetDropTarget())->OnDropFiles(5, 5, dropped);
    }
    // Once signed in by itself, drops one path on the list.
    bool DropWhenSignedIn(const std::string& path)
    {
        return Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }) && Drop(path);
    }
    bool RowIn(const std::string& key, transfer::TaskStatus status)
    {
        ListItem* item = Row(key);
        return item && item->GetStatus() == status;
    }

    // Signs in through the dialog as a user does, once it is up.
    void SignInWhenTheDialogShows(const char* account, const char* password, const char* screenshot = nullptr)
    {
        LoginDialog* dialog = m_frame->GetLoginDialog();
        dialog->Bind(wxEVT_INIT_DIALOG, [=](wxInitDialogEvent& event) {
            event.Skip();
            dialog->CallAfter([=] {
                dialog->GetAccountField()->ChangeValue(account);
                dialog->GetPasswordField()->ChangeValue(password);
                if (screenshot) {
                    EXPECT_TRUE(kivtest::SaveScreenshot(dialog, screenshot));
                }
                wxCommandEvent press(wxEVT_BUTTON, ID_LOGIN_LOGIN);
                dialog->ProcessWindowEvent(press);
            });
        });
    }

    void SignedInFaceIsShown()
    {
        EXPECT_EQ(Title(), "Kiv网盘云备份 - demo(1)");
        EXPECT_NE(Bar()->FindById(ID_TOOL_LOGOUT), nullptr);
        EXPECT_EQ(Bar()->FindById(ID_TOOL_LOGIN), nullptr);
        EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "3.00GB/15.00GB");
        EXPECT_FALSE(m_frame->GetLoginDialog()->IsShown());
    }

    kivtest::DemoService m_demo;
    kivtest::LoopbackService& m_service = m_demo.service;
    std::unique_ptr<kivtest::SigninService>& m_signin = m_demo.signin;
    std::unique_ptr<kivtest::UploadService>& m_uploads = m_demo.uploads;
    MainFrame* m_frame = nullptr;
};

TEST_F(AppEndToEnd, RememberedAccountSignsInAtStartWithoutAClick)
{
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));
    SignedInFaceIsShown();
    EXPECT_EQ(m_signin->Attempts(), 1);
    EXPECT_EQ(m_signin->Valid(), 1) << m_signin->LastProblem();
    EXPECT_TRUE(std::filesystem::exists(Home() + "/.kiv/1_0_upload.ini") ||
                CKivCore::GetInstance()->GetTaskFilePathForTest() == Home() + "/.kiv/1_0_upload.ini");
}

TEST_F(AppEndToEnd, DroppedBeforeSignInThenUploadedToTheEnd)
{
    const std::string dir = Home() + "/文件";
    const std::string file = dir + "/报告.bin";
    const std::string folder = dir + "/照片";
    const std::string fileBytes = Bytes(3 * 1024 * 1024 + 1000, 1);
    const std::string photoA = Bytes(200000, 2), photoB = Bytes(1500000, 3);
    WriteFile(file, fileBytes);
    WriteFile(folder + "/a.jpg", photoA);
    WriteFile(folder + "/子目录/b.jpg", photoB);

    ModalGuard guard;
    Open();
    ASSERT_TRUE(kivtest::SaveScreenshot(m_frame, "e2e-signed-out-window"));
    EXPECT_EQ(StatusText(), "当前没有备份任务");
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "0B/0B");

    // Dropped while signed out: kept, and the dialog comes up.
    SignInWhenTheDialogShows("demo", "demo", "sign-in-dialog");
    wxArrayString dropped;
    dropped.Add(wxString::FromUTF8(file));
    dropped.Add(wxString::FromUTF8(folder));
    wxFileDropTarget* target = dynamic_cast<wxFileDropTarget*>(m_frame->GetMainView()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->OnDropFiles(30, 30, dropped));
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));
    SignedInFaceIsShown();

    // The dropped paths wait as paused rows.
    ASSERT_TRUE(Pump([&] { return RowIn(file, transfer::TASK_STOPPED) && RowIn(folder, transfer::TASK_STOPPED); }));
    EXPECT_TRUE(List()->IsShown());
    EXPECT_EQ(Model().GetItemCount(), 2u);
    EXPECT_EQ(m_uploads->Requests(Route::Dispatch), 0) << "nothing is sent before the user starts it";
    EXPECT_TRUE(m_frame->GetDropFilenames().empty());

    // Started, with every chunk answered slowly: the list in progress.
    m_uploads->SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(600).Times(-1));
    Command(ID_TOOL_START);
    ASSERT_TRUE(Pump([&] {
        ListItem* item = Row(file);
        return item && item->GetStatus() == transfer::TASK_TRANSFERRING && item->GetTransferSize() > 0 &&
               Bar()->FindById(ID_TOOL_STOP) != nullptr;
    }));
    EXPECT_EQ(StatusText().rfind("正在备份", 0), 0u) << StatusText();
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "uploads-in-progress"));
    m_uploads->ClearFaults();

    // To the end; the service holds the bytes.
    ASSERT_TRUE(Pump([&] { return RowIn(file, transfer::TASK_FINISHED) && RowIn(folder, transfer::TASK_FINISHED); },
                     std::chrono::seconds(120)));
    ASSERT_TRUE(Pump([&] { return Bar()->FindById(ID_TOOL_START) != nullptr; }));
    EXPECT_EQ(StatusText(), "没有正在备份的任务");
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 4)), "已成功");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "finished-list"));
    std::map<std::string, std::string> held;
    for (const kivtest::UploadService::DiskFile& f : m_uploads->Files()) held[f.name] = f.sha1;
    EXPECT_EQ(held["报告.bin"], Sha1(fileBytes));
    EXPECT_EQ(held["a.jpg"], Sha1(photoA));
    EXPECT_EQ(held["b.jpg"], Sha1(photoB));
    EXPECT_EQ(held.size(), 3u);

    // Clearing takes the finished rows away; the list gives way to the hint.
    Command(ID_TOOL_CLEAR);
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 0 && !List()->IsShown(); }));
}

TEST_F(AppEndToEnd, FailedFolderShowsItsErrorRowsAndIsDeletedWithThem)
{
    const std::string folder = Home() + "/相册";
    WriteFile(folder + "/good.jpg", Bytes(5000, 4));
    // Not a regular file: never read, listed as failed.
    ASSERT_EQ(mkfifo((folder + "/bad.jpg ").c_str(), 0600), 0);
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));

    EXPECT_TRUE(Drop(folder));
    ASSERT_TRUE(Pump([&] { return RowIn(folder, transfer::TASK_ERROR); }));
    ASSERT_EQ(Model().GetItemCount(), 1u);

    // Double-click: its failed file below it; again: gone.
    wxDataViewEvent activate(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(0));
    List()->ProcessWindowEvent(activate);
    ASSERT_EQ(Model().GetItemCount(), 2u);
    // Named below the folder, its end blank made visible.
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 1, 1)), "bad.jpg\\x20") << "named below the folder";
    EXPECT_FALSE(Utf8(kivtest::CellText(Model(), 1, 3)).empty()) << "the file's error text";
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "failed-folder-expanded"));
    wxDataViewEvent again(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(0));
    List()->ProcessWindowEvent(again);
    ASSERT_EQ(Model().GetItemCount(), 1u);

    // Expanded again, the folder and its error row selected and deleted:
    // the error row goes at once, the folder when the engine reports it.
    wxDataViewEvent third(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(0));
    List()->ProcessWindowEvent(third);
    ASSERT_EQ(Model().GetItemCount(), 2u);
    List()->SelectRow(0);
    List()->SelectRow(1);
    Command(ID_TOOL_DELETE);
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 0 && !List()->IsShown(); }));
    EXPECT_EQ(CKivCore::GetInstance()->GetTaskCount(), 0);
}

// A folder that ended with a file it could not read comes back, after the
// engine is closed and opened again (as at a restart), paused as the engine
// restores it; its row says a file failed and a double-click lists it.
TEST_F(AppEndToEnd, AFolderWithAFailedFileSaysSoAfterARestart)
{
    const std::string folder = Home() + "/备份";
    WriteFile(folder + "/good.txt", Bytes(3000, 8));
    ASSERT_EQ(mkfifo((folder + "/管道").c_str(), 0600), 0);
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(DropWhenSignedIn(folder));
    ASSERT_TRUE(Pump([&] { return RowIn(folder, transfer::TASK_ERROR); }));
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 4)), "有部分文件上传失败");

    // Closed and opened again, as a restart does.
    Command(ID_TOOL_LOGOUT);
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 0; }));
    CKivCore::GetInstance()->Login("demo", CKivCore::GetInstance()->GetLocalPassword(), true, true);
    ASSERT_TRUE(Pump([&] { return Row(folder) != nullptr; }));
    ListItem* row = Row(folder);
    EXPECT_NE(row->GetStatus(), transfer::TASK_ERROR) << "the status the engine restored";
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 4)), "1个文件上传失败");
    wxDataViewEvent activate(wxEVT_DATAVIEW_ITEM_ACTIVATED, List(), List()->RowToItem(0));
    List()->ProcessWindowEvent(activate);
    ASSERT_EQ(Model().GetItemCount(), 2u);
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 1, 1)), "管道");
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "failed-folder-after-restart"));
}

// A file picked on its own whose name is not UTF-8 gets a failed row with
// the table's text, as inside a folder.
TEST_F(AppEndToEnd, AFileWhoseNameIsNotUtf8GetsAFailedRow)
{
    const std::string file = Home() + "/\xD6\xD0\xCE\xC4.txt";
    WriteFile(file, "x");
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));
    m_frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) {
        paths.push_back(file);
        return true;
    });
    Command(ID_TOOL_NEW);
    ASSERT_TRUE(Pump([&] { return Model().GetItemCount() == 1; }));
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 1)), "\\xD6\\xD0\\xCE\\xC4.txt");
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 4)), "文件或目录名称不正确");
    EXPECT_EQ(CKivCore::GetInstance()->GetTaskCount(), 0);
}

// A FIFO in place of the task file: the automatic sign-in ends, the window
// says the task list could not be read and why, and an upload then goes
// into a task file of its own.
TEST_F(AppEndToEnd, AFifoInPlaceOfTheTaskFileIsToldAndSignInEnds)
{
    RememberDemo();
    const std::string taskFile = Home() + "/.kiv/1_0_upload.ini";
    ASSERT_EQ(mkfifo(taskFile.c_str(), 0600), 0);
    ModalGuard guard;
    Open();
    std::vector<std::string> seen;
    m_frame->SetNoticeShower([&](wxWindow*, const wxString& text, const wxString&) { seen.push_back(Utf8(text)); });
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));
    ASSERT_TRUE(Pump([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "任务列表无法从 " + Home() + "/.kiv/ 读取：不是普通文件");

    const std::string file = Home() + "/notes.txt";
    WriteFile(file, "hello");
    Drop(file);
    ASSERT_TRUE(Pump([&] { return RowIn(file, transfer::TASK_FINISHED); }));
    EXPECT_TRUE(Pump([&] {
        struct stat info;
        return lstat(taskFile.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    })) << "the next save writes a task file in the FIFO's place";
}

TEST_F(AppEndToEnd, SignOutRestoresTheSignedOutFace)
{
    const std::string file = Home() + "/notes.txt";
    WriteFile(file, "hello");
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(DropWhenSignedIn(file));
    ASSERT_TRUE(Pump([&] { return RowIn(file, transfer::TASK_FINISHED); }));

    // Signed out while a large file is on its way and a stop-all pass has
    // just been started: the engine shuts down after the pass.
    const std::string big = Home() + "/big.bin";
    WriteFile(big, Bytes(4 * 1024 * 1024, 6));
    m_uploads->SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1));
    Drop(big);
    ASSERT_TRUE(Pump([&] { return RowIn(big, transfer::TASK_TRANSFERRING); }));
    ASSERT_TRUE(m_uploads->WaitForRequests(Route::Chunk, 1));

    Command(ID_TOOL_LOGOUT);
    EXPECT_FALSE(CKivCore::GetInstance()->IsLogin());
    EXPECT_EQ(CKivCore::GetInstance()->GetTaskCount(), 0);
    EXPECT_EQ(CKivCore::GetInstance()->GetLivePassCountForTest(), 0) << "no pass outlives the sign-out";
    ASSERT_TRUE(Pump([&] { return Bar()->FindById(ID_TOOL_LOGIN) != nullptr; }));
    EXPECT_EQ(Title(), "Kiv网盘云备份");
    EXPECT_EQ(Bar()->FindById(ID_TOOL_LOGOUT), nullptr);
    EXPECT_NE(Bar()->FindById(ID_TOOL_START), nullptr);
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetText(), "0B/0B");
    EXPECT_EQ(m_frame->GetSpaceMeter()->GetValue(), 0u);
    EXPECT_EQ(Model().GetItemCount(), 0u);
    EXPECT_FALSE(List()->IsShown());
    EXPECT_EQ(StatusText(), "没有正在备份的任务");
}

// A file going up over a link of 3 MB/s: the row and the status bar show
// a speed of that order and a time left, not the chunk size per
// millisecond of a send.
TEST_F(AppEndToEnd, AnUploadInProgressShowsItsSpeedAndTimeLeft)
{
    const long long rate = 3000000;
    const std::string file = Home() + "/大文件.bin";
    WriteFile(file, Bytes(24 * 1024 * 1024, 7));
    RememberDemo();
    ModalGuard guard;
    Open();
    ASSERT_TRUE(Pump([&] { return CKivCore::GetInstance()->IsLogin() && Title() != "Kiv网盘云备份"; }));
    m_service.SetReceiveRate(rate);
    Drop(file);
    ASSERT_TRUE(Pump([&] {
        ListItem* item = Row(file);
        return item && item->GetStatus() == transfer::TASK_TRANSFERRING && item->GetTransferSize() >= (6 << 20) &&
               item->GetSpeed() > 0 && StatusText().find("预计") != std::string::npos;
    }));
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "upload-speed-in-progress"));
    const long long speed = Row(file)->GetSpeed();
    const std::string status = StatusText();
    m_service.SetReceiveRate(0);
    // Socket buffers let the bytes handed over run ahead of the link a
    // little; the speed of one send alone would read hundreds of MB/s.
    EXPECT_LE(speed, 3 * rate) << Utf8(kivtest::CellText(Model(), 0, 3));
    EXPECT_EQ(status.rfind("正在备份 1个任务 , 速度", 0), 0u) << status;
    EXPECT_EQ(status.find("预计00:00:00"), std::string::npos) << status;
    ASSERT_TRUE(Pump([&] { return RowIn(file, transfer::TASK_FINISHED); }, std::chrono::seconds(120)));
}

TEST_F(AppEndToEnd, ClosingDropsASignInStillOnItsWay)
{
    kivtest::ScriptedReply late = kivtest::ScriptedReply::Ok(Reply());
    late.delayMs = 300;
    m_signin->SetOverride(late);
    ModalGuard guard;
    Open();
    LoginDialog* dialog = m_frame->GetLoginDialog();
    dialog->GetAccountField()->ChangeValue("demo");
    dialog->GetPasswordField()->ChangeValue("demo");
    wxCommandEvent press(wxEVT_BUTTON, ID_LOGIN_LOGIN);
    dialog->ProcessWindowEvent(press);
    ASSERT_TRUE(m_service.WaitForInFlight("POST", kivtest::SigninService::kPath, 1));
    m_frame->Close();
    m_frame = nullptr;
    ASSERT_TRUE(Pump([] { return wxTopLevelWindows.empty(); }));
    // The reply comes after the window has gone and changes nothing.
    ASSERT_TRUE(Pump([&] { return m_service.InFlight("POST", kivtest::SigninService::kPath) == 0; }));
    ASSERT_TRUE(Pump([] { return !wxTheApp->HasPendingEvents(); }));
    EXPECT_FALSE(CKivCore::GetInstance()->IsLogin());
}

}  // namespace
