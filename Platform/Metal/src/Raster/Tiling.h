#pragma once

// Splits the render area into bands of rows and runs them on worker threads. A band runs every
// draw in order, and each pixel lies in exactly one band, so the result does not depend on the
// number of threads.

#include "Raster/Geometry.h"

#include <functional>

namespace MetalPlatform::Raster {

inline constexpr int32_t kBandRows = 16;

// Calls `work` once per band of `area`, on up to `threads` threads (the calling thread among
// them); returns when every band is done.
void forEachBand(const PixelRect& area, unsigned threads, const std::function<void(const PixelRect&)>& work);

} // namespace MetalPlatform::Raster
