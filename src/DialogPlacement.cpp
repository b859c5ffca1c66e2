#include "src/DialogPlacement.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/timer.h>

namespace {

// Where the display server has a top-level window with the window manager's
// frame around it (title bar and borders included): the toolkit's own idea
// of a window's place leaves out what the manager adds, or guesses it. The
// drawing library's calls are found in the running process, where the
// toolkit has loaded it; false without them or before the window is mapped.
struct GdkRect {
    int x, y, width, height;
};
using WindowOfWidget = void* (*)(void*);
using FrameExtents = void (*)(void*, GdkRect*);
using Extent = int (*)(void*);

// `framed`, when given, says whether a window manager's frame is around it
// yet (until the manager has taken the window, the frame is the window).
bool FrameOnScreen(wxWindow* window, wxRect& out, bool* framed = nullptr)
{
    static WindowOfWidget windowOf = reinterpret_cast<WindowOfWidget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static FrameExtents extents =
        reinterpret_cast<FrameExtents>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
    static Extent widthOf = reinterpret_cast<Extent>(dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    static Extent heightOf = reinterpret_cast<Extent>(dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    if (framed) *framed = false;
    if (!windowOf || !extents || !window || !window->IsShownOnScreen()) return false;
    void* drawn = windowOf(window->GetHandle());
    if (!drawn) return false;
    GdkRect rect{0, 0, 0, 0};
    extents(drawn, &rect);
    if (rect.width <= 0 || rect.height <= 0) return false;
    out = wxRect(rect.x, rect.y, rect.width, rect.height);
    if (framed && widthOf && heightOf) *framed = rect.width > widthOf(drawn) || rect.height > heightOf(drawn);
    return true;
}

// The parent's frame and the place of the dialog's frame centred on it.
bool FrameTarget(wxDialog* dialog, const wxSize& size, wxRect& parentFrame, wxRect& target)
{
    wxWindow* parent = dialog->GetParent();
    if (!parent) return false;
    if (!FrameOnScreen(parent, parentFrame)) parentFrame = parent->GetScreenRect();
    // The dialog's own frame once mapped; before, the size it was given.
    wxRect own;
    const wxSize frameSize = FrameOnScreen(dialog, own) ? own.GetSize() : size;
    target = wxRect(parentFrame.x + (parentFrame.width - frameSize.x) / 2,
                    parentFrame.y + (parentFrame.height - frameSize.y) / 2, frameSize.x, frameSize.y);
    // Kept on the screen, as Centre keeps it: a parent near an edge leaves
    // the dialog as near its centre as the screen allows.
    const int display = wxDisplay::GetFromWindow(parent);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    target.x = std::max(area.x, std::min(target.x, area.x + area.width - target.width));
    target.y = std::max(area.y, std::min(target.y, area.y + area.height - target.height));
    return true;
}

// The dialog at its given size, its frame centred on its parent's frame.
void Recentre(wxDialog* dialog, const wxSize& size)
{
    if (size.x > 0 && size.y > 0) dialog->SetSize(size);
    wxRect parentFrame, target;
    if (!FrameTarget(dialog, size, parentFrame, target)) {
        dialog->CentreOnParent(wxBOTH);
        return;
    }
    // A top-level window is moved by its frame's top-left corner. The
    // toolkit skips a move to where it believes the window stands already,
    // which the window manager's own placement may have made untrue before
    // the toolkit heard of it: the move is asked of the drawing library too.
    dialog->Move(target.GetPosition());
    using MoveWindow = void (*)(void*, int, int);
    static MoveWindow move = reinterpret_cast<MoveWindow>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
    if (move && dialog->GetHandle()) move(dialog->GetHandle(), target.x, target.y);
}

// `framed` says whether the window manager has framed the dialog yet: a
// place seen before that may not be where the manager puts it.
bool IsCentredOnParent(wxDialog* dialog, const wxSize& size, bool& framed)
{
    framed = true;
    wxWindow* parent = dialog->GetParent();
    if (!parent) return true;
    wxRect parentFrame, target, own;
    if (!FrameTarget(dialog, size, parentFrame, target)) return true;
    if (!FrameOnScreen(dialog, own, &framed)) own = dialog->GetScreenRect();
    const wxPoint want(target.x + target.width / 2, target.y + target.height / 2);
    const wxPoint at(own.x + own.width / 2, own.y + own.height / 2);
    // Halves of odd sizes apart at most.
    return std::abs(at.x - want.x) <= 2 && std::abs(at.y - want.y) <= 2;
}

FramedSeam& Seam()
{
    static FramedSeam* seam = new FramedSeam();
    return *seam;
}

}  // namespace

void SetFramedSeamForTest(FramedSeam seam) { Seam() = std::move(seam); }

void CentreOnParentWhenShown(wxDialog* dialog)
{
    if (!dialog) return;
    // The size it reports once shown may still be the toolkit's first guess
    // (a few pixels): the place is taken from the size it was given (none
    // yet for a box that makes its window as it shows: then its own).
    const wxSize size = dialog->GetSize();
    // The window manager places a showing where it likes, and may move it
    // again after it shows, with or without a move the toolkit hears of.
    // Once the dialog is mapped it is centred, and for a moment after it is
    // looked at every tenth of a second and centred again while it stands
    // elsewhere, until it has stood centred a few looks in a row (so a
    // user's later drag is never fought).
    struct Watch {
        std::chrono::steady_clock::time_point shown;
        int centredLooks = 0;
        wxTimer timer;
    };
    auto watching = std::make_shared<Watch>();
    watching->timer.SetOwner(dialog);
    dialog->Bind(wxEVT_SHOW, [dialog, size, watching](wxShowEvent& event) {
        event.Skip();
        watching->timer.Stop();
        if (!event.IsShown()) return;
        // After the toolkit has mapped it: a queued call on the dialog's
        // own handler, which goes with the dialog. The watch starts there.
        dialog->CallAfter([dialog, size, watching] {
            if (!dialog->IsShown()) return;
            Recentre(dialog, size);
            watching->shown = std::chrono::steady_clock::now();
            watching->centredLooks = 0;
            watching->timer.Start(100);
        });
    });
    dialog->Bind(wxEVT_TIMER, [dialog, size, watching](wxTimerEvent& event) {
        if (&event.GetTimer() != &watching->timer) {
            event.Skip();
            return;
        }
        const auto since = std::chrono::steady_clock::now() - watching->shown;
        const bool late = since > std::chrono::seconds(10);
        bool framed = false;
        const bool centred = IsCentredOnParent(dialog, size, framed);
        if (Seam()) framed = Seam()(dialog, framed);
        if (centred) {
            // Counted once the manager has framed it (without a manager,
            // after a while): until then it may still place it elsewhere.
            if (framed || since > std::chrono::seconds(2)) ++watching->centredLooks;
            if (watching->centredLooks >= 5 || late) watching->timer.Stop();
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
