#pragma once

#include <CoreGraphics/CGGeometry.h>

namespace CGPlatform {

// Moves the pointer to `location` and hands the move to the posted-move handler.
void postMove(CGPoint location);

} // namespace CGPlatform
