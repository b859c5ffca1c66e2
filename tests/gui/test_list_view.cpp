// The task list view: rows follow the facade's reports from another
// thread, an update makes the list ask the model again, the busy-status
// text and the start/pause tool, the not-enough-space dialog, a failed
// folder's error rows, and the progress renderer's drawing.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/testing.h>

#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/PageUrls.h"
#include "src/ProgressCustomRenderer.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"

namespace {

using kivtest::CellText;
using kivtest::Task;
using kivtest::Utf8;

class ListViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Kiv网盘云备份"), wxDefaultPosition,
                              wxSize(660, 420));
        m_view = new ListView(m_frame, wxSize(661, 341), &m_core, &m_host);
        m_view->Show(false);
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        EXPECT_EQ(m_core.Delegate(), nullptr) << "the view withdraws as the facade's task delegate";
    }

    ListModel& Model() { return *m_view->GetListModel(); }
    unsigned int Rows() { return Model().GetItemCount(); }
    std::string Cell(unsigned int row, unsigned int col) { return Utf8(CellText(Model(), row, col)); }
    bool Pump(const std::function<bool()>& condition) { return kivtest::PumpUntil(condition); }

    // Rows in order, by their name cells.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (unsigned int row = 0; row < Rows(); ++row) names.push_back(Cell(row, 1));
        return names;
    }

    void Activate(unsigned int row)
    {
        wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_ACTIVATED, m_view, m_view->RowToItem(static_cast<int>(row)));
        m_view->ProcessWindowEvent(event);
    }

    kivtest::FakeTaskCore m_core;
    kivtest::FakeListHost m_host;
    wxFrame* m_frame = nullptr;
    ListView* m_view = nullptr;
};

