/*
 * Maps the flat rows of a virtual list onto tasks and, below an open folder, one error row per
 * failed file. m_tasks holds the tasks in row order, each with its count of error rows, and
 * m_errorRows is the sum of those counts. Locate turns a row into a task and error index, FirstRow
 * and FindRow go the other way, and GetValueByRow builds the cell from the item found. Changes
 * update the items and both counts first and notify the control afterwards, since it may ask for
 * rows at once.
 */
#include "src/ListModel.h"

#include <wx/icon.h>

#include "pro/common/Utils.h"
#include "src/ListItem.h"
#include "src/ResourceManager.h"

namespace {

wxIcon IconOf(const wxBitmap& bitmap)
{
    wxIcon icon;
    if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    return icon;
}

// The default picture is the error one, so a status such as TASK_NONE shows it while StateText
// gives an empty text. The caller must have checked res for null.
const wxBitmap& StateBitmap(ResourceManager* res, transfer::TaskStatus status)
{
    switch (status) {
    case transfer::TASK_WAITING:
        return res->GetStatusWaitImg();
    case transfer::TASK_VERIFYING:
    case transfer::TASK_CONNECTING:
    case transfer::TASK_TRANSFERRING:
        return res->GetStatusProcessImg();
    case transfer::TASK_STOPPED:
    case transfer::TASK_LOADED:
        return res->GetStatusStopImg();
    case transfer::TASK_FINISHED:
        return res->GetStatusSucceedImg();
    default:
        return res->GetStatusErrorImg();
    }
}

wxString StateText(ListItem* item, transfer::TaskStatus status)
{
    switch (status) {
    case transfer::TASK_WAITING:
        return wxString::FromUTF8("等待中");
    case transfer::TASK_VERIFYING:
        return wxString::FromUTF8("校验中");
    case transfer::TASK_CONNECTING:
        return wxString::FromUTF8("连接中");
    case transfer::TASK_TRANSFERRING:
        return wxString::FromUTF8("传输中");
    case transfer::TASK_STOPPED:
    case transfer::TASK_LOADED:
        // A paused folder with files that failed says so: a restart must
        // not hide them behind "paused".
        if (item->IsFolder() && item->GetFailedCount() > 0)
            return wxString::Format(wxString::FromUTF8("%d个文件上传失败"), item->GetFailedCount());
        return wxString::FromUTF8("已暂停");
    case transfer::TASK_ERROR:
        return wxString(item->GetErrorMsg());
    case transfer::TASK_FINISHED:
        return wxString::FromUTF8("已成功");
    default:
        return wxString();
    }
}

}  // namespace

ListModel::ListModel() : wxDataViewVirtualListModel(0) {}

// Sets error to -1 for a task's own row, else to the index of the failed file. With task A showing
// two error rows and B after it, row 2 gives A with error 1, and row 3 gives B with -1. Past the
// end it returns false and leaves both outputs untouched.
bool ListModel::Locate(unsigned int row, size_t& task, long& error) const
{
    // No list open: a row is its task.
    if (m_errorRows == 0) {
        if (row >= m_tasks.size()) return false;
        task = row;
        error = -1;
        return true;
    }
    unsigned int at = 0;
    for (size_t index = 0; index < m_tasks.size(); ++index) {
        if (row == at) {
            task = index;
            error = -1;
            return true;
        }
        const unsigned int below = m_tasks[index].errorRows;
        if (row <= at + below) {
            task = index;
            error = static_cast<long>(row - at - 1);
            return true;
        }
        // Steps over the task's own row and its error rows to the next task's row.
        at += 1 + below;
    }
    return false;
}

// A task's row is its index plus the error rows of the tasks before it: with two error rows under
// task 0, task 1 is at row 3. Its own error rows do not count, so they begin at the result plus
// one.
unsigned int ListModel::FirstRow(size_t task) const
{
    unsigned int row = static_cast<unsigned int>(task);
    if (m_errorRows > 0)
        for (size_t index = 0; index < task && index < m_tasks.size(); ++index) row += m_tasks[index].errorRows;
    return row;
}

long ListModel::TaskIndex(const ListItem* item) const
{
    if (!item) return -1;
    for (size_t index = 0; index < m_tasks.size(); ++index)
        if (m_tasks[index].item == item) return static_cast<long>(index);
    return -1;
}

