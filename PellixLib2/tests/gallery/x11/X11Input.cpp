/*
 * Sends the events of the X window that shows a model window to that model window through
 * AppKitTesting. deliver dispatches by event type. Presses take their click count from X11Clicks,
 * and releases reuse it. Pixels become base points by the backing scale, and keys and modifiers
 * are translated by X11Keys. Other events are dropped.
 */
#include "X11Input.h"

#include "X11Keys.h"

#include <AppKitTesting/Events.h>
#include <AppKitTesting/Windows.h>
#include <CoreFoundation/CFString.h>

#include <X11/Xutil.h>

namespace X11Presenter {

namespace {

// A pixel of the X window in the window's base coordinates (points, y up).
NS::Point basePoint(NS::Window* window, int x, int y)
{
    // Example: at scale 2 with a 325-point content height, pixel (100, 50) becomes (50, 300).
    const double scale = window->backingScaleFactor();
    const double height = window->contentRectForFrameRect(window->frame()).size.height;
    return {x / scale, height - y / scale};
}

// One line of the wheel: buttons 4 and 5 turn it up and down, 6 and 7 left and right.
void wheel(NS::Window* window, NS::Point point, unsigned int button, unsigned long flags)
{
    const double deltaY = button == Button4 ? 1 : button == Button5 ? -1 : 0;
    // Xlib names buttons only up to Button5, hence the literals; any other button gives a zero
    // delta.
    const double deltaX = button == 6 ? 1 : button == 7 ? -1 : 0;
    AppKitTesting::scrollWheel(window, point, deltaX, deltaY, false, flags);
}

} // namespace

void X11Input::deliver(const XEvent& event, NS::Window* window)
{
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
        button(event.xbutton, window);
        break;
    case MotionNotify:
        // The X window selects motion only while button 1 is held, so each motion is a drag.
        AppKitTesting::mouseDragged(window, basePoint(window, event.xmotion.x, event.xmotion.y),
                                    modifierFlags(event.xmotion.state));
        break;
    case KeyPress:
        key(event.xkey, window);
        break;
    case FocusIn:
        if (!window->isKeyWindow()) {
            window->makeKeyAndOrderFront(nullptr);
        }
        break;
    case ClientMessage:
        // The window manager's close request is a 32-bit client message whose first word is the
        // WM_DELETE_WINDOW atom.
        if (event.xclient.format == 32 && Atom(event.xclient.data.l[0]) == fDeleteWindow) {
            AppKitTesting::performClose(window);
        }
        break;
    default:
        break;
    }
}

void X11Input::button(const XButtonEvent& event, NS::Window* window)
{
    const NS::Point point = basePoint(window, event.x, event.y);
    const unsigned long flags = modifierFlags(event.state);
    if (event.button == Button1) {
        if (event.type == ButtonPress) {
            AppKitTesting::mouseDown(window, point, fClicks.press(event.time, event.x, event.y), flags);
        } else {
            AppKitTesting::mouseUp(window, point, fClicks.count(), flags);
        }
    } else if (event.type == ButtonPress && event.button >= Button4 && event.button <= 7) {
        wheel(window, point, event.button, flags);
    }
}

void X11Input::key(XKeyEvent event, NS::Window* window)
{
    KeySym keysym = NoSymbol;
    char ignored[8];
    // Only the keysym is used. The event is taken by value because XLookupString wants a non-const
    // pointer.
    XLookupString(&event, ignored, sizeof ignored, &keysym, nullptr);
    const std::optional<Key> key = keyForKeysym(keysym);
    if (!key) {
        return;
    }
    // The UTF-16 units are passed as UniChar, given as both the characters and the unmodified
    // characters, and released after keyDown.
    CFStringRef characters = CFStringCreateWithCharacters(
        nullptr, reinterpret_cast<const UniChar*>(key->characters.data()), CFIndex(key->characters.size()));
    AppKitTesting::keyDown(window, characters, characters, key->keyCode, modifierFlags(event.state));
    CFRelease(characters);
}

} // namespace X11Presenter