TEST_F(ListViewTest, RegistersAndBuildsItsColumnsFromTheWindowWidth)
{
    EXPECT_EQ(m_core.Delegate(), static_cast<IKivTaskDelegate*>(m_view));
    EXPECT_EQ(m_view->GetId(), ID_TASK_LIST);
    EXPECT_TRUE(m_view->HasFlag(wxDV_MULTIPLE));
    struct Column {
        const char* title;
        int width;
        bool resizable;
    };
    // The progress bar gives the size column the room its widest text
    // needs (0 below: checked apart).
    const Column columns[] = {{"状态", 52, false},
                              {"文件名", 165, true},
                              {"进度", 0, false},
                              {"大小/速度", 0, true},
                              {"状态", 112, true}};
    ASSERT_EQ(m_view->GetColumnCount(), std::size(columns));
    // The toolkit reports a column's width once the list is laid out.
    m_view->Show();
    ASSERT_TRUE(Pump([&] { return m_view->GetColumn(4)->GetWidth() > 0; }));
    for (unsigned int i = 0; i < std::size(columns); ++i) {
        wxDataViewColumn* column = m_view->GetColumn(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(Utf8(column->GetTitle()), columns[i].title);
        // The last column also takes the room left over on the right.
        if (i + 1 == std::size(columns)) {
            EXPECT_GE(column->GetWidth(), columns[i].width);
        } else if (columns[i].width != 0) {
            EXPECT_EQ(column->GetWidth(), columns[i].width);
        }
        EXPECT_EQ(column->IsResizeable(), columns[i].resizable);
        EXPECT_EQ(column->GetModelColumn(), i);
    }
    EXPECT_NE(dynamic_cast<ProgressCustomRenderer*>(m_view->GetColumn(2)->GetRenderer()), nullptr);
    EXPECT_EQ(m_view->GetColumn(2)->GetWidth() + m_view->GetColumn(3)->GetWidth(), 165 + 151);
    EXPECT_GE(m_view->GetColumn(3)->GetWidth(), 151);
    EXPECT_GE(m_view->GetColumn(2)->GetWidth(), 165 / 2 + 1);
}

TEST_F(ListViewTest, RowsFollowReportsFromAnotherThread)
{
    auto key = [](int i) { return L"/home/u/备份/file" + std::to_wstring(i) + L".txt"; };
    std::thread engine([&] {
        for (int i = 0; i < 20; ++i) m_core.Add(Task(key(i), transfer::TASK_WAITING, 100));
        m_core.Add(Task(key(0), transfer::TASK_TRANSFERRING, 100, 99));  // listed already
        m_core.Update(Task(key(5), transfer::TASK_TRANSFERRING, 100, 50, 2048));
        m_core.Update(Task(L"/home/u/never-added", transfer::TASK_TRANSFERRING, 100, 50));
        for (int i = 10; i < 20; ++i) m_core.Del(key(i));
        m_core.Update(Task(key(15), transfer::TASK_TRANSFERRING, 100, 70));  // deleted already
    });
    // The update comes after every add, so the two together mean all of
    // the reports have been handled.
    EXPECT_TRUE(Pump([&] { return Rows() == 10 && Cell(5, 2) == "50.00"; }));
    engine.join();
    EXPECT_TRUE(m_view->IsShown()) << "the first row shows the list";
    EXPECT_EQ(m_view->GetItemCount(), 10);
    for (unsigned int row = 0; row < Rows(); ++row)
        EXPECT_EQ(Cell(row, 1), "file" + std::to_string(row) + ".txt");
    EXPECT_EQ(Cell(0, 2), "0.00") << "a second add does not overwrite the first";
    EXPECT_EQ(Cell(5, 3), "100B (2.00KB/S)");
    EXPECT_EQ(Cell(5, 4), "传输中");

    m_host.swaps.clear();
    std::thread remover([&] {
        for (int i = 0; i < 10; ++i) m_core.Del(key(i));
    });
    EXPECT_TRUE(Pump([&] { return Rows() == 0; }));
    remover.join();
    EXPECT_EQ(m_view->GetItemCount(), 0);
    EXPECT_FALSE(m_view->IsShown()) << "the last row going hides the list";
    EXPECT_EQ(Utf8(m_host.status), "没有正在备份的任务");
    ASSERT_FALSE(m_host.swaps.empty());
    EXPECT_EQ(m_host.swaps.back().oldId, ID_TOOL_STOP);
    EXPECT_EQ(m_host.swaps.back().newId, ID_TOOL_START);
    EXPECT_EQ(Utf8(m_host.swaps.back().label), "开始");
}

// Records the rows that the model reports as changed to the list.
class ChangeLog : public wxDataViewModelNotifier {
public:
    explicit ChangeLog(std::shared_ptr<std::vector<wxDataViewItem>> changed) : m_changed(std::move(changed)) {}
    bool ItemAdded(const wxDataViewItem&, const wxDataViewItem&) override { return true; }
    bool ItemDeleted(const wxDataViewItem&, const wxDataViewItem&) override { return true; }
    bool ItemChanged(const wxDataViewItem& item) override
    {
        m_changed->push_back(item);
        return true;
    }
    bool ValueChanged(const wxDataViewItem&, unsigned int) override { return true; }
    bool Cleared() override { return true; }
    void Resort() override {}

private:
    std::shared_ptr<std::vector<wxDataViewItem>> m_changed;
};

TEST_F(ListViewTest, AnUpdateMakesTheListAskTheModelAgain)
{
    // A repaint alone does not always make the toolkit ask the model again:
    // the row must be reported as changed.
    auto changed = std::make_shared<std::vector<wxDataViewItem>>();
    Model().AddNotifier(new ChangeLog(changed));  // the model owns it

    // The renderers are handed a cell's value each time the list asks the
    // model for it while painting.
    auto* progress = dynamic_cast<ProgressCustomRenderer*>(m_view->GetColumn(2)->GetRenderer());
    ASSERT_NE(progress, nullptr);
    wxDataViewRenderer* sizeText = m_view->GetColumn(3)->GetRenderer();
    auto painted = [&](const char* percent, const char* size) {
        wxVariant value;
        sizeText->GetValue(value);
        return progress->GetText() == percent && Utf8(value.GetString()) == size;
    };

    m_core.Add(Task(L"/home/u/first.txt", transfer::TASK_FINISHED, 1, 1));
    const std::wstring key = L"/home/u/movie.mkv";
    m_core.Add(Task(key, transfer::TASK_TRANSFERRING, 1000, 100, 1024));
    ASSERT_TRUE(Pump([&] { return painted("10.00", "1000B (1.00KB/S)"); }));
    EXPECT_TRUE(changed->empty());

    std::thread engine([&] { m_core.Update(Task(key, transfer::TASK_TRANSFERRING, 1000, 455, 2048)); });
    EXPECT_TRUE(Pump([&] { return !changed->empty() && painted("45.50", "1000B (2.00KB/S)"); }));
    engine.join();
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ(changed->front(), m_view->RowToItem(1)) << "the row of the task that changed";
}

TEST_F(ListViewTest, StatusTextAndToolFollowTheWork)
{
    const std::wstring key = L"/home/u/a.iso";
    m_core.Add(Task(key, transfer::TASK_WAITING, 1 << 30));
    m_core.taskCount = 3;
    m_core.workCount = 3;
    m_core.speed = 262144;
    m_core.leftTime = 3725;
    m_core.Update(Task(key, transfer::TASK_TRANSFERRING, 1 << 30, 1 << 20, 262144));
    ASSERT_TRUE(Pump([&] { return !m_host.swaps.empty(); }));
    EXPECT_EQ(Utf8(m_host.status), "正在备份 3个任务 , 速度256.00KB/S , 预计01:02:05后完成");
    EXPECT_EQ(m_host.swaps.back().oldId, ID_TOOL_START);
    EXPECT_EQ(m_host.swaps.back().newId, ID_TOOL_STOP);
    EXPECT_EQ(Utf8(m_host.swaps.back().label), "暂停");
    EXPECT_TRUE(m_host.swaps.back().bitmap.IsSameAs(ResourceManager::GetInstance()->GetStopImg()));

    // A speed too young to say how long the rest takes: no time left.
    m_core.leftTime = -1;
    m_core.Update(Task(key, transfer::TASK_TRANSFERRING, 1 << 30, 1 << 21, 262144));
    ASSERT_TRUE(Pump([&] { return Utf8(m_host.status) == "正在备份 3个任务 , 速度256.00KB/S"; }))
        << Utf8(m_host.status);

    // Nothing moving: the speed reads 0 and no time left is claimed.
    m_core.speed = 0;
    m_core.Update(Task(key, transfer::TASK_TRANSFERRING, 1 << 30, 1 << 20, 0));
    ASSERT_TRUE(Pump([&] { return Utf8(m_host.status) == "正在备份 3个任务 , 速度0B/S"; })) << Utf8(m_host.status);

    m_core.workCount = 0;
    const size_t swaps = m_host.swaps.size();
    m_core.Update(Task(key, transfer::TASK_STOPPED, 1 << 30, 1 << 20));
    ASSERT_TRUE(Pump([&] { return m_host.swaps.size() == swaps + 1; }));
    EXPECT_EQ(Utf8(m_host.status), "没有正在备份的任务");
    EXPECT_EQ(m_host.swaps.back().oldId, ID_TOOL_STOP);
    EXPECT_EQ(m_host.swaps.back().newId, ID_TOOL_START);
    EXPECT_EQ(Utf8(m_host.swaps.back().label), "开始");
    EXPECT_TRUE(m_host.swaps.back().bitmap.IsSameAs(ResourceManager::GetInstance()->GetStartImg()));
}

// Answers the not-enough-space dialog and records what it showed.
struct VipDialogSeen {
    int count = 0;
    std::string message, caption, yes, no;
    long style = 0;
};

class ExpectVipDialog : public wxExpectModalBase<wxGenericMessageDialog, ExpectVipDialog> {
public:
    ExpectVipDialog(int answer, VipDialogSeen* seen) : m_answer(answer), m_seen(seen) {}

protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override
    {
        ++m_seen->count;
        m_seen->message = Utf8(dialog->GetMessage());
        m_seen->caption = Utf8(dialog->GetCaption());
        m_seen->yes = Utf8(dialog->GetYesLabel());
        m_seen->no = Utf8(dialog->GetNoLabel());
        m_seen->style = dialog->GetMessageDialogStyle();
        return m_answer;
    }

private:
    int m_answer;
    VipDialogSeen* m_seen;
};

TEST_F(ListViewTest, FullDiskOffersTheUpgradePage)
{
    std::vector<wxString> opened;
    UrlOpener::Handler before = UrlOpener::SetHandlerForTest([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    const std::wstring key = L"/home/u/big.zip";
    m_core.Add(Task(key, transfer::TASK_TRANSFERRING, 100, 10));
    ASSERT_TRUE(Pump([&] { return Rows() == 1; }));

    VipDialogSeen seen;
    wxTEST_DIALOG(
        {
            std::thread engine(
                [&] { m_core.Update(Task(key, transfer::TASK_ERROR, 100, 10, 0, false, L"空间不足!立即扩容")); });
            EXPECT_TRUE(Pump([&] { return opened.size() == 1; }));
            engine.join();
        },
        ExpectVipDialog(wxID_YES, &seen));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.message, "请升级VIP或购买更大空间");
    EXPECT_EQ(seen.caption, "你的网盘空间不足");
    EXPECT_EQ(seen.yes, "升级VIP");
    EXPECT_EQ(seen.no, "取消");
    EXPECT_TRUE(seen.style & wxYES_NO);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], PageUrls::VipUpgradePage());
    EXPECT_TRUE(opened[0].StartsWith("https://"));
    EXPECT_TRUE(opened[0].EndsWith("?p=kqz"));

    // Another error opens no dialog; answering "取消" opens no page.
    wxTEST_DIALOG(
        {
            m_core.Update(Task(key, transfer::TASK_ERROR, 100, 10, 0, false, L"文件不存在"));
            m_core.Update(Task(key, transfer::TASK_ERROR, 100, 10, 0, false, L"空间不足!立即扩容"));
            EXPECT_TRUE(Pump([&] { return seen.count == 2 && wxTopLevelWindows.size() == 1; }));
        },
        ExpectVipDialog(wxID_NO, &seen));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(Cell(0, 4), "空间不足!立即扩容");
    UrlOpener::SetHandlerForTest(before);
}

