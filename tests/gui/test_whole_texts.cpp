// Whole texts, as a desktop with a window manager shows the window: a task
// row's text that its column cuts is whole in the row's tooltip (a short
// one has none); names with a CR, an LF or blanks at their ends show as
// the failed list shows them, in the task rows and in the picker's tree.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "WindowFixture.h"
#include "WindowManager.h"
#include "pro/common/Utils.h"
#include "src/FileSelectDialog.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ListView.h"

namespace {

using kivtest::Home;
using kivtest::Task;
using kivtest::Utf8;

// The main window, signed in, under a window manager.
class WholeTexts : public kivtest::WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_manager.IsUp()) << "openbox is missing (scripts/setup.sh installs it)";
        kivtest::WindowFixture::SetUp();
        if (HasFatalFailure()) return;
        SignIn();
    }
    // The tooltip at the middle of a row's cell, as the list gives it and
    // as the pointer resting there shows it.
    std::string TipOf(unsigned int row, unsigned int col)
    {
        const wxRect rect = List()->GetItemRect(List()->RowToItem(static_cast<int>(row)), List()->GetColumn(col));
        if (rect.IsEmpty()) return "(no cell on the screen)";
        const wxPoint at(rect.x + rect.width / 2, rect.y + rect.height / 2);
        const std::string tip = Utf8(List()->ToolTipAt(at));
        wxUIActionSimulator mouse;
        mouse.MouseMove(List()->ClientToScreen(at));
        EXPECT_TRUE(kivtest::PumpUntil([&] { return Utf8(List()->GetToolTipText()) == tip; }))
            << "shown: " << Utf8(List()->GetToolTipText()) << ", given: " << tip;
        return tip;
    }

    kivtest::WindowManager m_manager;
};

// Each task row whose state text its column cuts shows it whole as the
// tooltip of that cell; a text that fits has none, as has a short name.
TEST_F(WholeTexts, ARowWhoseTextIsCutShowsItWholeInItsTooltip)
{
    const std::string crowded = "/home/u/相册";
    std::map<std::string, std::string> failed;
    for (int i = 0; i < 19000; ++i) failed[crowded + "/f" + std::to_string(i)] = "";
    m_core.errorLists[crowded] = failed;
    const std::wstring longName = L"/home/u/a-name-much-longer-than-its-column-can-hold-whole.txt";
    struct Row {
        transfer::TaskItem task;
        std::string state;
        bool cut;
    };
    const std::vector<Row> rows = {
        {Task(L"/home/u/文件夹", transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"), "有部分文件上传失败", true},
        {Task(L"/home/u/a.txt", transfer::TASK_ERROR, 10, 0, 0, false, L"文件已经移动或删除"), "文件已经移动或删除", true},
        {Task(L"/home/u/b.txt", transfer::TASK_ERROR, 10, 0, 0, false, L"请检查你的网络连接"), "请检查你的网络连接", true},
        {Task(Utils::StringS2W(crowded), transfer::TASK_LOADED, 10, 10, 0, true), "19000个文件上传失败", true},
        {Task(L"/home/u/c.txt", transfer::TASK_STOPPED, 10, 5), "已暂停", false},
        {Task(longName, transfer::TASK_STOPPED, 10, 5), "已暂停", false},
    };
    for (const Row& row : rows) m_core.Add(row.task);
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == rows.size() && List()->IsShown(); }));
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    for (unsigned int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].state);
        EXPECT_EQ(Cell(i, 4), rows[i].state);
        EXPECT_EQ(TipOf(i, 4), rows[i].cut ? rows[i].state : "");
    }
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "cut-texts-whole-in-tooltips"));
    // A name its column cuts: the task's whole path; a short one: none.
    EXPECT_EQ(TipOf(5, 1), Utils::StringW2S(longName));
    EXPECT_EQ(TipOf(4, 1), "");
}

// Task rows of names with a CR, an LF, a tab or blanks at their ends show
// them as the failed list does: never on two lines, and the blanks seen.
TEST_F(WholeTexts, TaskNamesShowAsTheFailedListShowsThem)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"report\rold.txt", "report\xE2\x90\x8Dold.txt"},
        {"two\nlines.txt", "two\xE2\x90\x8Alines.txt"},
        {" lead.txt", "\xE2\x90\xA3lead.txt"},
        {"trail.txt ", "trail.txt\xE2\x90\xA3"},
        {"mid dle.txt", "mid dle.txt"},
    };
    for (const auto& name : names) m_core.Add(Task(Utils::StringS2W("/home/u/" + name.first), transfer::TASK_STOPPED, 10));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == names.size(); }));
    for (unsigned int i = 0; i < names.size(); ++i) EXPECT_EQ(Cell(i, 1), names[i].second) << i;
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "task-names-shown-distinctly"));
}

// The picker's tree labels names the same way, for the home folder's
// entries and for those of a folder opened later; the paths it hands back
// are the names as they are.
TEST_F(WholeTexts, ThePickerShowsNamesAsTheTaskListDoes)
{
    const std::string root = Home() + "/names";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a\nb.txt", "a\xE2\x90\x8A" "b.txt"},
        {" lead.txt", "\xE2\x90\xA3lead.txt"},
        {"cr\r.txt", "cr\xE2\x90\x8D.txt"},
        {"plain.txt", "plain.txt"},
    };
    std::filesystem::create_directories(root + "/sub");
    for (const auto& name : names) std::ofstream(root + "/" + name.first) << "x";
    std::ofstream(root + "/sub/in\nside.txt") << "x";
    FileSelectDialog dialog(m_frame);
    wxGenericDirCtrl* tree = dialog.GetTree();
    ASSERT_TRUE(tree->ExpandPath(wxString::FromUTF8(root)));
    wxTreeCtrl* items = tree->GetTreeCtrl();
    // Every item the tree holds: its path and its label.
    auto labels = [&] {
        std::map<std::string, std::string> found;
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = items->GetFirstChild(item, cookie); child.IsOk();
                 child = items->GetNextChild(item, cookie)) {
                auto* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
                if (data) found[FileNameBytes(data->m_path)] = Utf8(items->GetItemText(child));
                walk(child);
            }
        };
        walk(tree->GetRootId());
        return found;
    };
    std::map<std::string, std::string> shown = labels();
    for (const auto& name : names) EXPECT_EQ(shown[root + "/" + name.first], name.second) << name.second;
    ASSERT_TRUE(tree->ExpandPath(wxString::FromUTF8(root + "/sub")));
    shown = labels();
    EXPECT_EQ(shown[root + "/sub/in\nside.txt"], "in\xE2\x90\x8Aside.txt") << "a folder opened later";
    // Handed back as the disk has them.
    wxArrayString select;
    select.Add(wxString::FromUTF8(root + "/a\nb.txt"));
    tree->SelectPaths(select);
    EXPECT_EQ(dialog.GetSelectedPaths(), std::vector<std::string>{root + "/a\nb.txt"});
    std::filesystem::remove_all(root);
}

}  // namespace
