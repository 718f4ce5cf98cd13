#pragma once

// A top-level native window whose content is one library view, its root view. The window tells a
// client, which the application supplies, when it becomes active or inactive, is hidden or shown,
// changes size or closes. Closing does not destroy the window: the client decides. Main thread
// only.

#include "Geometry.h"

#include "UString/UString.h"

namespace Pellix {

class View;
class WindowData;

class Window
{
public:
    class WindowEventClient
    {
    public:
        virtual void WindowClosedNotification(Window* window) = 0;
        virtual void DoTextInput(const UString&, unsigned int, unsigned char) {}
        virtual void WindowActivationChanged(Window*, bool) {}
        virtual void WindowVisiblilityChanged(Window*, bool) {}
        virtual void WindowSizeChanged(Window*, Rect) {}

    protected:
        // Never destroyed through this interface.
        ~WindowEventClient() = default;
    };

    // Creation flags; every window is closable.
    enum : unsigned int
    {
        kUntitled = 1,
        kResizable = 2,
        kMiniaturizable = 4,
    };

    // The icon shown beside the title; windows here show none.
    enum TitleBarIcon : int
    {
        kNoTitleBarIcon = 0,
    };

    static Window* Create(WindowEventClient& client, const UString& title, unsigned int width,
                          unsigned int height, unsigned int flags);
    // Nothing for null.
    static void DestroyWindow(Window* window);

    // A titled, centred window of that content size, not yet shown.
    Window(WindowEventClient& client, const UString& title, unsigned int width, unsigned int height,
           unsigned int flags);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    View* GetRootView();
    void SetWindowTitle(const UString& title);
    void Activate();
    void ShowHide(bool show);
    void EnableCloseButton(bool enable);
    void SetTitleBarIcon(TitleBarIcon icon);
    bool IsActive();
    bool IsVisible();
    // The content and the frame rectangle, from the top left of the window's screen; zero on no
    // screen.
    Rect GetRect();
    Rect GetWindowFrameRect();
    // Places the frame's top left corner, from the top left of the window's screen; with
    // `constrain` the frame is then pulled back onto the screen.
    void MoveTo(const Point& topLeft, bool constrain);
    void SetWindowFrameOrigin(const Point& topLeft, bool constrain);
    // Keeps the content's top edge in place.
    void Resize(unsigned int width, unsigned int height);
    // Runs a modal session for the window until StopModal.
    void RunModal();
    void StopModal();
    // The content area in its own coordinates; zero on no screen.
    Rect getSafeArea();
    void setBackgroundColor(const RGBAColor& color);

private:
    WindowData* fData;
    WindowEventClient& fClient;
};

} // namespace Pellix