// Answers the dialog only after handling what is queued, as the dialog's
// own loop would while it is up.
class ExpectVipDialogWhileEventsRun
    : public wxExpectModalBase<wxGenericMessageDialog, ExpectVipDialogWhileEventsRun> {
public:
    explicit ExpectVipDialogWhileEventsRun(int* count) : m_count(count) {}

protected:
    int OnInvoked(wxGenericMessageDialog*) const override
    {
        ++*m_count;
        EXPECT_TRUE(kivtest::PumpUntil([] { return !wxTheApp->HasPendingEvents(); }));
        return wxID_NO;
    }

private:
    int* m_count;
};

TEST_F(ListViewTest, FullDiskShowsOneDialogAtATime)
{
    const std::vector<std::wstring> keys = {L"/home/u/1.zip", L"/home/u/2.zip", L"/home/u/3.zip"};
    for (const std::wstring& key : keys) m_core.Add(Task(key, transfer::TASK_TRANSFERRING, 100, 10));
    ASSERT_TRUE(Pump([&] { return Rows() == 3; }));

    // Three uploads fail for want of space at once: one dialog, and the
    // reports that come while it is up open none over it.
    int shown = 0;
    wxTEST_DIALOG(
        {
            std::thread engine([&] {
                for (const std::wstring& key : keys)
                    m_core.Update(Task(key, transfer::TASK_ERROR, 100, 10, 0, false, L"空间不足!立即扩容"));
            });
            engine.join();
            EXPECT_TRUE(Pump([&] { return shown == 1 && !wxTheApp->HasPendingEvents(); }));
        },
        ExpectVipDialogWhileEventsRun(&shown));
    EXPECT_EQ(shown, 1);

    // Once it is answered, the next such failure asks again.
    wxTEST_DIALOG(
        {
            m_core.Update(Task(keys[0], transfer::TASK_ERROR, 100, 10, 0, false, L"空间不足!立即扩容"));
            EXPECT_TRUE(Pump([&] { return shown == 2; }));
        },
        ExpectVipDialogWhileEventsRun(&shown));
}

