/*
 * Window that owns a content view tree and tracks its frame, title, style, first responder and key
 * status, registering itself with the shared application. Frame and content rects differ only by a
 * title-bar height taken from the titled style bit. setFrame resizes the content view, notifies
 * views when the screen changes and the delegate when the size changes. Ordering, key status and
 * closing are kept in step with the application's window list and the process-wide key window.
 * makeFirstResponder runs the resign/become handshake, and viewLeaves clears holds into a subtree
 * that is being removed.
 */
#include <AppKit/NSApplication.h>
#include <AppKit/NSGraphics.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>

#include "AppKitRecords.h"

#include <algorithm>

namespace NS {

const String WindowWillCloseNotification = CFSTR("NSWindowWillCloseNotification");

namespace {

double titleBarHeight(unsigned long styleMask)
{
    // A titled style adds kTitleBarHeight; an untitled one gives 0, so its frame and content rects
    // coincide.
    return (styleMask & WindowStyleMaskTitled) != 0 ? Window::kTitleBarHeight : 0;
}

Point centreOf(Rect rect)
{
    return Point{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}

bool contains(Rect rect, Point point)
{
    // Half-open on both axes, so a point on a shared screen edge belongs to only one screen.
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width &&
           point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height;
}

// Visits parents before children, which gives selectNextKeyView its tab order.
void forEachView(View* view, const std::function<void(View*)>& visit)
{
    visit(view);
    for (View* subview : view->subviews()) {
        forEachView(subview, visit);
    }
}

} // namespace

Window* Window::create(Rect contentRect)
{
    auto* window = new Window(contentRect);
    // This form registers with the application itself; the styled constructor registers after its
    // own setup.
    Application::sharedApplication().addWindow(window);
    return window;
}

Window* Window::initWithContentRect(Rect contentRect, unsigned long styleMask, BackingStoreType backing,
                                    bool defer)
{
    return new Window(contentRect, styleMask, backing, defer);
}

Rect Window::contentRectForFrameRect(Rect frame, unsigned long styleMask)
{
    frame.size.height -= titleBarHeight(styleMask);
    return frame;
}

Rect Window::frameRectForContentRect(Rect content, unsigned long styleMask)
{
    content.size.height += titleBarHeight(styleMask);
    return content;
}

Rect Window::contentRectForFrameRect(Rect frame) const
{
    frame.size.height -= fTitleBarHeight;
    return frame;
}

Rect Window::frameRectForContentRect(Rect content) const
{
    content.size.height += fTitleBarHeight;
    return content;
}

Window::Window(Rect contentRect)
    : fTitle(CFSTR("")), fFrame(contentRect), fContentView(View::create(Rect{{0, 0}, contentRect.size}))
{
    fContentView->setNextResponder(this);
    fContentView->moveToWindow(this);
}

Window::Window(Rect contentRect, unsigned long styleMask, BackingStoreType backing, bool defer)
    : Window(contentRect)
{
    fStyleMask = styleMask;
    fBacking = backing;
    fDeferred = defer;
    fKeptByApplication = false;
    fTitleBarHeight = titleBarHeight(styleMask);
    // contentRect describes the content area, so the frame grows by the title bar: 300 high
    // content gives a frame of 300 + kTitleBarHeight.
    fFrame.size.height += fTitleBarHeight;
    Application::sharedApplication().addWindow(this);
}

Window::~Window()
{
    // Clears the global key window so it does not point at a destroyed window.
    if (AppKit::keyWindow() == this) {
        AppKit::setKeyWindow(nullptr);
    }
    Application::sharedApplication().orderOut(this);
    // Windows marked as kept stay in the application's list; all others are removed from it.
    if (!fKeptByApplication) {
        Application::sharedApplication().forgetWindow(this);
    }
    setMouseDownView(nullptr);
    fContentView->moveToWindow(nullptr);
    fContentView->setNextResponder(nullptr);
    fContentView->release();
    if (fCloseButton != nullptr) {
        fCloseButton->release();
    }
    if (fFieldEditor != nullptr) {
        fFieldEditor->release();
    }
    CFRelease(fTitle);
}

Rect Window::contentRect() const
{
    return contentRectForFrameRect(fFrame);
}

void Window::setTitle(String title)
{
    String old = fTitle;
    // Retains the new title before releasing the old one, so setting the same string cannot free
    // it first; null becomes an empty string.
    fTitle = static_cast<String>(CFRetain(title != nullptr ? title : CFSTR("")));
    CFRelease(old);
}

void Window::setContentView(View* view)
{
    // Retained first in case it is the current content view, which is released below.
    view->retain();
    viewLeaves(fContentView);
    fContentView->moveToWindow(nullptr);
    fContentView->setNextResponder(nullptr);
    fContentView->release();
    fContentView = view;
    fContentView->setNextResponder(this);
    fContentView->setFrame(Rect{{0, 0}, contentRect().size});
    fContentView->moveToWindow(this);
}

void Window::setFrame(Rect frame)
{
    const Screen* oldScreen = screen();
    const Size oldSize = fFrame.size;
    // Size is clamped up to the minimum; for example, a minimum of 200x100 and a request of
    // 150x300 gives 200x300.
    frame.size.width = std::max(frame.size.width, fMinSize.width);
    frame.size.height = std::max(frame.size.height, fMinSize.height);
    fFrame = frame;
    fContentView->setFrameSize(contentRect().size);
    // Comparing screens before and after detects a move to another display, whose scale may
    // differ.
    if (screen() != oldScreen) {
        forEachView(fContentView, [](View* view) { view->viewDidChangeBackingProperties(); });
    }
    if (fFrame.size != oldSize) {
        tellDelegate(CFSTR("NSWindowDidResizeNotification"), &WindowDelegate::windowDidResize);
    }
}

void Window::setFrameTopLeftPoint(Point topLeft)
{
    // The origin is bottom-up, so the bottom is the top minus the height: top 800 and height 300
    // give origin y 500.
    setFrame(MakeRect(topLeft.x, topLeft.y - fFrame.size.height, fFrame.size.width, fFrame.size.height));
}

Rect Window::constrainFrameRect(Rect frame, Screen* screen) const
{
    if (screen == nullptr) {
        return frame;
    }
    const Rect visible = screen->visibleFrame();
    const double visibleTop = visible.origin.y + visible.size.height;
    // The frame is never taller than the visible area. Its top is kept at or below the visible top
    // and at least a title-bar height above the visible bottom. For example, with visible 0..800
    // and a frame at y 700 with height 300, the top of 1000 exceeds 800, so y becomes 500.
    frame.size.height = std::min(frame.size.height, visible.size.height);
    const double top = frame.origin.y + frame.size.height;
    if (top > visibleTop) {
        frame.origin.y = visibleTop - frame.size.height;
    } else if (top < visible.origin.y + fTitleBarHeight) {
        frame.origin.y = visible.origin.y + fTitleBarHeight - frame.size.height;
    }
    return frame;
}

Screen* Window::screen() const
{
    // The window's screen is whichever screen contains its centre; a centre that lies on no screen
    // gives null.
    const Point centre = centreOf(fFrame);
    for (Screen* screen : Screen::screens()) {
        if (contains(screen->frame(), centre)) {
            return screen;
        }
    }
    return nullptr;
}

double Window::backingScaleFactor() const
{
    const Screen* on = screen();
    if (on == nullptr) {
        on = Screen::mainScreen();
    }
    return on != nullptr ? on->backingScaleFactor() : 1.0;
}

Point Window::convertPointToScreen(Point point) const
{
    return Point{fFrame.origin.x + point.x, fFrame.origin.y + point.y};
}

void Window::center()
{
    const Screen* main = Screen::mainScreen();
    const Rect visible = main != nullptr ? main->visibleFrame() : Rect{};
    const double freeWidth = visible.size.width - fFrame.size.width;
    const double freeHeight = visible.size.height - fFrame.size.height;
    // Centred horizontally; vertically, two thirds of the free height lies below the window, so it
    // rests above the middle.
    fFrame.origin = Point{visible.origin.x + freeWidth / 2, visible.origin.y + freeHeight * 2 / 3};
}

Button* Window::standardWindowButton(WindowButton button)
{
    // Only the close button is supported; it is made on first request and kept until the window
    // goes.
    if (button != WindowCloseButton) {
        return nullptr;
    }
    if (fCloseButton == nullptr) {
        fCloseButton = Button::create(Rect{}, CFSTR(""));
    }
    return fCloseButton;
}

TextView* Window::fieldEditor(bool create, Object*)
{
    // One shared field editor per window, made on the first request that asks to create it.
    if (fFieldEditor == nullptr && create) {
        fFieldEditor = TextView::create(Rect{});
    }
    return fFieldEditor;
}

bool Window::makeFirstResponder(Responder* responder)
{
    // Asking for the current first responder again skips the handshake.
    if (responder == fFirstResponder) {
        return true;
    }
    if (responder != nullptr && !responder->acceptsFirstResponder()) {
        return false;
    }
    // The current responder can refuse to resign, which blocks the change.
    if (!fFirstResponder->resignFirstResponder()) {
        return false;
    }
    // The window holds first responder in between, so a failed become leaves the window, not the
    // old responder, in place.
    fFirstResponder = this;
    if (responder != nullptr && responder->becomeFirstResponder()) {
        // A responder may hand the first responder on as it becomes it (a text field to its editor).
        if (fFirstResponder == this) {
            fFirstResponder = responder;
        }
        return true;
    }
    // Null means the window itself keeps first responder, which counts as success; a responder
    // that refuses to become gives false.
    return responder == nullptr;
}

void Window::selectNextKeyView(Object*)
{
    std::vector<View*> candidates;
    forEachView(fContentView, [&](View* view) {
        if (!view->isHiddenOrHasHiddenAncestor() && view->acceptsFirstResponder()) {
            candidates.push_back(view);
        }
    });
    if (candidates.empty()) {
        return;
    }
    auto current = std::find(candidates.begin(), candidates.end(), fFirstResponder);
    // Wraps to the first candidate after the last, and starts at the first when the current
    // responder is not a candidate.
    auto next =
        current == candidates.end() || current + 1 == candidates.end() ? candidates.begin() : current + 1;
    makeFirstResponder(*next);
}

void Window::viewLeaves(View* view)
{
    bool holdsMouseDown = false;
    bool holdsFirstResponder = false;
    // The whole subtree is checked, since the held view may be a descendant.
    forEachView(view, [&](View* leaving) {
        holdsMouseDown = holdsMouseDown || leaving == fMouseDownView;
        holdsFirstResponder = holdsFirstResponder || leaving == fFirstResponder;
    });
    if (holdsMouseDown) {
        setMouseDownView(nullptr);
    }
    if (holdsFirstResponder) {
        // The window takes over first responder directly, without asking the departing view to
        // resign.
        fFirstResponder = this;
    }
}

bool Window::isKeyWindow() const
{
    return AppKit::keyWindow() == this;
}

void Window::keyDown(Event*)
{
    NSBeep();
}

void Window::tellDelegate(String name, void (WindowDelegate::*message)(Notification*))
{
    if (fDelegate == nullptr) {
        return;
    }
    Notification* notification = Notification::notificationWithName(name, this);
    (fDelegate->*message)(notification);
    notification->release();
}

void Window::becomeKeyWindow()
{
    Window* previous = AppKit::keyWindow();
    if (previous == this) {
        return;
    }
    // The key window is changed before notifying, so both delegates already see the new key
    // window.
    AppKit::setKeyWindow(this);
    if (previous != nullptr) {
        previous->tellDelegate(CFSTR("NSWindowDidResignKeyNotification"),
                               &WindowDelegate::windowDidResignKey);
    }
    tellDelegate(CFSTR("NSWindowDidBecomeKeyNotification"), &WindowDelegate::windowDidBecomeKey);
}

void Window::makeKeyAndOrderFront(Object*)
{
    fVisible = true;
    Application::sharedApplication().orderFront(this);
    becomeKeyWindow();
}

void Window::orderOut(Object*)
{
    fVisible = false;
    Application::sharedApplication().orderOut(this);
    if (!isKeyWindow()) {
        return;
    }
    // Key status moves to the front visible window if there is one; otherwise this window's
    // delegate hears that it resigned key.
    if (Window* next = Application::sharedApplication().frontVisibleWindow()) {
        next->becomeKeyWindow();
    } else {
        AppKit::setKeyWindow(nullptr);
        tellDelegate(CFSTR("NSWindowDidResignKeyNotification"), &WindowDelegate::windowDidResignKey);
    }
}

void Window::close()
{
    // The application may end here, and a window released when closed may go with its last
    // reference, so it is kept until the close is done.
    const auto& open = Application::sharedApplication().windows();
    // A window not in the application's list is only ordered out, with no close notifications.
    if (std::find(open.begin(), open.end(), this) == open.end()) {
        orderOut(nullptr);
        return;
    }
    retain();
    NotificationCenter::defaultCenter().postNotificationName(WindowWillCloseNotification, this);
    tellDelegate(WindowWillCloseNotification, &WindowDelegate::windowWillClose);
    orderOut(nullptr);
    Application::sharedApplication().windowClosed(this);
    // First releases the reference that released-when-closed windows carry, then the one taken
    // above, which may free this window.
    if (fReleasedWhenClosed && !fKeptByApplication) {
        release();
    }
    release();
}

void Window::performClose(Object*)
{
    // A window with no close button counts as enabled; closing also needs the closable style bit.
    const bool buttonEnabled = fCloseButton == nullptr || fCloseButton->isEnabled();
    if ((fStyleMask & WindowStyleMaskClosable) && buttonEnabled) {
        close();
    } else {
        NSBeep();
    }
}

} // namespace NS
