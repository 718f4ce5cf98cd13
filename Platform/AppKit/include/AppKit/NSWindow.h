#pragma once

// A window: a title, a content view filling its content rectangle, and whether it is on screen.
// Made with a retain count of one. A window from `create` is also kept by the application until it
// is closed; one from `initWithContentRect` belongs to its maker, and closing it releases it once
// only when it is released when closed.
//
// Frames are in screen coordinates (the origin at the main screen's bottom left, y up). The window
// routes the events it is sent as the platform does: a mouse-down to the view under it (on a window
// that is not key, first making it key, and then only to a view accepting the first mouse), drags
// and the mouse-up to the view that took the mouse-down, moves to the first responder when the
// window accepts them, the wheel to the view under the pointer, keys to the first responder; the
// pointer's crossings of tracking areas and rectangles reach their owners.

#include <AppKit/NSButton.h>
#include <AppKit/NSColor.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSTextView.h>
#include <AppKit/NSView.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSTypes.h>

namespace AppKit {
void resetApplication();
} // namespace AppKit

namespace NS {

class Screen;

enum WindowStyleMask : unsigned long
{
    WindowStyleMaskTitled = 1,
    WindowStyleMaskClosable = 2,
    WindowStyleMaskMiniaturizable = 4,
    WindowStyleMaskResizable = 8,
};

enum BackingStoreType : unsigned long
{
    BackingStoreBuffered = 2,
};

enum WindowButton : unsigned long
{
    WindowCloseButton = 0,
};

// Posted by a window about to close, with the window as its object.
extern const String WindowWillCloseNotification;

// What a window tells its delegate; each message's notification has the window as its object.
class WindowDelegate
{
public:
    virtual void windowDidBecomeKey(Notification*) {}
    virtual void windowDidResignKey(Notification*) {}
    virtual void windowDidResize(Notification*) {}
    virtual void windowWillClose(Notification*) {}

protected:
    ~WindowDelegate() = default;
};

class Window : public Responder
{
public:
    static Window* create(Rect contentRect);
    static Window* initWithContentRect(Rect contentRect, unsigned long styleMask, BackingStoreType backing,
                                       bool defer);

    // The height a titled window's frame adds above its content.
    static constexpr double kTitleBarHeight = 28;
    static Rect contentRectForFrameRect(Rect frame, unsigned long styleMask);
    static Rect frameRectForContentRect(Rect content, unsigned long styleMask);
    // This window's own title bar (none for a window from `create`).
    Rect contentRectForFrameRect(Rect frame) const;
    Rect frameRectForContentRect(Rect content) const;

    String title() const { return fTitle; }
    void setTitle(String title);
    View* contentView() const { return fContentView; }
    // Retains the view, which takes the content size and follows every resize.
    void setContentView(View* view);
    Rect frame() const { return fFrame; }
    // Moves and sizes the frame, no smaller than the minimum size; the content view follows.
    void setFrame(Rect frame);
    void setFrame(Rect frame, bool display) { (void)display, setFrame(frame); }
    void setFrameTopLeftPoint(Point topLeft);
    // The frame moved down so that its top is not above the screen's visible frame, or up so that its
    // title bar stays on it; one taller than the visible frame gets its height. x is kept.
    Rect constrainFrameRect(Rect frame, Screen* screen) const;
    unsigned long styleMask() const { return fStyleMask; }
    BackingStoreType backingType() const { return fBacking; }
    bool isDeferred() const { return fDeferred; }

    // The screen holding the frame's centre; NULL off every screen.
    Screen* screen() const;
    // The screen's, or the main screen's off every screen.
    double backingScaleFactor() const;
    // From the window base to the screen.
    Point convertPointToScreen(Point point) const;

    void setReleasedWhenClosed(bool released) { fReleasedWhenClosed = released; }
    bool isReleasedWhenClosed() const { return fReleasedWhenClosed; }
    // Of the frame.
    void setMinSize(Size size) { fMinSize = size; }
    Size minSize() const { return fMinSize; }
    // Somewhat above the centre of the main screen's visible frame: a third of the free height above.
    void center();

    // Not retained.
    void setDelegate(WindowDelegate* delegate) { fDelegate = delegate; }
    WindowDelegate* delegate() const { return fDelegate; }
    // The close button (owned by the window); NULL for other buttons.
    Button* standardWindowButton(WindowButton button);
    Color backgroundColor() const { return fBackgroundColor; }
    void setBackgroundColor(Color color) { fBackgroundColor = color; }
    bool acceptsMouseMovedEvents() const { return fAcceptsMouseMovedEvents; }
    void setAcceptsMouseMovedEvents(bool accepts) { fAcceptsMouseMovedEvents = accepts; }

    // The text view shared by the window's text fields whose cells name no editor of their own; made
    // on first demand when `create`.
    TextView* fieldEditor(bool create, Object* forObject);

    // The window itself when no view is.
    Responder* firstResponder() const { return fFirstResponder; }
    // Asks the new responder whether it accepts, then the old one to resign and the new one to
    // become first responder; nil makes the window its own first responder.
    bool makeFirstResponder(Responder* responder);
    // The next view after the first responder, in the order of the view tree, that accepts it.
    void selectNextKeyView(Object* sender);

    bool isKeyWindow() const;
    // The default ends the responder chain: it beeps.
    void keyDown(Event* event) override;
    // Routes the event as described above.
    void sendEvent(Event* event);

    bool isVisible() const { return fVisible; }
    void makeKeyAndOrderFront(Object* sender);
    // Takes the window off screen; the front-most other visible window becomes key.
    void orderOut(Object* sender);
    // Posts WindowWillCloseNotification and tells the delegate, then takes the window off screen and
    // out of the application's windows.
    void close();
    // As the close button: closes a closable window whose close button is enabled, beeps otherwise.
    void performClose(Object* sender);

protected:
    Window(Rect contentRect, unsigned long styleMask, BackingStoreType backing, bool defer);
    ~Window() override;

private:
    friend class Application;
    friend class View;
    friend void AppKit::resetApplication();

    explicit Window(Rect contentRect);
    Rect contentRect() const;
    void becomeKeyWindow();
    void tellDelegate(String name, void (WindowDelegate::*message)(Notification*));
    // A view leaving the window takes the first responder and the mouse-down with it.
    void viewLeaves(View* view);
    void setMouseDownView(View* view);
    void trackPointer(Event* event);
    struct Crossing
    {
        Responder* fOwner;
        bool fEntered;
    };
    // The owners whose tracking areas and rectangles the pointer crossed, each one's state updated.
    static void collectCrossings(View* view, Point inWindow, std::vector<Crossing>& crossings);

    String fTitle;
    Rect fFrame;
    View* fContentView;
    bool fVisible = false;
    unsigned long fStyleMask = WindowStyleMaskTitled | WindowStyleMaskClosable;
    BackingStoreType fBacking = BackingStoreBuffered;
    bool fDeferred = false;
    bool fReleasedWhenClosed = true;
    Size fMinSize;
    double fTitleBarHeight = 0;
    // Whether the application's window list holds a reference (windows from `create`).
    bool fKeptByApplication = true;
    WindowDelegate* fDelegate = nullptr;
    Button* fCloseButton = nullptr;
    Color fBackgroundColor = Color::colorWithRed(0.93, 0.93, 0.93, 1);
    bool fAcceptsMouseMovedEvents = false;
    Responder* fFirstResponder = this;
    // Retained from the mouse-down until the mouse-up.
    View* fMouseDownView = nullptr;
    TextView* fFieldEditor = nullptr;
};

} // namespace NS
