#pragma once

// The layer collector as a recording double until the GPU compositor is built: every collecting
// call made with it is kept, with its arguments, in order. Nothing is composited.

#include "UI/Geometry.h"
#include "UI/Metal/LayerCollector.h"

#include <string>
#include <vector>

namespace Pellix {

class Pane;

struct LayerCollector::Impl
{
    struct Call
    {
        // "dispatchCollectLayers", or the collecting class's own entry.
        std::string name;
        const Pane* pane = nullptr;
        // The bounding box of the remaining region as the call found it.
        Rect region;
        Point offset;
        double alpha = 0.0;
    };

    std::vector<Call> calls;
};

} // namespace Pellix
