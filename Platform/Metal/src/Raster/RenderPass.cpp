/*
 * Runs one pass in three phases: load actions, then the draws rasterised band by band, then store
 * actions once every band has returned.
 */
#include "Raster/RenderPass.h"

#include "Raster/DrawPlan.h"
#include "Raster/LoadStore.h"
#include "Raster/Tiling.h"

#include <vector>

namespace MetalPlatform::Raster {

void executeRenderPass(const RenderPass& pass, const Options& options)
{
    applyLoadActions(pass);
    // Each draw is planned once, before any band runs, and the plans are shared by every band.
    std::vector<DrawPlan> plans;
    plans.reserve(pass.draws.size());
    for (const Draw& draw : pass.draws) {
        plans.push_back(planDraw(pass, draw, options));
    }
    forEachBand(renderArea(pass), options.workerThreads, [&](const PixelRect& band) {
        for (const DrawPlan& plan : plans) {
            rasteriseDraw(plan, band);
        }
    });
    applyStoreActions(pass);
}

} // namespace MetalPlatform::Raster
