// Golden-only scenes against references computed apart from the compositor: the gradients pixel by
// pixel from their end colours, blended over the view's backing, and the texture masks as pixman
// composes the masked pane through an a8 mask of the masks' alpha.

#include "CompositorScenes.h"
#include "GoldenScenes.h"
#include "MetalDrawing.h"
#include "PixmanFrame.h"
#include "SceneTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

// Named, so that none of its names meets another file's in a unity build.
namespace CompositorTests {
namespace ReferenceTests {

// The gradient's premultiplied colour at a fraction `t` of its way from start to end: its end
// colours are premultiplied, then mixed.
std::array<double, 4> colourAt(const Gradient& gradient, double t)
{
    const auto premultiplied = [](const RGBAColor& c) {
        return std::array<double, 4>{c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha};
    };
    const std::array<double, 4> a = premultiplied(gradient.start);
    const std::array<double, 4> b = premultiplied(gradient.end);
    std::array<double, 4> mixed{};
    for (size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = a[i] + t * (b[i] - a[i]);
    }
    return mixed;
}

// Each fill over the backing, in order: every pixel whose centre lies in the fill takes the
// gradient's colour at that centre, OVER what lies below.
GoldenImages::Pixels gradientsOver(GoldenImages::Pixels frame, int scale)
{
    for (const GradientFill& fill : gradientFills()) {
        const Rect& rect = fill.rect;
        const long left = std::lround(rect.origin.x * scale);
        const long top = std::lround(rect.origin.y * scale);
        const long right = std::lround((rect.origin.x + rect.width) * scale);
        const long bottom = std::lround((rect.origin.y + rect.height) * scale);
        for (long y = top; y < bottom; ++y) {
            for (long x = left; x < right; ++x) {
                const double along = fill.gradient.vertical
                                         ? ((y + 0.5) / scale - rect.origin.y) / rect.height
                                         : ((x + 0.5) / scale - rect.origin.x) / rect.width;
                const std::array<double, 4> colour = colourAt(fill.gradient, along);
                uint8_t* bgra =
                    frame.bytes.data() + (static_cast<size_t>(y) * frame.width + static_cast<size_t>(x)) * 4;
                const std::array<double, 4> source{colour[2], colour[1], colour[0], colour[3]};
                for (size_t channel = 0; channel < 4; ++channel) {
                    const double over = source[channel] * 255 + bgra[channel] * (1 - colour[3]);
                    bgra[channel] = static_cast<uint8_t>(std::lround(over));
                }
            }
        }
    }
    return frame;
}

class CompositorReferenceTest : public MetalDrawing::ValidatedMetalTest,
                                public testing::WithParamInterface<int>
{};

TEST_P(CompositorReferenceTest, GradientsAreTheirColoursAtEachPixelOverTheBacking)
{
    const int scale = GetParam();
    const Rendering rendering = render(goldenOnlyScene("gradients"), scale, true, smallestTier());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    EXPECT_TRUE(sameWithin(gradientsOver(rendering.backing, scale), rendering.frame, 1));
}

// A pane seen through a disc and a bar, and through 40 squares, more than one pass holds.
TEST_P(CompositorReferenceTest, TextureMasksArePixmansCompositeThroughAnA8Mask)
{
    for (const char* name : {"texture-mask", "mask-over-two-passes"}) {
        SCOPED_TRACE(name);
        const Rendering rendering = render(goldenOnlyScene(name), GetParam(), true, smallestTier());
        ASSERT_EQ(rendering.layers.size(), 1u);
        ASSERT_FALSE(rendering.layers.front().stencil.empty());
        ASSERT_FALSE(rendering.frame.bytes.empty());
        EXPECT_TRUE(sameWithin(composeWithPixman(rendering.backing, rendering.layers), rendering.frame, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, CompositorReferenceTest, testing::Values(1, 2));

} // namespace ReferenceTests
} // namespace CompositorTests
