// Golden-only scenes against references computed apart from the compositor: the gradients pixel by
// pixel from their end colours, blended over the view's backing; the texture masks as pixman
// composes the masked pane through an a8 mask of the masks' alpha; the turned texture sampled
// bilinearly in double precision where each pixel's centre falls in it; the blurs as pixman's
// separable convolution with the blur's kernel.

#include "CompositorScenes.h"
#include "GoldenScenes.h"
#include "MetalDrawing.h"
#include "PixmanFrame.h"
#include "SceneTable.h"

#include "../../../bench/PixmanConvolution.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

// Named, so that none of its names meets another file's in a unity build.
namespace CompositorTests {
namespace ReferenceTests {

// Premultiplied B, G, R, A of a colour, 0 to 1.
using Texel = std::array<double, 4>;

Texel premultiplied(const RGBAColor& colour)
{
    return {colour.blue * colour.alpha, colour.green * colour.alpha, colour.red * colour.alpha, colour.alpha};
}

// The frame's pixel, B, G, R, A bytes, with the premultiplied colour OVER it.
void blendOver(uint8_t* bgra, const Texel& top)
{
    for (size_t channel = 0; channel < 4; ++channel) {
        bgra[channel] = static_cast<uint8_t>(std::lround(top[channel] * 255 + bgra[channel] * (1 - top[3])));
    }
}

// The gradient's premultiplied colour at a fraction `t` of its way from start to end: its end
// colours are premultiplied, then mixed.
Texel colourAt(const Gradient& gradient, double t)
{
    const Texel a = premultiplied(gradient.start);
    const Texel b = premultiplied(gradient.end);
    Texel mixed{};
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
                blendOver(frame.bytes.data() +
                              (static_cast<size_t>(y) * frame.width + static_cast<size_t>(x)) * 4,
                          colourAt(fill.gradient, along));
            }
        }
    }
    return frame;
}

Texel over(const Texel& top, const Texel& below)
{
    Texel result{};
    for (size_t i = 0; i < result.size(); ++i) {
        result[i] = top[i] + below[i] * (1 - top[3]);
    }
    return result;
}

// The turned pane's texture, `scale` texels a point, as its colours and rects say it is drawn.
class TurnedTexels
{
public:
    explicit TurnedTexels(int scale) : fScale(scale), fRect(turnedTexture().pane.rect) {}

    // Bilinear between the four texels around the point, in texels from the texture's top-left.
    Texel sample(double u, double v) const
    {
        const double x = u - 0.5;
        const double y = v - 0.5;
        const long x0 = static_cast<long>(std::floor(x));
        const long y0 = static_cast<long>(std::floor(y));
        const double fx = x - x0;
        const double fy = y - y0;
        Texel result{};
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = (at(x0, y0)[i] * (1 - fx) + at(x0 + 1, y0)[i] * fx) * (1 - fy) +
                        (at(x0, y0 + 1)[i] * (1 - fx) + at(x0 + 1, y0 + 1)[i] * fx) * fy;
        }
        return result;
    }

private:
    // Transparent outside the fill.
    Texel at(long x, long y) const
    {
        const double px = (x + 0.5) / fScale;
        const double py = (y + 0.5) / fScale;
        const auto inside = [&](double left, double top, double width, double height) {
            return px >= left && px < left + width && py >= top && py < top + height;
        };
        if (!inside(1, 1, fRect.width - 2, fRect.height - 2)) {
            return {};
        }
        const Texel fill = premultiplied(turnedTexture().pane.fill);
        const Texel texel = inside(1, 1, fRect.width / 2, fRect.height / 4)
                                ? over(premultiplied({1, 1, 1, 0.5}), fill)
                                : fill;
        return texel;
    }

    int fScale;
    Rect fRect;
};

