#pragma once

// The stencil and depth tests and the stencil operations (rule 4 of RenderPass.h), with Metal's
// numbers for compare functions and operations.

#include <cstdint>

namespace MetalPlatform::Raster {

// Whether `value compare stored` holds; an unknown function never passes.
bool comparePasses(uint32_t compareFunction, uint32_t value, uint32_t stored);
bool comparePasses(uint32_t compareFunction, float value, float stored);

// The stencil value the operation makes of `stored`; an unknown operation keeps it.
uint8_t applyStencilOperation(uint32_t operation, uint8_t stored, uint8_t reference);

// `value` written through the write mask over `stored`.
inline uint8_t throughWriteMask(uint8_t stored, uint8_t value, uint32_t writeMask)
{
    const auto mask = static_cast<uint8_t>(writeMask);
    return static_cast<uint8_t>((stored & ~mask) | (value & mask));
}

} // namespace MetalPlatform::Raster
