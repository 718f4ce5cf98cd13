// The stencil fillers: they only decide which fragments reach the stencil operation. Each returns
// transparent black, which the stencil pipelines' blend (one / one minus source alpha) turns into the
// destination itself, so editing a clip never changes a colour byte.

#include "FragmentInputs.h"
#include "ShaderFunctions.h"

namespace Pellix::Shaders {
namespace {

using MetalPlatform::Color;
using MetalPlatform::FragmentInput;
using MetalPlatform::FragmentOutput;
using MetalPlatform::FunctionRecord;

constexpr Color kUnchanged{0, 0, 0, 0};

// "stencilFiller_…": texture index 1024 keeps every fragment of the shape; any other index samples
// that argument-buffer texture (the mask) nearest at the texture coordinate and keeps the
// fragment where the mask's alpha is not 0. A mask the slot does not resolve to keeps nothing. The
// tiers differ only in how many slots they declare.
FragmentOutput stencilFiller(const FragmentInput& input)
{
    const uint32_t slot = input.flat[kFlatTextureIndex];
    if (slot == PerfVertex::kNoTexture) {
        return kUnchanged;
    }
    const MetalPlatform::TextureView* mask = argumentTexture(input, slot);
    if (mask == nullptr ||
        input.nearest.sample(*mask, input.varyings[kTextureU], input.varyings[kTextureV])[3] == 0.0f) {
        return std::nullopt;
    }
    return kUnchanged;
}

// "simpleStencilFiller": keeps every fragment of the shape.
FragmentOutput simpleStencilFiller(const FragmentInput&)
{
    return kUnchanged;
}

} // namespace

std::vector<FunctionRecord> stencilFunctions()
{
    std::vector<FunctionRecord> functions = tierVariants("stencilFiller", stencilFiller);
    functions.push_back(fragmentRecord("simpleStencilFiller", simpleStencilFiller));
    return functions;
}

} // namespace Pellix::Shaders
