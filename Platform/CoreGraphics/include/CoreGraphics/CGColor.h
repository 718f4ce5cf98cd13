#pragma once

#include <CoreGraphics/CGColorSpace.h>

typedef struct CGColor* CGColorRef;

// A device RGB colour from four components, red, green, blue and alpha in [0, 1]; NULL without
// components.
CF_EXPORT CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components);
CF_EXPORT CGColorRef CGColorRetain(CGColorRef color);
CF_EXPORT void CGColorRelease(CGColorRef color);
