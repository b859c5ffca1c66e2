// Notices at start stand over the main window, under a window manager:
// whatever the start has to tell (a client's folder of another user's, an
// account file that cannot be read, an automatic sign-in whose choices
// cannot be saved, a task list that cannot be read), and whenever it comes,
// the box is shown once the manager has framed the window, stands above it
// in the manager's stacking order as the display server holds it, takes a
// click on its button, and then a click on 新建 opens the picker.
//
// The first window of a process is shown late by the toolkit (it waits for
// the manager to tell the frame's size): each start with the real facade
// runs in a child process of its own. Within one process the same timing
// is forced by showing the window late.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "AppFakes.h"
#include "ChildRun.h"
#include "DemoService.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "WindowManager.h"
#include "facade/KivCore.h"
#include "pro/common/Utils.h"
#include "pro/login/CredentialProtector.h"
#include "src/ControlIds.h"
#include "src/DialogPlacement.h"
#include "src/FileSelectDialog.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "support/SigninService.h"

namespace {

using kivtest::Home;
using kivtest::Utf8;

const char kTitle[] = "Kiv网盘云备份";

// The notice up and the main window, as the window manager stacks them.
struct NoticeStacking {
    bool found = false;      // both are managed and viewable
    bool above = false;      // the box stands above the window
    bool transient = false;  // the box is the window's dialog
};

NoticeStacking StackingOfTheNotice(MainFrame* frame)
{
    const std::string title = Utf8(frame->GetTitle());
    NoticeStacking stacking;
    long box = -1, main = -1;
    const std::vector<kivtest::StackedWindow> order = kivtest::StackingOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        if (!order[i].viewable) continue;
        if (order[i].modal && order[i].title == kTitle) box = static_cast<long>(i);
        if (!order[i].modal && !order[i].transientFor && order[i].title == title) main = static_cast<long>(i);
    }
    if (box < 0 || main < 0) return stacking;
    stacking.found = true;
    stacking.above = box > main;
    stacking.transient = order[static_cast<size_t>(box)].transientFor == order[static_cast<size_t>(main)].id;
    return stacking;
}

// A click where a person clicks: the pointer moved there, a press and a
// release, through the display server.
void ClickAt(const wxPoint& at)
{
    wxUIActionSimulator mouse;
    mouse.MouseMove(at);
    mouse.MouseClick();
}

// Where 新建 stands on the screen: the bar's first tool, at the bar's left.
wxPoint NewToolOnTheScreen(MainFrame* frame)
{
    wxToolBar* bar = frame->GetToolBar();
    const wxRect rect = bar->GetScreenRect();
    return wxPoint(rect.x + bar->GetToolBitmapSize().GetWidth() / 2 + 6, rect.y + rect.height / 2);
}

// A person at the window, every 20 ms, in whatever loop runs. A notice is
// looked at in the stacking order while it is up; the person clicks on the
// window beside it first (which takes no click while the box is up, and
// must not come over it), then answers it with a click on its button (again
// now and then, in case the box moved meanwhile: a click on the window
// below it does nothing). Once the notices have been answered, clicks on 新建; signs in
// through the dialog when it asks; cancels the picker, noting that it came.
class Person : public kivtest::PacedTimer {
public:
    explicit Person(MainFrame* frame, size_t notices) : PacedTimer(20), m_frame(frame), m_notices(notices) {}

    void Tick() override
    {
        const auto now = std::chrono::steady_clock::now();
        wxDialog* up = kivtest::ModalUp();
        if (auto* box = dynamic_cast<wxGenericMessageDialog*>(up)) {
            Notice(box, now);
            return;
        }
        if (auto* dialog = dynamic_cast<LoginDialog*>(up)) {
            if (!signIn || dialog->IsSigningIn()) return;
            signIn = false;
            dialog->GetAccountField()->ChangeValue("demo");
            dialog->GetPasswordField()->ChangeValue("demo");
            kivtest::PressButton(dialog, ID_LOGIN_LOGIN);
            return;
        }
        if (auto* picker = dynamic_cast<FileSelectDialog*>(up)) {
            ++picked;
            picker->EndModal(wxID_CANCEL);
            return;
        }
        if (up || texts.size() < m_notices || picked > 0 || wxTheApp->HasPendingEvents()) return;
        // Nothing up and every notice read: 新建, as long as the picker has
        // not come (a signed-out window asks for the sign-in first).
        if (now - m_lastClick < std::chrono::milliseconds(700)) return;
        if (++newClicks > 8) return;
        m_lastClick = now;
        ClickAt(NewToolOnTheScreen(m_frame));
    }
    // A picker of the test's own (the fake facade's window).
    bool Pick(std::vector<std::string>&)
    {
        ++picked;
        return false;
    }
    bool Done() const { return picked > 0 || newClicks > 8 || unanswered > 0; }

