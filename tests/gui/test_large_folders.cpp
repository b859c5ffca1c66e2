// A large folder answers at once, in the whole application against the
// loopback service: a folder of 20,050 files of which 20,000 cannot be read
// ends red; after 开始 its row shows its new state within 0.2 s, and a
// double-click shows its failed list within 0.5 s, its rows made as they
// come into view; the same after a restart (a sign-out and a sign-in), where
// the folder comes back paused with its failed files. Each time is taken
// from the click to the change on the screen, as the display server has it.
// Runs as an unprivileged user (the files' mode 000 must hold).

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "ChildRun.h"
#include "DemoService.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "facade/KivCore.h"
#include "pro/common/Utils.h"
#include "pro/login/CredentialProtector.h"
#include "src/ControlIds.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/LoginDialog.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace {

using kivtest::Home;
using kivtest::Utf8;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The times a user meets are those of the normal build; a sanitizer's
// build is measured (and printed) and held to a bound ten times as wide,
// and takes the same steps with a tenth of the unreadable files (the
// engine reads each of them several times over, which a sanitizer makes
// minutes long on two cores).
const double kSlower = 10;
const int kUnreadable = 2000;
#else
const double kSlower = 1;
const int kUnreadable = 20000;
#endif

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

const int kReadable = 50;

class LargeFolders : public testing::Test {
protected:
    // The folder on the disk, and the window signed in (in the child).
    void Open()
    {
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        ASSERT_TRUE(m_demo.Start());
        kivtest::DemoService::RememberDemo();
        m_folder = Home() + "/照片";
        std::filesystem::create_directories(m_folder);
        for (int i = 0; i < kUnreadable; ++i) {
            const std::string path = m_folder + "/f" + std::to_string(i);
            std::ofstream(path) << "x";
            ASSERT_EQ(0, chmod(path.c_str(), 0));
        }
        for (int i = 0; i < kReadable; ++i) std::ofstream(m_folder + "/r" + std::to_string(i) + ".txt") << "r " << i;
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420));
        m_frame->Show();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return CKivCore::GetInstance()->IsLogin() && !kivtest::ModalUp(); },
                                       std::chrono::seconds(60)));
    }
    void TearDown() override
    {
        if (kivtest::InChildRun() && m_frame) {
            m_frame->Close();
            EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        }
    }

    ListView* List() { return m_frame->GetMainView()->GetListView(); }
    ListModel& Model() { return *List()->GetListModel(); }
    ListItem* Folder() { return Model().GetListItem(0); }
    transfer::TaskStatus Status() { return Folder() ? Folder()->GetStatus() : transfer::TASK_NONE; }
    // The folder ended, red or (restored) paused with its failed files.
    bool Ended() { return Status() == transfer::TASK_ERROR || Status() == transfer::TASK_LOADED || Status() == transfer::TASK_STOPPED; }

    // Where a row of the list stands on the screen.
    wxRect RowOnTheScreen(unsigned int row)
    {
        wxRect rect = List()->GetItemRect(List()->RowToItem(static_cast<int>(row)));
        if (rect.IsEmpty()) {
            // A row not there yet: where it comes, below the last one.
            const wxRect last = List()->GetItemRect(List()->RowToItem(static_cast<int>(row) - 1));
            rect = wxRect(last.x, last.y + last.height, last.width, last.height);
        }
        rect.SetPosition(List()->ClientToScreen(rect.GetPosition()));
        return rect;
    }
    static bool Same(const wxImage& a, const wxImage& b)
    {
        return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
               std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
    }
    // Seconds from `act` to the first look (every 5 ms, in whatever loop
    // runs) at which the row on the screen differs from what it showed
    // before; a minute at most. From its end for a simulated click (the
    // pointer takes its time to press and release; what the click does
    // comes from the loop), from its start for a command (which is what
    // the click does, there and then).
    double UntilTheRowChanges(unsigned int row, const std::function<void()>& act, bool fromTheEnd)
    {
        EXPECT_TRUE(kivtest::Repaint(m_frame));
        const wxRect place = RowOnTheScreen(row);
        const wxImage before = kivtest::ReadScreen(place);
        bool changed = false;
        kivtest::Ticker look(5, [&] {
            changed = !Same(kivtest::ReadScreen(place), before);
            return changed;
        });
        auto start = Clock::now();
        act();
        if (fromTheEnd) start = Clock::now();
        EXPECT_TRUE(kivtest::PumpUntil([&] { return look.Done(); }, std::chrono::seconds(60)));
        return changed ? Seconds(start, Clock::now()) : 60;
    }
    // A double-click on the folder's row, as the pointer makes it.
    void DoubleClickTheFolder()
    {
        const wxRect rect = List()->GetItemRect(List()->RowToItem(0), List()->GetColumn(1));
        wxUIActionSimulator mouse;
        mouse.MouseMove(List()->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2)));
        mouse.MouseDblClick();
    }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }
    size_t ErrorRowsMade() { return Folder() ? Folder()->GetMadeChildCountForTest() : 0; }

    bool ListOpen() { return Model().GetItemCount() == 1 + kUnreadable; }
    void CloseTheList()
    {
        DoubleClickTheFolder();
        EXPECT_TRUE(kivtest::PumpUntil([&] { return Model().GetItemCount() == 1; }));
    }

    // 开始 on the ended folder, then a double-click on it: its row changes
    // within 0.2 s, and its failed list shows within 0.5 s, with only the
    // rows in view made; then, 开始 again with the list open: the row
    // changes within 0.2 s as well, the list follows the folder to its end,
    // and a double-click closes it. Another program's burst of work can
    // stretch one look: a look over its bound is taken again, three times
    // at most, and the best counts (a slow way of answering is slow every
    // time).
    void StartAndOpenTheList(const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(Ended());
        const double startBound = 0.2 * kSlower, openBound = 0.5 * kSlower;
        double started = 60, opened = 60;
        size_t made = 0;
        for (int look = 0; look < 3 && (started > startBound || opened > openBound); ++look) {
            if (started > startBound) {
                if (ListOpen()) CloseTheList();
                started = std::min(started, UntilTheRowChanges(0, [&] { Command(ID_TOOL_START); }, false));
                ASSERT_TRUE(kivtest::PumpUntil([&] { return Ended(); }, std::chrono::seconds(120)));
            }
            if (opened > openBound) {
                if (ListOpen()) CloseTheList();
                opened = std::min(opened, UntilTheRowChanges(1, [&] { DoubleClickTheFolder(); }, true));
                ASSERT_TRUE(kivtest::PumpUntil([&] { return ListOpen(); }));
                // Of the first opening: rows made stay made.
                if (look == 0) made = ErrorRowsMade();
            }
        }
        if (!ListOpen()) {
            DoubleClickTheFolder();
            ASSERT_TRUE(kivtest::PumpUntil([&] { return ListOpen(); }));
        }
        EXPECT_LE(started, startBound) << "开始";
        EXPECT_LE(opened, openBound) << "the failed list";
        EXPECT_GT(made, 0u);
        EXPECT_LE(made, 100u) << "rows made before they came into view";
        EXPECT_EQ(Utf8(kivtest::CellText(Model(), 1, 3)), "文件访问被拒绝") << "a failed file's reason";
        // Started with the list open: the list follows the folder.
        double startedOpen = 60;
        for (int look = 0; look < 3 && startedOpen > startBound; ++look) {
            startedOpen = std::min(startedOpen, UntilTheRowChanges(0, [&] { Command(ID_TOOL_START); }, false));
            ASSERT_TRUE(kivtest::PumpUntil([&] { return Ended() && ListOpen(); }, std::chrono::seconds(120)));
        }
        EXPECT_LE(startedOpen, startBound) << "开始 with the list open";
        DoubleClickTheFolder();
        std::printf("%s: the row changed %.3f s after 开始 (%.3f s with its list open); its failed list showed "
                    "%.3f s after a double-click (%zu of its rows made)\n",
                    what, started, startedOpen, opened, made);
        EXPECT_TRUE(kivtest::PumpUntil([&] { return Model().GetItemCount() == 1; }));
    }

    kivtest::DemoService m_demo;
    std::string m_folder;
    MainFrame* m_frame = nullptr;
};

