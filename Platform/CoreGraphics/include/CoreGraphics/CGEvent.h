#pragma once

// Events of the pointer, in global display coordinates: the origin at the main display's top left,
// y growing downwards.

#include <CoreGraphics/CGGeometry.h>

typedef struct CGEvent* CGEventRef;
typedef struct CGEventSource* CGEventSourceRef;

typedef uint32_t CGEventType;
enum : CGEventType
{
    kCGEventNull = 0,
    kCGEventMouseMoved = 5,
};

typedef uint32_t CGMouseButton;
enum : CGMouseButton
{
    kCGMouseButtonLeft = 0,
};

typedef uint32_t CGEventTapLocation;
enum : CGEventTapLocation
{
    kCGHIDEventTap = 0,
};

// A new null event at the pointer's current location. Only the NULL source is supported; NULL events
// are ignored by the calls taking one.
CF_EXPORT CGEventRef CGEventCreate(CGEventSourceRef source);
CF_EXPORT CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                             CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CF_EXPORT CGPoint CGEventGetLocation(CGEventRef event);
// Posting a mouse move to the HID tap moves the pointer to its location, and the move reaches the
// applications as a user's would. Other events and taps are ignored.
CF_EXPORT void CGEventPost(CGEventTapLocation tap, CGEventRef event);
