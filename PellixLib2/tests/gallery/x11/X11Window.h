#pragma once

// The X window that shows one window of the model: the model window's content size in device
// pixels, its title, and the last frame it showed, drawn again when the server asks.

#include <AppKit/NSWindow.h>
#include <GoldenImages/PngFile.h>

#include <X11/Xlib.h>

namespace X11Presenter {

class X11Window
{
public:
    // Mapped on the display's default screen, which must have a 24-bit TrueColor visual.
    X11Window(Display* display, NS::Window* window, Atom deleteWindow);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    ::Window id() const { return fId; }
    NS::Window* window() const { return fWindow; }

    // The window's snapshot, drawn when it differs from the frame shown; the X window takes the
    // snapshot's size.
    void present();
    // Draws the frame shown again (the server lost it).
    void redraw();

private:
    void put();

    Display* fDisplay;
    NS::Window* fWindow;
    ::Window fId;
    GC fGC;
    GoldenImages::Pixels fShown;
};

} // namespace X11Presenter
