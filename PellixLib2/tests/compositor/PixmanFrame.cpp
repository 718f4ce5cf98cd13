/*
 * Composes the expected frame with pixman and compares two frames. composeWithPixman copies the
 * backing and wraps it as an a8r8g8b8 destination. For each layer in order, it sets that layer's
 * clip, builds a source (texture, else gradient, else solid colour) and an optional mask (texture
 * masks, else alpha below 1). It then composites OVER at the layer's place and releases the
 * images. sameWithin checks two such frames channel by channel.
 */
#include "PixmanFrame.h"

#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace CompositorTests {

namespace {

uint16_t wide(uint8_t channel)
{
    // Spreads 8 bits over pixman's 16: 255 times 257 is 65535, and 128 gives 32896.
    return static_cast<uint16_t>(channel * 257);
}

pixman_image_t* imageOver(GoldenImages::Pixels& pixels)
{
    // The image wraps the pixel bytes in place, four bytes per pixel with no row padding, so the
    // Pixels must outlive it.
    return pixman_image_create_bits(
        PIXMAN_a8r8g8b8, static_cast<int>(pixels.width), static_cast<int>(pixels.height),
        reinterpret_cast<uint32_t*>(pixels.bytes.data()), static_cast<int>(pixels.width * 4));
}

pixman_color_t colourOf(const std::array<double, 4>& components)
{
    // Components run from 0 to 1 and are rounded to 16 bits: 0.5 gives 32768.
    const auto channel = [](double value) { return static_cast<uint16_t>(std::lround(value * 65535)); };
    return {channel(components[0]), channel(components[1]), channel(components[2]), channel(components[3])};
}

// In the layer's own coordinates, which the composite puts at its place.
pixman_image_t* gradientOf(const PixmanLayer& layer)
{
    const LinearGradient& gradient = *layer.gradient;
    const pixman_point_fixed_t from{0, 0};
    // The ramp runs from the layer's origin across its width, or down its height when vertical. A
    // 70-wide horizontal layer ends at (70, 0).
    const pixman_point_fixed_t to{gradient.vertical ? 0 : pixman_int_to_fixed(layer.place.width),
                                  gradient.vertical ? pixman_int_to_fixed(layer.place.height) : 0};
    const pixman_gradient_stop_t stops[] = {{0, colourOf(gradient.start)},
                                            {pixman_fixed_1, colourOf(gradient.end)}};
    return pixman_image_create_linear_gradient(&from, &to, stops, 2);
}

pixman_image_t* sourceOf(PixmanLayer& layer)
{
    // A texture takes precedence over a gradient, and a gradient over the plain colour.
    if (!layer.texture.bytes.empty()) {
        return imageOver(layer.texture);
    }
    if (layer.gradient) {
        return gradientOf(layer);
    }
    const pixman_color_t colour{wide(layer.colour[0]), wide(layer.colour[1]), wide(layer.colour[2]),
                                wide(layer.colour[3])};
    return pixman_image_create_solid_fill(&colour);
}

// The layer's texture masks at its alpha, an a8 image over its place.
pixman_image_t* stencilOf(const PixmanLayer& layer, std::vector<uint8_t>& bits)
{
    // pixman's rows start on 4-byte boundaries.
    const int stride = (layer.place.width + 3) / 4 * 4;
    // Zero-filled first, so padding bytes mask nothing; a width of 10 gives a stride of 12.
    bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(layer.place.height), 0);
    for (int y = 0; y < layer.place.height; ++y) {
        for (int x = 0; x < layer.place.width; ++x) {
            const uint8_t alpha = layer.stencil[static_cast<size_t>(y * layer.place.width + x)];
            // Each mask byte is the texture mask's alpha times the layer alpha: 200 at alpha 0.5
            // gives 100.
            bits[static_cast<size_t>(y * stride + x)] =
                static_cast<uint8_t>(std::lround(alpha * layer.alpha));
        }
    }
    return pixman_image_create_bits(PIXMAN_a8, layer.place.width, layer.place.height,
                                    reinterpret_cast<uint32_t*>(bits.data()), stride);
}

