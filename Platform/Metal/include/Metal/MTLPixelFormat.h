#pragma once

namespace MTL {

enum PixelFormat : unsigned long
{
    // Blue, green, red, alpha; 8 bits each, unsigned normalised.
    PixelFormatBGRA8Unorm = 80,
};

} // namespace MTL
