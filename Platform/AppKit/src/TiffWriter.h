#pragma once

// An uncompressed RGBA TIFF (8 bits a sample, alpha not premultiplied) of premultiplied BGRA pixels.

#include <cstddef>
#include <cstdint>
#include <string>

namespace AppKitPlatform {

// Rows of width x 4 bytes, top row first. Empty when libtiff fails.
std::string tiffOfPremultipliedBGRA(const uint8_t* pixels, size_t width, size_t height);

} // namespace AppKitPlatform
