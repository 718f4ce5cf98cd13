#pragma once

// A scratch drawing context over a buffer of its own, read back pixel by pixel in memory order (row
// 0 first), and the DejaVu fonts the drawing tests pin.

#include "UI/Metal/ScrollableBuffer.h"
#include "UI/ScratchDrawingContext.h"

#include <CoreGraphics/CoreGraphics.h>
#include <CoreTextTesting/Fonts.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace DrawingTests {

using Pixel = std::array<uint8_t, 4>; // B, G, R, A as in memory

const Pixel kClear{0, 0, 0, 0};
const Pixel kRed{0, 0, 255, 255};
const Pixel kGreen{0, 255, 0, 255};
const Pixel kBlue{255, 0, 0, 255};

const Pellix::RGBAColor kOpaqueRed{1, 0, 0, 1};
const Pellix::RGBAColor kOpaqueGreen{0, 1, 0, 1};
const Pellix::RGBAColor kOpaqueBlue{0, 0, 1, 1};
const Pellix::RGBAColor kOpaqueBlack{0, 0, 0, 1};
const Pellix::RGBAColor kOpaqueWhite{1, 1, 1, 1};

// Pixel rectangle [x0, x1) x [y0, y1) in memory rows; empty when x1 <= x0.
struct PixelBox
{
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PixelBox& box)
{
    return os << "[" << box.x0 << ", " << box.x1 << ") x [" << box.y0 << ", " << box.y1 << ")";
}

inline void pinDejaVu()
{
    // Where Debian's fonts-dejavu-core and fonts-dejavu-extra put the faces.
    const std::string folder = "/usr/share/fonts/truetype/dejavu/";
    CoreTextTesting::pinFontFiles({folder + "DejaVuSans.ttf", folder + "DejaVuSans-Bold.ttf",
                                   folder + "DejaVuSans-BoldOblique.ttf",
                                   folder + "DejaVuSansCondensed-Bold.ttf"});
}

class Canvas
{
public:
    Canvas(double width, double height, double scale, bool flipped = true)
        : fBuffer(std::make_shared<ScrollableBuffer>(CGSizeMake(width, height), scale, 64)),
          fContext(fBuffer, flipped, colorSpace(), scale)
    {}

    Pellix::ScratchDrawingContext& context() { return fContext; }
    const std::shared_ptr<ScrollableBuffer>& buffer() const { return fBuffer; }
    int width() const { return static_cast<int>(fBuffer->getPixelWidth()); }
    int height() const { return static_cast<int>(fBuffer->getPixelHeight()); }

    Pixel at(int x, int row) const
    {
        const uint8_t* p =
            fBuffer->getPixels() + static_cast<size_t>(row) * fBuffer->getBytesPerRow() + x * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    }

    // The smallest box holding every pixel whose alpha is at least `threshold`.
    PixelBox ink(uint8_t threshold = 1) const
    {
        PixelBox box{width(), height(), 0, 0};
        for (int row = 0; row < height(); ++row) {
            for (int x = 0; x < width(); ++x) {
                if (at(x, row)[3] >= threshold) {
                    box = {std::min(box.x0, x), std::min(box.y0, row), std::max(box.x1, x + 1),
                           std::max(box.y1, row + 1)};
                }
            }
        }
        return box.empty() ? PixelBox{} : box;
    }

    // How many pixels have this value.
    size_t count(const Pixel& value) const
    {
        size_t n = 0;
        for (int row = 0; row < height(); ++row) {
            for (int x = 0; x < width(); ++x) {
                n += at(x, row) == value;
            }
        }
        return n;
    }

    // Whether exactly the pixels of the box have this value and all others are clear.
    bool onlyBoxIs(const PixelBox& box, const Pixel& value) const
    {
        for (int row = 0; row < height(); ++row) {
            for (int x = 0; x < width(); ++x) {
                const bool inside = x >= box.x0 && x < box.x1 && row >= box.y0 && row < box.y1;
                if (at(x, row) != (inside ? value : kClear)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    static CGColorSpaceRef colorSpace()
    {
        static CGColorSpaceRef sSpace = CGColorSpaceCreateDeviceRGB();
        return sSpace;
    }

    std::shared_ptr<ScrollableBuffer> fBuffer;
    Pellix::ScratchDrawingContext fContext;
};

} // namespace DrawingTests
