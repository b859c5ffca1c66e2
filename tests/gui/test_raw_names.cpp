// Names that are not UTF-8 (a GBK name from another system): the window
// hands them on as the disk has them, whether picked or dropped, so that
// the engine sees the real name; and a failed row shows such a name with
// its undecodable bytes escaped, never empty.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/testing.h>
#include <wx/treectrl.h>

#include "AppFakes.h"
#include "GuiTest.h"
#include "ListFakes.h"
#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/FileSelectDialog.h"
#include "src/ListModel.h"
#include "src/ListView.h"
#include "src/MainFrame.h"
#include "src/MainView.h"

namespace {

using kivtest::CellText;
using kivtest::Task;
using kivtest::Utf8;

using kivtest::kGbkName;

using kivtest::Home;

// The tree's entry of `path`, searched below `from`.
wxTreeItemId FindEntry(wxGenericDirCtrl* tree, wxTreeItemId from, const wxString& path)
{
    wxTreeCtrl* items = tree->GetTreeCtrl();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = items->GetFirstChild(from, cookie); child.IsOk();
         child = items->GetNextChild(from, cookie)) {
        wxDirItemData* data = dynamic_cast<wxDirItemData*>(items->GetItemData(child));
        if (data && data->m_path == path) return child;
        const wxTreeItemId found = FindEntry(tree, child, path);
        if (found.IsOk()) return found;
    }
    return wxTreeItemId();
}

// Selects, in the picker's own tree, every entry listed in `folder`: the
// names as the tree read them from the disk.
void SelectListedIn(FileSelectDialog* dialog, const std::string& folder)
{
    wxGenericDirCtrl* tree = dialog->GetTree();
    tree->ExpandPath(wxString::FromUTF8(folder));
    wxTreeCtrl* items = tree->GetTreeCtrl();
    const wxTreeItemId parent = FindEntry(tree, tree->GetRootId(), wxString::FromUTF8(folder));
    ASSERT_TRUE(parent.IsOk());
    items->Expand(parent);
    items->UnselectAll();
    wxTreeItemIdValue cookie;
    int listed = 0;
    for (wxTreeItemId child = items->GetFirstChild(parent, cookie); child.IsOk();
         child = items->GetNextChild(parent, cookie)) {
        items->SelectItem(child);
        ++listed;
    }
    EXPECT_EQ(listed, 1) << "the tree lists the name";
}

class PickListed : public wxExpectModalBase<FileSelectDialog, PickListed> {
public:
    explicit PickListed(std::string folder) : m_folder(std::move(folder)) {}

protected:
    int OnInvoked(FileSelectDialog* dialog) const override
    {
        SelectListedIn(dialog, m_folder);
        return wxID_OK;
    }

private:
    std::string m_folder;
};

class RawNamesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Home().empty());
        m_folder = Home() + "/旧系统";
        std::filesystem::create_directories(m_folder);
        m_file = m_folder + "/" + kGbkName;
        std::ofstream(m_file) << "x";
        ASSERT_TRUE(std::filesystem::exists(m_file));
        m_frame = new MainFrame(wxString::FromUTF8("Kiv网盘云备份"), wxSize(660, 420), &m_core);
        m_frame->Show();
    }
    void TearDown() override
    {
        m_frame->Destroy();
        EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void SignIn()
    {
        m_core.signedIn = true;
        m_frame->LoginSucceed();
    }

    kivtest::FakeAppCore m_core;
    MainFrame* m_frame = nullptr;
    std::string m_folder, m_file;
};

TEST_F(RawNamesTest, APickedNameReachesTheEngineAsOnDisk)
{
    {
        FileSelectDialog dialog(m_frame);
        SelectListedIn(&dialog, m_folder);
        EXPECT_EQ(dialog.GetSelectedPaths(), std::vector<std::string>{m_file});
    }

    // The whole way, from the 新建 command to the facade.
    SignIn();
    wxTEST_DIALOG(
        {
            wxCommandEvent event(wxEVT_MENU, ID_TOOL_NEW);
            event.SetEventObject(m_frame);
            m_frame->ProcessWindowEvent(event);
        },
        PickListed(m_folder));
    ASSERT_EQ(m_core.uploads.size(), 1u);
    EXPECT_EQ(m_core.uploads[0].path, m_file);
}

TEST_F(RawNamesTest, ADroppedNameReachesTheEngineAsOnDisk)
{
    wxFileDropTarget* target = dynamic_cast<wxFileDropTarget*>(m_frame->GetMainView()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    // A drop names its files as the toolkit reads names from the disk.
    wxArrayString dropped;
    dropped.Add(wxString(m_file.c_str(), *wxConvFileName));
    ASSERT_FALSE(dropped[0].empty());

    // Kept over a sign-in, and taken at once when signed in.
    m_frame->SetDropFilenames(dropped);
    SignIn();
    ASSERT_EQ(m_core.uploads.size(), 1u);
    EXPECT_EQ(m_core.uploads[0].path, m_file);
    EXPECT_TRUE(target->OnDropFiles(10, 10, dropped));
    ASSERT_EQ(m_core.uploads.size(), 2u);
    EXPECT_EQ(m_core.uploads[1].path, m_file);
}

// A failed folder's rows name each file as it can be read.
TEST(RawNames, AFailedRowShowsUndecodableBytesEscaped)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(660, 420));
    kivtest::FakeTaskCore core;
    kivtest::FakeListHost host;
    ListView* view = new ListView(frame, wxSize(661, 341), &core, &host);
    frame->Show();

    const std::string folder = "/home/u/docs";
    struct Row {
        std::string path;
        std::string shown;
    } rows[] = {
        {folder + "/" + kGbkName, "\\xD6\\xD0\\xCE\\xC4.txt"},
        {folder + "/a\xFF\xE4\xB8\xAD", "a\\xFF中"},        // a stray byte before a character
        {folder + "/cut\xE4\xB8", "cut\\xE4\\xB8"},           // a character cut short
        {folder + "/long\xC0\xAF", "long\\xC0\\xAF"},         // an overlong '/'
        {folder + "/\xED\xA0\x80", "\\xED\\xA0\\x80"},        // a lone surrogate
        {folder + "/sub\xFF/报告.doc", "sub\\xFF/报告.doc"},     // below a folder of such a name
        {folder + "/报告.doc", "报告.doc"},
    };
    std::map<std::string, std::string>& errors = core.errorLists[folder];
    for (const Row& row : rows) errors[row.path] = "文件或目录名称不正确";
    core.Add(Task(Utils::StringS2W(folder), transfer::TASK_ERROR, 10, 0, 0, true, L"有部分文件上传失败"));
    ListModel& model = *view->GetListModel();
    ASSERT_TRUE(kivtest::PumpUntil([&] { return model.GetItemCount() == 1; }));

    wxDataViewEvent activate(wxEVT_DATAVIEW_ITEM_ACTIVATED, view, view->RowToItem(0));
    view->ProcessWindowEvent(activate);
    ASSERT_EQ(model.GetItemCount(), 1u + errors.size());
    std::vector<std::string> shown;
    for (unsigned int row = 1; row < model.GetItemCount(); ++row) shown.push_back(Utf8(CellText(model, row, 1)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_NE(std::find(shown.begin(), shown.end(), row.shown), shown.end());
    }
    for (const std::string& name : shown) EXPECT_FALSE(name.empty());

    frame->Destroy();
    EXPECT_TRUE(kivtest::PumpUntil([] { return wxTopLevelWindows.empty(); }));
}

}  // namespace
