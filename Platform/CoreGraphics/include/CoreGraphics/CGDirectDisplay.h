#pragma once

#include <CoreGraphics/CGColorSpace.h>

typedef uint32_t CGDirectDisplayID;

#define kCGNullDirectDisplay ((CGDirectDisplayID)0)

// The display with the menu bar; kCGNullDirectDisplay while no display is attached.
CF_EXPORT CGDirectDisplayID CGMainDisplayID(void);
// A new reference to the display's colour space; NULL for a display that is not attached.
CF_EXPORT CGColorSpaceRef CGDisplayCopyColorSpace(CGDirectDisplayID display);
