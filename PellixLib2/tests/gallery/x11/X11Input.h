#pragma once

// X input turned into the model's events for the window an X window shows: button 1 as mouse
// down, drag and up, buttons 4 to 7 as line wheel steps, keys as key-downs, focus as the key window
// and the window manager's close request as a click on the close button.

#include "X11Clicks.h"

#include <AppKit/NSWindow.h>

#include <X11/Xlib.h>

namespace X11Presenter {

class X11Input
{
public:
    explicit X11Input(Atom deleteWindow) : fDeleteWindow(deleteWindow) {}

    // `event` came for the X window showing `window`.
    void deliver(const XEvent& event, NS::Window* window);

private:
    void button(const XButtonEvent& event, NS::Window* window);
    void key(XKeyEvent event, NS::Window* window);

    Atom fDeleteWindow;
    X11Clicks fClicks;
};

} // namespace X11Presenter
