#include "HSBAColor.h"

#include <algorithm>
#include <cmath>

namespace Pellix {

namespace {

// How near a component must be to the maximum to count as the one that names the hue sector.
constexpr double kComponentTolerance = 0.0001;

} // namespace

HSBAColor::HSBAColor(const RGBAColor& color) : alpha(color.alpha)
{
    const double r = color.red;
    const double g = color.green;
    const double b = color.blue;
    const double max = std::max({r, g, b});
    const double delta = max - std::min({r, g, b});
    brightness = max;
    saturation = max != 0.0 ? delta / max : 0.0;
    if (delta == 0.0) {
        hue = 0.0;
        return;
    }
    double sector = 0.0;
    if (std::fabs(max - r) < kComponentTolerance) {
        sector = (g - b) / delta;
        if (sector < 0.0) {
            sector += 6.0;
        } else if (sector >= 6.0) {
            sector -= 6.0;
        }
    } else if (std::fabs(max - g) < kComponentTolerance) {
        sector = (b - r) / delta + 2.0;
    } else if (std::fabs(max - b) < kComponentTolerance) {
        sector = (r - g) / delta + 4.0;
    }
    hue = sector * 0.16666666666666669;
}

HSBAColor::operator RGBAColor() const
{
    const double h = hue * 6.0;
    const double chroma = saturation * brightness;
    // The hue reduced into (0, 2] by whole steps of 2. fmod rather than a loop of subtractions,
    // which would never end for an infinite or very large hue.
    double m = h;
    if (m > 2.0) {
        m = std::fmod(m, 2.0);
        if (m == 0.0) {
            m = 2.0;
        }
    }
    const double x = (1.0 - std::fabs(m - 1.0)) * chroma;
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    if (h >= 0.0 && h <= 1.0) {
        r = chroma, g = x;
    } else if (h > 1.0 && h <= 2.0) {
        r = x, g = chroma;
    } else if (h > 2.0 && h <= 3.0) {
        g = chroma, b = x;
    } else if (h > 3.0 && h <= 4.0) {
        g = x, b = chroma;
    } else if (h > 4.0 && h <= 5.0) {
        r = x, b = chroma;
    } else {
        r = chroma, b = x;
    }
    const double lift = brightness - chroma;
    return RGBAColor{r + lift, g + lift, b + lift, alpha};
}

} // namespace Pellix