// Nothing at alpha 1 without texture masks.
pixman_image_t* maskOf(const PixmanLayer& layer, std::vector<uint8_t>& bits)
{
    if (!layer.stencil.empty()) {
        return stencilOf(layer, bits);
    }
    // Alpha of 1 or more with no texture masks needs no mask, and pixman composites unmasked when
    // given null.
    if (layer.alpha >= 1.0) {
        return nullptr;
    }
    // Only the alpha channel matters in a mask: 0.5 rounds to 128, which widens to 32896.
    const pixman_color_t alpha{0, 0, 0, wide(static_cast<uint8_t>(std::lround(layer.alpha * 255)))};
    return pixman_image_create_solid_fill(&alpha);
}

} // namespace

GoldenImages::Pixels composeWithPixman(const GoldenImages::Pixels& backing,
                                       const std::vector<PixmanLayer>& layers)
{
    GoldenImages::Pixels frame = backing;
    pixman_image_t* destination = imageOver(frame);
    // Each layer is copied because sourceOf needs mutable bytes to wrap. The copy and maskBits
    // outlive the images that point into them, which are released before each pass ends.
    for (PixmanLayer layer : layers) {
        pixman_region32_t clip;
        pixman_region32_init_rect(&clip, layer.clip.x, layer.clip.y, static_cast<unsigned>(layer.clip.width),
                                  static_cast<unsigned>(layer.clip.height));
        // The clip is replaced for every layer, so one layer's clip never carries over to the
        // next.
        pixman_image_set_clip_region32(destination, &clip);
        pixman_image_t* source = sourceOf(layer);
        std::vector<uint8_t> maskBits;
        pixman_image_t* mask = maskOf(layer, maskBits);
        // Source and mask are read from their own origin and land at the layer's place, over its
        // width and height.
        pixman_image_composite32(PIXMAN_OP_OVER, source, mask, destination, 0, 0, 0, 0, layer.place.x,
                                 layer.place.y, layer.place.width, layer.place.height);
        if (mask) {
            pixman_image_unref(mask);
        }
        pixman_image_unref(source);
        pixman_region32_fini(&clip);
    }
    pixman_image_unref(destination);
    return frame;
}

testing::AssertionResult sameWithin(const GoldenImages::Pixels& expected, const GoldenImages::Pixels& actual,
                                    int tolerance)
{
    // A size mismatch fails before any pixel is read.
    if (expected.width != actual.width || expected.height != actual.height) {
        return testing::AssertionFailure()
               << "the frame is " << actual.width << " x " << actual.height << " pixels, expected "
               << expected.width << " x " << expected.height;
    }
    size_t differing = 0;
    std::ostringstream first;
    for (size_t y = 0; y < actual.height; ++y) {
        for (size_t x = 0; x < actual.width; ++x) {
            const uint8_t* want = expected.bytes.data() + (y * expected.width + x) * 4;
            const uint8_t* got = actual.bytes.data() + (y * actual.width + x) * 4;
            bool same = true;
            for (int channel = 0; channel < 4; ++channel) {
                // A pixel differs if any of its four bytes is more than tolerance away.
                same = same && std::abs(want[channel] - got[channel]) <= tolerance;
            }
            // Every differing pixel is counted, but only the first in row order is described.
            if (!same && differing++ == 0) {
                first << "first at (" << x << ", " << y << "): expected BGRA " << int(want[0]) << ' '
                      << int(want[1]) << ' ' << int(want[2]) << ' ' << int(want[3]) << ", frame "
                      << int(got[0]) << ' ' << int(got[1]) << ' ' << int(got[2]) << ' ' << int(got[3]);
            }
        }
    }
    if (differing == 0) {
        return testing::AssertionSuccess();
    }
    // For a 160 by 120 frame this reads, say, "3 of 19200 pixels differ by more than 2, first at
    // ...".
    return testing::AssertionFailure() << differing << " of " << actual.width * actual.height
                                       << " pixels differ by more than " << tolerance << ", " << first.str();
}

} // namespace CompositorTests
