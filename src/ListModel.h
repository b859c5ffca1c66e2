#pragma once

#include <wx/dataview.h>

class ListItem;

// The task list's data model. Rows carry no values of their own: each
// row's item data is a ListItem*, and the five cells (state icon, name with
// its file icon, progress, size or speed, state text) are computed from it
// whenever the control asks. The list cannot be edited.
class ListModel : public wxDataViewListStore {
public:
    ListModel();

    void GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const override;
    bool SetValueByRow(const wxVariant& value, unsigned int row, unsigned int col) override;

    // The item of a row; null for a row number past the end.
    ListItem* GetListItem(unsigned int row) const;
    // The row that shows the item; -1 when no row does.
    int FindRow(const ListItem* item) const;
};
