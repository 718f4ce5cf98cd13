#pragma once

#include <CoreFoundation/CFDictionary.h>
#include <CoreGraphics/CGColorSpace.h>

#include <cstdint>

typedef struct CGColor* CGColorRef;

typedef int32_t CGColorRenderingIntent;
enum : CGColorRenderingIntent
{
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric = 1,
    kCGRenderingIntentRelativeColorimetric = 2,
    kCGRenderingIntentPerceptual = 3,
    kCGRenderingIntentSaturation = 4
};

// A device RGB colour from four components, red, green, blue and alpha in [0, 1]; NULL without
// components.
CF_EXPORT CGColorRef CGColorCreate(CGColorSpaceRef space, const CGFloat* components);
CF_EXPORT CGColorRef CGColorRetain(CGColorRef color);
CF_EXPORT void CGColorRelease(CGColorRef color);
// The colour in another colour space. Every colour space here is RGB, so the copy has the same
// components; NULL for a null colour or colour space.
CF_EXPORT CGColorRef CGColorCreateCopyByMatchingToColorSpace(CGColorSpaceRef space,
                                                             CGColorRenderingIntent intent, CGColorRef color,
                                                             CFDictionaryRef options);
// Red, green, blue and alpha, owned by the colour; NULL for a null colour.
CF_EXPORT const CGFloat* CGColorGetComponents(CGColorRef color);
