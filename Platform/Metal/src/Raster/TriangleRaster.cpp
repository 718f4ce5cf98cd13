/*
 * Tests each pixel centre in the triangle's bounds, cut to the clip rectangle, against all three
 * edge functions with their top-left biases and shades the covered ones.
 */
#include "Raster/TriangleRaster.h"

namespace MetalPlatform::Raster {

void rasteriseTriangle(const DrawContext& context, const TriangleSetup& setup, const PixelRect& clip)
{
    const PixelRect area = setup.bounds.intersected(clip);
    for (int32_t y = area.y0; y < area.y1; ++y) {
        const int64_t cy = pixelCentre(y);
        for (int32_t x = area.x0; x < area.x1; ++x) {
            const int64_t cx = pixelCentre(x);
            const int64_t e0 = setup.edges[0].at(cx, cy);
            const int64_t e1 = setup.edges[1].at(cx, cy);
            const int64_t e2 = setup.edges[2].at(cx, cy);
            if (setup.edges[0].covers(e0) && setup.edges[1].covers(e1) && setup.edges[2].covers(e2)) {
                // e0 is not passed on: interpolation needs only the edges opposite vertices 1 and
                // 2.
                shadePixel(context, setup, x, y, e1, e2);
            }
        }
    }
}

} // namespace MetalPlatform::Raster
