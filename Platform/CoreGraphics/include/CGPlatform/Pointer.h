#pragma once

// The modelled machine's pointer, in global display coordinates (the origin at the main display's
// top left, y down). CGEvent reads and moves it; AppKit moves it with the mouse events it routes and
// hears the moves that CGEventPost makes.

#include <CoreGraphics/CGEvent.h>

#include <functional>

namespace CGPlatform {

CGPoint pointerLocation();
// Moves the pointer without posting an event.
void setPointerLocation(CGPoint location);

// Called on the posting thread for each mouse move posted with CGEventPost, once the pointer is at
// its location. There is one handler; an empty one removes it.
using PostedMoveHandler = std::function<void(CGPoint location)>;
void setPostedMoveHandler(PostedMoveHandler handler);

} // namespace CGPlatform
