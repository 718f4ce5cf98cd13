#pragma once

#include <CoreGraphics/CGColorSpace.h>

typedef struct CGGradient* CGGradientRef;

enum : uint32_t
{
    kCGGradientDrawsBeforeStartLocation = 1,
    kCGGradientDrawsAfterEndLocation = 2,
};
typedef uint32_t CGGradientDrawingOptions;

// `count` stops of four components (red, green, blue, alpha) each; `locations` in [0, 1], or NULL
// for stops spread evenly from 0 to 1. NULL without components or stops.
CF_EXPORT CGGradientRef CGGradientCreateWithColorComponents(CGColorSpaceRef space, const CGFloat* components,
                                                            const CGFloat* locations, size_t count);
CF_EXPORT CGGradientRef CGGradientRetain(CGGradientRef gradient);
CF_EXPORT void CGGradientRelease(CGGradientRef gradient);
