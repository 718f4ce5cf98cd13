/*
 * Turns native window notifications into calls on the client held by the window's data, each
 * passing the library window. init ties a new delegate to that data, and each handler reads the
 * data when it runs, so resizing and closing do nothing once the data holds no library window.
 */
#include "WindowDelegate.h"

#include "View.h"
#include "WindowData.h"

namespace Pellix {

WindowDelegate* WindowDelegate::init(WindowData* data)
{
    auto* delegate = new WindowDelegate;
    delegate->fWData = data;
    return delegate;
}

void WindowDelegate::windowDidBecomeKey(NS::Notification*)
{
    fWData->fClient.WindowActivationChanged(fWData->fWindow, true);
}

void WindowDelegate::windowDidResignKey(NS::Notification*)
{
    fWData->fClient.WindowActivationChanged(fWData->fWindow, false);
}

void WindowDelegate::windowDidHide(NS::Notification*)
{
    fWData->fClient.WindowVisiblilityChanged(fWData->fWindow, false);
}

void WindowDelegate::windowDidUnHide(NS::Notification*)
{
    fWData->fClient.WindowVisiblilityChanged(fWData->fWindow, true);
}

void WindowDelegate::windowDidResize(NS::Notification*)
{
    Window* window = fWData->fWindow;
    if (window == nullptr) {
        return;
    }
    // The root view is resized to the content before the client is told, so the client sees a root
    // view of the new size.
    const Rect content = window->GetRect();
    fWData->fRootView.SetDimensions(content.width, content.height);
    fWData->fClient.WindowSizeChanged(window, window->GetWindowFrameRect());
}

void WindowDelegate::windowWillClose(NS::Notification* notification)
{
    Window* window = fWData->fWindow;
    if (window == nullptr) {
        return;
    }
    notification->object()->retain();
    fWData->fClient.WindowClosedNotification(window);
}

} // namespace Pellix
