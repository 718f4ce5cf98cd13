/*
 * Implements a minimal CGEvent that holds only a type and a location. Posting moves the pointer
 * only for a mouse-moved event sent to the HID tap; any other post is ignored. The event source
 * and mouse button arguments are not used.
 */
#include <CGPlatform/Pointer.h>

#include "PostedMove.h"
#include "TypedRef.h"

namespace CGPlatform {
namespace {

class Event final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGEvent")

    Event(CGEventType type, CGPoint location) : fType(type), fLocation(location) {}

    const CGEventType fType;
    const CGPoint fLocation;
};

} // namespace
} // namespace CGPlatform

CGEventRef CGEventCreate(CGEventSourceRef)
{
    // A plain event has type kCGEventNull and takes the pointer's current location.
    return CGPlatform::refTo<CGEventRef>(new CGPlatform::Event(kCGEventNull, CGPlatform::pointerLocation()));
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton)
{
    return CGPlatform::refTo<CGEventRef>(new CGPlatform::Event(mouseType, mouseCursorPosition));
}

CGPoint CGEventGetLocation(CGEventRef event)
{
    const auto* object = CGPlatform::objectOf<CGPlatform::Event>(event);
    // A ref that is not an event gives (0, 0).
    return object ? object->fLocation : CGPointMake(0, 0);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event)
{
    const auto* object = CGPlatform::objectOf<CGPlatform::Event>(event);
    if (object && tap == kCGHIDEventTap && object->fType == kCGEventMouseMoved) {
        CGPlatform::postMove(object->fLocation);
    }
}