    // The texts of the notices, in the order they came.
    std::vector<std::string> texts;
    int looks = 0;          // looks at a notice that the manager stacks
    int looksBelow = 0;     // ... of which it stood below the window
    int looksAside = 0;     // ... of which it was not the window's dialog
    int unanswered = 0;     // notices that no click answered (ended here)
    int picked = 0;         // pickers that came
    int newClicks = 0;
    bool signIn = false;    // signs in when the dialog asks

private:
    void Notice(wxGenericMessageDialog* box, std::chrono::steady_clock::time_point now)
    {
        if (box != m_box) {
            m_box = box;
            m_boxLooks = 0;
            m_clicks = 0;
            m_lastClick = {};
            texts.push_back(Utf8(box->GetMessage()));
        }
        const NoticeStacking stacking = StackingOfTheNotice(m_frame);
        if (!stacking.found) return;
        ++looks;
        ++m_boxLooks;
        if (!stacking.above) ++looksBelow;
        if (!stacking.transient) ++looksAside;
        if (m_boxLooks == 3) {
            // The status bar's left end: beside the box, which stands over
            // the window's middle.
            const wxRect bar = m_frame->GetStatusBar()->GetScreenRect();
            ClickAt(wxPoint(bar.x + 8, bar.y + bar.height / 2));
        }
        if (m_boxLooks < 10 || now - m_lastClick < std::chrono::milliseconds(700)) return;
        if (m_clicks == 6) {
            // Six clicks did not reach it: it stands where no person can
            // answer it.
            ++unanswered;
            box->EndModal(wxID_OK);
            return;
        }
        ++m_clicks;
        m_lastClick = now;
        wxWindow* ok = box->FindWindow(wxID_OK);
        if (ok) ClickAt(ok->GetScreenRect().GetPosition() + ok->GetSize() / 2);
    }

    MainFrame* m_frame;
    size_t m_notices;
    wxGenericMessageDialog* m_box = nullptr;
    int m_boxLooks = 0;
    int m_clicks = 0;
    std::chrono::steady_clock::time_point m_lastClick;
};

// What a start must show: each notice over the window, as its dialog,
// answered by a click, then the picker at a click on 新建.
void ExpectTheNoticesOnTop(const Person& person, const std::vector<std::string>& notices)
{
    EXPECT_EQ(person.texts, notices);
    EXPECT_GT(person.looks, 0) << "the manager never stacked the notice";
    EXPECT_EQ(person.looksBelow, 0) << "the notice stood below the window in " << person.looksBelow << " of "
                                    << person.looks << " looks";
    EXPECT_EQ(person.looksAside, 0) << "the notice was not the window's dialog";
    EXPECT_EQ(person.unanswered, 0) << "a click on the notice's button did not reach it";
    EXPECT_EQ(person.picked, 1) << "a click on 新建 did not open the picker (" << person.newClicks << " clicks)";
}

KivStoreProblem Problem(KivStoreProblem::File file, bool writing, const std::string& reason)
{
    KivStoreProblem problem;
    problem.file = file;
    problem.writing = writing;
    problem.folder = "/home/u/.kiv/";
    problem.reason = reason;
    return problem;
}

