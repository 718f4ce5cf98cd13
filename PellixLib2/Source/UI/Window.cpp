/*
 * Wraps a native window around a library root view. Create builds a Window whose constructor makes
 * the native window from the flags, hands it and the client to a WindowData, installs a delegate
 * tied to that data, and adds the root view's host to the content view. Every later call reaches
 * the native window through fData, so each does nothing, or returns false or a zero rectangle,
 * when there is no data or no window. Geometry is converted between the screen's bottom-left
 * origin and the top-left origin the library uses. DestroyWindow deletes the Window, whose
 * destructor deletes the WindowData that lets go of the native window.
 */
#include "Window.h"

#include "View.h"
#include "ViewMacCocoa.h"
#include "WindowData.h"
#include "WindowDelegate.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSColor.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <Foundation/NSString.h>

#include <memory>
#include <string>

namespace Pellix {

namespace {

constexpr double kInitialContentOrigin = 50;

// Closable is always set and the window is titled unless kUntitled is given: kResizable |
// kMiniaturizable yields closable, titled, resizable and miniaturizable.
unsigned long styleMaskForFlags(unsigned int flags)
{
    unsigned long mask = NS::WindowStyleMaskClosable;
    if ((flags & Window::kUntitled) == 0) {
        mask |= NS::WindowStyleMaskTitled;
    }
    if ((flags & Window::kResizable) != 0) {
        mask |= NS::WindowStyleMaskResizable;
    }
    if ((flags & Window::kMiniaturizable) != 0) {
        mask |= NS::WindowStyleMaskMiniaturizable;
    }
    return mask;
}

// A rectangle of the screen's coordinates (origin at the bottom left, y up) from the top left of
// the window's screen; zero without a window or a screen.
Rect topLeftRect(NS::Window* window, NS::Rect rect)
{
    NS::Screen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) {
        return Rect();
    }
    // Flips y with the screen height: on a 900-high screen a rectangle at y 100 of height 200 has
    // its top 900 - (100 + 200) = 600 from the top.
    const double screenHeight = screen->frame().size.height;
    return Rect{{rect.origin.x, screenHeight - (rect.origin.y + rect.size.height)},
                rect.size.width,
                rect.size.height};
}

NS::Window* nativeWindow(WindowData* data)
{
    return data != nullptr ? data->fNSWindow : nullptr;
}

} // namespace

Window* Window::Create(WindowEventClient& client, const UString& title, unsigned int width,
                       unsigned int height, unsigned int flags)
{
    return new Window(client, title, width, height, flags);
}

void Window::DestroyWindow(Window* window)
{
    delete window;
}

Window::Window(WindowEventClient& client, const UString& title, unsigned int width, unsigned int height,
               unsigned int flags)
    : fData(nullptr), fClient(client)
{
    // The content starts at 50,50 in screen coordinates until the window is centred or moved.
    NS::Window* window = NS::Window::initWithContentRect(
        NS::Rect{{kInitialContentOrigin, kInitialContentOrigin}, {double(width), double(height)}},
        styleMaskForFlags(flags), NS::BackingStoreBuffered, false);
    // Mouse-moved events are turned on, so pointer movement without a pressed button reaches the
    // window.
    window->setAcceptsMouseMovedEvents(true);
    std::unique_ptr<WindowData> data;
    // If WindowData's construction throws, the native window is released here, as nothing else
    // holds it yet.
    try {
        data = std::make_unique<WindowData>(client, this, window);
    } catch (...) {
        window->release();
        throw;
    }
    // The delegate keeps a plain pointer to the data; WindowData's destructor takes the delegate
    // off the window before the data goes.
    window->setDelegate(WindowDelegate::init(data.get()));

    ViewMacCocoa* host = data->fRootView.getHostView();
    // The host's recorded superview and library parent are cleared before it is added to the
    // content view.
    host->setRecordedSuperview(nullptr);
    host->setPellixParentView(nullptr);
    window->contentView()->addSubview(host);
    // The root view is placed at the content view's origin and given the full content size.
    data->fRootView.MoveTo(0, 0);
    data->fRootView.SetDimensions(width, height);
    data->fRootView.ShowHide(true);

    // The Window takes the data only once setup has succeeded; until then the unique_ptr frees it
    // on any throw.
    fData = data.release();
    if (fData->fString == nullptr) {
        SetWindowTitle(title);
        window->center();
    }
}

Window::~Window()
{
    delete fData;
}

