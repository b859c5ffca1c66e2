// The status bar's speed in the whole application against the loopback
// service, read as the window shows it every 10 ms: no figure while a file
// is hashed and connected (nothing can move yet), and while many small
// files go up one after the other, a figure over the last seconds that
// neither falls to 0 nor goes away between two files.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DemoService.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "facade/KivCore.h"
#include "pro/common/Utils.h"
#include "pro/login/CredentialProtector.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/MainFrame.h"
#include "src/MainView.h"
#include "support/UploadService.h"

namespace {

using kivtest::Home;
using kivtest::Utf8;
using Route = kivtest::UploadService::RouteId;
using Fault = kivtest::UploadService::Fault;

class StatusSpeed : public testing::Test {
protected:
    void SetUp() override
    {
        login::CredentialProtector::SetSecretServiceEnabledForTest(false);
        ASSERT_TRUE(m_demo.Start());
        kivtest::DemoService::RememberDemo();
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420));
        m_frame->Show();
        ASSERT_TRUE(kivtest::PumpUntil([&] { return CKivCore::GetInstance()->IsLogin() && !kivtest::ModalUp(); },
                                       std::chrono::seconds(60)));
    }
    void TearDown() override
    {
        if (m_frame) m_frame->Close();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
    }

    std::string StatusText() { return Utf8(m_frame->GetStatusText()->GetLabel()); }
    ListModel& Model() { return *m_frame->GetMainView()->GetListView()->GetListModel(); }
    // The statuses of the rows, by key.
    int RowsIn(transfer::TaskStatus status)
    {
        int count = 0;
        for (unsigned int row = 0; row < Model().GetItemCount(); ++row)
            if (ListItem* item = Model().GetListItem(row)) count += item->GetStatus() == status;
        return count;
    }
    transfer::TaskStatus StatusOf(const std::string& key)
    {
        for (unsigned int row = 0; row < Model().GetItemCount(); ++row) {
            ListItem* item = Model().GetListItem(row);
            if (item && Utils::StringW2S(item->GetKey()) == key) return item->GetStatus();
        }
        return transfer::TASK_NONE;
    }

    kivtest::DemoService m_demo;
    MainFrame* m_frame = nullptr;
};

// The figure a busy status text shows ("速度12.50KB/S"), "" without one.
std::string Figure(const std::string& text)
{
    const std::string mark = "速度";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return "";
    const size_t end = text.find("/S", at);
    return text.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

// A large file is hashed, then its upload is negotiated slowly: the bar
// says that the task runs, with no speed, until bytes have moved.
TEST_F(StatusSpeed, NoFigureWhileAFileIsHashedAndConnected)
{
    const std::string file = Home() + "/大文件.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 48; ++i) {
            for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i * 31 + j / 4096);
            out << block;
        }
    }
    m_demo.uploads->SetFault(Route::Dispatch, Fault::Of(Fault::Kind::Delay).DelayMs(1500).Times(-1));
    std::vector<std::pair<transfer::TaskStatus, std::string>> seen;
    kivtest::Ticker look(10, [&] {
        const transfer::TaskStatus status = StatusOf(file);
        seen.emplace_back(status, StatusText());
        return status == transfer::TASK_TRANSFERRING || status == transfer::TASK_FINISHED ||
               status == transfer::TASK_ERROR;
    });
    m_frame->QueuePath(file, true);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return look.Done(); }, std::chrono::seconds(60)));
    int busy = 0;
    std::string shown;
    for (const auto& [status, text] : seen) {
        if (status == transfer::TASK_TRANSFERRING || status == transfer::TASK_FINISHED) break;
        if (text.find("正在备份") == std::string::npos) continue;
        ++busy;
        if (!Figure(text).empty() && shown.empty()) shown = text;
    }
    EXPECT_GE(busy, 20) << "the bar said the task runs while it was hashed and connected";
    EXPECT_EQ(shown, "") << "a speed before any byte moved";
}

