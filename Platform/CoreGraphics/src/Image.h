#pragma once

#include <CoreGraphics/CGImage.h>

#include "TypedRef.h"

#include <cstdint>
#include <vector>

namespace CGPlatform {

// Premultiplied B, G, R, A pixels, rows of width x 4 bytes, top row first; never changed.
class Image final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGImage")

    Image(size_t width, size_t height, std::vector<uint8_t> pixels)
        : fWidth(width), fHeight(height), fPixels(std::move(pixels))
    {}

    size_t width() const { return fWidth; }
    size_t height() const { return fHeight; }
    size_t bytesPerRow() const { return fWidth * 4; }
    const uint8_t* pixels() const { return fPixels.data(); }

private:
    const size_t fWidth;
    const size_t fHeight;
    const std::vector<uint8_t> fPixels;
};

} // namespace CGPlatform
