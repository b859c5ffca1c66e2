// The task list's model: the five cells of task rows and error rows,
// computed from the row's item whenever they are asked for.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/xrc/xmlres.h>

#include "ListFakes.h"
#include "pro/common/Utils.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/ResourceManager.h"

namespace {

using kivtest::CellText;
using kivtest::Utf8;

// Same size and the same pixels (alpha included).
bool SamePicture(const wxBitmap& a, const wxBitmap& b)
{
    // Two invalid bitmaps count as different, so a resource name that loads nothing never matches
    // an empty cell. The size check also makes the lengths computed from `ia` hold for `ib`.
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    wxImage ia = a.ConvertToImage(), ib = b.ConvertToImage();
    const size_t bytes = static_cast<size_t>(ia.GetWidth()) * ia.GetHeight() * 3;
    // wxImage keeps three bytes a pixel, without padding between rows. The strings are built with
    // an explicit length, so a zero byte (black) does not end the comparison early.
    if (std::string(reinterpret_cast<const char*>(ia.GetData()), bytes) !=
        std::string(reinterpret_cast<const char*>(ib.GetData()), bytes))
        return false;
    // A picture with alpha and one without differ even where their colours agree. Without alpha
    // GetAlpha() is null, so the function must return before the strings below are built from it.
    if (ia.HasAlpha() != ib.HasAlpha()) return false;
    if (!ia.HasAlpha()) return true;
    const size_t pixels = bytes / 3;
    return std::string(reinterpret_cast<const char*>(ia.GetAlpha()), pixels) ==
           std::string(reinterpret_cast<const char*>(ib.GetAlpha()), pixels);
}

// Asks the model for one cell the way the list does. When the model sets no icon-text value, the
// result is a default cell: empty text and an icon that is not Ok.
wxDataViewIconText IconCell(const ListModel& model, unsigned int row, unsigned int col)
{
    wxVariant value;
    model.GetValueByRow(value, row, col);
    wxDataViewIconText cell;
    // The extraction is valid only for a variant that holds this very type, hence the test of the
    // type name first.
    if (value.GetType() == "wxDataViewIconText") cell << value;
    return cell;
}

wxBitmap Named(const char* name)
{
    return wxXmlResource::Get()->LoadBitmap(name);
}

// Rows are built from plain items, without a list control. The fixture owns the task items and the
// model only points at them, so a test may still use an item whose row it has deleted.
class ListModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ResourceManager::GetInstance(), nullptr);
        m_model = new ListModel();
    }
    void TearDown() override
    {
        // The order matters: the rows go while their items still exist, then the model gives up
        // the reference it was created with (it is reference counted, not deleted directly), and
        // the items are freed last, when no row can point at them.
        m_model->DeleteAllItems();
        m_model->DecRef();
        for (ListItem* item : m_items) delete item;
    }

    // Fills every field before the item is appended, so the model never sees a half-made row. The
    // path serves as the key too; rows added with the same path stay separate rows, told apart by
    // their item.
    ListItem* AddRow(const std::wstring& path, transfer::TaskStatus status, long long size, long long sent,
                     long long speed = 0, bool folder = false, const std::wstring& error = L"")
    {
        ListItem* item = new ListItem();
        item->SetKey(path);
        item->SetPath(path);
        // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path becomes the
        // name.
        item->SetName(path.substr(path.rfind(L'/') + 1));
        item->SetStatus(status);
        item->SetSize(size);
        item->SetTransferSize(sent);
        item->SetSpeed(speed);
        item->SetIsFolder(folder);
        item->SetErrorMsg(error);
        m_items.push_back(item);
        m_model->AppendItem(item);
        return item;
    }

    ListModel* m_model = nullptr;
    std::vector<ListItem*> m_items;
};