// The fake facade, with what the start has to tell before the window is
// there: told as the window sets itself as the notices' delegate, as the
// facade does.
class StartCore : public kivtest::FakeAppCore {
public:
    void SetNoticeDelegate(IKivNoticeDelegate* delegate) override
    {
        FakeAppCore::SetNoticeDelegate(delegate);
        if (!delegate) return;
        for (const KivStoreProblem& problem : pending) delegate->StoreFailed(problem);
        pending.clear();
    }
    std::vector<KivStoreProblem> pending;
};

class NoticesOnTop : public testing::Test {
protected:
    void SetUp() override
    {
        if (kivtest::InChildRun()) return;
        // The children's window manager, on the display they share.
        m_manager = std::make_unique<kivtest::WindowManager>();
        ASSERT_TRUE(m_manager->IsUp()) << "openbox is missing (scripts/setup.sh installs it)";
    }
    void TearDown() override { SetReadySeamForTest(nullptr); }

    // One start on the fake facade: the window is made with `pending` to
    // tell, shown `lateMs` later; `asItShows` is told from another thread as
    // it is shown; with `signInMs` the start signs in by itself, its reply
    // coming that long after the sign-in dialog is up, with `atSignIn` told
    // just before it (as the facade's sign-in thread tells a failed write of
    // the account first).
    void FakeStart(std::vector<KivStoreProblem> pending, std::vector<KivStoreProblem> asItShows, int lateMs,
                   std::vector<KivStoreProblem> atSignIn, int signInMs)
    {
        StartCore core;
        core.pending = pending;
        core.autoLogin = signInMs >= 0;
        // Signed in some other way when not by itself: 新建 opens the
        // picker at once.
        core.signedIn = !core.autoLogin;
        core.remember = core.autoLogin;
        core.localAccount = "demo";
        core.localPassword = "demo";
        std::vector<std::string> texts;
        for (const auto* told : {&pending, &asItShows, &atSignIn})
            for (const KivStoreProblem& problem : *told) texts.push_back(Utf8(MainFrame::StoreProblemText(problem)));

        MainFrame* frame = new MainFrame(wxString::FromUTF8(kTitle), wxSize(660, 420), &core);
        Person person(frame, texts.size());
        frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) { return person.Pick(paths); });
        const auto made = std::chrono::steady_clock::now();
        // The window shown late, and the facade's sign-in thread; both in
        // whatever loop runs (a notice shown early runs its own).
        kivtest::Ticker show(5, [&] {
            if (std::chrono::steady_clock::now() - made < std::chrono::milliseconds(lateMs)) return false;
            frame->Show();
            for (const KivStoreProblem& problem : asItShows) core.TellStoreFailed(problem);
            return true;
        });
        std::chrono::steady_clock::time_point dialogUp;
        kivtest::Ticker signIn(10, [&] {
            if (signInMs < 0) return true;
            if (core.logins.empty() || !dynamic_cast<LoginDialog*>(kivtest::ModalUp())) return false;
            const auto now = std::chrono::steady_clock::now();
            if (dialogUp == std::chrono::steady_clock::time_point()) dialogUp = now;
            if (now - dialogUp < std::chrono::milliseconds(signInMs)) return false;
            for (const KivStoreProblem& problem : atSignIn) core.TellStoreFailed(problem);
            core.AnswerLogin(true);
            return true;
        });
        EXPECT_TRUE(kivtest::PumpUntil([&] { return person.Done() && !kivtest::ModalUp(); }))
            << "texts " << person.texts.size() << " looks " << person.looks << " picked " << person.picked << " clicks "
            << person.newClicks << " up " << (kivtest::ModalUp() ? Utf8(kivtest::ModalUp()->GetTitle()) : "none");
        person.Halt();
        show.Halt();
        signIn.Halt();
        ExpectTheNoticesOnTop(person, texts);
        frame->Close();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    }

    std::unique_ptr<kivtest::WindowManager> m_manager;
};

