/*
 * Renders every compositor scene at scales 1 and 2 with the smallest tier. Each frame is passed on
 * as "compositor-<scene>-<scale>x", and each render gets its own autorelease pool, drained before
 * the next render.
 */
#include "GalleryScenes.h"

#include "compositor/CompositorScenes.h"
#include "compositor/GoldenScenes.h"
#include "compositor/SceneTable.h"

#include <Foundation/NSObject.h>

namespace Gallery {

void showCompositorScenes(const std::function<void(const std::string&, const GoldenImages::Pixels&)>& shown)
{
    for (const CompositorTests::SceneSpec& scene : CompositorTests::everyScene()) {
        for (const int scale : {1, 2}) {
            NS::AutoreleasePool pool;
            const CompositorTests::Rendering rendering =
                CompositorTests::render(scene, scale, true, CompositorTests::smallestTier());
            shown("compositor-" + scene.name + "-" + std::to_string(scale) + "x", rendering.frame);
        }
    }
}

} // namespace Gallery
