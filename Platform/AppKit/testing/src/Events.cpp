/*
 * Builds synthetic mouse, scroll and key events and hands each one straight to a window's
 * sendEvent, releasing it afterwards. Mouse events first move the shared pointer location to the
 * point in screen terms and report the distance moved as deltas. A left drag while the cursor is
 * hidden reports those deltas but puts the pointer back afterwards. typeText splits UTF-8 text
 * into characters and sends one key-down per character, with key code 0.
 */
#include <AppKitTesting/Events.h>

#include "AppKitRecords.h"

#include <Foundation/NSString.h>

namespace AppKitTesting {

namespace {

// Creates the event, delivers it and releases the created reference, so the caller is left holding
// nothing.
void send(NS::Window* window, const NS::EventDescription& description)
{
    NS::Event* event = NS::Event::create(description);
    window->sendEvent(event);
    event->release();
}

void sendMouse(NS::Window* window, NS::EventType type, NS::Point point, long clickCount, unsigned long flags)
{
    const NS::Point from = AppKit::pointerLocation();
    const NS::Point to = window->convertPointToScreen(point);
    // Only a left drag with the cursor hidden leaves the pointer in place; every other mouse event
    // moves it to the target.
    const bool moves = !(type == NS::EventTypeLeftMouseDragged && AppKit::cursorHidden());
    if (moves) {
        AppKit::setPointerLocation(to);
    }
    // Deltas run down the screen, as the pointer's device reports them.
    NS::EventDescription description;
    description.fType = type;
    description.fLocationInWindow = point;
    description.fModifierFlags = flags;
    description.fClickCount = clickCount;
    description.fDeltaX = to.x - from.x;
    // For example, moving from screen y 100 to screen y 80 gives fDeltaY 20.
    description.fDeltaY = from.y - to.y;
    description.fWindow = window;
    send(window, description);
    if (!moves) {
        AppKit::setPointerLocation(from);
    }
}

} // namespace

void mouseDown(NS::Window* window, NS::Point point, long clickCount, unsigned long modifierFlags)
{
    sendMouse(window, NS::EventTypeLeftMouseDown, point, clickCount, modifierFlags);
}

void mouseDragged(NS::Window* window, NS::Point point, unsigned long modifierFlags)
{
    sendMouse(window, NS::EventTypeLeftMouseDragged, point, 1, modifierFlags);
}

void mouseUp(NS::Window* window, NS::Point point, long clickCount, unsigned long modifierFlags)
{
    sendMouse(window, NS::EventTypeLeftMouseUp, point, clickCount, modifierFlags);
}

void mouseMoved(NS::Window* window, NS::Point point, unsigned long modifierFlags)
{
    sendMouse(window, NS::EventTypeMouseMoved, point, 0, modifierFlags);
}

void scrollWheel(NS::Window* window, NS::Point point, double deltaX, double deltaY, bool precise,
                 unsigned long modifierFlags)
{
    // Scrolls move the pointer to the point but carry the deltas they are given, not the pointer's
    // travel; the precise flag is passed through unchanged.
    AppKit::setPointerLocation(window->convertPointToScreen(point));
    NS::EventDescription description;
    description.fType = NS::EventTypeScrollWheel;
    description.fLocationInWindow = point;
    description.fModifierFlags = modifierFlags;
    description.fDeltaX = deltaX;
    description.fDeltaY = deltaY;
    description.fHasPreciseScrollingDeltas = precise;
    description.fWindow = window;
    send(window, description);
}

void keyDown(NS::Window* window, NS::String characters, NS::String charactersIgnoringModifiers,
             unsigned short keyCode, unsigned long modifierFlags)
{
    NS::EventDescription description;
    description.fType = NS::EventTypeKeyDown;
    description.fModifierFlags = modifierFlags;
    description.fCharacters = characters;
    description.fCharactersIgnoringModifiers = charactersIgnoringModifiers;
    description.fKeyCode = keyCode;
    description.fWindow = window;
    send(window, description);
}

void typeText(NS::Window* window, const std::string& text)
{
    NS::String whole = NS::createStringWithUTF8(text);
    // Text that can't be converted sends no events at all.
    if (whole == nullptr) {
        return;
    }
    // A surrogate pair is one character, typed with one key.
    const CFIndex length = CFStringGetLength(whole);
    for (CFIndex index = 0; index < length;) {
        const UniChar first = CFStringGetCharacterAtIndex(whole, index);
        // A high surrogate followed by another unit takes two units; any other unit, including a
        // high surrogate at the very end, takes one. For "a" followed by a character outside the
        // basic plane, index 0 takes 1 unit and index 1 takes 2, so two key-downs are sent.
        const CFIndex units = first >= 0xD800 && first < 0xDC00 && index + 1 < length ? 2 : 1;
        UniChar character[2] = {};
        CFStringGetCharacters(whole, CFRangeMake(index, units), character);
        NS::String typed = CFStringCreateWithCharacters(nullptr, character, units);
        // The same string is used both with and without modifiers, with key code 0 and the
        // modifier flags left at their default.
        keyDown(window, typed, typed, 0);
        CFRelease(typed);
        index += units;
    }
    CFRelease(whole);
}

bool cursorHidden()
{
    return AppKit::cursorHidden();
}

void setInLiveResize(bool resizing)
{
    AppKit::setInLiveResize(resizing);
}

} // namespace AppKitTesting
