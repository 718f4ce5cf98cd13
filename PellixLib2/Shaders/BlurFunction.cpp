// "blurFragmentShader": one pass of the separable Gaussian blur, along the step.
//
// Bindings: fragment texture 0, the pass's source; fragment bytes 1, the step in device pixels
// (two 32-bit floats: (scale × radius, 0) along x, (0, scale × radius) along y); bytes 2, the
// feather amount and bytes 3, the effect inset, both in points (two 32-bit floats each); bytes 4,
// the filtered area's size in points.
//
// The kernel: with L the step's length, L = 0 (or not a finite number) returns the source's
// bilinear sample at the texture coordinate. Otherwise the taps are k = −⌈L⌉ … ⌈L⌉ (at most the
// source's larger side each way), one source pixel apart along the step's direction, each a
// bilinear clamp-to-edge sample; tap k weighs exp(−k² / (2σ²)) with σ = L / 3, divided by the sum
// of all the weights (summed in increasing k), and the weighted samples are summed in increasing k.
//
// Feather and inset shape the edge of the filtered area, per axis, from the fragment's distance d
// (in points) to the nearer edge of the area on that axis: within the inset (d < inset) the source
// shows unblurred; past it the blur fades in linearly over the feather amount, fully blurred from
// d = inset + feather on. The two axes' shares multiply. With inset and feather both zero on an
// axis that axis leaves the blur alone; the system sets both to zero.

#include "FragmentInputs.h"
#include "ShaderFunctions.h"

#include <algorithm>
#include <cmath>

namespace Pellix::Shaders {
namespace {

using MetalPlatform::Color;
using MetalPlatform::FragmentInput;
using MetalPlatform::FragmentOutput;
using MetalPlatform::FunctionRecord;
using MetalPlatform::TextureView;

Color gaussian(const FragmentInput& input, const TextureView& source, PerfVertex::Float2 step)
{
    const float u = input.varyings[kBlurU];
    const float v = input.varyings[kBlurV];
    const float length = std::sqrt(step.x * step.x + step.y * step.y);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return input.bilinear.sample(source, u, v);
    }
    const auto longestSide = static_cast<float>(std::max(source.width, source.height));
    const int reach = static_cast<int>(std::min(std::ceil(length), std::max(longestSide, 1.0f)));
    const float sigma = length / 3.0f;
    const float spread = 2.0f * sigma * sigma;
    // The centre tap weighs 1 even where a vanishing step's spread is 0 in single precision.
    const auto weightOf = [spread](int k) {
        const auto distance = static_cast<float>(k);
        return k == 0 ? 1.0f : std::exp(-(distance * distance) / spread);
    };
    float total = 0.0f;
    for (int k = -reach; k <= reach; ++k) {
        total += weightOf(k);
    }
    const float du = step.x / length / static_cast<float>(std::max(source.width, 1u));
    const float dv = step.y / length / static_cast<float>(std::max(source.height, 1u));
    Color sum{0, 0, 0, 0};
    for (int k = -reach; k <= reach; ++k) {
        const auto offset = static_cast<float>(k);
        const Color tap = input.bilinear.sample(source, u + offset * du, v + offset * dv);
        const float weight = weightOf(k) / total;
        for (size_t channel = 0; channel < sum.size(); ++channel) {
            sum[channel] += tap[channel] * weight;
        }
    }
    return sum;
}

// The share of the blur on one axis at `position` within an area of `extent` points.
float blurShare(float position, float extent, float inset, float feather)
{
    if (inset <= 0.0f && feather <= 0.0f) {
        return 1.0f;
    }
    const float distance = std::min(position, extent - position) - inset;
    if (feather <= 0.0f) {
        return distance >= 0.0f ? 1.0f : 0.0f;
    }
    return std::clamp(distance / feather, 0.0f, 1.0f);
}

FragmentOutput blurFragmentShader(const FragmentInput& input)
{
    const TextureView& source = boundTexture(input.textures, 0);
    const Color blurred = gaussian(input, source, boundElement<PerfVertex::Float2>(input.buffers, 1));
    const auto feather = boundElement<PerfVertex::Float2>(input.buffers, 2);
    const auto inset = boundElement<PerfVertex::Float2>(input.buffers, 3);
    const auto area = boundElement<PerfVertex::Float2>(input.buffers, 4);
    const float share = blurShare(input.varyings[kAreaX], area.x, inset.x, feather.x) *
                        blurShare(input.varyings[kAreaY], area.y, inset.y, feather.y);
    if (share >= 1.0f) {
        return blurred;
    }
    const Color original = input.bilinear.sample(source, input.varyings[kBlurU], input.varyings[kBlurV]);
    Color mixed;
    for (size_t channel = 0; channel < mixed.size(); ++channel) {
        mixed[channel] = original[channel] + (blurred[channel] - original[channel]) * share;
    }
    return mixed;
}

} // namespace

std::vector<FunctionRecord> blurFunctions()
{
    return {fragmentRecord("blurFragmentShader", blurFragmentShader)};
}

} // namespace Pellix::Shaders