View* Window::GetRootView()
{
    return fData != nullptr ? &fData->fRootView : nullptr;
}

void Window::SetWindowTitle(const UString& title)
{
    NS::Window* window = nativeWindow(fData);
    if (window == nullptr) {
        return;
    }
    // The title goes over as UTF-8 bytes with an explicit length; the native string made from them
    // is released once setTitle has it.
    const std::string bytes = title.utf8_str();
    NS::String string = NS::createStringWithBytes(bytes.data(), bytes.size(), NS::UTF8StringEncoding);
    window->setTitle(string);
    if (string != nullptr) {
        CFRelease(string);
    }
}

void Window::Activate()
{
    if (NS::Window* window = nativeWindow(fData)) {
        window->makeKeyAndOrderFront(nullptr);
    }
}

void Window::ShowHide(bool show)
{
    NS::Window* window = nativeWindow(fData);
    if (window == nullptr) {
        return;
    }
    if (show) {
        window->makeKeyAndOrderFront(nullptr);
    } else {
        window->orderOut(nullptr);
    }
}

void Window::EnableCloseButton(bool enable)
{
    if (NS::Window* window = nativeWindow(fData)) {
        window->standardWindowButton(NS::WindowCloseButton)->setEnabled(enable);
    }
}

void Window::SetTitleBarIcon(TitleBarIcon) {}

bool Window::IsActive()
{
    NS::Window* window = nativeWindow(fData);
    return window != nullptr && window->isKeyWindow();
}

bool Window::IsVisible()
{
    NS::Window* window = nativeWindow(fData);
    return window != nullptr && window->isVisible();
}

Rect Window::GetRect()
{
    NS::Window* window = nativeWindow(fData);
    if (window == nullptr) {
        return Rect();
    }
    // The frame is reduced to the content rectangle for the current style mask before being
    // flipped to top-left coordinates.
    return topLeftRect(window, NS::Window::contentRectForFrameRect(window->frame(), window->styleMask()));
}

Rect Window::GetWindowFrameRect()
{
    NS::Window* window = nativeWindow(fData);
    return window != nullptr ? topLeftRect(window, window->frame()) : Rect();
}

void Window::MoveTo(const Point& topLeft, bool constrain)
{
    NS::Window* window = nativeWindow(fData);
    NS::Screen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    // The top-left y is flipped with the screen height: y 100 on a 900-high screen becomes 800.
    window->setFrameTopLeftPoint(NS::Point{topLeft.x, screen->frame().size.height - topLeft.y});
    if (constrain) {
        // The frame is pulled back onto the window's screen and applied with a redisplay.
        window->setFrame(window->constrainFrameRect(window->frame(), window->screen()), true);
    }
}

void Window::SetWindowFrameOrigin(const Point& topLeft, bool constrain)
{
    MoveTo(topLeft, constrain);
}

void Window::Resize(unsigned int width, unsigned int height)
{
    NS::Window* window = nativeWindow(fData);
    if (window == nullptr) {
        return;
    }
    // In bottom-left coordinates the content's top is y + height; subtracting the new height keeps
    // that top fixed: content at y 100 of height 300 resized to 200 high starts at y 200.
    const NS::Rect content = window->contentRectForFrameRect(window->frame());
    const NS::Rect resized{{content.origin.x, content.origin.y + content.size.height - height},
                           {double(width), double(height)}};
    window->setFrame(window->frameRectForContentRect(resized), true);
}

void Window::RunModal()
{
    NS::Window* window = nativeWindow(fData);
    if (window == nullptr) {
        return;
    }
    NS::Application& application = NS::Application::sharedApplication();
    NS::ModalSession session = application.beginModalSessionForWindow(window);
    // Runs the session until it answers something other than continue, as after StopModal;
    // runModalSession handles the events, so the body stays empty.
    while (application.runModalSession(session) == NS::ModalResponseContinue) {
    }
    application.endModalSession(session);
}

void Window::StopModal()
{
    NS::Application::sharedApplication().stopModal();
}

Rect Window::getSafeArea()
{
    // Only the content size is kept; the origin is zero in the window's own coordinates, and both
    // are zero when GetRect finds no screen.
    const Rect content = GetRect();
    return Rect{{0, 0}, content.width, content.height};
}

void Window::setBackgroundColor(const RGBAColor& color)
{
    if (NS::Window* window = nativeWindow(fData)) {
        window->setBackgroundColor(NS::Color::colorWithRed(color.red, color.green, color.blue, color.alpha));
    }
}

} // namespace Pellix
