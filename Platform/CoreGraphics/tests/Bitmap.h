#pragma once

// A premultiplied BGRA buffer with a bitmap context over it, read back by device coordinates.

#include <CoreGraphics/CoreGraphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace CoreGraphicsTests {

using Pixel = std::array<uint8_t, 4>; // B, G, R, A as in memory

const Pixel kClear{0, 0, 0, 0};
const Pixel kRed{0, 0, 255, 255};
const Pixel kGreen{0, 255, 0, 255};
const Pixel kBlue{255, 0, 0, 255};

class Bitmap
{
public:
    Bitmap(size_t width, size_t height, size_t bytesPerRow = 0)
        : fWidth(width), fHeight(height), fBytesPerRow(bytesPerRow ? bytesPerRow : width * 4),
          fBytes(fBytesPerRow * height)
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        fContext = CGBitmapContextCreate(fBytes.data(), width, height, 8, fBytesPerRow, space,
                                         kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
        CGColorSpaceRelease(space);
    }
    ~Bitmap() { CGContextRelease(fContext); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    CGContextRef context() const { return fContext; }
    uint8_t* bytes() { return fBytes.data(); }

    // The pixel at device (x, y), y up: memory row height - 1 - y.
    Pixel at(size_t x, size_t y) const { return atRow(x, fHeight - 1 - y); }
    Pixel atRow(size_t x, size_t row) const
    {
        const uint8_t* p = fBytes.data() + row * fBytesPerRow + x * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    }
    // How many pixels have this value.
    size_t count(const Pixel& value) const
    {
        size_t n = 0;
        for (size_t y = 0; y < fHeight; ++y) {
            for (size_t x = 0; x < fWidth; ++x) {
                n += at(x, y) == value;
            }
        }
        return n;
    }
    // Whether every pixel of device rectangle [x0, x1) x [y0, y1) has this value.
    bool all(size_t x0, size_t y0, size_t x1, size_t y1, const Pixel& value) const
    {
        for (size_t y = y0; y < y1; ++y) {
            for (size_t x = x0; x < x1; ++x) {
                if (at(x, y) != value) {
                    return false;
                }
            }
        }
        return true;
    }
    void fill(CGRect rect, CGFloat red, CGFloat green, CGFloat blue)
    {
        CGContextSetRGBFillColor(fContext, red, green, blue, 1);
        CGContextFillRect(fContext, rect);
    }

private:
    size_t fWidth;
    size_t fHeight;
    size_t fBytesPerRow;
    std::vector<uint8_t> fBytes;
    CGContextRef fContext = nullptr;
};

} // namespace CoreGraphicsTests
