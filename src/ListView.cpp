#include "src/ListView.h"

#include <algorithm>
#include <climits>

#include <dlfcn.h>

#include <sys/stat.h>

#include <wx/gdicmn.h>
#include <wx/msgdlg.h>
// After the message box's base, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/toplevel.h>

#include "facade/IKivTaskCore.h"
#include "pro/common/ErrorManager.h"
#include "pro/common/Utils.h"
#include "src/ControlIds.h"
#include "src/DialogPlacement.h"
#include "src/IListViewHost.h"
#include "src/ListItem.h"
#include "src/ListModel.h"
#include "src/PageUrls.h"
#include "src/ProgressCustomRenderer.h"
#include "src/ResourceManager.h"
#include "src/UrlOpener.h"

const wxEventType EVENT_ADD_TASK = wxNewEventType();
const wxEventType EVENT_UPDATE_TASK = wxNewEventType();
const wxEventType EVENT_DELETE_TASK = wxNewEventType();
const wxEventType EVENT_SHOW_VIP_DIALOG = wxNewEventType();

// clang-format off
wxBEGIN_EVENT_TABLE(ListView, wxDataViewCtrl)
    EVT_COMMAND(wxID_ANY, EVENT_ADD_TASK, ListView::DoAddTaskEvent)
    EVT_COMMAND(wxID_ANY, EVENT_UPDATE_TASK, ListView::DoUpdateTaskEvent)
    EVT_COMMAND(wxID_ANY, EVENT_DELETE_TASK, ListView::DoDeleteTaskEvent)
    EVT_COMMAND(wxID_ANY, EVENT_SHOW_VIP_DIALOG, ListView::DoShowVIPDialogEvent)
    EVT_WINDOW_MODAL_DIALOG_CLOSED(wxID_ANY, ListView::DoCloseVipDialogEvent)
    EVT_DATAVIEW_ITEM_ACTIVATED(ID_TASK_LIST, ListView::DoDoubleClickedEvent)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// What a text cell adds to its text's width: the renderer's padding on
// both sides and the column's separator.
const int kCellPadding = 16;

// How long an open list of failed files waits after a report of its folder
// before it follows: a folder that runs reports several times a second, and
// a list of thousands of rows is not made anew for each.
const int kRefillMs = 500;

// Whether the row failed for a full net disk. Only the text reaches the
// row; ErrorCode::kNoSpace and kNoSpaceLeft share it in the table.
bool ShowsFullDisk(const ListItem& item)
{
    return item.GetErrorMsg() == Utils::StringS2W(ErrorManager::GetErrorMessage(ErrorCode::kNoSpace));
}

void CopySnapshot(ListItem* item, const transfer::TaskItem& task)
{
    item->SetKey(task.key);
    item->SetPath(task.path);
    // As the failed list shows names: a CR or LF never breaks the row, and
    // blanks at the ends show. A refused path's row is given its name so
    // shown already.
    item->SetName(item->IsWindowOnly() ? task.name : VisibleName(Utils::StringW2S(task.name)));
    item->SetErrorMsg(task.errorTips);
    item->SetSize(task.totalSize);
    item->SetTransferSize(task.transferSize);
    item->SetSpeed(task.speed);
    item->SetStatus(static_cast<transfer::TaskStatus>(task.status));
}

std::wstring ShownName(const std::string& bytes) { return VisibleName(bytes); }

// An item frees the items of its error rows with it.
void FreeWithChildren(ListItem* item)
{
    delete item;
}

}  // namespace

