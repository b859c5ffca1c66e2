#pragma once

#include <vector>

#include <wx/dataview.h>

#include "src/ListItem.h"

// The task list's data model: a virtual list, so that the control asks for
// the rows it draws only. Rows carry no values of their own: a task row is
// its ListItem, and below a folder whose list of failed files is open, one
// error row follows per failed file, whose item is made as the control
// first asks for it. The five cells (state icon, name with its file icon,
// progress, size or speed, state text) are computed from the item whenever
// the control asks. The list cannot be edited. The items of task rows stay
// their owner's.
class ListModel : public wxDataViewVirtualListModel {
public:
    ListModel();

    void GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const override;
    bool SetValueByRow(const wxVariant& value, unsigned int row, unsigned int col) override;

    unsigned int GetItemCount() const { return GetCount(); }
    // A task row at the end.
    void AppendItem(ListItem* item);
    // Deletes a task row and the error rows below it (an error row alone
    // is not deleted: it goes with its folder's list).
    void DeleteItem(unsigned int row);
    void DeleteAllItems();

    // The item of a row; null for a row number past the end.
    ListItem* GetListItem(unsigned int row) const;
    // The row that shows the item; -1 when no row does.
    int FindRow(const ListItem* item) const;
    // The task of a row: its own, or for an error row its folder, with the
    // failed file's place in `error` (-1 for a task's row); nothing is made.
    ListItem* GetTaskOfRow(unsigned int row, long* error = nullptr) const;

    // The folder's error rows show `files` from now on, in their order (byte
    // order of the paths, as the engine lists them): the rows of files that
    // stay are kept (their reason brought up to date), those of files no
    // longer listed go, and new ones come in at their place; none closes the
    // list. Nothing for an item that is not a task row. A row whose reason
    // changed is told of only while it is in view, rows [inViewFrom,
    // inViewTo): the control asks for the others' cells as they come into
    // view. Many rows that come or go are told as a list made anew (the
    // control then forgets its selection and where it stood): true then.
    bool ShowFailedFiles(ListItem* folder, std::vector<ListItem::FailedFile> files, unsigned int inViewFrom = 0,
                         unsigned int inViewTo = ~0u);

private:
    struct TaskRow {
        ListItem* item;
        // Error rows below it that the control has been told of.
        unsigned int errorRows;
    };
    // The task and the error row (-1 for the task's own) of a row.
    bool Locate(unsigned int row, size_t& task, long& error) const;
    // The row of the task at that place.
    unsigned int FirstRow(size_t task) const;
    long TaskIndex(const ListItem* item) const;
    // Removes the folder's error rows, telling the control.
    void CloseFailedFiles(size_t task);

    std::vector<TaskRow> m_tasks;
    // Error rows in all.
    unsigned int m_errorRows = 0;
};
