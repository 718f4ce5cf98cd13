#pragma once

// The frame as pixman composes it: the view's backing, then each layer OVER it in drawing order
// (pixman_image_composite32, a8r8g8b8), clipped to a clip region, at the layer's alpha and through
// an a8 mask of its texture masks; gradient layers are pixman's linear gradients.

#include "FrameLayers.h"

#include <gtest/gtest.h>

#include <vector>

namespace CompositorTests {

GoldenImages::Pixels composeWithPixman(const GoldenImages::Pixels& backing,
                                       const std::vector<PixmanLayer>& layers);

// Equal sizes and every channel within `tolerance`; otherwise how many pixels differ and the first.
testing::AssertionResult sameWithin(const GoldenImages::Pixels& expected, const GoldenImages::Pixels& actual,
                                    int tolerance);

} // namespace CompositorTests