TEST_F(ListViewTest, FailedFolderShowsItsErrorsSortedAndHidesThemAgain)
{
    const std::wstring folderKey = L"/home/u/照片";
    m_core.errorLists[Utils::StringW2S(folderKey)] = {
        {"/home/u/照片/b.jpg", "文件不存在"},
        {"/home/u/照片/照片.jpg", "空间不足!立即扩容"},
        {"/home/u/照片/B.png", "文件读取失败"},
        {"/home/u/照片/a.jpg", "网络错误"},
    };
    m_core.Add(Task(folderKey, transfer::TASK_ERROR, 400, 100, 0, true, L"上传失败"));
    m_core.Add(Task(L"/home/u/z.txt", transfer::TASK_ERROR, 10, 0, 0, false, L"上传失败"));
    m_core.Add(Task(L"/home/u/视频", transfer::TASK_STOPPED, 10, 0, 0, true));
    ASSERT_TRUE(Pump([&] { return Rows() == 3; }));

    // The paused folder is asked for its failed files once, as it is listed.
    ASSERT_EQ(m_core.askedForErrors, std::vector<std::string>{"/home/u/视频"});
    Activate(0);
    ASSERT_EQ(m_core.askedForErrors, (std::vector<std::string>{"/home/u/视频", "/home/u/照片"}));
    const std::vector<std::string> expanded = {"照片", "B.png", "a.jpg", "b.jpg", "照片.jpg", "z.txt", "视频"};
    EXPECT_EQ(Names(), expanded) << "directly below the folder, in byte order of the paths";
    EXPECT_EQ(Cell(1, 3), "文件读取失败");
    EXPECT_EQ(Cell(4, 3), "空间不足!立即扩容");
    EXPECT_EQ(Cell(1, 4), "");
    EXPECT_EQ(m_view->GetItemCount(), 3) << "error rows are no tasks";

    Activate(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"照片", "z.txt", "视频"}));

    // A failed file, and a folder that has not failed, show nothing more.
    Activate(1);
    Activate(2);
    EXPECT_EQ(Rows(), 3u);
    EXPECT_EQ(m_core.askedForErrors.size(), 2u);

    // Rows shown below a folder that is started again still go.
    Activate(0);
    ASSERT_EQ(Rows(), 7u);
    m_core.Update(Task(folderKey, transfer::TASK_WAITING, 400, 100, 0, true));
    ASSERT_TRUE(Pump([&] { return Cell(0, 4) == "等待中"; }));
    Activate(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"照片", "z.txt", "视频"}));

    // A folder whose engine list is empty adds nothing.
    m_core.Add(Task(L"/home/u/空", transfer::TASK_ERROR, 1, 0, 0, true, L"上传失败"));
    ASSERT_TRUE(Pump([&] { return Rows() == 4; }));
    Activate(3);
    EXPECT_EQ(Rows(), 4u);
}