ListItem* ListModel::GetTaskOfRow(unsigned int row, long* error) const
{
    size_t task = 0;
    long place = -1;
    if (!Locate(row, task, place)) return nullptr;
    if (error) *error = place;
    return m_tasks[task].item;
}

// Asking for an error row may create its item in the folder, although this method is const.
ListItem* ListModel::GetListItem(unsigned int row) const
{
    size_t task = 0;
    long error = -1;
    if (!Locate(row, task, error)) return nullptr;
    ListItem* item = m_tasks[task].item;
    return error < 0 || !item ? item : item->GetChildItem(static_cast<size_t>(error));
}

// An error row is found only once its item has been made, because the search compares addresses in
// m_made. The second failed file of the folder at row 0 is row 0 + 1 + 1 = 2. Returns -1 for null
// or an item not in the list.
int ListModel::FindRow(const ListItem* item) const
{
    if (!item) return -1;
    if (ListItem* folder = item->GetParentItem()) {
        const long task = TaskIndex(folder);
        if (task < 0) return -1;
        const unsigned int shown = m_tasks[static_cast<size_t>(task)].errorRows;
        for (size_t index = 0; index < folder->m_made.size() && index < shown; ++index)
            if (folder->m_made[index].get() == item)
                return static_cast<int>(FirstRow(static_cast<size_t>(task)) + 1 + index);
        return -1;
    }
    const long task = TaskIndex(item);
    return task < 0 ? -1 : static_cast<int>(FirstRow(static_cast<size_t>(task)));
}

void ListModel::AppendItem(ListItem* item)
{
    m_tasks.push_back({item, 0});
    RowAppended();
}

// Ignores error rows and rows past the end. The item itself is not freed, only its failed files
// and their items.
void ListModel::DeleteItem(unsigned int row)
{
    size_t task = 0;
    long error = -1;
    if (!Locate(row, task, error) || error >= 0) return;
    // The error rows go first, each still belonging to a task in m_tasks. They lie below the
    // task's row, so row stays valid for RowDeleted.
    CloseFailedFiles(task);
    m_tasks.erase(m_tasks.begin() + static_cast<long>(task));
    RowDeleted(row);
}

void ListModel::DeleteAllItems()
{
    // The items outlive the list, so their failed files are emptied here; otherwise they would
    // still report children without rows.
    for (const TaskRow& task : m_tasks) {
        if (!task.item) continue;
        task.item->m_failed.clear();
        task.item->m_made.clear();
    }
    m_tasks.clear();
    m_errorRows = 0;
    Reset(0);
}

// Empties the folder's failed files and tells the control of all their rows in one call. For a
// folder at row 0 with two error rows, gone holds 1 and 2.
void ListModel::CloseFailedFiles(size_t task)
{
    TaskRow& row = m_tasks[task];
    const unsigned int count = row.errorRows;
    if (row.item) {
        row.item->m_failed.clear();
        row.item->m_made.clear();
    }
    if (count == 0) return;
    const unsigned int first = FirstRow(task) + 1;
    row.errorRows = 0;
    m_errorRows -= count;
    wxArrayInt gone;
    gone.reserve(count);
    for (unsigned int at = 0; at < count; ++at) gone.Add(static_cast<int>(first + at));
    RowsDeleted(gone);
}

