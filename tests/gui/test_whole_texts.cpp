// Whole texts, as a desktop with a window manager shows the window: a task
// row's text that its column cuts is whole in the row's tooltip (a short
// one has none), and the tooltip follows the pointer from cell to cell;
// names with a CR, an LF, a tab or blanks at their ends show as the failed
// list shows them, in letters the fonts draw, in the task rows and in the
// picker's tree, whose rows keep one height.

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

// The pointer moved from one cut cell straight to another (of the same
// text, and of another): the tooltip follows it, shown anew by the cell it
// stands on, as the display server has the tooltip's window.
TEST_F(WholeTexts, TheTooltipFollowsThePointerFromOneCutCellToAnother)
{
    m_core.Add(Task(L"/home/u/文件夹", transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"));
    m_core.Add(Task(L"/home/u/a.txt", transfer::TASK_ERROR, 10, 0, 0, false, L"文件已经移动或删除"));
    m_core.Add(Task(L"/home/u/c.txt", transfer::TASK_STOPPED, 10, 5));
    m_core.Add(Task(L"/home/u/另一个", transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"));
    m_core.Add(Task(L"/home/u/d.txt", transfer::TASK_STOPPED, 10, 5));
    m_core.Add(Task(L"/home/u/b.txt", transfer::TASK_ERROR, 10, 0, 0, false, L"请检查你的网络连接"));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == 6 && List()->IsShown(); }));
    ASSERT_TRUE(kivtest::Repaint(m_frame));
    // The middle of a row's state cell, on the screen.
    auto cell = [&](unsigned int row) {
        const wxRect rect = List()->GetItemRect(List()->RowToItem(static_cast<int>(row)), List()->GetColumn(4));
        return List()->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
    };
    const int rowHeight = cell(1).y - cell(0).y;
    ASSERT_GT(rowHeight, 0);
    // A tooltip shows by the pointer at `at`: its top within two rows
    // below the pointer, and the pointer's column within it.
    auto shownBy = [&](const wxPoint& at, wxRect& where) {
        for (const wxRect& tip : kivtest::ShownTooltips()) {
            if (tip.y >= at.y && tip.y <= at.y + 2 * rowHeight && tip.x <= at.x && at.x <= tip.GetRight()) {
                where = tip;
                return true;
            }
        }
        return false;
    };
    wxUIActionSimulator mouse;
    wxRect first, next;
    for (unsigned int row : {0u, 3u, 1u, 5u}) {
        SCOPED_TRACE(row);
        const wxPoint at = cell(row);
        mouse.MouseMove(at);
        wxRect where;
        const bool shown = kivtest::PumpUntil([&] { return shownBy(at, where); }, std::chrono::seconds(5));
        std::string tips;
        for (const wxRect& tip : kivtest::ShownTooltips())
            tips += " (" + std::to_string(tip.x) + "," + std::to_string(tip.y) + " " + std::to_string(tip.width) +
                    "x" + std::to_string(tip.height) + ")";
        EXPECT_TRUE(shown) << "the pointer at (" << at.x << "," << at.y << "); tooltips shown:" << tips;
        EXPECT_EQ(Utf8(List()->GetToolTipText()), Cell(row, 4));
    }
}

// Task rows of names with a CR, an LF, a tab, blanks at their ends or a
// backslash show them as the failed list does: never on two lines, the
// blanks seen, and in letters the fonts draw (no box of hex digits).
TEST_F(WholeTexts, TaskNamesShowAsTheFailedListShowsThem)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"report\rold.txt", "report\\rold.txt"},
        {"two\nlines.txt", "two\\nlines.txt"},
        {"a\tb.txt", "a\\tb.txt"},
        {" lead.txt", "\\x20lead.txt"},
        {"trail.txt ", "trail.txt\\x20"},
        {"mid dle.txt", "mid dle.txt"},
        {"back\\rslash.txt", "back\\\\rslash.txt"},
        {"bell\a.txt", "bell\\x07.txt"},
        {"line\xE2\x80\xA8sep.txt", "line\\u2028sep.txt"},
    };
    for (const auto& name : names) m_core.Add(Task(Utils::StringS2W("/home/u/" + name.first), transfer::TASK_STOPPED, 10));
    ASSERT_TRUE(kivtest::PumpUntil([&] { return Rows() == names.size(); }));
    ASSERT_GT(kivtest::UndrawnCharacters(List(), wxString::FromUTF8("\xCD\xB8")), 0)
        << "the text engine tells of a character no font draws";
    for (unsigned int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Cell(i, 1), names[i].second) << i;
        EXPECT_EQ(kivtest::UndrawnCharacters(List(), wxString::FromUTF8(Cell(i, 1))), 0) << Cell(i, 1);
    }
    EXPECT_TRUE(kivtest::SaveScreenshot(m_frame, "task-names-shown-distinctly"));
}

