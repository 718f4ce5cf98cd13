#pragma once

// A drawing context inside a draw event, bound over a small flipped bitmap context of its own at a
// scale, as a pane's drawing sees it.

#include "UI/DrawingContext.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <vector>

namespace DrawingTests {

class BoundContext
{
public:
    explicit BoundContext(double scale) : fMemory(kSide * kSide * 4)
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        fBitmap = CGBitmapContextCreate(fMemory.data(), kSide, kSide, 8, kSide * 4, space,
                                        kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
        CGColorSpaceRelease(space);
        CGContextTranslateCTM(fBitmap, 0, kSide);
        CGContextScaleCTM(fBitmap, scale, -scale);
        fContext.SetDrawEventContextInfo(nullptr, fBitmap, 1.0f);
    }
    ~BoundContext()
    {
        fContext.SetDrawEventContextInfo(nullptr, nullptr, 1.0f);
        CGContextRelease(fBitmap);
    }
    BoundContext(const BoundContext&) = delete;
    BoundContext& operator=(const BoundContext&) = delete;

    Pellix::DrawingContext& context() { return fContext; }

private:
    static constexpr size_t kSide = 64;
    std::vector<uint8_t> fMemory;
    CGContextRef fBitmap;
    Pellix::DrawingContext fContext;
};

} // namespace DrawingTests
