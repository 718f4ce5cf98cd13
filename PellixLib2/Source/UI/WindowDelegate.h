#pragma once

// The native window's delegate: hands activation, visibility, resizing and closing to the library
// window's client.

#include <AppKit/NSWindow.h>

namespace Pellix {

class WindowData;

class WindowDelegate : public NS::Object, public NS::WindowDelegate
{
public:
    // A new delegate (retain count one) for the window's data.
    static WindowDelegate* init(WindowData* data);

    void windowDidBecomeKey(NS::Notification* notification) override;
    void windowDidResignKey(NS::Notification* notification) override;
    void windowDidHide(NS::Notification* notification);
    void windowDidUnHide(NS::Notification* notification);
    // The root view takes the content size, then the client hears the new frame.
    void windowDidResize(NS::Notification* notification) override;
    // Keeps the closing window alive until the library window lets go of it, then tells the client.
    void windowWillClose(NS::Notification* notification) override;

    WindowData* fWData = nullptr;
};

} // namespace Pellix
