/*
 * Shows one model window in a top-level X window. The constructor snapshots the window and creates
 * an X window of the snapshot's pixel size where the content lies on the screen. It then names the
 * window, takes part in the close protocol and draws the snapshot. present takes a new snapshot
 * and draws it only when pixels or size changed, resizing first. put wraps the kept bytes in an
 * XImage without copying them.
 */
#include "X11Window.h"

#include <AppKit/NSScreen.h>
#include <AppKitTesting/Snapshots.h>
#include <Foundation/NSString.h>

#include <X11/Xutil.h>

#include <cmath>
#include <string>

namespace X11Presenter {

namespace {

// Button1MotionMask reports motion only while button 1 is held, which X11Input treats as a drag.
constexpr long kEventMask =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask | FocusChangeMask;

// The content's top left corner on the X screen: the model's main screen is the X screen.
XPoint contentOrigin(NS::Window* window)
{
    const NS::Rect content = window->contentRectForFrameRect(window->frame());
    const double screenHeight = NS::Screen::screens().front()->frame().size.height;
    // Example: a content rect at (100, 200) of height 325 on a 900-point-high main screen puts the
    // top left corner at (100, 375).
    return {short(std::lround(content.origin.x)),
            short(std::lround(screenHeight - content.origin.y - content.size.height))};
}

} // namespace

X11Window::X11Window(Display* display, NS::Window* window, Atom deleteWindow)
    : fDisplay(display), fWindow(window)
{
    const GoldenImages::Pixels first = AppKitTesting::snapshot(window);
    const int screen = DefaultScreen(display);
    const XPoint origin = contentOrigin(window);
    XSetWindowAttributes attributes{};
    // With no background pixmap, the server leaves the window's contents alone rather than
    // clearing them before an expose.
    attributes.background_pixmap = None;
    attributes.event_mask = kEventMask;
    fId = XCreateWindow(display, RootWindow(display, screen), origin.x, origin.y, unsigned(first.width),
                        unsigned(first.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixmap | CWEventMask, &attributes);
    fGC = XCreateGC(display, fId, 0, nullptr);
    const std::string title = NS::UTF8String(window->title());
    XStoreName(display, fId, title.c_str());
    XSetWMProtocols(display, fId, &deleteWindow, 1);
    XMapWindow(display, fId);
    // The first frame is kept so that a present with nothing changed draws nothing.
    fShown = first;
    put();
}

X11Window::~X11Window()
{
    XFreeGC(fDisplay, fGC);
    XDestroyWindow(fDisplay, fId);
}

void X11Window::present()
{
    GoldenImages::Pixels frame = AppKitTesting::snapshot(fWindow);
    if (frame.width == fShown.width && frame.height == fShown.height && frame.bytes == fShown.bytes) {
        return;
    }
    if (frame.width != fShown.width || frame.height != fShown.height) {
        XResizeWindow(fDisplay, fId, unsigned(frame.width), unsigned(frame.height));
    }
    fShown = std::move(frame);
    put();
}

void X11Window::redraw()
{
    put();
}

// The snapshot's B, G, R, A bytes are a 24-bit TrueColor pixel in little-endian order, the alpha
// byte unused: the window is opaque.
void X11Window::put()
{
    const int screen = DefaultScreen(fDisplay);
    // Depth 24 with 32 bits a pixel and a stride of four bytes a pixel is the layout hasTrueColor
    // demands.
    XImage* image = XCreateImage(fDisplay, DefaultVisual(fDisplay, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(fShown.bytes.data()), unsigned(fShown.width),
                                 unsigned(fShown.height), 32, int(fShown.width * 4));
    // Set to LSBFirst so Xlib reads each pixel in the snapshot's order, whatever the server's own
    // byte order.
    image->byte_order = LSBFirst;
    XPutImage(fDisplay, fId, fGC, image, 0, 0, 0, 0, unsigned(fShown.width), unsigned(fShown.height));
    // The bytes stay the frame's.
    image->data = nullptr;
    // XDestroyImage would free the data pointer too, which is why it is nulled above.
    XDestroyImage(image);
}

} // namespace X11Presenter
