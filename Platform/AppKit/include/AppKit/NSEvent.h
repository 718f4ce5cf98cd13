#pragma once

// Input events: mouse buttons, moves and drags in window coordinates, the wheel, and keys with
// their characters (UTF-16, with and without modifiers) and virtual key code.

#include <Foundation/NSGeometry.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <string>

namespace NS {

class Window;

enum EventType : unsigned long
{
    EventTypeLeftMouseDown = 1,
    EventTypeLeftMouseUp = 2,
    EventTypeMouseMoved = 5,
    EventTypeLeftMouseDragged = 6,
    EventTypeMouseEntered = 8,
    EventTypeMouseExited = 9,
    EventTypeKeyDown = 10,
    EventTypeScrollWheel = 22,
};

enum EventModifierFlags : unsigned long
{
    EventModifierFlagCapsLock = 1ul << 16,
    EventModifierFlagShift = 1ul << 17,
    EventModifierFlagControl = 1ul << 18,
    EventModifierFlagOption = 1ul << 19,
    EventModifierFlagCommand = 1ul << 20,
};

// Characters of the function keys in an event's UTF-16 text.
enum FunctionKey : char16_t
{
    UpArrowFunctionKey = 0xF700,
    DownArrowFunctionKey = 0xF701,
    LeftArrowFunctionKey = 0xF702,
    RightArrowFunctionKey = 0xF703,
    DeleteFunctionKey = 0xF728,
    HomeFunctionKey = 0xF729,
    EndFunctionKey = 0xF72B,
    ClearLineFunctionKey = 0xF73E,
};

// Virtual key codes.
enum KeyCode : unsigned short
{
    KeyCodeReturn = 36,
    KeyCodeDelete = 51,
    KeyCodeEscape = 53,
    KeyCodeKeypadEnter = 76,
    KeyCodeHome = 115,
    KeyCodeForwardDelete = 117,
    KeyCodeEnd = 119,
    KeyCodeLeftArrow = 123,
    KeyCodeRightArrow = 124,
    KeyCodeDownArrow = 125,
    KeyCodeUpArrow = 126,
};

// What an event is made of; the strings are retained by the event.
struct EventDescription
{
    EventType fType = EventTypeKeyDown;
    Point fLocationInWindow;
    unsigned long fModifierFlags = 0;
    long fClickCount = 0;
    double fDeltaX = 0;
    double fDeltaY = 0;
    bool fHasPreciseScrollingDeltas = false;
    String fCharacters = nullptr;
    String fCharactersIgnoringModifiers = nullptr;
    unsigned short fKeyCode = 0;
    Window* fWindow = nullptr;
};

class Event : public Object
{
public:
    static Event* create(const EventDescription& description) { return new Event(description); }
    // A key-down typing the UTF-8 text, with and without modifiers.
    static Event* keyEvent(const std::string& characters);
    // The pointer, in screen coordinates.
    static Point mouseLocation();

    EventType type() const { return fDescription.fType; }
    Point locationInWindow() const { return fDescription.fLocationInWindow; }
    unsigned long modifierFlags() const { return fDescription.fModifierFlags; }
    long clickCount() const { return fDescription.fClickCount; }
    double deltaX() const { return fDescription.fDeltaX; }
    double deltaY() const { return fDescription.fDeltaY; }
    bool hasPreciseScrollingDeltas() const { return fDescription.fHasPreciseScrollingDeltas; }
    // NULL for events without text.
    String characters() const { return fDescription.fCharacters; }
    String charactersIgnoringModifiers() const { return fDescription.fCharactersIgnoringModifiers; }
    unsigned short keyCode() const { return fDescription.fKeyCode; }
    // Not retained.
    Window* window() const { return fDescription.fWindow; }

private:
    explicit Event(const EventDescription& description);
    ~Event() override;

    const EventDescription fDescription;
};

} // namespace NS
