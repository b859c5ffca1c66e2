// The picker of the "新建" command: a tree of the disk from the home folder
// in which files and folders are selected together, handing back full
// UTF-8 paths (Chinese names included, under LANG=C).

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/testing.h>

#include "GuiTest.h"
#include "ListFakes.h"
#include "Screenshot.h"
#include "src/FileSelectDialog.h"

namespace {

using kivtest::Utf8;

using kivtest::Home;

// Selects the given paths in the picker and answers with `answer`.
class PickPaths : public wxExpectModalBase<FileSelectDialog, PickPaths> {
public:
    // `answer` is the button id the modal call is to report, such as wxID_OK or wxID_CANCEL; the
    // paths are selected in both cases.
    PickPaths(std::vector<std::string> paths, int answer) : m_paths(std::move(paths)), m_answer(answer) {}

protected:
    // Under wxTEST_DIALOG the toolkit calls this instead of running the dialog's own loop, and the
    // returned id becomes the result of ShowModal.
    int OnInvoked(FileSelectDialog* dialog) const override
    {
        EXPECT_EQ(Utf8(dialog->GetTitle()), "选择要上传的文件");
        wxArrayString select;
        for (const std::string& path : m_paths) {
            // The tree loads a folder's children only when that folder is opened, so the parent
            // has to be expanded before the path can be found and selected.
            dialog->GetTree()->ExpandPath(wxString::FromUTF8(std::filesystem::path(path).parent_path().string()));
            select.Add(wxString::FromUTF8(path));
        }
        // All paths go in one call because each SelectPaths starts by clearing the selection. An
        // empty list leaves nothing selected.
        dialog->GetTree()->SelectPaths(select);
        return m_answer;
    }

private:
    std::vector<std::string> m_paths;
    int m_answer;
};

class FilePickerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // With an empty home both paths would lie directly under the root directory, so the fatal
        // check comes before anything is created.
        ASSERT_FALSE(Home().empty());
        m_file = Home() + "/文档/报告.txt";
        m_folder = Home() + "/照片";
        std::filesystem::create_directories(Home() + "/文档");
        std::filesystem::create_directories(m_folder);
        // The temporary stream closes at the end of the statement, so the file is on disk before a
        // picker is built. A stream creates no folders, hence the create_directories calls first.
        std::ofstream(m_file) << "x";
        m_frame = new wxFrame(nullptr, wxID_ANY, "parent");
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        // Destroy only schedules the deletion of a frame. Pumping until no top-level window is
        // left lets it happen before the next test starts.
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        // The error_code overloads keep a failed removal from throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(Home() + "/文档", ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }

    wxFrame* m_frame = nullptr;
    std::string m_file, m_folder;
};

TEST_F(FilePickerTest, StartsAtHomeAndPicksFilesAndFoldersTogether)
{
    FileSelectDialog dialog(m_frame);
    EXPECT_EQ(Utf8(dialog.GetTitle()), "选择要上传的文件");
    wxGenericDirCtrl* tree = dialog.GetTree();
    EXPECT_TRUE(tree->HasFlag(wxDIRCTRL_MULTIPLE));
    EXPECT_FALSE(tree->HasFlag(wxDIRCTRL_DIR_ONLY)) << "files are shown beside folders";
    EXPECT_TRUE(dialog.GetSelectedPaths().empty()) << "nothing is chosen at first, not even the home folder";
    // The home folder is open.
    wxTreeCtrl* items = tree->GetTreeCtrl();
    bool homeOpen = false;
    // A std::function, since the lambda calls itself by name. Each call has its own cookie, so
    // walking a subtree does not disturb the iteration of the level above.
    std::function<void(wxTreeItemId)> visit = [&](wxTreeItemId id) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = items->GetFirstChild(id, cookie); child.IsOk();
             child = items->GetNextChild(id, cookie)) {
            wxDirItemData* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
            // Home can appear more than once, as an entry of its own and again below "/"; one
            // expanded item with that path is enough.
            if (data && Utf8(data->m_path) == Home() && items->IsExpanded(child)) homeOpen = true;
            visit(child);
        }
    };
    visit(tree->GetRootId());
    EXPECT_TRUE(homeOpen);
    ASSERT_NE(dialog.FindWindow(wxID_OK), nullptr);
    ASSERT_NE(dialog.FindWindow(wxID_CANCEL), nullptr);
    EXPECT_EQ(Utf8(dialog.FindWindow(wxID_OK)->GetLabel()), "确定");
    EXPECT_EQ(Utf8(dialog.FindWindow(wxID_CANCEL)->GetLabel()), "取消");

    // A file in a folder, and a folder, as a user selects them: the
    // folder of the file opened first.
    tree->ExpandPath(wxString::FromUTF8(Home() + "/文档"));
    wxArrayString select;
    select.Add(wxString::FromUTF8(m_file));
    select.Add(wxString::FromUTF8(m_folder));
    tree->SelectPaths(select);
    dialog.Show();
    EXPECT_TRUE(kivtest::SaveScreenshot(&dialog, "file-picker"));
    dialog.Hide();
    std::vector<std::string> picked = dialog.GetSelectedPaths();
    // Both lists are sorted, so the test does not depend on the order in which the tree reports
    // its selection.
    std::sort(picked.begin(), picked.end());
    std::vector<std::string> want = {m_file, m_folder};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(picked, want);
}

