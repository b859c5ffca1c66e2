// The task list on the real facade: the facade's relays reach the list from
// another thread, and a list destroyed while reports keep coming is never
// reached once it has gone (the facade's lock; clean under both sanitizers).

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "GuiTest.h"
#include "ListFakes.h"
#include "facade/KivCore.h"
#include "pro/common/Utils.h"
#include "src/ListModel.h"
#include "src/ListView.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Task;

class ListWithCoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The facade's sign-in manager reads its folder at creation.
        m_folder = (fs::temp_directory_path() / ("kiv-gui-core-" + std::to_string(getpid()))).string() + "/";
        Utils::SetConfigFolder(m_folder);
        m_core = CKivCore::GetInstance();
        m_frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Kiv网盘云备份"), wxDefaultPosition,
                              wxSize(660, 420));
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    std::string m_folder;
    CKivCore* m_core = nullptr;
    wxFrame* m_frame = nullptr;
};

TEST_F(ListWithCoreTest, FacadeReportsReachTheListFromAnotherThread)
{
    ListView* view = new ListView(m_frame, wxSize(661, 341), m_core, nullptr);
    auto key = [](int i) { return L"/home/u/备份/f" + std::to_wstring(i); };
    std::atomic<bool> reported{false};
    std::thread engine([&] {
        for (int i = 0; i < 5; ++i) {
            transfer::TaskItem task = Task(key(i), transfer::TASK_WAITING, 100);
            m_core->AddTask(&task);
        }
        transfer::TaskItem update = Task(key(1), transfer::TASK_TRANSFERRING, 100, 25);
        m_core->UpdateTask(&update);
        m_core->UpdateTask(nullptr);
        m_core->DelTask(key(4));
        reported = true;
    });
    ListModel& model = *view->GetListModel();
    // The rows read the items directly, so the update can show while the
    // last add and the delete still wait in the queue: wait for every report
    // to be sent and for the delete to leave the view's table too.
    EXPECT_TRUE(kivtest::PumpUntil([&] {
        return reported && model.GetItemCount() == 4 && view->GetItemCount() == 4 &&
               kivtest::Utf8(kivtest::CellText(model, 1, 2)) == "25.00";
    }));
    engine.join();
    EXPECT_EQ(view->GetItemCount(), 4);
    // Nobody is signed in: the counts the status text reads are 0.
    EXPECT_EQ(m_core->GetTaskCount(), 0);
    EXPECT_EQ(m_core->GetWorkCount(), 0);
}

TEST_F(ListWithCoreTest, AListDestroyedWhileReportsComeIsNotReachedAfterwards)
{
    for (int round = 0; round < 3; ++round) {
        ListView* view = new ListView(m_frame, wxSize(661, 341), m_core, nullptr);
        std::atomic<int> sent{0};
        std::atomic<bool> stop{false};
        // The reports go in batches, each sent once the window has handled
        // the one before (a marker queued behind it), so the queue stays
        // short however slow the machine is; a batch is always in the queue.
        std::mutex batchMutex;
        std::condition_variable batchHandled;
        int handledBatches = 0;
        std::atomic<int> postedBatches{0};
        std::thread engine([&] {
            for (int i = 0, batch = 0; !stop; ++batch) {
                for (int end = i + 100; i < end; ++i) {
                    transfer::TaskItem task =
                        Task(L"/r" + std::to_wstring(i % 50), transfer::TASK_TRANSFERRING, 100, i % 100);
                    if (i % 50 < 25)
                        m_core->AddTask(&task);
                    else
                        m_core->UpdateTask(&task);
                    if (i % 7 == 0) m_core->DelTask(task.key);
                    ++sent;
                }
                ++postedBatches;
                m_frame->CallAfter([&] {
                    std::lock_guard<std::mutex> lock(batchMutex);
                    ++handledBatches;
                    batchHandled.notify_all();
                });
                std::unique_lock<std::mutex> lock(batchMutex);
                batchHandled.wait(lock, [&] { return stop || handledBatches + 1 >= batch; });
            }
        });
        ListModel& model = *view->GetListModel();
        EXPECT_TRUE(kivtest::PumpUntil([&] { return sent > 500 && model.GetItemCount() > 0; }));
        view->Destroy();  // while the reports go on
        const int after = sent;
        EXPECT_TRUE(kivtest::PumpUntil([&] { return sent > after + 500; }));
        {
            std::lock_guard<std::mutex> lock(batchMutex);
            stop = true;
            batchHandled.notify_all();
        }
        engine.join();
        // Markers still queued refer to this round's counters.
        EXPECT_TRUE(kivtest::PumpUntil([&] {
            std::lock_guard<std::mutex> lock(batchMutex);
            return handledBatches == postedBatches;
        }));
    }
}

}  // namespace
