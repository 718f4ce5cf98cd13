#pragma once

#include <CoreGraphics/CGColor.h>

#include "TypedRef.h"

namespace CGPlatform {

struct RGBA
{
    CGFloat red, green, blue, alpha;
};

class Color final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGColor")

    explicit Color(RGBA rgba) : fRGBA(rgba) {}
    const RGBA& rgba() const { return fRGBA; }

private:
    const RGBA fRGBA;
};

} // namespace CGPlatform