TEST_F(LargeFolders, ARowOfTwentyThousandFailedFilesAnswersAtOnce)
{
    KIV_RUN_WINDOW_IN_CHILD(true, 280);
    Open();
    if (HasFatalFailure()) return;
    m_frame->QueuePath(m_folder, true);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Status() == transfer::TASK_ERROR; }, std::chrono::seconds(200)));
    StartAndOpenTheList("red");
    // A restart: signed out and in again, the folder is read back from the
    // task file, paused with its failed files.
    Command(ID_TOOL_LOGOUT);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return !CKivCore::GetInstance()->IsLogin() && Model().GetItemCount() == 0; }));
    kivtest::Ticker person(20, [&] {
        auto* dialog = dynamic_cast<LoginDialog*>(kivtest::ModalUp());
        if (!dialog) return false;
        dialog->GetAccountField()->ChangeValue("demo");
        dialog->GetPasswordField()->ChangeValue("demo");
        kivtest::PressButton(dialog, ID_LOGIN_LOGIN);
        return true;
    });
    Command(ID_TOOL_LOGIN);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return CKivCore::GetInstance()->IsLogin() && Model().GetItemCount() == 1; }));
    EXPECT_EQ(Utf8(kivtest::CellText(Model(), 0, 4)), std::to_string(kUnreadable) + "个文件上传失败");
    StartAndOpenTheList("restored");
}

}  // namespace