// Many starts in one process, each kind of start notice at each moment it
// can come, the window shown at once or late (as the toolkit shows the
// first window of a process): the notice waits for the window's frame.
TEST_F(NoticesOnTop, EveryStartNoticeStandsOverTheWindowWhenItIsShownLate)
{
    const KivStoreProblem foreign = Problem(KivStoreProblem::File::Folder, false, "不是当前用户的文件夹");
    const KivStoreProblem unread = Problem(KivStoreProblem::File::Account, false, "没有访问权限");
    const KivStoreProblem notSaved = Problem(KivStoreProblem::File::Account, true, "没有访问权限");
    const KivStoreProblem tasksUnread = Problem(KivStoreProblem::File::Tasks, false, "没有访问权限");
    for (int lateMs : {0, 150, 400}) {
        SCOPED_TRACE("shown " + std::to_string(lateMs) + " ms late");
        {
            SCOPED_TRACE("a folder of another user's, before the window");
            FakeStart({foreign}, {}, lateMs, {}, -1);
        }
        {
            SCOPED_TRACE("an account file that cannot be read, before the window");
            FakeStart({unread}, {}, lateMs, {}, -1);
        }
        {
            SCOPED_TRACE("the task list, as the window shows");
            FakeStart({}, {tasksUnread}, lateMs, {}, -1);
        }
        {
            SCOPED_TRACE("the account at an automatic sign-in");
            FakeStart({}, {}, lateMs, {notSaved}, 50);
        }
        {
            SCOPED_TRACE("the account at an automatic sign-in, the service slow");
            FakeStart({}, {}, lateMs, {notSaved}, 1000);
        }
    }
}

// ---- starts of the program, each the first window of its process ----

// What the user's client folder holds at a start, and what the start tells.
struct StartKind {
    const char* name;
    // Made in the child's home before the window (as its user).
    void (*lay)();
    // Made as root before the child starts (as another user would).
    void (*layAsAnotherUser)(const std::string& home);
    // The start's notice, in the child's home.
    std::string (*told)();
    bool slowService;
};

void PrintTo(const StartKind& kind, std::ostream* out) { *out << kind.name; }

void NothingMore() {}
void NothingOfAnother(const std::string&) {}

void RememberedDemoInAFolderClosed()
{
    kivtest::DemoService::RememberDemo();
    ASSERT_EQ(0, chmod((Home() + "/.kiv").c_str(), 0500));
}

void RememberedDemoWithAnUnreadableList()
{
    kivtest::DemoService::RememberDemo();
    const std::string list = Home() + "/.kiv/1_0_upload.ini";
    std::ofstream(list) << "[/home/u/a.txt]\n";
    ASSERT_EQ(0, chmod(list.c_str(), 0));
}

void AnUnreadableAccount()
{
    kivtest::DemoService::RememberDemo();
    ASSERT_EQ(0, chmod((Home() + "/.kiv/account.ini").c_str(), 0));
}

void AFolderOfRoots(const std::string& home)
{
    const std::string folder = home + "/.kiv";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
}

std::string AccountNotSaved()
{
    return "登录信息无法保存到 " + Home() + "/.kiv/：没有访问权限\n登录选择未能更改，下次启动时仍会以原来的帐号 demo 自动登录。";
}
std::string ListNotRead()
{
    return "任务列表无法从 " + Home() + "/.kiv/ 读取：没有访问权限\n文件保持原样，不会被覆盖；新加的任务只留在内存中，"
           "关闭时会列出下次启动时缺少的任务。";
}
std::string AccountNotRead()
{
    return "登录信息无法从 " + Home() + "/.kiv/ 读取：没有访问权限\n文件保持原样，不会被覆盖；这次的登录选择不会保存。";
}
std::string FolderNotUsed()
{
    return "文件夹 " + Home() + "/.kiv/ 没有使用：不是当前用户的文件夹。\n登录信息和任务列表不会从这里读取，"
           "也不会保存到这里；这次的任务和登录选择在关闭后不会保留。";
}

const StartKind kStarts[] = {
    {"AccountNotSavedAtTheAutomaticSignIn", RememberedDemoInAFolderClosed, NothingOfAnother, AccountNotSaved, false},
    {"AccountNotSavedAtASlowAutomaticSignIn", RememberedDemoInAFolderClosed, NothingOfAnother, AccountNotSaved, true},
    {"ListNotReadAtTheAutomaticSignIn", RememberedDemoWithAnUnreadableList, NothingOfAnother, ListNotRead, false},
    {"ListNotReadAtASlowAutomaticSignIn", RememberedDemoWithAnUnreadableList, NothingOfAnother, ListNotRead, true},
    {"AccountNotRead", AnUnreadableAccount, NothingOfAnother, AccountNotRead, false},
    {"FolderOfAnotherUser", NothingMore, AFolderOfRoots, FolderNotUsed, false},
};

