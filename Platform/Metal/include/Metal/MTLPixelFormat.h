#pragma once

namespace MTL {

enum PixelFormat : unsigned long
{
    PixelFormatInvalid = 0,
    // Blue, green, red, alpha; 8 bits each, unsigned normalised.
    PixelFormatBGRA8Unorm = 80,
    // A 32-bit float depth plane and an 8-bit unsigned stencil plane.
    PixelFormatDepth32Float_Stencil8 = 260,
};

} // namespace MTL
