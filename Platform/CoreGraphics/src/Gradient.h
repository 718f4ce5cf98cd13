/*
 * An immutable list of gradient stops, each a location and an RGBA color, kept in the order it was
 * given.
 */
#pragma once

#include <CoreGraphics/CGGradient.h>

#include "Color.h"

#include <vector>

namespace CGPlatform {

struct GradientStop
{
    CGFloat location;
    RGBA color;
};

class Gradient final : public CFPlatform::Object
{
public:
    CGPLATFORM_TYPE("CGGradient")

    explicit Gradient(std::vector<GradientStop> stops) : fStops(std::move(stops)) {}
    const std::vector<GradientStop>& stops() const { return fStops; }

private:
    const std::vector<GradientStop> fStops;
};

} // namespace CGPlatform