ListView::ListView(wxWindow* parent, const wxSize& size, IKivTaskCore* core, IListViewHost* host)
    : wxDataViewCtrl(parent, ID_TASK_LIST, wxDefaultPosition, size, wxDV_MULTIPLE | wxDV_ROW_LINES),
      m_pCore(core),
      m_pHost(host),
      m_pResources(ResourceManager::GetInstance())
{
    m_pModel = new ListModel();
    AssociateModel(m_pModel);
    m_pModel->DecRef();  // the control holds the model from here on

    int width = 660;
    if (m_pHost)
        width = m_pHost->GetWidth();
    else if (wxWindow* top = wxGetTopLevelParent(parent))
        width = top->GetSize().GetWidth();
    const int nameWidth = static_cast<int>(0.25 * width);
    // The size column holds the widest text of a moving task whole, with
    // the room taken from the progress bar; a text wider still ends in an
    // ellipsis, never cut inside.
    int sizeWidth = static_cast<int>(0.23 * width);
    int progressWidth = nameWidth;
    const int widest = GetTextExtent(wxString::FromUTF8("1023.99MB (1023.99MB/S)")).GetWidth() + kCellPadding;
    if (widest > sizeWidth) {
        const int extra = std::min(widest - sizeWidth, progressWidth / 2);
        sizeWidth += extra;
        progressWidth -= extra;
    }
    AppendIconTextColumn(wxString::FromUTF8("状态"), 0, wxDATAVIEW_CELL_INERT, static_cast<int>(0.08 * width),
                         wxALIGN_CENTER, 0);
    wxDataViewColumn* nameColumn = AppendIconTextColumn(wxString::FromUTF8("文件名"), 1, wxDATAVIEW_CELL_INERT,
                                                        nameWidth, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    // Paths below a folder share their start and differ at the end: a name
    // too long for the column is shortened in the middle, and the whole
    // path of an error row shows as the tooltip.
    if (nameColumn && nameColumn->GetRenderer()) nameColumn->GetRenderer()->EnableEllipsize(wxELLIPSIZE_MIDDLE);
    Bind(wxEVT_MOTION, &ListView::DoMouseMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ListView::DoMouseLeave, this);
    AppendColumn(new wxDataViewColumn(wxString::FromUTF8("进度"), new ProgressCustomRenderer(), 2, progressWidth,
                                      wxALIGN_LEFT, 0));
    wxDataViewColumn* sizeColumn = AppendTextColumn(wxString::FromUTF8("大小/速度"), 3, wxDATAVIEW_CELL_INERT,
                                                    sizeWidth, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    if (sizeColumn && sizeColumn->GetRenderer()) sizeColumn->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    wxDataViewColumn* stateColumn = AppendTextColumn(wxString::FromUTF8("状态"), 4, wxDATAVIEW_CELL_INERT,
                                                     static_cast<int>(0.17 * width), wxALIGN_LEFT,
                                                     wxDATAVIEW_COL_RESIZABLE);
    // A text too long for the column ends in an ellipsis (its whole text is
    // the row's tooltip), never cut inside a character's width.
    if (stateColumn && stateColumn->GetRenderer()) stateColumn->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);

    m_refillTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &ListView::DoRefillTimer, this, m_refillTimer.GetId());
    _TieTipsToTheirCells();
    // Reports may arrive as soon as the view is registered, so it is
    // registered last.
    if (m_pCore) m_pCore->SetTaskDelegate(this);
}

ListView::~ListView()
{
    if (m_tipQuery) {
        using Disconnect = void (*)(void*, unsigned long);
        static const auto disconnect = reinterpret_cast<Disconnect>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
        if (disconnect) disconnect(GetHandle(), m_tipQuery);
    }
    // Once the delegate is cleared no report reaches this view any more;
    // then the rows go before their items are freed.
    if (m_pCore) m_pCore->SetTaskDelegate(nullptr);
    RemoveAllItems();
}

// ---- facade callbacks (any thread) ----

TaskReportEvent::TaskReportEvent(wxEventType type, const transfer::TaskItem& task, unsigned int signOuts)
    : wxCommandEvent(type, 0), m_task(task), m_signOuts(signOuts)
{
    SetString(wxString(task.key));
}

void ListView::AddTask(transfer::TaskItem* task)
{
    if (!task) return;
    TaskReportEvent event(EVENT_ADD_TASK, *task, m_signOuts.load());
    wxPostEvent(GetEventHandler(), event);
}

void ListView::UpdateTask(transfer::TaskItem* task)
{
    if (!task) return;
    TaskReportEvent event(EVENT_UPDATE_TASK, *task, m_signOuts.load());
    wxPostEvent(GetEventHandler(), event);
}

void ListView::DelTask(const std::wstring& key)
{
    _Post(EVENT_DELETE_TASK, wxString(key));
}

