#include "src/DialogPlacement.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <wx/dialog.h>
#include <wx/timer.h>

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
    // first centring, with or without a move the toolkit hears of: for a
    // moment after it shows, the dialog is looked at every tenth of a second
    // and centred again while it is elsewhere, until it has stood centred a
    // few looks in a row (so a user's later drag is never fought).
    struct Watch {
        std::chrono::steady_clock::time_point shown;
        int centredLooks = 0;
        wxTimer timer;
    };
    auto watching = std::make_shared<Watch>();
    watching->timer.SetOwner(dialog);
    dialog->Bind(wxEVT_SHOW, [dialog, size, watching](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown()) {
            watching->timer.Stop();
            return;
        }
        watching->shown = std::chrono::steady_clock::now();
        watching->centredLooks = 0;
        watching->timer.Start(100);
        // After the toolkit has mapped it: a queued call on the dialog's
        // own handler, which goes with the dialog.
        dialog->CallAfter([dialog, size] { Recentre(dialog, size); });
    });
    dialog->Bind(wxEVT_TIMER, [dialog, size, watching](wxTimerEvent& event) {
        if (&event.GetTimer() != &watching->timer) {
            event.Skip();
            return;
        }
        const bool late = std::chrono::steady_clock::now() - watching->shown > std::chrono::seconds(10);
        if (IsCentredOnParent(dialog, size)) {
            if (++watching->centredLooks >= 5 || late) watching->timer.Stop();
            return;
        }
        watching->centredLooks = 0;
        if (late) {
            watching->timer.Stop();
            return;
        }
        Recentre(dialog, size);
    });
}
