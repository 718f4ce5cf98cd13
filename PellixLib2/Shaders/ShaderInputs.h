#pragma once

// What the compositor's shader functions read from their bindings, and what their vertex functions
// hand to their fragment functions.

#include "UI/Metal/PerfVertex.h"

#include <Metal/platform/Shading.h>

#include <cstring>
#include <span>

namespace Pellix::Shaders {

// The varyings of "vertexShader": interpolated across the triangle.
enum Varying : unsigned
{
    kTextureU,
    kTextureV,
    kVertexAlpha,
    kColorRed,
    kColorGreen,
    kColorBlue,
    kColorAlpha,
};
// Its flat value: the vertex's texture index.
inline constexpr unsigned kFlatTextureIndex = 0;

// The varyings of "blurVertexShader": the texture coordinate, and the position in points within the
// filtered area.
enum BlurVarying : unsigned
{
    kBlurU,
    kBlurV,
    kAreaX,
    kAreaY,
};

// The `element`-th T of the binding at `index`; a T of its default values where the binding is
// missing or too short (the encoder reports such a draw).
template <typename T>
T boundElement(std::span<const MetalPlatform::BufferView> bindings, size_t index, size_t element = 0)
{
    T value{};
    if (index < bindings.size()) {
        const MetalPlatform::BufferView& binding = bindings[index];
        const size_t offset = element * sizeof(T);
        if (binding.data != nullptr && offset + sizeof(T) <= binding.length) {
            std::memcpy(&value, static_cast<const uint8_t*>(binding.data) + offset, sizeof(T));
        }
    }
    return value;
}

// The texture at `index`, or an unbound one (which samples as transparent black).
inline const MetalPlatform::TextureView& boundTexture(std::span<const MetalPlatform::TextureView> textures,
                                                      size_t index)
{
    static const MetalPlatform::TextureView unbound;
    return index < textures.size() ? textures[index] : unbound;
}

// The render target's viewport in device pixels (vertex bytes 1).
struct ViewportSize
{
    uint32_t width = 0;
    uint32_t height = 0;
};

} // namespace Pellix::Shaders
