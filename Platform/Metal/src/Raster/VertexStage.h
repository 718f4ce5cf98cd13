#pragma once

// The vertex stage: runs a draw's vertex function, clips its triangles and maps them to window
// positions snapped to 1/256 pixel (rules 1 and 2 of RenderPass.h).

#include "Raster/Geometry.h"
#include "Raster/RenderPass.h"

#include <vector>

namespace MetalPlatform::Raster {

// The pixels a draw may touch: those whose centres lie inside its viewport (empty for a viewport
// that draws nothing).
PixelRect viewportPixels(const Viewport& viewport);

std::vector<RasterTriangle> runVertexStage(const Draw& draw);

} // namespace MetalPlatform::Raster
