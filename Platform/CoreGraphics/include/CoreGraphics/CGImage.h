#pragma once

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGGeometry.h>

// Images hold premultiplied B, G, R, A bytes; they never change and are read from any thread.
typedef struct CGImage* CGImageRef;

// The alpha and byte-order parts of a bitmap's format.
enum : uint32_t
{
    kCGImageAlphaPremultipliedFirst = 2,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrder32Little = 2 << 12,
};
typedef uint32_t CGImageAlphaInfo;
typedef uint32_t CGBitmapInfo;

CF_EXPORT CGImageRef CGImageRetain(CGImageRef image);
CF_EXPORT void CGImageRelease(CGImageRef image);
CF_EXPORT size_t CGImageGetWidth(CGImageRef image);
CF_EXPORT size_t CGImageGetHeight(CGImageRef image);
