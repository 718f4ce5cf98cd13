#pragma once

// Rectangles handed to cairo cut down to the bitmap they can reach: cairo keeps coordinates in 24.8
// fixed point, so a rectangle reaching far beyond the bitmap (a region that stands for "everything",
// edges at about 2^30) would wrap around and cover nothing, or the wrong pixels.

#include "Context.h"

namespace CGPlatform {

// Appends the part of `rect` (user space) that can reach the context's pixels, with a pixel to
// spare on every side, to cairo's current path; nothing when no part can.
void addSurfaceRectangle(const Context& context, CGRect rect);

} // namespace CGPlatform
