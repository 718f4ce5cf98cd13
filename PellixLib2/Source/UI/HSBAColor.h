#pragma once

// A colour as hue, saturation, brightness and alpha, each in 0..1, for animating colours along the
// colour wheel. Converts from and to RGBAColor.

#include "Geometry.h"

namespace Pellix {

struct HSBAColor
{
    HSBAColor() = default;
    HSBAColor(double hue, double saturation, double brightness, double alpha)
        : hue(hue), saturation(saturation), brightness(brightness), alpha(alpha)
    {}
    HSBAColor(const RGBAColor& color);

    operator RGBAColor() const;

    double hue = 0.0;
    double saturation = 0.0;
    double brightness = 0.0;
    double alpha = 0.0;
};

} // namespace Pellix
