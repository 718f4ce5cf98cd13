#pragma once

// Images from pixels, for the Platform frameworks that make them (ImageIO, AppKit) and for reading
// them back.

#include <CoreGraphics/CGImage.h>

#include <cstdint>
#include <vector>

namespace CGPlatform {

// An image of `width` x `height` premultiplied B, G, R, A pixels, rows of width x 4 bytes, top row
// first; NULL when the sizes do not match the bytes.
CGImageRef createImage(size_t width, size_t height, std::vector<uint8_t> pixels);
// The image's bytes, rows of width x 4 bytes, top row first; NULL for NULL.
const uint8_t* imagePixels(CGImageRef image);

} // namespace CGPlatform