void ListView::ClearTask(const std::wstring& key)
{
    _Post(EVENT_DELETE_TASK, wxString(key));
}

void ListView::_Post(wxEventType type, const wxString& key)
{
    wxCommandEvent event(type, 0);
    event.SetString(key);
    wxPostEvent(GetEventHandler(), event);
}

// ---- key map (user-interface thread) ----

void ListView::RemoveAllItems()
{
    // Reports posted before this point find nothing when they arrive.
    ++m_signOuts;
    if (m_pModel && m_pModel->GetItemCount() > 0) m_pModel->DeleteAllItems();
    std::map<wxString, ListItem*> items;
    items.swap(m_items);
    for (auto& entry : items) FreeWithChildren(entry.second);
}

void ListView::DeleteAllItems()
{
    if (m_pModel) m_pModel->DeleteAllItems();
}

int ListView::GetItemCount()
{
    return static_cast<int>(m_items.size());
}

wxDataViewItem ListView::RowToItem(int row) const
{
    if (!m_pModel || row < 0 || static_cast<unsigned int>(row) >= m_pModel->GetItemCount()) return wxDataViewItem();
    return m_pModel->GetItem(static_cast<unsigned int>(row));
}

int ListView::ItemToRow(const wxDataViewItem& item) const
{
    return m_pModel && item.IsOk() ? static_cast<int>(m_pModel->GetRow(item)) : wxNOT_FOUND;
}

ListItem* ListView::_GetListItem(const wxString& key)
{
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second;
}

void ListView::_RemoveListItem(const wxString& key)
{
    m_items.erase(key);
}

void ListView::_AddListItem(const wxString& key, ListItem* item)
{
    m_items[key] = item;
}

// ---- handlers (user-interface thread) ----

const transfer::TaskItem* ListView::_Report(const wxCommandEvent& event) const
{
    const auto* report = dynamic_cast<const TaskReportEvent*>(&event);
    if (!report || report->GetSignOuts() != m_signOuts.load()) return nullptr;
    return &report->GetTask();
}

void ListView::DoAddTaskEvent(wxCommandEvent& event)
{
    // The first add of a task makes its item; a later one (the task is
    // listed already) changes nothing, so one task never gets a second row.
    const transfer::TaskItem* task = _Report(event);
    const wxString key = event.GetString();
    if (!task || m_items.count(key)) return;
    ListItem* item = new ListItem();
    CopySnapshot(item, *task);
    item->SetIsFolder(task->isFolder);
    _CountFailed(item, transfer::TASK_NONE, true);
    m_items[key] = item;
    if (!IsShown() && (!m_pHost || m_pHost->WindowHasItsSize())) Show(true);
    m_pModel->AppendItem(item);
    item->SetInList(true);
}

void ListView::DoUpdateTaskEvent(wxCommandEvent& event)
{
    // Reports of tasks that are not listed are ignored.
    const transfer::TaskItem* task = _Report(event);
    ListItem* item = task ? _GetListItem(event.GetString()) : nullptr;
    if (!item) return;
    const transfer::TaskStatus before = item->GetStatus();
    CopySnapshot(item, *task);
    _CountFailed(item, before, false);
    // An open list of failed files follows the folder's list as it changes
    // (a re-run mends files and fails others, with other reasons): a moment
    // later, once the row's own change is drawn, and once for the reports
    // of that moment.
    if (item->HasChildItems()) _FillErrorRowsSoon(event.GetString());
    Refresh(true, nullptr);
    // The list does not ask the model again on a repaint alone: the row
    // whose task changed is signalled as changed.
    int row = m_pModel->FindRow(item);
    if (row >= 0) m_pModel->RowChanged(static_cast<unsigned int>(row));
    // The full disk is offered once the row shows the failure.
    if (ShowsFullDisk(*item)) _Post(EVENT_SHOW_VIP_DIALOG, wxString());
    if (!m_pHost) return;
    if (!m_pCore || m_pCore->GetWorkCount() <= 0)
        _ShowIdle();
    else
        _ShowBusy();
}