TEST_F(ListModelTest, TaskRowCellsFollowTheItemsState)
{
    struct Row {
        transfer::TaskStatus status;
        // Bytes, bytes and bytes per second. These, the status and the error go into the item; the
        // fields after them are the cells expected back.
        long long size, sent, speed;
        const char* error;
        // Sent over size as a rounded percentage: 4,771,020 of 10,485,760 is 45.49999, shown as
        // 45.50, and 1 of 200,000 shows as 0.00. A size of 0 gives 0.00 instead of a division by
        // zero.
        const char* progress;
        // Units step at 1024: 1000 stays "1000B", while 2000 / 1024 gives "1.95KB". The speed
        // follows in brackets only while transferring; the stopped and failed rows below carry a
        // speed that must not show.
        const char* sizeText;
        // A failed task shows its own error text here. The states with no wording of their own
        // (none, deleted, allocated) give an empty text and the error icon.
        const char* stateText;
        const char* stateIcon;
    };
    const Row rows[] = {
        {transfer::TASK_NONE, 10, 0, 0, "", "0.00", "10B", "", "status_error"},
        {transfer::TASK_WAITING, 0, 0, 0, "", "0.00", "0B", "等待中", "status_wait"},
        {transfer::TASK_VERIFYING, 3, 1, 0, "", "33.33", "3B", "校验中", "status_process"},
        {transfer::TASK_CONNECTING, 3, 2, 0, "", "66.67", "3B", "连接中", "status_process"},
        {transfer::TASK_TRANSFERRING, 10485760, 4771020, 262144, "", "45.50", "10.00MB (256.00KB/S)", "传输中",
         "status_process"},
        {transfer::TASK_TRANSFERRING, 0, 0, 512, "", "0.00", "0B (512B/S)", "传输中", "status_process"},
        {transfer::TASK_STOPPED, 10485760, 0, 262144, "", "0.00", "10.00MB", "已暂停", "status_stop"},
        {transfer::TASK_DELETED, 8, 1, 0, "", "12.50", "8B", "", "status_error"},
        {transfer::TASK_ERROR, 2000, 1999, 100, "空间不足!立即扩容", "99.95", "1.95KB", "空间不足!立即扩容",
         "status_error"},
        {transfer::TASK_FINISHED, 3, 3, 0, "", "100.00", "3B", "已成功", "status_succeed"},
        {transfer::TASK_ALLOCATED, 200000, 1, 0, "", "0.00", "195.31KB", "", "status_error"},
        {transfer::TASK_LOADED, 1000, 5, 0, "", "0.50", "1000B", "已暂停", "status_stop"},
    };
    // Rows are appended in table order, so index i below is both the table entry and the model's
    // row.
    for (const Row& r : rows)
        AddRow(L"/home/u/备份/file.txt", r.status, r.size, r.sent, r.speed, false, Utils::StringS2W(r.error));

    for (unsigned int i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("state " + std::to_string(rows[i].status));
        wxDataViewIconText state = IconCell(*m_model, i, 0);
        EXPECT_EQ(Utf8(state.GetText()), "");
        EXPECT_TRUE(SamePicture(state.GetIcon(), Named(rows[i].stateIcon))) << rows[i].stateIcon;
        EXPECT_EQ(Utf8(CellText(*m_model, i, 1)), "file.txt");
        EXPECT_EQ(Utf8(CellText(*m_model, i, 2)), rows[i].progress);
        EXPECT_EQ(Utf8(CellText(*m_model, i, 3)), rows[i].sizeText);
        EXPECT_EQ(Utf8(CellText(*m_model, i, 4)), rows[i].stateText);
    }
}

TEST_F(ListModelTest, NameCellCarriesTheFileTypeOrFolderIcon)
{
    // The upper-case extension checks that the file type is found regardless of case.
    AddRow(L"/home/u/photo.JPG", transfer::TASK_WAITING, 1, 0);
    AddRow(L"/home/u/照片", transfer::TASK_WAITING, 1, 0, 0, true);
    // A name without an extension falls back to the unknown-type icon.
    AddRow(L"/home/u/notes", transfer::TASK_WAITING, 1, 0);

    wxDataViewIconText photo = IconCell(*m_model, 0, 1);
    EXPECT_EQ(Utf8(photo.GetText()), "photo.JPG");
    EXPECT_TRUE(SamePicture(photo.GetIcon(), Named("icon_jpg")));
    wxDataViewIconText folder = IconCell(*m_model, 1, 1);
    EXPECT_EQ(Utf8(folder.GetText()), "照片");
    EXPECT_TRUE(SamePicture(folder.GetIcon(), Named("icon_folder")));
    EXPECT_TRUE(SamePicture(IconCell(*m_model, 2, 1).GetIcon(), Named("icon_unknown")));
}

TEST_F(ListModelTest, NamePictureIsMadeOncePerItemUntilItsPathOrKindChanges)
{
    ListItem* item = AddRow(L"/home/u/photo.jpg", transfer::TASK_TRANSFERRING, 10, 1);
    // This copy shares the picture's data and keeps it alive, so a picture made later cannot take
    // the same address and pass for the first one.
    const wxIcon first = IconCell(*m_model, 0, 1).GetIcon();
    ASSERT_TRUE(first.IsOk());
    // Every paint asks again: it gets the picture made the first time.
    item->SetTransferSize(5);
    item->SetName(L"renamed.jpg");
    // IsSameAs compares the shared data, not the pixels: an equal picture drawn afresh would fail
    // here. The new name alone must not discard the picture, which depends on path and kind.
    EXPECT_TRUE(IconCell(*m_model, 0, 1).GetIcon().IsSameAs(first));

    item->SetPath(L"/home/u/notes.txt");
    const wxIcon text = IconCell(*m_model, 0, 1).GetIcon();
    EXPECT_FALSE(text.IsSameAs(first));
    EXPECT_TRUE(SamePicture(text, Named("icon_txt")));
    // The path still ends in .txt, so the folder flag has to win over the extension as well as
    // discard the text-file picture.
    item->SetIsFolder(true);
    EXPECT_TRUE(SamePicture(IconCell(*m_model, 0, 1).GetIcon(), Named("icon_folder")));
}

