// The two samplers of the shader interface (rule 5 of RenderPass.h).

#include <Metal/platform/Shading.h>

#include "Raster/ByteValues.h"

#include <algorithm>
#include <cmath>

namespace MetalPlatform {

namespace {

using Raster::unitOfByte;

constexpr float kPositionSteps = 256.0f;
// Texel coordinates are clamped to this before conversion to integers; textures are far smaller.
constexpr float kCoordinateLimit = 1 << 24;

Color texel(const TextureView& texture, int64_t x, int64_t y)
{
    const int64_t cx = std::clamp<int64_t>(x, 0, texture.width - 1);
    const int64_t cy = std::clamp<int64_t>(y, 0, texture.height - 1);
    const uint8_t* bytes =
        texture.bgra + static_cast<size_t>(cy) * texture.bytesPerRow + static_cast<size_t>(cx) * 4;
    return {unitOfByte(bytes[2]), unitOfByte(bytes[1]), unitOfByte(bytes[0]), unitOfByte(bytes[3])};
}

// A position in texels, finite and within the limit (non-finite values give 0).
float bounded(float position)
{
    if (!std::isfinite(position)) {
        return 0.0f;
    }
    return std::clamp(position, -kCoordinateLimit, kCoordinateLimit);
}

// The nearest multiple of 1/256 texel, halves rounding up, in 1/256 texel.
int64_t nearestStep(float position)
{
    const float scaled = position * kPositionSteps + 0.5f;
    const auto truncated = static_cast<int64_t>(scaled);
    return static_cast<float>(truncated) > scaled ? truncated - 1 : truncated;
}

Color lerp(const Color& a, const Color& b, float t)
{
    Color result;
    for (size_t c = 0; c < 4; ++c) {
        result[c] = a[c] * (1.0f - t) + b[c] * t;
    }
    return result;
}

Color sampleBilinear(const TextureView& texture, float u, float v)
{
    const float x = bounded(u * static_cast<float>(texture.width) - 0.5f);
    const float y = bounded(v * static_cast<float>(texture.height) - 0.5f);
    const int64_t qx = nearestStep(x);
    const int64_t qy = nearestStep(y);
    const int64_t steps = static_cast<int64_t>(kPositionSteps);
    const int64_t i = qx >= 0 ? qx / steps : -((-qx + steps - 1) / steps);
    const int64_t j = qy >= 0 ? qy / steps : -((-qy + steps - 1) / steps);
    const float fx = static_cast<float>(qx - i * steps) / kPositionSteps;
    const float fy = static_cast<float>(qy - j * steps) / kPositionSteps;
    // A zero weight contributes exactly nothing (texel values are finite), so the texels it would
    // weigh are not read; a sample at a texel centre is that texel.
    const auto row = [&](int64_t r) {
        return fx == 0 ? texel(texture, i, r) : lerp(texel(texture, i, r), texel(texture, i + 1, r), fx);
    };
    const Color top = row(j);
    return fy == 0 ? top : lerp(top, row(j + 1), fy);
}

Color sampleNearest(const TextureView& texture, float u, float v)
{
    const float x = bounded(std::floor(u * static_cast<float>(texture.width)));
    const float y = bounded(std::floor(v * static_cast<float>(texture.height)));
    return texel(texture, static_cast<int64_t>(x), static_cast<int64_t>(y));
}

} // namespace

Color Sampler::sample(const TextureView& texture, float u, float v) const
{
    if (texture.bgra == nullptr || texture.width == 0 || texture.height == 0) {
        return {0, 0, 0, 0};
    }
    return fFilter == Filter::bilinear ? sampleBilinear(texture, u, v) : sampleNearest(texture, u, v);
}

} // namespace MetalPlatform
