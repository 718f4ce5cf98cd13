#pragma once

#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>

namespace ImageIOPlatform {

// The largest side an image may have: the largest the GPU layer can texture.
const uint32_t kLargestSide = 16384;

// Whether the bytes start with a PNG signature and a header that libpng accepts.
bool readsPngHeader(const uint8_t* bytes, size_t size);
// The image in premultiplied B, G, R, A order, or NULL.
CGImageRef decodePng(const uint8_t* bytes, size_t size);

} // namespace ImageIOPlatform
