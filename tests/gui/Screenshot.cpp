// Reading the screen for the window tests' screenshots. The display
// server's headers stay in this file: their macros clash with other code.

#include "Screenshot.h"

#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

}  // namespace kivtest
