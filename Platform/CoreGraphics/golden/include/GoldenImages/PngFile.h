#pragma once

// PNG files of premultiplied B, G, R, A pixels, the layout of bitmap contexts and images: written
// as 8-bit RGBA with straight alpha, read back premultiplied. For 8-bit pixels the round trip gives
// the same bytes.

#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace GoldenImages {

// Pixels held elsewhere, top row first.
struct PixelsView
{
    size_t width = 0;
    size_t height = 0;
    size_t bytesPerRow = 0;
    const uint8_t* bytes = nullptr;

    const uint8_t* pixel(size_t x, size_t y) const { return bytes + y * bytesPerRow + x * 4; }
};

// Pixels of their own, rows of width x 4 bytes.
struct Pixels
{
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> bytes;

    PixelsView view() const { return {width, height, width * 4, bytes.data()}; }
};

// The pixels of a bitmap context or of an image, as they are now.
PixelsView pixelsOf(CGContextRef bitmapContext);
PixelsView pixelsOf(CGImageRef image);

// False when the file cannot be written.
bool writePng(const std::filesystem::path& file, const PixelsView& pixels);
// Nothing when the file is missing or does not decode.
std::optional<Pixels> readPng(const std::filesystem::path& file);

} // namespace GoldenImages
