#pragma once

// Load and store actions of a pass's attachments (rule 6 of RenderPass.h).

#include "Raster/RenderPass.h"

namespace MetalPlatform::Raster {

// The poison written for a don't-care action.
inline constexpr uint8_t kPoisonColor[4] = {255, 0, 255, 255};
inline constexpr uint8_t kPoisonStencil = 0xA5;

void applyLoadActions(const RenderPass& pass);
void applyStoreActions(const RenderPass& pass);

} // namespace MetalPlatform::Raster
