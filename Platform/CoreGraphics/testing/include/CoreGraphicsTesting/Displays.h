#pragma once

// Test seam of the display list and the pointer.

#include <CGPlatform/Displays.h>

#include <vector>

namespace CoreGraphicsTesting {

// The list a process starts with: the main display 1 at (0, 0), 1920 x 1080 points at scale 1.0, and
// display 2 to its right at (1920, 0), 1280 x 800 points at scale 2.0; both refresh every 10/600 s
// and are driven by the system's Metal device.
std::vector<CGPlatform::Display> defaultDisplays();

// Replaces the list; the first display becomes the main one. Each id must be unique and not
// kCGNullDirectDisplay, and each refresh period and time scale positive.
void setDisplays(std::vector<CGPlatform::Display> displays);

// Puts back the default list and the pointer at (0, 0).
void resetDisplays();

} // namespace CoreGraphicsTesting