class ProgramStarts : public NoticesOnTop, public testing::WithParamInterface<StartKind> {};

// The program's start as a user has it, with the real facade and the
// loopback service (slowed: its sign-in answers after a second and a
// half); signed out, 新建 asks for the sign-in first, and the person signs
// in; then the program closes, a notice of its close answered too.
TEST_P(ProgramStarts, TheStartNoticeStandsOverTheWindow)
{
    const StartKind& kind = GetParam();
    const bool another = kind.layAsAnotherUser != NothingOfAnother;
    if (another && geteuid() != 0 && !kivtest::InChildRun()) GTEST_SKIP() << "another user's folder: runs as root only";
    if (!kivtest::InChildRun()) {
        kivtest::ChildRun how;
        how.unprivileged = true;
        how.deadline = std::chrono::seconds(150);
        how.prepare = kivtest::GiveDisplay;
        how.before = kind.layAsAnotherUser;
        std::string why;
        KIV_CARRY_OUT_RERUN(kivtest::RerunInChild(how, why), why);
    }
    login::CredentialProtector::SetSecretServiceEnabledForTest(false);
    kivtest::DemoService demo;
    ASSERT_TRUE(demo.Start());
    if (kind.slowService) {
        kivtest::ScriptedReply slow = kivtest::ScriptedReply::Ok(demo.Reply());
        slow.delayMs = 1500;
        demo.signin->SetOverride(slow);
    }
    kind.lay();
    if (HasFatalFailure()) return;
    MainFrame* frame = new MainFrame(wxString::FromUTF8(kTitle), wxSize(660, 420));
    frame->Show();
    Person person(frame, 1);
    person.signIn = true;
    EXPECT_TRUE(kivtest::PumpUntil([&] { return person.Done() && !kivtest::ModalUp(); }, std::chrono::seconds(60)))
        << person.texts.size() << " notices, " << person.newClicks << " clicks on 新建";
    ASSERT_FALSE(person.texts.empty());
    EXPECT_EQ(person.texts[0], kind.told());
    person.texts.resize(1);
    ExpectTheNoticesOnTop(person, {kind.told()});
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    person.Halt();
    // Opened again for the home's removal.
    chmod((Home() + "/.kiv").c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProgramStarts, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartKind>& info) { return std::string(info.param.name); });

// The first window of a process with a notice waiting, the notice let out
// as soon as the toolkit calls the window shown (before it is mapped, as
// it was): it comes up below the window, and is raised over it at once.
TEST_F(NoticesOnTop, ANoticeBelowItsWindowIsRaisedOverIt)
{
    KIV_RUN_WINDOW_IN_CHILD(false, 120);
    SetReadySeamForTest([](wxWindow* window, bool) { return window->IsShownOnScreen(); });
    StartCore core;
    core.signedIn = true;
    core.pending.push_back(Problem(KivStoreProblem::File::Folder, false, "不是当前用户的文件夹"));
    MainFrame* frame = new MainFrame(wxString::FromUTF8(kTitle), wxSize(660, 420), &core);
    Person person(frame, 1);
    frame->SetFilePicker([&](wxWindow*, std::vector<std::string>& paths) { return person.Pick(paths); });
    frame->Show();
    EXPECT_TRUE(kivtest::PumpUntil([&] { return person.Done() && !kivtest::ModalUp(); }));
    person.Halt();
    std::printf("the notice stood below the window in %d of %d looks\n", person.looksBelow, person.looks);
    EXPECT_LT(person.looksBelow, 10) << "not raised at once";
    EXPECT_EQ(person.unanswered, 0) << "a click on the notice's button did not reach it";
    EXPECT_EQ(person.picked, 1) << "a click on 新建 did not open the picker";
    frame->Close();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

}  // namespace