// Merges the new failed files into the shown ones; both must be in byte order of the paths. An
// empty files closes the list. Returns true only when the whole list was reset, and false for
// single row changes or a folder not in the list. The view range includes inViewFrom and excludes
// inViewTo.
bool ListModel::ShowFailedFiles(ListItem* folder, std::vector<ListItem::FailedFile> files, unsigned int inViewFrom,
                                unsigned int inViewTo)
{
    const long found = TaskIndex(folder);
    if (found < 0 || !folder) return false;
    const size_t task = static_cast<size_t>(found);
    std::vector<ListItem::FailedFile>& shown = folder->m_failed;
    std::vector<std::unique_ptr<ListItem>>& made = folder->m_made;
    // Items are made lazily, so made may be shorter than shown; the merge below needs one place
    // per file to erase and insert at the same index.
    made.resize(shown.size());
    // The rows that change, counted first: many of them are done as the
    // list closed and opened again (a row inserted or deleted in the
    // middle moves all that follow it).
    size_t changes = 0;
    // Going from a, c to b, c counts two: a goes and b comes. A changed reason is not counted, as
    // it moves no row.
    for (size_t i = 0, j = 0; i < shown.size() || j < files.size();) {
        if (j == files.size() || (i < shown.size() && shown[i].path < files[j].path)) {
            ++changes;
            ++i;
        } else if (i == shown.size() || files[j].path < shown[i].path) {
            ++changes;
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    // Many rows come or go: the control is told once that the list is made
    // anew; it asks for the rows in view only. Each row told on its own
    // costs it more than the whole list made anew.
    const size_t kFewChanges = 64;
    // Exactly 64 changes are still told one by one; 65 reset the list.
    if (changes > kFewChanges) {
        // Must run before the next line, because it subtracts the old count.
        m_errorRows = m_errorRows - m_tasks[task].errorRows + static_cast<unsigned int>(files.size());
        m_tasks[task].errorRows = static_cast<unsigned int>(files.size());
        shown = std::move(files);
        made.clear();
        Reset(static_cast<unsigned int>(m_tasks.size()) + m_errorRows);
        return true;
    }
    const unsigned int first = FirstRow(task) + 1;
    // A few rows change: each told as it is made, the rows kept as they are.
    size_t i = 0;
    // Here i follows shown as it changes. After an erase it stays, since the next file slid into
    // its place; after an insert it steps past the new one. With first at 1, a, c becoming b, c
    // deletes row 1, inserts row 1 and keeps row 2.
    for (size_t j = 0; i < shown.size() || j < files.size();) {
        const unsigned int row = first + static_cast<unsigned int>(i);
        if (j == files.size() || (i < shown.size() && shown[i].path < files[j].path)) {
            shown.erase(shown.begin() + static_cast<long>(i));
            made.erase(made.begin() + static_cast<long>(i));
            --m_tasks[task].errorRows;
            --m_errorRows;
            RowDeleted(row);
        } else if (i == shown.size() || files[j].path < shown[i].path) {
            shown.insert(shown.begin() + static_cast<long>(i), std::move(files[j]));
            made.insert(made.begin() + static_cast<long>(i), nullptr);
            ++m_tasks[task].errorRows;
            ++m_errorRows;
            RowInserted(row);
            ++i;
            ++j;
        } else {
            if (shown[i].reason != files[j].reason) {
                shown[i].reason = std::move(files[j].reason);
                // Dropping the item makes GetChildItem build it again with the new reason. Rows
                // out of view are not reported.
                made[i].reset();
                if (row >= inViewFrom && row < inViewTo) RowChanged(row);
            }
            ++i;
            ++j;
        }
    }
    return false;
}

void ListModel::GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const
{
    ListItem* item = GetListItem(row);
    ResourceManager* res = ResourceManager::GetInstance();
    // Leaves value as it came when there is nothing to show.
    if (!item || !res || col > 4) return;

    const bool errorRow = item->GetParentItem() != nullptr;
    switch (col) {
    case 0:
        if (errorRow)
            value << wxDataViewIconText(wxString(), wxNullIcon);
        else
            value << wxDataViewIconText(wxString(), IconOf(StateBitmap(res, item->GetStatus())));
        break;
    case 1:
        value << wxDataViewIconText(wxString(item->GetName()), item->GetNameIcon());
        break;
    case 2:
        if (errorRow) {
            value = wxString();
        } else {
            long long size = item->GetSize();
            long long sent = item->GetTransferSize();
            // Percent sent: 50 of 200 bytes gives 25.00. A size of zero or less gives 0.00 and
            // avoids the division.
            value = size <= 0 ? wxString("0.00")
                              : wxString::Format("%.2f", static_cast<double>(sent) / static_cast<double>(size) * 100.0);
        }
        break;
    case 3:
        if (errorRow) {
            // An error row has no size, so this column carries its reason and the state column
            // stays empty.
            value = wxString(item->GetErrorMsg());
        } else {
            std::string text = Utils::GetShowSize(item->GetSize());
            // No figure yet (a negative speed): the size alone.
            if (item->GetStatus() == transfer::TASK_TRANSFERRING && item->GetSpeed() >= 0)
                text += " (" + Utils::GetShowSize(item->GetSpeed()) + "/S)";
            value = wxString::FromUTF8(text);
        }
        break;
    case 4:
        value = errorRow ? wxString() : StateText(item, item->GetStatus());
        break;
    }
}

// Stores nothing: the cells are derived from the items.
bool ListModel::SetValueByRow(const wxVariant&, unsigned int, unsigned int)
{
    return true;
}
