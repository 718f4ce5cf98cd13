#pragma once

#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>

namespace ImageIOPlatform {

// The largest side an image may have: the largest the GPU layer can texture.
const uint32_t kLargestSide = 16384;
// The most a decoded image may take, at 4 bytes a pixel: 256 MiB, 8192 x 8192 pixels. Above it an
// image is refused before anything is allocated for it, however few bytes its file takes.
const size_t kLargestDecodedBytes = size_t(256) << 20;

// Whether the bytes start with a PNG signature and a header that libpng accepts.
bool readsPngHeader(const uint8_t* bytes, size_t size);
// The image in premultiplied B, G, R, A order, or NULL; NULL too for an image of more than
// kLargestDecodedBytes or more pixels than the file's compressed data can hold.
CGImageRef decodePng(const uint8_t* bytes, size_t size);

} // namespace ImageIOPlatform