// The picker's tree labels names the same way, for the home folder's
// entries and for those of a folder opened later, in letters its font
// draws, and its rows keep one height; the paths it hands back are the
// names as they are.
TEST_F(WholeTexts, ThePickerShowsNamesAsTheTaskListDoes)
{
    const std::string root = Home() + "/names";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a\nb.txt", "a\\nb.txt"},
        {" lead.txt", "\\x20lead.txt"},
        {"cr\r.txt", "cr\\r.txt"},
        {"tab\there.txt", "tab\\there.txt"},
        {"two\n\nlines\n.txt", "two\\n\\nlines\\n.txt"},
        {"plain.txt", "plain.txt"},
    };
    std::filesystem::create_directories(root + "/sub");
    for (const auto& name : names) std::ofstream(root + "/" + name.first) << "x";
    std::ofstream(root + "/sub/in\nside.txt") << "x";
    FileSelectDialog dialog(m_frame);
    wxGenericDirCtrl* tree = dialog.GetTree();
    wxTreeCtrl* items = tree->GetTreeCtrl();
    dialog.Show();
    ASSERT_TRUE(kivtest::PumpUntil([&] { return dialog.IsShownOnScreen(); }));
    ASSERT_TRUE(kivtest::Repaint(&dialog));
    // The rows' height before a folder of such names is opened.
    wxTreeItemIdValue first;
    const wxTreeItemId top = items->GetFirstChild(tree->GetRootId(), first);
    wxRect rect;
    ASSERT_TRUE(top.IsOk() && items->GetBoundingRect(top, rect));
    const int height = rect.height;
    // Every item the tree holds: its path, its label and its row's height.
    struct Shown {
        std::string label;
        int height = 0;
    };
    auto labels = [&] {
        std::map<std::string, Shown> found;
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = items->GetFirstChild(item, cookie); child.IsOk();
                 child = items->GetNextChild(item, cookie)) {
                auto* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
                wxRect row;
                if (data) {
                    found[FileNameBytes(data->m_path)] = {Utf8(items->GetItemText(child)),
                                                          items->GetBoundingRect(child, row) ? row.height : -1};
                }
                walk(child);
            }
        };
        walk(tree->GetRootId());
        return found;
    };
    ASSERT_TRUE(tree->ExpandPath(wxString::FromUTF8(root)));
    ASSERT_TRUE(kivtest::Repaint(&dialog));
    std::map<std::string, Shown> shown = labels();
    for (const auto& name : names) {
        const Shown& item = shown[root + "/" + name.first];
        EXPECT_EQ(item.label, name.second) << name.second;
        EXPECT_EQ(kivtest::UndrawnCharacters(items, wxString::FromUTF8(item.label)), 0) << item.label;
        EXPECT_EQ(item.height, height) << item.label << ": the row's height";
    }
    ASSERT_TRUE(tree->ExpandPath(wxString::FromUTF8(root + "/sub")));
    ASSERT_TRUE(kivtest::Repaint(&dialog));
    shown = labels();
    EXPECT_EQ(shown[root + "/sub/in\nside.txt"].label, "in\\nside.txt") << "a folder opened later";
    for (const auto& entry : shown) EXPECT_EQ(entry.second.height, height) << entry.second.label << ": the row's height";
    EXPECT_TRUE(kivtest::SaveScreenshot(&dialog, "picker-names-shown-distinctly"));
    // Handed back as the disk has them.
    wxArrayString select;
    select.Add(wxString::FromUTF8(root + "/a\nb.txt"));
    tree->SelectPaths(select);
    EXPECT_EQ(dialog.GetSelectedPaths(), std::vector<std::string>{root + "/a\nb.txt"});
    dialog.Hide();
    std::filesystem::remove_all(root);
}

}  // namespace
