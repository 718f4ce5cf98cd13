/*
 * Hands out row bands through one shared atomic counter, so each band goes to exactly one thread;
 * the calling thread works too, and the jthreads join when workers goes out of scope.
 */
#include "Raster/Tiling.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace MetalPlatform::Raster {

void forEachBand(const PixelRect& area, unsigned threads, const std::function<void(const PixelRect&)>& work)
{
    if (area.empty()) {
        return;
    }
    // Rounds up: 40 rows give (40 + 15) / 16 = 3 bands, the last one 8 rows tall.
    const int32_t bandCount = (area.y1 - area.y0 + kBandRows - 1) / kBandRows;
    std::atomic<int32_t> next{0};
    const auto run = [&] {
        for (int32_t band = next++; band < bandCount; band = next++) {
            const int32_t top = area.y0 + band * kBandRows;
            work({area.x0, top, area.x1, std::min(top + kBandRows, area.y1)});
        }
    };
    const unsigned helpers = std::min<unsigned>(std::max(threads, 1u), static_cast<unsigned>(bandCount)) - 1;
    std::vector<std::jthread> workers;
    workers.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        workers.emplace_back(run);
    }
    run();
}

} // namespace MetalPlatform::Raster