void ListView::DoDeleteTaskEvent(wxCommandEvent& event)
{
    auto it = m_items.find(event.GetString());
    if (it != m_items.end()) {
        ListItem* item = it->second;
        m_items.erase(it);
        // With its error rows.
        int row = _RowOf(item);
        if (row >= 0) m_pModel->DeleteItem(static_cast<unsigned int>(row));
        delete item;
    }
    if (m_pHost && (!m_pCore || m_pCore->GetWorkCount() == 0)) _ShowIdle();
    UnselectAll();
    if (m_pModel->GetItemCount() == 0) {
        Show(false);
        if (wxWindow* parent = GetParent()) parent->Refresh(true, nullptr);
    }
}

void ListView::_CountFailed(ListItem* item, transfer::TaskStatus before, bool added)
{
    const transfer::TaskStatus status = item->GetStatus();
    const bool paused = status == transfer::TASK_STOPPED || status == transfer::TASK_LOADED;
    if (!item->IsFolder() || !paused || item->IsWindowOnly()) {
        item->SetFailedCount(0);
        return;
    }
    // Asked once as the folder becomes paused: its list changes only while
    // it runs.
    if (!added && before == status) return;
    const size_t failed = m_pCore ? m_pCore->GetErrorList(Utils::StringW2S(item->GetKey())).size() : 0;
    item->SetFailedCount(static_cast<int>(std::min<size_t>(failed, INT_MAX)));
}

void ListView::AddRefusedTask(const std::string& path, int code)
{
    transfer::TaskItem task;
    // One character per byte: two refused paths never share a key.
    task.key = std::wstring(1, ListItem::kWindowKeyMark) + ListItem::KeyOfBytes(path);
    task.path = ShownName(path);
    // The size of the file as it is on the disk (a folder's is not known).
    long long size = 0;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) size = status.st_size;
    task.totalSize = size;
    task.name = ShownName(Utils::GetFileName(path));
    task.status = transfer::TASK_ERROR;
    task.errorTips = Utils::StringS2W(ErrorManager::GetErrorMessage(code));
    // Posted as the engine's reports are, so the rows keep the order in
    // which the paths were given.
    TaskReportEvent event(EVENT_ADD_TASK, task, m_signOuts.load());
    wxPostEvent(GetEventHandler(), event);
}

wxString ListView::ToolTipAt(const wxPoint& point) const { return _TipAt(point, nullptr); }

wxString ListView::_TipAt(const wxPoint& point, TipPlace* place) const
{
    wxDataViewItem handle;
    wxDataViewColumn* column = nullptr;
    HitTest(point, handle, column);
    if (!handle.IsOk()) return wxString();
    const unsigned int row = m_pModel->GetRow(handle);
    ListItem* item = m_pModel->GetListItem(row);
    if (!item) return wxString();
    if (place) *place = {static_cast<int>(row), -1};
    if (item->GetParentItem()) return wxString(item->GetPath());
    // A refused path: its whole path and why, which its row may cut.
    if (item->IsWindowOnly()) return wxString(item->GetPath()) + "\n" + wxString(item->GetErrorMsg());
    // A task's cell whose text its column cuts: the text whole (the name's
    // as the task's whole path).
    if (!column) return wxString();
    const unsigned int col = column->GetModelColumn();
    if (place) place->second = static_cast<int>(col);
    if (col != 1 && col != 3 && col != 4) return wxString();
    wxVariant value;
    m_pModel->GetValueByRow(value, row, col);
    wxString text;
    int room = column->GetWidth() - kCellPadding;
    if (value.GetType() == "wxDataViewIconText") {
        wxDataViewIconText iconText;
        iconText << value;
        text = iconText.GetText();
        if (iconText.GetIcon().IsOk()) room -= iconText.GetIcon().GetWidth() + 4;
    } else {
        text = value.GetString();
    }
    if (text.empty() || GetTextExtent(text).GetWidth() <= room) return wxString();
    return col == 1 ? wxString(VisibleName(Utils::StringW2S(item->GetPath()))) : text;
}

