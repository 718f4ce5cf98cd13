#pragma once

// The frame as pixman composes it: the view's backing, then each layer OVER it in drawing order
// (pixman_image_composite32, a8r8g8b8), clipped to a clip region, at the layer's alpha; gradient
// layers are pixman's linear gradients.

#include <GoldenImages/PngFile.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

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
};

GoldenImages::Pixels composeWithPixman(const GoldenImages::Pixels& backing,
                                       const std::vector<PixmanLayer>& layers);

// Equal sizes and every channel within `tolerance`; otherwise how many pixels differ and the first.
testing::AssertionResult sameWithin(const GoldenImages::Pixels& expected, const GoldenImages::Pixels& actual,
                                    int tolerance);

} // namespace CompositorTests
