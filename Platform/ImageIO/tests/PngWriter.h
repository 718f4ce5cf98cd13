#pragma once

// Small PNG files made with libpng's writer, for fixtures.

#include <cstdint>
#include <string>
#include <vector>

namespace ImageIOTests {

struct PngLayout
{
    uint32_t width;
    uint32_t height;
    int colorType; // PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk: palette alphas, or one transparent grey or colour
};

std::string describe(const PngLayout& layout);

// An image whose samples run through every value of the bit depth.
std::vector<uint8_t> writePng(const PngLayout& layout);

// A one-bit grey image of zeros, compressed as far as deflate goes: the smallest file of its size.
std::vector<uint8_t> writeBlankPng(uint32_t width, uint32_t height);

// The offset of the first chunk of this type (its length field), or 0.
size_t chunkOffset(const std::vector<uint8_t>& png, const char* type);

} // namespace ImageIOTests
