#include "src/DialogPlacement.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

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

// The window's own drawable as the drawing library has it; null before it
// is made (or without the library).
void* DrawnWindow(wxWindow* window)
{
    static WindowOfWidget windowOf = reinterpret_cast<WindowOfWidget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    if (!windowOf || !window || !window->GetHandle()) return nullptr;
    return windowOf(window->GetHandle());
}

// Whether a window manager runs on the display (one that says so, as the
// desktop's managers do).
bool WindowManagerRuns()
{
    using DefaultScreen = void* (*)();
    using ManagerName = const char* (*)(void*);
    static DefaultScreen screenOf = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    static ManagerName nameOf =
        reinterpret_cast<ManagerName>(dlsym(RTLD_DEFAULT, "gdk_x11_screen_get_window_manager_name"));
    void* screen = screenOf ? screenOf() : nullptr;
    const char* name = screen && nameOf ? nameOf(screen) : nullptr;
    return name && std::strcmp(name, "unknown") != 0;
}

// Where the window manager stacks each of the two windows among those it
// manages, bottom first, as the display server holds the order
// (_NET_CLIENT_LIST_STACKING); false when it does not hold both.
bool StackPlaces(wxWindow* lower, wxWindow* upper, long& lowerPlace, long& upperPlace)
{
    using Xid = unsigned long;
    using DisplayOfWindow = void* (*)(void*);
    using XDisplayOf = void* (*)(void*);
    using XidOf = Xid (*)(void*);
    using InternAtom = Xid (*)(void*, const char*, int);
    using RootOf = Xid (*)(void*);
    using GetProperty = int (*)(void*, Xid, Xid, long, long, int, Xid, Xid*, int*, unsigned long*, unsigned long*,
                                unsigned char**);
    using Free = int (*)(void*);
    static DisplayOfWindow displayOf =
        reinterpret_cast<DisplayOfWindow>(dlsym(RTLD_DEFAULT, "gdk_window_get_display"));
    static XDisplayOf xdisplayOf = reinterpret_cast<XDisplayOf>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    static XidOf xidOf = reinterpret_cast<XidOf>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    static InternAtom intern = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
    static RootOf rootOf = reinterpret_cast<RootOf>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
    static GetProperty property = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
    static Free release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "XFree"));
    if (!displayOf || !xdisplayOf || !xidOf || !intern || !rootOf || !property || !release) return false;
    void* lowerDrawn = DrawnWindow(lower);
    void* upperDrawn = DrawnWindow(upper);
    if (!lowerDrawn || !upperDrawn) return false;
    void* display = xdisplayOf(displayOf(lowerDrawn));
    if (!display) return false;
    const Xid lowerId = xidOf(lowerDrawn);
    const Xid upperId = xidOf(upperDrawn);
    const Xid kWindowType = 33;  // XA_WINDOW
    Xid type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (property(display, rootOf(display), intern(display, "_NET_CLIENT_LIST_STACKING", 0), 0, 65536, 0, kWindowType,
                 &type, &format, &count, &left, &data) != 0)
        return false;
    lowerPlace = upperPlace = -1;
    if (data && format == 32) {
        // Items of format 32 come as longs.
        const unsigned long* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (windows[i] == lowerId) lowerPlace = static_cast<long>(i);
            if (windows[i] == upperId) upperPlace = static_cast<long>(i);
        }
    }
    if (data) release(data);
    return lowerPlace >= 0 && upperPlace >= 0;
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

ReadySeam& Ready()
{
    static ReadySeam* seam = new ReadySeam();
    return *seam;
}

// How often a shown dialog's place in the stacking order is looked at once
// it stands centred.
const int kStackLookMs = 250;

}  // namespace

void SetFramedSeamForTest(FramedSeam seam) { Seam() = std::move(seam); }
void SetReadySeamForTest(ReadySeam seam) { Ready() = std::move(seam); }

bool ReadyForBoxes(wxWindow* window, bool* mapped)
{
    using Viewable = int (*)(void*);
    static Viewable viewable = reinterpret_cast<Viewable>(dlsym(RTLD_DEFAULT, "gdk_window_is_viewable"));
    if (mapped) *mapped = false;
    bool ready = false;
    // The toolkit's word that it is shown is not enough: it puts off the
    // first showing of a process until the manager has told the frame's
    // size, and calls the window shown meanwhile.
    void* drawn = window && window->IsShownOnScreen() ? DrawnWindow(window) : nullptr;
    if (drawn && (!viewable || viewable(drawn))) {
        if (mapped) *mapped = true;
        bool framed = false;
        wxRect frame;
        ready = !WindowManagerRuns() || (FrameOnScreen(window, frame, &framed) && framed);
    }
    return Ready() ? Ready()(window, ready) : ready;
}

bool StandsBelowItsParent(wxDialog* dialog)
{
    wxWindow* parent = dialog && dialog->GetParent() ? wxGetTopLevelParent(dialog->GetParent()) : nullptr;
    if (!parent || !dialog->IsShownOnScreen() || !parent->IsShownOnScreen()) return false;
    long dialogPlace = -1, parentPlace = -1;
    return StackPlaces(dialog, parent, dialogPlace, parentPlace) && dialogPlace < parentPlace;
}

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
    // user's later drag is never fought). Its place in the stacking order
    // is looked at as long as it is shown.
    struct Watch {
        std::chrono::steady_clock::time_point shown;
        int centredLooks = 0;
        bool centring = false;
        wxTimer timer;
        void CentringDone()
        {
            centring = false;
            timer.Start(kStackLookMs);
        }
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
            // Only during its run. The toolkit counts a dialog as shown
            // again when a map it had asked for before a hide arrives late;
            // a raise would then really show the hidden dialog, standing
            // over the window after its run has ended.
            if (!dialog->IsShown() || !dialog->IsModal()) return;
            Recentre(dialog, size);
            // Over its parent, whatever the manager did with the parent
            // meanwhile.
            dialog->Raise();
            watching->shown = std::chrono::steady_clock::now();
            watching->centredLooks = 0;
            watching->centring = true;
            watching->timer.Start(100);
        });
    });
    dialog->Bind(wxEVT_TIMER, [dialog, size, watching](wxTimerEvent& event) {
        if (&event.GetTimer() != &watching->timer) {
            event.Skip();
            return;
        }
        if (!dialog->IsModal()) {
            watching->timer.Stop();
            return;
        }
        // A modal dialog below its parent holds the parent's input unseen.
        if (StandsBelowItsParent(dialog)) dialog->Raise();
        if (!watching->centring) return;
        const auto since = std::chrono::steady_clock::now() - watching->shown;
        const bool late = since > std::chrono::seconds(10);
        bool framed = false;
        const bool centred = IsCentredOnParent(dialog, size, framed);
        if (Seam()) framed = Seam()(dialog, framed);
        if (centred) {
            // Counted once the manager has framed it (without a manager,
            // after a while): until then it may still place it elsewhere.
            if (framed || since > std::chrono::seconds(2)) ++watching->centredLooks;
            if (watching->centredLooks >= 5 || late) watching->CentringDone();
            return;
        }
        watching->centredLooks = 0;
        if (late) {
            watching->CentringDone();
            return;
        }
        Recentre(dialog, size);
    });
}
