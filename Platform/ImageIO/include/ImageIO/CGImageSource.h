#pragma once

#include <CoreGraphics/CoreGraphics.h>

// A source of images in PNG data. Sources are CoreFoundation objects: CFRelease them.
typedef struct CGImageSource* CGImageSourceRef;

// An option key, accepted; decoding is always done when the image is made.
CF_EXPORT const CFStringRef kCGImageSourceShouldCache;

// NULL without data.
CF_EXPORT CGImageSourceRef CGImageSourceCreateWithData(CFDataRef data, CFDictionaryRef options);
// NULL when the file cannot be read.
CF_EXPORT CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef options);
// 1 when the data starts with a PNG header that reads, else 0.
CF_EXPORT size_t CGImageSourceGetCount(CGImageSourceRef source);
// The premultiplied B, G, R, A image at index 0; NULL for other indices, sides over 16384 pixels,
// an image of more than 256 MiB decoded (more than 8192 x 8192 pixels), truncated data or a damaged
// critical chunk.
CF_EXPORT CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index,
                                                     CFDictionaryRef options);
