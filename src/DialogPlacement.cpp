#include "src/DialogPlacement.h"

#include <wx/dialog.h>

void CentreOnParentWhenShown(wxDialog* dialog)
{
    if (!dialog) return;
    // The size it reports once shown may still be the toolkit's first guess
    // (a few pixels): the place is taken from the size it was given.
    const wxSize size = dialog->GetSize();
    dialog->Bind(wxEVT_SHOW, [dialog, size](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown()) return;
        // After the toolkit has mapped it: a queued call on the dialog's
        // own handler, which goes with the dialog.
        dialog->CallAfter([dialog, size] {
            // Kept on the screen, as Centre keeps it.
            dialog->SetSize(size);
            dialog->CentreOnParent(wxBOTH);
        });
    });
}
