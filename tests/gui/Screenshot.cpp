// Reading the screen for the window tests' screenshots. The display
// server's headers stay in this file: their macros clash with other code.

#include "Screenshot.h"

#include <wx/fontutil.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace kivtest {

namespace {

// Brings one colour channel to the range 0 to 255, whatever its width in the pixel: the masked
// bits are shifted down to bit 0, then scaled by the largest value the mask can hold. With mask
// 0xF800 and a field of 16, the shift is 11 and the result is 16 * 255 / 31 = 131; a full field of
// 31 gives 255.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    // A mask of zero has no set bit, so the search for the shift below would never end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

// Other programs' windows come and go while the tree is walked; a request
// about one that has just gone fails with BadWindow, which the toolkit's
// own handler would end the process for. Errors of these reads are ignored.
class XErrorsIgnored {
public:
    explicit XErrorsIgnored(Display* display) : m_display(display)
    {
        // Errors of requests made before are the toolkit's to handle.
        XSync(m_display, False);
        // The handler is one for the whole process, so the one in place is kept here and put back
        // by the destructor.
        m_previous = XSetErrorHandler(&Ignore);
    }
    ~XErrorsIgnored()
    {
        // Xlib reports errors late, when replies are read. This waits for those of the requests
        // made in the scope, so they still reach Ignore and not the restored handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    // A copy would put the previous handler back a second time, possibly in the middle of another
    // scope.
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

wxImage ReadScreen(const wxRect& rect)
{
    Display* display = wxGetX11Display();
    // The invalid image returned here and after a failed read answers false to IsOk, which
    // SaveScreenshot checks before it writes.
    if (!display || rect.width <= 0 || rect.height <= 0) return wxImage();
    // A rectangle off the screen fails the request.
    XErrorsIgnored ignored(display);
    // Reading from the root window gives what is visible in the rectangle, windows of other
    // programs that overlap it included.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!shot) return wxImage();
    wxImage image(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            // The masks come with the image, so the channel layout follows the display's visual
            // and is not assumed.
            image.SetRGB(x, y, Channel(pixel, shot->red_mask), Channel(pixel, shot->green_mask),
                         Channel(pixel, shot->blue_mask));
        }
    }
    XDestroyImage(shot);
    return image;
}

namespace {

// The title is empty when the window is gone, has no _NET_WM_NAME or holds it in another type than
// UTF8_STRING. The length is asked in units of four bytes, so 1024 reads at most 4096 bytes of
// title.
std::string TitleOf(Display* display, Window window)
{
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &left, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Whether the window's atom-list property holds `wanted`.
bool HasAtom(Display* display, Window window, Atom property, Atom wanted)
{
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &left, &data) ==
            Success &&
        data) {
        // Xlib hands out items of format 32 as an array of longs, even where a long has 64 bits,
        // so the data can be read as Atoms directly.
        const Atom* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long at = 0; at < count; ++at) found = found || atoms[at] == wanted;
        XFree(data);
    }
    return found;
}

}  // namespace

// Looks at the root's direct children only. Their position is relative to the root, so it is
// already in screen pixels and needs no translation.
std::vector<wxRect> ShownTooltips()
{
    std::vector<wxRect> shown;
    Display* display = wxGetX11Display();
    if (!display) return shown;
    XErrorsIgnored ignored(display);
    const Window root = DefaultRootWindow(display);
    const Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Window rootBack = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootBack, &parent, &children, &count)) return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window that went away after the tree was read fails here and is passed over.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (HasAtom(display, children[i], kind, tooltip)) shown.push_back(wxRect(attributes.x, attributes.y, attributes.width, attributes.height));
    }
    if (children) XFree(children);
    return shown;
}

int UndrawnCharacters(wxWindow* window, const wxString& text)
{
    // The text engine's own functions, from the libraries the toolkit
    // brought in.
    using CreateLayout = void* (*)(void*, const char*);
    using SetFont = void (*)(void*, const void*);
    using Unknown = int (*)(void*);
    using Unref = void (*)(void*);
    // The functions are looked up by name in the libraries already loaded, so no headers of theirs
    // are needed; if one of them is missing, the answer is -1.
    static const auto create = reinterpret_cast<CreateLayout>(dlsym(RTLD_DEFAULT, "gtk_widget_create_pango_layout"));
    static const auto setFont = reinterpret_cast<SetFont>(dlsym(RTLD_DEFAULT, "pango_layout_set_font_description"));
    static const auto unknown = reinterpret_cast<Unknown>(dlsym(RTLD_DEFAULT, "pango_layout_get_unknown_glyphs_count"));
    static const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!create || !setFont || !unknown || !unref || !window || !window->GetHandle()) return -1;
    void* layout = create(window->GetHandle(), text.utf8_str());
    if (!layout) return -1;
    const wxFont font = window->GetFont();
    // Without a usable native font the layout keeps the one it got from the widget it was created
    // for.
    if (font.IsOk() && font.GetNativeFontInfo()) setFont(layout, font.GetNativeFontInfo()->description);
    const int count = unknown(layout);
    // The layout was created for this call and belongs to it, so it is released once the count is
    // read.
    unref(layout);
    return count;
}