void ListView::DoMouseMotion(wxMouseEvent& event)
{
    event.Skip();
    // Where the pointer is on the list's own window: the event's point is
    // on the rows' window, below the header.
    TipPlace place{-1, -1};
    const wxString tip = _TipAt(ScreenToClient(wxGetMousePosition()), &place);
    const bool moved = place != m_tipPlace;
    m_tipPlace = place;
    if (tip != GetToolTipText()) {
        // A new text has the toolkit ask for the tooltip again.
        if (tip.empty())
            UnsetToolTip();
        else
            SetToolTip(tip);
    } else if (moved && !tip.empty()) {
        // The same text in another cell: the toolkit is told to ask again,
        // as it does for a new text, so that the tooltip it hid as the
        // pointer left the last cell comes by this one.
        using DefaultDisplay = void* (*)();
        using Ask = void (*)(void*);
        static const auto display = reinterpret_cast<DefaultDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
        static const auto ask = reinterpret_cast<Ask>(dlsym(RTLD_DEFAULT, "gtk_tooltip_trigger_tooltip_query"));
        if (display && ask && display()) ask(display());
    }
}

namespace {

// The toolkit's rectangle (GdkRectangle).
struct ToolkitRect {
    int x, y, width, height;
};

// The toolkit asks for the list's tooltip ("query-tooltip"): the tooltip is
// tied to the cell it belongs to, and the toolkit's own handler, which
// runs next, gives its text.
int OnTipQuery(void* widget, int x, int y, int keyboard, void* tooltip, void* view)
{
    (void)widget;
    if (!keyboard && tooltip && view) static_cast<ListView*>(view)->TieTipToItsCell(x, y, tooltip);
    return 0;
}

}  // namespace

void ListView::_TieTipsToTheirCells()
{
    // The toolkit shows a widget's tooltip where the pointer stood as it
    // came and keeps it there, a new text and all, while the pointer stays
    // on the widget; only a tooltip tied to an area goes as the pointer
    // leaves that area, to come anew by the pointer. The toolkit's
    // functions come from the libraries the toolkit brought in.
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
    static const auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (!connect || !GetHandle()) return;
    m_tipQuery = connect(GetHandle(), "query-tooltip", reinterpret_cast<void (*)()>(&OnTipQuery), this, nullptr, 0);
}

void ListView::TieTipToItsCell(int x, int y, void* tooltip)
{
    using SetArea = void (*)(void*, const ToolkitRect*);
    static const auto setArea = reinterpret_cast<SetArea>(dlsym(RTLD_DEFAULT, "gtk_tooltip_set_tip_area"));
    if (!setArea) return;
    // The toolkit's point is on the widget it asks for; the pointer's point
    // on the list's window tells the cell, and how far apart the two are.
    const wxPoint at = ScreenToClient(wxGetMousePosition());
    TipPlace place{-1, -1};
    if (_TipAt(at, &place).empty() || place.first < 0) return;
    wxDataViewColumn* column = nullptr;
    for (unsigned int i = 0; place.second >= 0 && i < GetColumnCount(); ++i)
        if (GetColumn(i)->GetModelColumn() == static_cast<unsigned int>(place.second)) column = GetColumn(i);
    const wxRect cell = GetItemRect(RowToItem(place.first), column);
    if (cell.IsEmpty()) return;
    const ToolkitRect area{cell.x + x - at.x, cell.y + y - at.y, cell.width, cell.height};
    setArea(tooltip, &area);
}

void ListView::DoMouseLeave(wxMouseEvent& event)
{
    event.Skip();
    m_tipPlace = {-1, -1};
    if (!GetToolTipText().empty()) UnsetToolTip();
}

int ListView::_RowOf(ListItem* item)
{
    // A stored handle may belong to a row that is gone (or to a row that
    // took its number since): it counts only while its row shows the item.
    const wxDataViewItem& handle = item->GetDataViewItem();
    if (handle.IsOk()) {
        unsigned int row = m_pModel->GetRow(handle);
        if (row < m_pModel->GetItemCount() && m_pModel->GetListItem(row) == item) return static_cast<int>(row);
    }
    return m_pModel->FindRow(item);
}

void ListView::RemoveErrorRows(ListItem* folder)
{
    if (folder) _ShowFailedFiles(folder, {});
}

