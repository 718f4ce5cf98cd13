#pragma once

// A texture's GPU copy as the GPU sees it, whatever its storage mode, tightly packed, row 0 first.

#include <cstdint>
#include <vector>

namespace MTL {
class Texture;
}

namespace MetalTesting {

// BGRA8Unorm: width × height × 4 bytes.
std::vector<uint8_t> readColor(MTL::Texture* texture);
// Depth32Float_Stencil8: the depth plane and the stencil plane.
std::vector<float> readDepth(MTL::Texture* texture);
std::vector<uint8_t> readStencil(MTL::Texture* texture);

} // namespace MetalTesting