// Reads the list that a window manager keeps on the root window; with no manager to set it, the
// result is empty. Each listed window is then asked for its own properties, and one that has
// closed since stays in the result with defaults: no title, not viewable, not modal.
std::vector<StackedWindow> StackingOrder()
{
    std::vector<StackedWindow> order;
    Display* display = wxGetX11Display();
    if (!display) return order;
    XErrorsIgnored ignored(display);
    const Window root = DefaultRootWindow(display);
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &left, &data) != Success ||
        !data)
        return order;
    // Copied out so that Xlib's buffer can be freed before the requests about the single windows.
    std::vector<Window> windows(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    for (Window window : windows) {
        StackedWindow stacked;
        stacked.id = window;
        stacked.title = TitleOf(display, window);
        Window parent = 0;
        if (XGetTransientForHint(display, window, &parent)) stacked.transientFor = parent;
        XWindowAttributes attributes;
        stacked.viewable =
            XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        stacked.modal = HasAtom(display, window, state, modal);
        order.push_back(stacked);
    }
    return order;
}

// Walks the window tree depth first from the root, down to four levels below it, and stops at the
// first viewable window with exactly this title. `out` is written only when one is found.
bool ScreenRectOfTitled(const std::string& title, wxRect& out)
{
    Display* display = wxGetX11Display();
    if (!display) return false;
    XErrorsIgnored ignored(display);
    const Window root = DefaultRootWindow(display);
    bool found = false;
    std::function<void(Window, int)> walk = [&](Window window, int depth) {
        if (found || depth > 4) return;
        XWindowAttributes attributes;
        if (window != root && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable && TitleOf(display, window) == title) {
            int x = 0, y = 0;
            Window child;
            // The attributes give a position relative to the parent, which may be the manager's
            // frame. The window's own origin is translated to the root instead: a client at (1,
            // 24) in a frame at (100, 50) comes out at (101, 74).
            XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
            out = wxRect(x, y, attributes.width, attributes.height);
            found = true;
            return;
        }
        Window parent, rootReturn;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count && !found; ++i) walk(children[i], depth + 1);
        if (children) XFree(children);
    };
    walk(root, 0);
    return found;
}

bool FrameRectOfTitled(const std::string& title, wxRect& out)
{
    Display* display = wxGetX11Display();
    if (!display) return false;
    XErrorsIgnored ignored(display);
    const Window root = DefaultRootWindow(display);
    // The top-level windows, then the client of that title in each.
    Window rootReturn, parent;
    Window* tops = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &tops, &count)) return false;
    bool found = false;
    // Tells whether the window or one nested up to four levels below it has the title. It is
    // started at each viewable top-level window, so the rectangle taken is that of the outermost
    // window, not of the client.
    std::function<bool(Window, int)> holds = [&](Window window, int depth) {
        if (depth > 4) return false;
        if (TitleOf(display, window) == title) return true;
        Window r, p;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &r, &p, &children, &n)) return false;
        bool in = false;
        for (unsigned int i = 0; i < n && !in; ++i) in = holds(children[i], depth + 1);
        if (children) XFree(children);
        return in;
    };
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, tops[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (!holds(tops[i], 0)) continue;
        // The reported width and height leave the border out while the position is its outer
        // corner, so the border is added on both sides: width 200 with a border of 1 gives 202.
        out = wxRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                     attributes.height + 2 * attributes.border_width);
        found = true;
    }
    if (tops) XFree(tops);
    return found;
}

namespace {

// The viewable client window of that title, below the manager's frame.
Window ClientOfTitled(Display* display, const std::string& title)
{
    const Window root = DefaultRootWindow(display);
    Window client = 0;
    std::function<void(Window, int)> walk = [&](Window window, int depth) {
        if (client || depth > 5) return;
        // A window with the title that is not viewable does not end the search; its children and
        // the windows after it are still tried.
        if (window != root && TitleOf(display, window) == title) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
                client = window;
                return;
            }
        }
        Window r, p;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &r, &p, &children, &n)) return;
        for (unsigned int i = 0; i < n && !client; ++i) walk(children[i], depth + 1);
        if (children) XFree(children);
    };
    walk(root, 0);
    return client;
}

// Sends the window manager a request about `client`, as the desktop's
// other programs send it.
void AskTheManager(Display* display, Window client, const char* request, long first, long second, long third)
{
    // Zeroed first, so the data slots not set below are sent as 0.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = XInternAtom(display, request, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[2] = third;
    // Sent to the root with these two masks, the event reaches the client that has selected them
    // there, which is the window manager, and not the window itself.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Pushes the request out without waiting for an answer, so the manager may not have acted yet
    // when this returns.
    XFlush(display);
}

}  // namespace

// Turns the offset into an absolute position: a frame at (100, 50) moved by (30, -10) is asked to
// go to (130, 40). True means that the request was sent; a test has to wait for the new position
// itself, for example by polling FrameRectOfTitled.
bool MoveTitledBy(const std::string& title, int x, int y)
{
    Display* display = wxGetX11Display();
    wxRect frame;
    if (!display || !FrameRectOfTitled(title, frame)) return false;
    XErrorsIgnored ignored(display);
    const Window client = ClientOfTitled(display, title);
    if (!client) return false;
    // Asked of the window manager as a pager asks it: the frame's top-left;
    // static gravity off (north-west), x and y given, source: a pager.
    AskTheManager(display, client, "_NET_MOVERESIZE_WINDOW", 1 | (1 << 8) | (1 << 9) | (2 << 12), frame.x + x,
                  frame.y + y);
    return true;
}

bool CloseTitled(const std::string& title)
{
    Display* display = wxGetX11Display();
    if (!display) return false;
    XErrorsIgnored ignored(display);
    const Window client = ClientOfTitled(display, title);
    if (!client) return false;
    // Asked of the window manager as a pager or a title bar's button asks
    // it; source: a pager.
    AskTheManager(display, client, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
    // As with a move, true says only that the request went out; the window may still be open.
    return true;
}

}  // namespace kivtest
