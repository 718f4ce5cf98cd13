// The fragment functions that draw colour: the multi-texture variants of the three GPU tiers, the
// blit and the untextured colour.

#include "FragmentInputs.h"
#include "ShaderFunctions.h"

namespace Pellix::Shaders {
namespace {

using MetalPlatform::FragmentInput;
using MetalPlatform::FragmentOutput;
using MetalPlatform::FunctionRecord;

// "multiTextureShader_…": texture index 1024 draws the vertex colour times the vertex alpha; any
// other index samples that argument-buffer texture bilinearly at the texture coordinate, times the
// vertex alpha. A texture the slot does not resolve to discards the fragment. The tiers differ only
// in how many slots they declare.
FragmentOutput multiTextureShader(const FragmentInput& input)
{
    const uint32_t slot = input.flat[kFlatTextureIndex];
    if (slot == PerfVertex::kNoTexture) {
        return vertexColor(input);
    }
    const MetalPlatform::TextureView* texture = argumentTexture(input, slot);
    if (texture == nullptr) {
        return std::nullopt;
    }
    return scaled(input.bilinear.sample(*texture, input.varyings[kTextureU], input.varyings[kTextureV]),
                  input.varyings[kVertexAlpha]);
}

// "blitFragmentShader": fragment texture 0, nearest, at the texture coordinate.
FragmentOutput blitFragmentShader(const FragmentInput& input)
{
    return input.nearest.sample(boundTexture(input.textures, 0), input.varyings[kTextureU],
                                input.varyings[kTextureV]);
}

// "colorFragmentShader": the vertex colour times the vertex alpha.
FragmentOutput colorFragmentShader(const FragmentInput& input)
{
    return vertexColor(input);
}

} // namespace

std::vector<FunctionRecord> colorFunctions()
{
    std::vector<FunctionRecord> functions = tierVariants("multiTextureShader", multiTextureShader);
    functions.push_back(fragmentRecord("blitFragmentShader", blitFragmentShader));
    functions.push_back(fragmentRecord("colorFragmentShader", colorFragmentShader));
    return functions;
}

} // namespace Pellix::Shaders