TEST_F(ListModelTest, ErrorRowShowsTheFailedFilesPathAndErrorOnly)
{
    ListItem* folder = AddRow(L"/home/u/照片", transfer::TASK_ERROR, 100, 50, 0, true, L"上传失败");
    // Each pair is a failed file's full path and its reason. The rows go directly below the folder
    // in the order given, so the folder stays row 0 and the files become rows 1 and 2.
    m_model->ShowFailedFiles(folder, {{"/home/u/照片/a.jpg", "文件不存在"}, {"/home/u/照片/子/b.jpg", ""}});
    ASSERT_EQ(m_model->GetItemCount(), 3u);

    wxDataViewIconText state = IconCell(*m_model, 1, 0);
    EXPECT_EQ(Utf8(state.GetText()), "");
    EXPECT_FALSE(state.GetIcon().IsOk());
    wxDataViewIconText name = IconCell(*m_model, 1, 1);
    EXPECT_EQ(Utf8(name.GetText()), "a.jpg") << "named below the folder";
    EXPECT_TRUE(SamePicture(name.GetIcon(), Named("icon_jpg")));
    EXPECT_EQ(Utf8(CellText(*m_model, 1, 2)), "");
    // An error row uses the size column for the reason; its progress and state cells stay empty.
    EXPECT_EQ(Utf8(CellText(*m_model, 1, 3)), "文件不存在");
    EXPECT_EQ(Utf8(CellText(*m_model, 1, 4)), "");
    // The name is the path with the folder's part cut off, so a file in a subfolder keeps the
    // subfolder's name. The child's own path, checked below, remains the full one.
    EXPECT_EQ(Utf8(CellText(*m_model, 2, 1)), "子/b.jpg");
    EXPECT_EQ(Utf8(CellText(*m_model, 2, 3)), "上次上传失败") << "a reason that did not survive a restart";
    ListItem* child = m_model->GetListItem(2);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParentItem(), folder);
    EXPECT_EQ(Utf8(wxString(child->GetPath())), "/home/u/照片/子/b.jpg");
    EXPECT_EQ(m_model->FindRow(child), 2);

    // The folder's own row is a task row.
    EXPECT_EQ(Utf8(CellText(*m_model, 0, 4)), "上传失败");
}

// A folder's error rows follow its list: a few changes are made row by
// row, the rows that stay kept with their items; many are made as the
// list closed and opened again; an empty list closes it. Rows of the tasks
// around it keep their places.
TEST_F(ListModelTest, ErrorRowsFollowTheFolderAndTheTasksAroundKeepTheirRows)
{
    ListItem* before = AddRow(L"/home/u/a.txt", transfer::TASK_WAITING, 1, 0);
    ListItem* folder = AddRow(L"/home/u/d", transfer::TASK_ERROR, 100, 50, 0, true);
    ListItem* after = AddRow(L"/home/u/z.txt", transfer::TASK_WAITING, 1, 0);
    // Lists each row's name, with the reason added for error rows, so that one comparison covers
    // order, content and which rows belong to a folder.
    auto names = [&] {
        std::vector<std::string> shown;
        for (unsigned int row = 0; row < m_model->GetItemCount(); ++row)
            shown.push_back(Utf8(CellText(*m_model, row, 1)) + (m_model->GetListItem(row)->GetParentItem()
                                                                     ? " " + Utf8(CellText(*m_model, row, 3))
                                                                     : ""));
        return shown;
    };
    m_model->ShowFailedFiles(folder, {{"/home/u/d/1", "x"}, {"/home/u/d/3", "x"}, {"/home/u/d/5", "x"}});
    // Rows 2 to 4 hold files 1, 3 and 5, so this is the item of file 3. In the next list 1 and 5
    // go while 2 and 4 come, which leaves file 3 at row 3 again.
    ListItem* kept = m_model->GetListItem(3);
    m_model->ShowFailedFiles(folder, {{"/home/u/d/2", "y"}, {"/home/u/d/3", "x"}, {"/home/u/d/4", "x"}});
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "d", "2 y", "3 x", "4 x", "z.txt"}));
    EXPECT_EQ(m_model->GetListItem(3), kept) << "a row that stays keeps its item";
    EXPECT_EQ(m_model->FindRow(after), 5);

    std::vector<ListItem::FailedFile> many;
    // 200 files replace three, with none in common. Two tasks above, 200 error rows and one task
    // below make 203 rows: the files take rows 2 to 201 and `after` moves to 202.
    for (int i = 100; i < 300; ++i) many.push_back({"/home/u/d/" + std::to_string(i), "z"});
    m_model->ShowFailedFiles(folder, many);
    EXPECT_EQ(m_model->GetItemCount(), 203u);
    EXPECT_EQ(Utf8(CellText(*m_model, 2, 1)), "100");
    EXPECT_EQ(Utf8(CellText(*m_model, 201, 1)), "299");
    EXPECT_EQ(m_model->GetListItem(202), after);
    // GetCount is the toolkit's own tally, kept from the row notifications, while GetItemCount is
    // the model's. A change made without its notification would set the two apart.
    EXPECT_EQ(m_model->GetCount(), 203u) << "the control was told of every row";

    m_model->ShowFailedFiles(folder, {});
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "d", "z.txt"}));
    EXPECT_FALSE(folder->HasChildItems());
    EXPECT_EQ(m_model->FindRow(before), 0);
    m_model->ShowFailedFiles(folder, many);
    // Row 1 is the folder with 200 error rows open; deleting that one row has to remove all 201.
    m_model->DeleteItem(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "z.txt"})) << "a folder's row goes with its error rows";
    // `before` is a plain file, yet it can carry an error row here. That row lands at index 1, and
    // deleting it must leave a.txt, its error row and z.txt.
    m_model->ShowFailedFiles(before, {{"/home/u/a.txt/x", "x"}});
    m_model->DeleteItem(1);
    EXPECT_EQ(m_model->GetItemCount(), 3u) << "an error row alone is not deleted";
}