TEST_F(ListViewTest, AnOpenListMadeAnewKeepsTheSelectedFileAndTheRowsInView)
{
    // A folder of 2,000 failed files, its list open, scrolled down to the
    // 1,500th, which is selected and current.
    const std::wstring folderKey = L"/home/u/many";
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "f%05d", i);
        return std::string(text);
    };
    auto& errors = m_core.errorLists["/home/u/many"];
    for (int i = 0; i < 2000; ++i) errors["/home/u/many/" + name(i)] = "文件不存在";
    m_core.Add(Task(folderKey, transfer::TASK_ERROR, 2000, 0, 0, true, L"上传失败"));
    m_core.Add(Task(L"/home/u/last.txt", transfer::TASK_FINISHED, 1, 1));
    ASSERT_TRUE(Pump([&] { return Rows() == 2 && m_view->IsShown(); }));
    Activate(0);
    ASSERT_EQ(Rows(), 2002u);
    const wxDataViewItem chosen = m_view->RowToItem(1 + 1500);
    m_view->Select(chosen);
    m_view->SetCurrentItem(chosen);
    m_view->EnsureVisible(chosen);
    ASSERT_TRUE(Pump([&] { return m_view->ItemToRow(m_view->GetTopItem()) > 1000; }));
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    ASSERT_EQ(Cell(1 + 1500, 1), name(1500));
    const int topBefore = m_view->ItemToRow(m_view->GetTopItem());

    // Started again: the first 1,000 files are mended, the list follows
    // with half its rows gone at once.
    for (int i = 0; i < 1000; ++i) errors.erase("/home/u/many/" + name(i));
    m_core.Update(Task(folderKey, transfer::TASK_TRANSFERRING, 2000, 1000, 0, true));
    ASSERT_TRUE(Pump([&] { return Rows() == 1002; }));
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    wxDataViewItemArray selected;
    m_view->GetSelections(selected);
    ASSERT_EQ(selected.size(), 1u);
    const int row = m_view->ItemToRow(selected[0]);
    EXPECT_EQ(Cell(static_cast<unsigned int>(row), 1), name(1500)) << "the same file stays selected";
    EXPECT_EQ(m_view->GetCurrentItem(), selected[0]);
    const int top = m_view->ItemToRow(m_view->GetTopItem());
    EXPECT_EQ(top, topBefore - 1000) << "the rows in view are the same files";
}

