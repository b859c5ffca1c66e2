// Reading the screen for the window tests' screenshots. The display
// server's headers stay in this file: their macros clash with other code.

#include "Screenshot.h"

#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace kivtest {

namespace {

unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

}  // namespace

wxImage ReadScreen(const wxRect& rect)
{
    Display* display = wxGetX11Display();
    if (!display || rect.width <= 0 || rect.height <= 0) return wxImage();
    XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                             static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!shot) return wxImage();
    wxImage image(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, Channel(pixel, shot->red_mask), Channel(pixel, shot->green_mask),
                         Channel(pixel, shot->blue_mask));
        }
    }
    XDestroyImage(shot);
    return image;
}

namespace {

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

}  // namespace

bool ScreenRectOfTitled(const std::string& title, wxRect& out)
{
    Display* display = wxGetX11Display();
    if (!display) return false;
    XSync(display, False);
    const Window root = DefaultRootWindow(display);
    bool found = false;
    std::function<void(Window, int)> walk = [&](Window window, int depth) {
        if (found || depth > 4) return;
        XWindowAttributes attributes;
        if (window != root && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable && TitleOf(display, window) == title) {
            int x = 0, y = 0;
            Window child;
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

}  // namespace kivtest