// 200 small files queued one by one, as the window queues picked files,
// each chunk answered after 30 ms (about 100 files a second go up): once the
// bar has shown a speed, it shows one above 0 as long as files go up.
TEST_F(StatusSpeed, ManySmallFilesShowTheSpeedOverTheMetersWindow)
{
    const int kFiles = 200;
    const std::string folder = Home() + "/小文件";
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder + "/" + std::to_string(i) + ".txt");
        std::ofstream(files.back(), std::ios::binary) << std::string(static_cast<size_t>(1 + i % 200), 'a') << i;
    }
    // Busy samples, those with a figure above 0, and after the first of
    // those, the ones that read 0 or had none.
    //
    // A 0 (or no figure) is true after two seconds in which the client
    // confirmed nothing, as a loaded machine may stall it. It is counted
    // only where the client is known to have confirmed bytes within the
    // meter's window before the text was made: the text is made at each
    // report, and one came in the last 0.3 s; and the service answered at
    // least 10 chunks between 1.3 s and 0.4 s before (more than the
    // client's workers, so one worker had two answers then, and confirmed
    // the first before it asked again). Looks that came late cannot tell
    // when an answer came: none counts until they are regular again.
    using Clock = std::chrono::steady_clock;
    struct Seen {
        Clock::time_point at;
        int answered;
    };
    std::vector<Seen> seen;
    Clock::time_point lastLook{}, lastFinish{};
    int lastFinished = 0, unvouched = 0;
    auto knownMoving = [&](Clock::time_point now) {
        if (now - lastFinish > std::chrono::milliseconds(300)) return false;
        int from = -1, to = -1;
        for (const Seen& look : seen) {
            if (look.at < now - std::chrono::milliseconds(1300)) continue;
            if (from < 0) from = look.answered;
            if (look.at <= now - std::chrono::milliseconds(400)) to = look.answered;
        }
        return from >= 0 && to - from >= 10;
    };
    int samples = 0, figures = 0, zeros = 0, gaps = 0;
    std::string firstZero, firstGap;
    kivtest::Ticker look(10, [&] {
        const auto now = Clock::now();
        if (lastLook != Clock::time_point{} && now - lastLook > std::chrono::milliseconds(100)) seen.clear();
        lastLook = now;
        seen.push_back(Seen{now, m_demo.uploads->Answered(Route::Chunk)});
        const int finished = RowsIn(transfer::TASK_FINISHED);
        if (finished != lastFinished) lastFinish = now;
        lastFinished = finished;
        if (Model().GetItemCount() == static_cast<unsigned int>(kFiles) && finished == kFiles) return true;
        const std::string text = StatusText();
        if (text.find("正在备份") == std::string::npos) return false;
        ++samples;
        const std::string figure = Figure(text);
        if (!figure.empty() && figure != "0B") ++figures;
        if (figures == 0) {
            if (!figure.empty()) ++zeros;
            return false;
        }
        // After the first figure, while files are left.
        if (figure == "0B" || figure.empty()) {
            if (!knownMoving(now)) {
                ++unvouched;
                return false;
            }
            if (figure == "0B" && !zeros++) firstZero = text + " (" + std::to_string(finished) + " finished)";
            if (figure.empty() && !gaps++) firstGap = text + " (" + std::to_string(finished) + " finished)";
        }
        return false;
    });
    m_demo.uploads->SetFault(Route::Chunk, Fault::Of(Fault::Kind::Delay).DelayMs(30).Times(-1));
    for (const std::string& file : files) m_frame->QueuePath(file, true);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return look.Done(); }, std::chrono::seconds(120)))
        << RowsIn(transfer::TASK_FINISHED) << " of " << kFiles << " finished";
    EXPECT_GE(figures, 10) << "speeds above 0 of " << samples << " samples (" << zeros << " read 0, " << unvouched
                           << " read 0 or none in a stall)";
    EXPECT_EQ(zeros, 0) << "a speed of 0 while files went up, first: " << firstZero;
    EXPECT_EQ(gaps, 0) << "no figure while files went up, first: " << firstGap;
}

}  // namespace