TEST_F(ListModelTest, RowsWithoutAnItemAndColumnsPastTheLastLeaveTheValueAlone)
{
    AddRow(L"/home/u/a.txt", transfer::TASK_WAITING, 1, 0);
    // A null item still takes up a row: row 1 exists but has nothing to show.
    m_model->AppendItem(nullptr);
    for (unsigned int col : {0u, 2u, 4u}) {
        // The preset text reveals whether the model wrote to the value; an empty variant could not
        // tell "untouched" from "set to empty".
        wxVariant value(wxString("before"));
        m_model->GetValueByRow(value, 1, col);
        EXPECT_EQ(value.GetString(), "before") << "row without an item, column " << col;
    }
    wxVariant value(wxString("before"));
    m_model->GetValueByRow(value, 0, 5);
    EXPECT_EQ(value.GetString(), "before");
    m_model->GetValueByRow(value, 7, 2);
    EXPECT_EQ(value.GetString(), "before") << "row past the end";

    // The edit is reported as accepted, but the cell is still computed from the item, so nothing
    // changes.
    EXPECT_TRUE(m_model->SetValueByRow(wxVariant(wxString("edited")), 0, 1));
    EXPECT_EQ(Utf8(CellText(*m_model, 0, 1)), "a.txt") << "the list cannot be edited";
}

TEST_F(ListModelTest, ItemsAreFoundByRowAndRowsByItem)
{
    ListItem* a = AddRow(L"/a", transfer::TASK_WAITING, 1, 0);
    ListItem* b = AddRow(L"/b", transfer::TASK_WAITING, 1, 0);
    EXPECT_EQ(m_model->GetListItem(1), b);
    EXPECT_EQ(m_model->GetListItem(2), nullptr);
    // Only the row goes: `a` is still owned by the fixture, so the pointer can be looked up below
    // and gives -1, while `b` moves up to row 0.
    m_model->DeleteItem(0);
    EXPECT_EQ(m_model->FindRow(b), 0);
    EXPECT_EQ(m_model->FindRow(a), -1);
    EXPECT_EQ(m_model->FindRow(nullptr), -1);
}

TEST(ListItemTest, NewItemIsEmpty)
{
    ListItem item;
    EXPECT_EQ(item.GetStatus(), transfer::TASK_NONE);
    EXPECT_FALSE(item.IsFolder());
    EXPECT_EQ(item.GetParentItem(), nullptr);
    EXPECT_FALSE(item.HasChildItems());
    EXPECT_EQ(item.GetChildItem(0), nullptr);
    // The stored row handle starts out invalid, so a new item does not claim to stand at a row.
    EXPECT_FALSE(item.GetDataViewItem().IsOk());
    EXPECT_TRUE(item.GetKey().empty() && item.GetName().empty() && item.GetErrorMsg().empty());
    EXPECT_EQ(item.GetSize() + item.GetTransferSize() + item.GetSpeed(), 0);
}

}  // namespace