TEST_F(ListViewTest, FolderRemovedByTheEngineTakesItsErrorRowsAlong)
{
    const std::wstring folderKey = L"/home/u/docs";
    m_core.errorLists["/home/u/docs"] = {{"/home/u/docs/a.doc", "文件不存在"}, {"/home/u/docs/b.doc", "文件不存在"}};
    m_core.Add(Task(L"/home/u/first.txt", transfer::TASK_FINISHED, 1, 1));
    m_core.Add(Task(folderKey, transfer::TASK_ERROR, 2, 0, 0, true, L"上传失败"));
    m_core.Add(Task(L"/home/u/last.txt", transfer::TASK_WAITING, 1, 0));
    ASSERT_TRUE(Pump([&] { return Rows() == 3; }));
    Activate(1);
    ASSERT_EQ(Rows(), 5u);

    // No row handle was stored for the folder: the engine removed it on its own.
    std::thread engine([&] { m_core.Del(folderKey); });
    EXPECT_TRUE(Pump([&] { return Rows() == 2; }));
    engine.join();
    EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(m_view->GetItemCount(), 2);
}

TEST_F(ListViewTest, StoredRowHandlesAreUsedOnlyWhileTheirRowShowsTheItem)
{
    for (const wchar_t* name : {L"/a", L"/b", L"/c"}) m_core.Add(Task(name, transfer::TASK_FINISHED, 1, 1));
    ASSERT_TRUE(Pump([&] { return Rows() == 3; }));

    // The handle of c's row, stored as the clear command does; then b goes
    // and c moves up. Another item keeps a handle whose row no longer exists.
    ListItem* c = m_view->_GetListItem("/c");
    c->SetDataViewItem(m_view->RowToItem(2));
    ListItem* a = m_view->_GetListItem("/a");
    a->SetDataViewItem(m_view->RowToItem(1));  // b's row: a wrong handle
    m_view->ClearTask(L"/b");
    ASSERT_TRUE(Pump([&] { return Rows() == 2; }));
    m_view->ClearTask(L"/a");
    ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
    EXPECT_EQ(Names(), std::vector<std::string>{"c"});
    m_view->ClearTask(L"/c");
    ASSERT_TRUE(Pump([&] { return Rows() == 0; }));

    // A delete for a key that is not listed removes nothing but still
    // brings the idle state back.
    m_host.status.clear();
    m_view->ClearTask(L"/none");
    EXPECT_TRUE(Pump([&] { return !m_host.status.empty(); }));
}

TEST_F(ListViewTest, SignOutFreesTheItemsAndQueuedReportsFindNothing)
{
    std::thread engine([&] {
        for (int i = 0; i < 5; ++i) m_core.Add(Task(L"/f" + std::to_wstring(i), transfer::TASK_WAITING, 1));
    });
    engine.join();
    // The add events are still queued when the list forgets its items.
    m_view->RemoveAllItems();
    EXPECT_EQ(m_view->GetItemCount(), 0);
    m_core.Add(Task(L"/f1", transfer::TASK_STOPPED, 1));  // the next user's task of the same path
    EXPECT_TRUE(Pump([&] { return Rows() == 1; }));
    // Let every queued event through: still one row for /f1.
    m_view->ClearTask(L"/none");
    EXPECT_TRUE(Pump([&] { return !m_host.status.empty(); }));
    EXPECT_EQ(Names(), std::vector<std::string>{"f1"});
    EXPECT_EQ(Cell(0, 4), "已暂停");
}