TEST_F(FilePickerTest, OkAppendsThePathsAndCancelNothing)
{
    // The entry already present shows that Pick appends to the caller's list instead of replacing
    // it.
    std::vector<std::string> paths = {"/already/there"};
    bool picked = false;
    wxTEST_DIALOG(picked = FileSelectDialog::Pick(m_frame, paths), PickPaths({m_file}, wxID_OK));
    EXPECT_TRUE(picked);
    EXPECT_EQ(paths, (std::vector<std::string>{"/already/there", m_file}));

    wxTEST_DIALOG(picked = FileSelectDialog::Pick(m_frame, paths), PickPaths({m_folder}, wxID_CANCEL));
    EXPECT_FALSE(picked);
    // Still the two entries from the first pick: the folder was selected, but Cancel kept it out.
    EXPECT_EQ(paths.size(), 2u);

    // OK with nothing selected is a pick of nothing.
    std::vector<std::string> none;
    wxTEST_DIALOG(picked = FileSelectDialog::Pick(m_frame, none), PickPaths({}, wxID_OK));
    // A true result therefore does not promise that a path was added.
    EXPECT_TRUE(picked);
    EXPECT_TRUE(none.empty());
}

// The entries at the top of the tree, as shown, with their folders.
std::vector<std::pair<std::string, std::string>> TopEntries(wxGenericDirCtrl* tree)
{
    std::vector<std::pair<std::string, std::string>> entries;
    wxTreeCtrl* items = tree->GetTreeCtrl();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = items->GetFirstChild(tree->GetRootId(), cookie); child.IsOk();
         child = items->GetNextChild(tree->GetRootId(), cookie)) {
        wxDirItemData* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
        // An item without directory data gets an empty path, which then fails the is_directory
        // check in the test below.
        entries.emplace_back(Utf8(items->GetItemText(child)), data ? Utf8(data->m_path) : std::string());
    }
    return entries;
}

TEST_F(FilePickerTest, TopEntriesAreNamedInChineseAndOnlyFoldersThatExist)
{
    const std::string desktop = Home() + "/Desktop";
    struct Case {
        bool desktopExists;
        std::vector<std::string> names;
    } cases[] = {
        {false, {"主文件夹", "/"}},
        {true, {"主文件夹", "桌面", "/"}},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // Each case sets the desktop folder's state before building its dialog, so leftovers from
        // an earlier run cannot decide which entries appear.
        std::filesystem::remove_all(desktop, ignored);
        if (c.desktopExists) std::filesystem::create_directories(desktop);
        FileSelectDialog dialog(m_frame);
        std::vector<std::string> names;
        for (const auto& entry : TopEntries(dialog.GetTree())) {
            names.push_back(entry.first);
            EXPECT_TRUE(std::filesystem::is_directory(entry.second)) << entry.first << " -> " << entry.second;
            if (entry.first == "主文件夹") {
                EXPECT_EQ(entry.second, Home());
            } else if (entry.first == "桌面") {
                EXPECT_EQ(entry.second, desktop);
            }
        }
        // Comparing whole vectors checks the order as well: with a desktop folder, its entry must
        // stand between the home folder and "/".
        EXPECT_EQ(names, c.names) << "desktop folder there: " << c.desktopExists;
        if (c.desktopExists) {
            dialog.Show();
            EXPECT_TRUE(kivtest::SaveScreenshot(&dialog, "file-picker-top"));
            dialog.Hide();
        }
        // The fixture's teardown does not know this folder, so it is removed here.
        std::filesystem::remove_all(desktop, ignored);
    }
}

}  // namespace
