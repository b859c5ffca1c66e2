#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "facade/IKivTaskDelegate.h"
#include "pro/transfer/task/ITaskObj.h"
#include "pro/transfer/task/TaskItem.h"
#include "src/ListItem.h"

class IKivTaskCore;
class IListViewHost;
class ListModel;
class ResourceManager;

// Events the task list posts to itself from the facade's callbacks; each is
// a wxCommandEvent with id 0 whose string is the task key (none for the
// VIP dialog). Adds and updates are TaskReportEvents: they carry the task.
extern const wxEventType EVENT_ADD_TASK;
extern const wxEventType EVENT_UPDATE_TASK;
extern const wxEventType EVENT_DELETE_TASK;
extern const wxEventType EVENT_SHOW_VIP_DIALOG;

// A task report on its way to the window's thread: a copy of the engine's
// snapshot, and the list's sign-out count when it was posted (a report
// from before a sign-out is dropped).
class TaskReportEvent : public wxCommandEvent {
public:
    TaskReportEvent(wxEventType type, const transfer::TaskItem& task, unsigned int signOuts);

    wxEvent* Clone() const override { return new TaskReportEvent(*this); }

    const transfer::TaskItem& GetTask() const { return m_task; }
    unsigned int GetSignOuts() const { return m_signOuts; }

private:
    transfer::TaskItem m_task;
    unsigned int m_signOuts;
};

// The task list of the main window: one row per upload task and, below a
// failed folder on request, one row per failed file. It is the facade's
// task delegate: the callbacks arrive on engine threads and only post a
// copy of the report to the view. Everything else (the key map, the items,
// the rows, the status text and the start/pause tool) belongs to the
// user-interface thread, so none of it takes a lock.
class ListView : public wxDataViewCtrl, public IKivTaskDelegate {
public:
    // The core and the host may be null (no facade, no main window); the
    // view registers itself as the core's task delegate and withdraws when
    // it is destroyed.
    ListView(wxWindow* parent, const wxSize& size, IKivTaskCore* core, IListViewHost* host);
    ~ListView() override;

    // Facade callbacks, on any thread. The snapshot is copied during the call.
    void AddTask(transfer::TaskItem* task) override;
    void UpdateTask(transfer::TaskItem* task) override;
    void DelTask(const std::wstring& key) override;

    // Removes a row without telling the engine (the clear command's
    // finished tasks); the removal happens when the posted event arrives.
    void ClearTask(const std::wstring& key);
    // Deletes every row and frees every item (sign-out). Events still
    // queued for the old tasks then find nothing.
    void RemoveAllItems();
    // Deletes every row; the items stay.
    void DeleteAllItems();
    // The number of tasks listed (error rows not counted).
    int GetItemCount();

    // Deletes a folder's error rows and frees their items.
    void RemoveErrorRows(ListItem* folder);

    // A failed row of a path the engine refused with the table's `code`
    // (e.g. ErrorCode::kBadName for a name that is not UTF-8), kept by the window alone:
    // deleting it takes it away. The path is as the disk has it.
    void AddRefusedTask(const std::string& path, int code);

    // The tooltip the list shows at a point of its window: an error row's
    // whole path, a refused path's whole path and reason, a task's text that
    // its column cuts (whole; its path for its name), else none.
    wxString ToolTipAt(const wxPoint& point) const;
    // The toolkit asks for the tooltip at (x, y) of its widget: the tooltip
    // is tied to the cell under the pointer, so that it goes as the pointer
    // leaves that cell and comes anew by the next.
    void TieTipToItsCell(int x, int y, void* tooltip);

    ListModel* GetListModel() const { return m_pModel; }
    // Rows and their handles, as a list control has them.
    wxDataViewItem RowToItem(int row) const;
    int ItemToRow(const wxDataViewItem& item) const;
    void SelectRow(unsigned int row) { Select(RowToItem(static_cast<int>(row))); }

    // The key map (user-interface thread).
    ListItem* _GetListItem(const wxString& key);
    void _RemoveListItem(const wxString& key);
    void _AddListItem(const wxString& key, ListItem* item);

    void DoAddTaskEvent(wxCommandEvent& event);
    void DoUpdateTaskEvent(wxCommandEvent& event);
    void DoDeleteTaskEvent(wxCommandEvent& event);
    void DoShowVIPDialogEvent(wxCommandEvent& event);
    void DoCloseVipDialogEvent(wxWindowModalDialogEvent& event);
    void DoDoubleClickedEvent(wxDataViewEvent& event);
    void DoMouseMotion(wxMouseEvent& event);
    void DoMouseLeave(wxMouseEvent& event);
    void DoRefillTimer(wxTimerEvent& event);

private:
    // Where a tip belongs: a row and the model column of its cell (-1 for
    // a tip of the whole row).
    using TipPlace = std::pair<int, int>;
    wxString _TipAt(const wxPoint& point, TipPlace* place) const;
    // Has the toolkit ask for each tooltip, so that it is tied to its cell.
    void _TieTipsToTheirCells();
    // The failed files of a paused folder, counted when it becomes paused
    // (or is listed paused); nothing for any other row.
    void _CountFailed(ListItem* item, transfer::TaskStatus before, bool added);
    // Shows the folder's failed files below it as the core lists them now.
    void _FillErrorRows(ListItem* folder);
    // The same a moment later, for the folder of that key.
    void _FillErrorRowsSoon(const wxString& key);
    // The folder's error rows show these files now; the selection and the
    // rows in view stay as they were, also where the list was made anew.
    void _ShowFailedFiles(ListItem* folder, std::vector<ListItem::FailedFile> files);
    void _Post(wxEventType type, const wxString& key);
    // The task an add or update event carries; null for a report from
    // before the last sign-out.
    const transfer::TaskItem* _Report(const wxCommandEvent& event) const;
    // The row of a task item: the row handle the main window stored, when
    // that row still shows the item; otherwise the row whose data it is.
    int _RowOf(ListItem* item);
    // The status text and the start/pause tool after a change of work.
    void _ShowIdle();
    void _ShowBusy();

    IKivTaskCore* m_pCore;
    IListViewHost* m_pHost;
    ResourceManager* m_pResources;
    ListModel* m_pModel = nullptr;
    // Owns the items of the task rows.
    std::map<wxString, ListItem*> m_items;
    // Sign-outs so far; the only field the callbacks read.
    std::atomic<unsigned int> m_signOuts{0};
    // The not-enough-space dialog is up.
    bool m_bVipDialogShown = false;
    // The toolkit's handler of its tooltip queries; 0 for none.
    unsigned long m_tipQuery = 0;
    // The cell of the pointer's last tip; (-1, -1) for none.
    TipPlace m_tipPlace{-1, -1};
    // Folders whose open lists follow them a moment later.
    std::set<wxString> m_refills;
    wxTimer m_refillTimer;

    wxDECLARE_EVENT_TABLE();
};
