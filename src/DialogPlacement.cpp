#include "src/DialogPlacement.h"

#include <cstdlib>
#include <memory>

#include <wx/dialog.h>

namespace {

// The dialog at its given size, centred on its parent and kept on the
// screen, as Centre keeps it.
void Recentre(wxDialog* dialog, const wxSize& size)
{
    dialog->SetSize(size);
    dialog->CentreOnParent(wxBOTH);
}

bool IsCentredOnParent(wxDialog* dialog, const wxSize& size)
{
    wxWindow* parent = dialog->GetParent();
    if (!parent) return true;
    const wxRect on = parent->GetScreenRect();
    const wxPoint at = dialog->GetScreenPosition();
    const wxPoint want(on.x + (on.width - size.x) / 2, on.y + (on.height - size.y) / 2);
    // Within what a window manager's frame around either may shift it.
    return std::abs(at.x - want.x) <= 40 && std::abs(at.y - want.y) <= 40;
}

}  // namespace

void CentreOnParentWhenShown(wxDialog* dialog)
{
    if (!dialog) return;
    // The size it reports once shown may still be the toolkit's first guess
    // (a few pixels): the place is taken from the size it was given.
    const wxSize size = dialog->GetSize();
    // The window manager's own placement of a showing may come after the
    // first centring: until the dialog has been seen centred, a move that
    // takes it elsewhere is undone (a few times at most, so a user's drag is
    // never fought).
    auto watching = std::make_shared<int>(0);
    const int kMaxCorrections = 8;
    dialog->Bind(wxEVT_SHOW, [dialog, size, watching](wxShowEvent& event) {
        event.Skip();
        *watching = event.IsShown() ? kMaxCorrections : 0;
        // After the toolkit has mapped it: a queued call on the dialog's
        // own handler, which goes with the dialog.
        if (event.IsShown()) dialog->CallAfter([dialog, size] { Recentre(dialog, size); });
    });
    dialog->Bind(wxEVT_MOVE, [dialog, size, watching](wxMoveEvent& event) {
        event.Skip();
        if (*watching <= 0) return;
        if (IsCentredOnParent(dialog, size)) {
            *watching = 0;
            return;
        }
        --*watching;
        dialog->CallAfter([dialog, size] { Recentre(dialog, size); });
    });
}
