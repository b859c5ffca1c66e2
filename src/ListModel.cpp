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

ListModel::ListModel() = default;

ListItem* ListModel::GetListItem(unsigned int row) const
{
    // The store's line table is read directly: going through the row's
    // handle costs a search of the handle table for every painted cell once
    // a row has been inserted or deleted.
    if (row >= m_data.size()) return nullptr;
    return reinterpret_cast<ListItem*>(m_data[row]->GetData());
}

int ListModel::FindRow(const ListItem* item) const
{
    if (!item) return -1;
    for (size_t row = 0; row < m_data.size(); ++row)
        if (reinterpret_cast<const ListItem*>(m_data[row]->GetData()) == item) return static_cast<int>(row);
    return -1;
}

void ListModel::GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const
{
    ListItem* item = GetListItem(row);
    ResourceManager* res = ResourceManager::GetInstance();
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
            value = size <= 0 ? wxString("0.00")
                              : wxString::Format("%.2f", static_cast<double>(sent) / static_cast<double>(size) * 100.0);
        }
        break;
    case 3:
        if (errorRow) {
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

bool ListModel::SetValueByRow(const wxVariant&, unsigned int, unsigned int)
{
    return true;
}
