#pragma once

// Blending, conversion to bytes and the colour write mask (rule 4 of RenderPass.h), in a portable
// form and a vector form that gives the same bytes: both evaluate the same single-precision
// operations in the same order, the vector form four channels at a time.

#include "Raster/RenderPass.h"

#include <cstdint>

namespace MetalPlatform::Raster {

// floor(clamp(x, 0, 1) × 255 + 0.5), NaN giving 0.
uint8_t storedByte(float value);

// Blends `source` (red, green, blue, alpha) over the BGRA pixel at `pixel` and writes the result
// through the blend's write mask.
void blendPortable(const BlendValues& blend, const Color& source, uint8_t* pixel);
void blendVector(const BlendValues& blend, const Color& source, uint8_t* pixel);

} // namespace MetalPlatform::Raster