void ListView::_ShowIdle()
{
    m_pHost->UpdateStatusBar(wxString::FromUTF8("没有正在备份的任务"));
    m_pHost->UpdateToolbarItem(ID_TOOL_STOP, ID_TOOL_START, wxString::FromUTF8("开始"), m_pResources->GetStartImg());
}

void ListView::_ShowBusy()
{
    // The time left divides by the speed asked last, so the speed first.
    const int tasks = m_pCore->GetTaskCount();
    const long long speed = m_pCore->GetCurrentSpeed();
    const int left = m_pCore->GetLeftTime();
    wxString text = wxString::Format(wxString::FromUTF8("正在备份%2d个任务"), tasks);
    // No figure yet (-1): none is shown rather than a 0 that reads as a stall.
    if (speed >= 0)
        text += wxString::Format(wxString::FromUTF8(" , 速度%s/S"), wxString::FromUTF8(Utils::GetShowSize(speed)));
    // Nothing moving, or a speed too young to say: no time left is known.
    if (speed > 0 && left >= 0)
        text += wxString::Format(wxString::FromUTF8(" , 预计%s后完成"), wxString::FromUTF8(Utils::SecondToHour(left)));
    m_pHost->UpdateStatusBar(text);
    m_pHost->UpdateToolbarItem(ID_TOOL_START, ID_TOOL_STOP, wxString::FromUTF8("暂停"), m_pResources->GetStopImg());
}

void ListView::DoShowVIPDialogEvent(wxCommandEvent&)
{
    // One dialog at a time: every failed update of a full disk asks for
    // one, and on this toolkit each would open over the one before.
    if (m_bVipDialogShown) return;
    m_bVipDialogShown = true;
    // Window-modal: the answer arrives as the dialog's closed event. The
    // toolkit's own box, over the main window, so that it stands centred on
    // the window's frame as the other boxes do (the system's stands where
    // its toolkit likes).
    wxGenericMessageDialog* dialog = new wxGenericMessageDialog(
        wxGetTopLevelParent(this), wxString::FromUTF8("请升级VIP或购买更大空间"),
        wxString::FromUTF8("你的网盘空间不足"), wxCENTRE | wxYES_NO | wxICON_INFORMATION);
    dialog->SetYesNoLabels(wxString::FromUTF8("升级VIP"), wxString::FromUTF8("取消"));
    // Its window is made as it shows.
    CentreOnParentWhenShown(dialog);
    // The toolkit hands the closed event to the dialog and then to its
    // top-level parent (the main window), never to this view: the handler
    // is bound on the dialog itself.
    dialog->Bind(wxEVT_WINDOW_MODAL_DIALOG_CLOSED, &ListView::DoCloseVipDialogEvent, this);
    dialog->ShowWindowModal();
}

void ListView::DoCloseVipDialogEvent(wxWindowModalDialogEvent& event)
{
    m_bVipDialogShown = false;
    wxDialog* dialog = event.GetDialog();
    const int answer = dialog ? dialog->GetReturnCode() : wxID_NONE;
    if (dialog) dialog->Destroy();
    if (answer == wxID_YES) UrlOpener::OpenOrTell(wxGetTopLevelParent(this), PageUrls::VipUpgradePage());
}

void ListView::DoDoubleClickedEvent(wxDataViewEvent& event)
{
    if (!event.GetItem().IsOk()) return;
    const unsigned int row = m_pModel->GetRow(event.GetItem());
    ListItem* folder = m_pModel->GetListItem(row);
    if (!folder || !folder->IsFolder()) return;

    // Collapse: error rows shown below a folder go on activation whatever
    // the folder's state is now (it may have been started again since).
    if (folder->HasChildItems()) {
        RemoveErrorRows(folder);
        return;
    }
    // A failed folder, or a paused one with failed files (as a folder that
    // ended so comes back after a restart).
    const bool failed = folder->GetStatus() == transfer::TASK_ERROR || folder->GetFailedCount() > 0;
    if (!failed || folder->IsWindowOnly() || !m_pCore) return;

    _FillErrorRows(folder);
}

void ListView::_FillErrorRowsSoon(const wxString& key)
{
    m_refills.insert(key);
    if (!m_refillTimer.IsRunning()) m_refillTimer.StartOnce(kRefillMs);
}

