/*
 * An immutable colour object holding red, green, blue and alpha as CGFloats.
 */
#pragma once

#include <CoreGraphics/CGColor.h>

#include "TypedRef.h"

namespace CGPlatform {

struct RGBA
{
    CGFloat red, green, blue, alpha;
};
// components() returns &fRGBA.red as an array of four, which needs the fields packed with no
// padding.
static_assert(sizeof(RGBA) == 4 * sizeof(CGFloat), "the components lie side by side");

class Color final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGColor")

    explicit Color(RGBA rgba) : fRGBA(rgba) {}
    const RGBA& rgba() const { return fRGBA; }
    // The four components in order.
    const CGFloat* components() const { return &fRGBA.red; }

private:
    const RGBA fRGBA;
};

} // namespace CGPlatform
