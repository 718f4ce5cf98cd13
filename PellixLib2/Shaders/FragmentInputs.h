#pragma once

// What the compositor's fragment functions share: the vertex colour and the textures of the
// argument buffer at fragment buffer 0 (an 8-byte texture handle per slot).

#include "ShaderInputs.h"

namespace Pellix::Shaders {

inline MetalPlatform::Color scaled(MetalPlatform::Color color, float factor)
{
    return {color[0] * factor, color[1] * factor, color[2] * factor, color[3] * factor};
}

// The vertex's premultiplied colour times its alpha.
inline MetalPlatform::Color vertexColor(const MetalPlatform::FragmentInput& input)
{
    return scaled({input.varyings[kColorRed], input.varyings[kColorGreen], input.varyings[kColorBlue],
                   input.varyings[kColorAlpha]},
                  input.varyings[kVertexAlpha]);
}

// The texture at the slot of the argument buffer, or null (the resolver reports a slot past the
// function's declared count, a stale handle and a texture not made resident).
inline const MetalPlatform::TextureView* argumentTexture(const MetalPlatform::FragmentInput& input,
                                                         uint32_t slot)
{
    const auto handle = boundElement<uint64_t>(input.buffers, 0, slot);
    return input.resolver ? input.resolver->resolve(handle, slot) : nullptr;
}

} // namespace Pellix::Shaders