TEST_F(ListViewTest, ReportsAreTakenInTheOrderTheyCame)
{
    // A task removed and added again before the window handles either
    // report: the removal, then a row of the new task.
    m_core.Add(Task(L"/home/u/a.txt", transfer::TASK_FINISHED, 10, 10));
    ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
    std::thread engine([&] {
        m_core.Del(L"/home/u/a.txt");
        m_core.Add(Task(L"/home/u/a.txt", transfer::TASK_WAITING, 20));
        m_core.Update(Task(L"/home/u/a.txt", transfer::TASK_TRANSFERRING, 20, 5, 1024));
    });
    engine.join();
    EXPECT_TRUE(Pump([&] { return !wxTheApp->HasPendingEvents(); }));
    ASSERT_EQ(Rows(), 1u);
    EXPECT_EQ(m_view->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, 2), "25.00");
    EXPECT_EQ(Cell(0, 4), "传输中");
}

TEST_F(ListViewTest, ADestroyedViewIsNotReachedByLaterReports)
{
    ListView* second = new ListView(m_frame, wxSize(100, 100), &m_core, nullptr);
    m_core.Add(Task(L"/x", transfer::TASK_WAITING, 1));
    second->Destroy();
    EXPECT_EQ(m_core.Delegate(), nullptr);
    m_core.Add(Task(L"/y", transfer::TASK_WAITING, 1));  // goes nowhere
    m_core.SetTaskDelegate(m_view);
}

// ---- the progress renderer on a memory device context ----

struct Drawn {
    wxImage image;
    int barRow;  // the row through the middle of the bar
};

Drawn Draw(ProgressCustomRenderer& renderer, const wxString& text)
{
    wxBitmap canvas(400, 20, 24);
    {
        wxMemoryDC dc(canvas);
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        renderer.SetValue(wxVariant(text));
        renderer.Render(wxRect(0, 0, 400, 16), &dc, 0);
    }
    return {canvas.ConvertToImage(), 1 + 7};
}

wxColour PixelOf(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

bool HasWhiteBetween(const wxImage& image, int from, int to)
{
    for (int x = from; x < to; ++x)
        for (int y = 0; y < image.GetHeight(); ++y)
            if (image.GetRed(x, y) > 200 && image.GetGreen(x, y) > 200 && image.GetBlue(x, y) > 200) return true;
    return false;
}

TEST(ProgressRenderer, BarWidthFollowsTheCellsPercentage)
{
    ResourceManager* res = ResourceManager::GetInstance();
    ProgressCustomRenderer renderer;
    EXPECT_EQ(renderer.GetSize(), wxSize(149, 14));
    const wxImage bar = res->GetProgressForeground().ConvertToImage();
    const wxImage trough = res->GetProgressBackground().ConvertToImage();
    ASSERT_NE(PixelOf(bar, 74, 7), PixelOf(trough, 74, 7)) << "bar and trough must be told apart";

    struct Case {
        const char* text;
        int width;
    };
    for (const Case& c : {Case{"0.00", 0}, Case{"33.33", 49}, Case{"45.50", 67}, Case{"100.00", 149},
                          Case{"250", 149}, Case{"-5", 0}}) {
        SCOPED_TRACE(c.text);
        Drawn drawn = Draw(renderer, c.text);
        // Inside the rounded ends: the bar up to its width, the trough after.
        for (int x : {c.width - 1, c.width, 10, 74, 138}) {
            if (x < 4 || x > 144) continue;
            const wxImage& source = x < c.width ? bar : trough;
            EXPECT_EQ(PixelOf(drawn.image, x, drawn.barRow), PixelOf(source, x, 7)) << "x = " << x;
        }
        EXPECT_EQ(PixelOf(drawn.image, 160, drawn.barRow), wxColour(255, 0, 255)) << "nothing right of the trough";
        EXPECT_TRUE(HasWhiteBetween(drawn.image, 150, 250)) << "the percentage is written in white";
    }

    // An error row's empty cell: no bar and no text.
    Drawn empty = Draw(renderer, "");
    EXPECT_EQ(PixelOf(empty.image, 74, empty.barRow), wxColour(255, 0, 255));
    EXPECT_FALSE(HasWhiteBetween(empty.image, 0, 400));
}

}  // namespace
