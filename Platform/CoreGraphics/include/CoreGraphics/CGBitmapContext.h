#pragma once

#include <CoreGraphics/CGContext.h>

// A context drawing into the caller's memory, which it never copies or frees. Only 8 bits per
// component with kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst (bytes B, G, R, A,
// premultiplied) is drawn; NULL for no data, a zero size, too few bytes per row or another format.
// Memory row 0 is the top row.
CF_EXPORT CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                             size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo);

// Receives the context's memory once the context is gone and nothing draws into it any more.
typedef void (*CGBitmapContextReleaseDataCallback)(void* releaseInfo, void* data);
// CGBitmapContextCreate, and then, once the context is released for the last time, the callback (if
// any) with `releaseInfo` and `data`, on the releasing thread. When NULL is returned the callback is
// never called: the memory stays the caller's.
CF_EXPORT CGContextRef CGBitmapContextCreateWithData(void* data, size_t width, size_t height,
                                                     size_t bitsPerComponent, size_t bytesPerRow,
                                                     CGColorSpaceRef space, uint32_t bitmapInfo,
                                                     CGBitmapContextReleaseDataCallback releaseCallback,
                                                     void* releaseInfo);
CF_EXPORT size_t CGBitmapContextGetWidth(CGContextRef c);
CF_EXPORT size_t CGBitmapContextGetHeight(CGContextRef c);
CF_EXPORT size_t CGBitmapContextGetBytesPerRow(CGContextRef c);
CF_EXPORT void* CGBitmapContextGetData(CGContextRef c);
CF_EXPORT CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef c);
// An image of the pixels as they are now: later drawing leaves it unchanged.
CF_EXPORT CGImageRef CGBitmapContextCreateImage(CGContextRef c);
