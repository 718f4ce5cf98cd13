#pragma once

#include <CoreGraphics/CGBase.h>

// Colour spaces are tokens here: everything is drawn as sRGB.
typedef struct CGColorSpace* CGColorSpaceRef;

CF_EXPORT const CFStringRef kCGColorSpaceSRGB;

CF_EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
// NULL for a name other than kCGColorSpaceSRGB.
CF_EXPORT CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CF_EXPORT CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
CF_EXPORT void CGColorSpaceRelease(CGColorSpaceRef space);
