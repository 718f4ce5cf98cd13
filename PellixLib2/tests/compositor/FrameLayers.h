#pragma once

// A frame's layers as pixman composes them over the view's backing: each layer's pixels, gradient
// or plain colour, where it lies in the frame, how it is clipped, at what alpha and through what
// texture masks.

#include <GoldenImages/PngFile.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace CompositorTests {

// Device pixels of the frame, top row first.
struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Unpremultiplied red, green, blue and alpha, 0 to 1, from `start` on the top (vertical) or left edge of
// the layer to `end` on the opposite one.
struct LinearGradient
{
    std::array<double, 4> start{};
    std::array<double, 4> end{};
    bool vertical = true;
};

struct PixmanLayer
{
    // Its pixels, premultiplied B, G, R, A; without pixels the layer is the gradient, if it has one,
    // else the plain colour.
    GoldenImages::Pixels texture;
    std::optional<LinearGradient> gradient;
    // Premultiplied red, green, blue, alpha, 0 to 255.
    std::array<uint8_t, 4> colour{};
    PixelRect place;
    PixelRect clip;
    double alpha = 1.0;
    // The union of the layer's texture masks: an alpha byte a pixel of its place (255 where a mask
    // keeps the pixel, else 0), rows top first; empty when it has none.
    std::vector<uint8_t> stencil;
};

} // namespace CompositorTests