void ListView::DoRefillTimer(wxTimerEvent&)
{
    std::set<wxString> keys;
    keys.swap(m_refills);
    for (const wxString& key : keys) {
        ListItem* folder = _GetListItem(key);
        if (folder && folder->HasChildItems()) _FillErrorRows(folder);
    }
}

void ListView::_FillErrorRows(ListItem* folder)
{
    // One row per failed file, in byte order of the paths, directly below
    // the folder; each named by its path below the folder. Rows already
    // shown stay (with their reason brought up to date), those of files no
    // longer failed go, and new ones come in at their place. A row's
    // texts are made once it comes into view.
    if (!m_pCore || m_pModel->FindRow(folder) < 0) return;
    const std::map<std::string, std::string> errors = m_pCore->GetErrorList(Utils::StringW2S(folder->GetKey()));
    std::vector<ListItem::FailedFile> files;
    files.reserve(errors.size());
    for (const auto& entry : errors) files.push_back({entry.first, entry.second});
    _ShowFailedFiles(folder, std::move(files));
}

void ListView::_ShowFailedFiles(ListItem* folder, std::vector<ListItem::FailedFile> files)
{
    // A place in the list by what it shows: a task's row, or the error row
    // of a
    // folder's failed file (by its path: the file keeps its row where
    // others came or went before it).
    struct Spot {
        ListItem* task = nullptr;
        bool error = false;
        std::string path;
    };
    auto spotOf = [&](const wxDataViewItem& handle) {
        Spot spot;
        if (!handle.IsOk()) return spot;
        long error = -1;
        spot.task = m_pModel->GetTaskOfRow(m_pModel->GetRow(handle), &error);
        if (spot.task && error >= 0 && static_cast<size_t>(error) < spot.task->GetFailedFiles().size()) {
            spot.error = true;
            spot.path = spot.task->GetFailedFiles()[static_cast<size_t>(error)].path;
        }
        return spot;
    };
    // The row of the spot now; for a file gone, the row of the file after
    // it (or the last).
    auto rowOf = [&](const Spot& spot) {
        const int row = m_pModel->FindRow(spot.task);
        if (row < 0 || !spot.error || !spot.task->HasChildItems()) return row;
        const auto& files = spot.task->GetFailedFiles();
        const auto at = std::lower_bound(files.begin(), files.end(), spot.path,
                                         [](const ListItem::FailedFile& file, const std::string& path) {
                                             return file.path < path;
                                         });
        const long place = std::min<long>(at - files.begin(), static_cast<long>(files.size()) - 1);
        return row + 1 + static_cast<int>(place);
    };
    wxDataViewItemArray selection;
    GetSelections(selection);
    std::vector<Spot> selected;
    for (const wxDataViewItem& handle : selection) selected.push_back(spotOf(handle));
    const Spot current = spotOf(GetCurrentItem());
    const Spot top = spotOf(GetTopItem());
    const int perPage = GetCountPerPage();
    // The rows in view, with a row to spare at either end.
    unsigned int from = 0, to = ~0u;
    const int topRow = rowOf(top);
    if (topRow >= 0 && perPage > 0) {
        from = topRow > 0 ? static_cast<unsigned int>(topRow) - 1 : 0;
        to = static_cast<unsigned int>(topRow + perPage) + 2;
    }
    if (!m_pModel->ShowFailedFiles(folder, std::move(files), from, to)) return;
    // Made anew: the control is told again what was selected and where it
    // stood.
    wxDataViewItemArray again;
    for (const Spot& spot : selected) {
        const int row = rowOf(spot);
        if (row >= 0) again.push_back(RowToItem(row));
    }
    if (!again.empty()) SetSelections(again);
    const int currentRow = rowOf(current);
    if (currentRow >= 0) SetCurrentItem(RowToItem(currentRow));
    const int newTop = rowOf(top);
    if (newTop > 0 && perPage > 0) {
        const int count = static_cast<int>(m_pModel->GetItemCount());
        EnsureVisible(RowToItem(std::min(newTop + perPage - 1, count - 1)));
        EnsureVisible(RowToItem(newTop));
    }
}