// The turned pane over the backing: each pixel whose centre, turned and scaled back about the pane's
// centre, falls inside the pane takes the texture there, OVER what lies below.
GoldenImages::Pixels turnedOver(GoldenImages::Pixels frame, int scale)
{
    const TurnedTexture& turn = turnedTexture();
    const Rect& rect = turn.pane.rect;
    const double cx = rect.origin.x + rect.width / 2;
    const double cy = rect.origin.y + rect.height / 2;
    const double radians = turn.degrees * std::numbers::pi / 180;
    const TurnedTexels texels(scale);
    for (size_t y = 0; y < frame.height; ++y) {
        for (size_t x = 0; x < frame.width; ++x) {
            const double dx = (x + 0.5) / scale - cx;
            const double dy = (y + 0.5) / scale - cy;
            const double lx = (dx * std::cos(radians) + dy * std::sin(radians)) / turn.scale + rect.width / 2;
            const double ly =
                (-dx * std::sin(radians) + dy * std::cos(radians)) / turn.scale + rect.height / 2;
            if (lx < 0 || ly < 0 || lx >= rect.width || ly >= rect.height) {
                continue;
            }
            const Texel top = texels.sample(lx * scale, ly * scale);
            blendOver(frame.bytes.data() + (y * frame.width + x) * 4, top);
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

TEST_P(CompositorReferenceTest, TheTurnedTextureIsItsBilinearSampleAtEachPixel)
{
    const int scale = GetParam();
    const Rendering rendering = render(goldenOnlyScene("rotated-texture"), scale, true, smallestTier());
    ASSERT_FALSE(rendering.frame.bytes.empty());
    // The GPU's sampler places a sample to 1/256 of a texel and mixes in single precision, and the
    // texture holds its colours in bytes: a pixel may lie 2 from the double-precision reference.
    EXPECT_TRUE(sameWithin(turnedOver(rendering.backing, scale), rendering.frame, 2));
}

// The frame blurred by pixman's separable convolution with the blur's kernel for `length` pixels,
// along x and then along y, its edges padded.
GoldenImages::Pixels blurredWithPixman(GoldenImages::Pixels frame, double length)
{
    GoldenImages::Pixels result = frame;
    const auto imageOf = [](GoldenImages::Pixels& pixels) {
        return pixman_image_create_bits(
            PIXMAN_a8r8g8b8, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
            reinterpret_cast<uint32_t*>(pixels.bytes.data()), static_cast<int>(pixels.width * 4));
    };
    for (const std::vector<pixman_fixed_t>& pass : PixmanConvolution::separablePasses(length)) {
        pixman_image_t* source = imageOf(frame);
        pixman_image_t* destination = imageOf(result);
        PixmanConvolution::setPass(source, pass);
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, destination, 0, 0, 0, 0, 0, 0,
                                 static_cast<int>(frame.width), static_cast<int>(frame.height));
        pixman_image_unref(destination);
        pixman_image_unref(source);
        frame = result;
    }
    return result;
}

// Frosted glass: within the pane, the backing blurred; the pane's own texture OVER that.
TEST_P(CompositorReferenceTest, BeneathBlurIsPixmansConvolutionOfTheBackingUnderThePane)
{
    const int scale = GetParam();
    const SceneSpec& scene = goldenOnlyScene("beneath-blur");
    const Rendering rendering = render(scene, scale, true, smallestTier());
    ASSERT_EQ(rendering.layers.size(), 1u);
    ASSERT_FALSE(rendering.frame.bytes.empty());
    const GoldenImages::Pixels blurred = blurredWithPixman(rendering.backing, 4.0 * scale);
    GoldenImages::Pixels expected = rendering.backing;
    const PixelRect& pane = rendering.layers.front().place;
    for (int y = pane.y; y < pane.y + pane.height; ++y) {
        const size_t row = (static_cast<size_t>(y) * expected.width + static_cast<size_t>(pane.x)) * 4;
        std::copy_n(blurred.bytes.begin() + static_cast<long>(row), pane.width * 4,
                    expected.bytes.begin() + static_cast<long>(row));
    }
    EXPECT_TRUE(sameWithin(composeWithPixman(expected, rendering.layers), rendering.frame, 1));
}

PixelRect intersection(const PixelRect& a, const PixelRect& b)
{
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// Blurred content, inside a rectangle clip on the left and unclipped on the right: the panes' layers,
// the left ones cut to the clip, composed on transparency and blurred by pixman, OVER the backing
// within the clip on the left and the right pane.
TEST_P(CompositorReferenceTest, ContentBlurIsPixmansConvolutionOfTheComposedContent)
{
    const int scale = GetParam();
    const Rendering rendering = render(goldenOnlyScene("content-blur"), scale, true, smallestTier());
    ASSERT_EQ(rendering.layers.size(), 8u);
    ASSERT_FALSE(rendering.frame.bytes.empty());
    std::vector<PixmanLayer> content = rendering.layers;
    const PixelRect clip{25 * scale, 35 * scale, 30 * scale, 50 * scale};
    for (size_t i = 0; i < 4; ++i) {
        content[i].clip = intersection(content[i].clip, clip);
    }
    const GoldenImages::Pixels transparent{rendering.backing.width, rendering.backing.height,
                                           std::vector<uint8_t>(rendering.backing.bytes.size())};
    PixmanLayer blurred;
    blurred.texture = blurredWithPixman(composeWithPixman(transparent, content), 3.0 * scale);
    blurred.place = {0, 0, static_cast<int>(transparent.width), static_cast<int>(transparent.height)};
    PixmanLayer left = blurred;
    left.clip = clip;
    PixmanLayer right = blurred;
    right.clip = rendering.layers[5].place;
    EXPECT_TRUE(sameWithin(composeWithPixman(rendering.backing, {left, right}), rendering.frame, 1));
}

INSTANTIATE_TEST_SUITE_P(Scales, CompositorReferenceTest, testing::Values(1, 2));

} // namespace ReferenceTests
} // namespace CompositorTests
