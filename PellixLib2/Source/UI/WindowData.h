#pragma once

// What a library window owns: one reference to its native window and its root view. Destroying it
// takes the window's delegate off the window, orders the window out and lets go of it.

#include "View.h"
#include "Window.h"

namespace NS {
class Window;
}

namespace Pellix {

class WindowData
{
public:
    // Takes over one reference to the native window.
    WindowData(Window::WindowEventClient& client, Window* window, NS::Window* nativeWindow);
    virtual ~WindowData();
    WindowData(const WindowData&) = delete;
    WindowData& operator=(const WindowData&) = delete;

    Window::WindowEventClient& fClient;
    Window* fWindow;
    NS::Window* fNSWindow;
    View fRootView;
    // Set by a maker that titles and places the window itself; the library leaves it null.
    const char* fString = nullptr;
};

} // namespace Pellix
