#pragma once

// The pane subtree's walk over the layer collector as a recording double until the pane layers are
// built: every collecting call made with a collector is kept, with its arguments, in order, under
// that collector. Nothing is added to the collector.

#include "UI/Geometry.h"
#include "UI/Metal/LayerCollector.h"

#include <string>
#include <vector>

namespace Pellix {
class Pane;
}

namespace PaneDoubles {

struct CollectCall
{
    // "dispatchCollectLayers", or the collecting class's own entry.
    std::string name;
    const Pellix::Pane* pane = nullptr;
    // The bounding box of the remaining region as the call found it.
    Pellix::Rect region;
    Pellix::Point offset;
    double alpha = 0.0;
};

void recordCollectCall(const Pellix::LayerCollector& collector, CollectCall call);
// The calls recorded with the collector, in order; they are forgotten.
std::vector<CollectCall> takeCollectCalls(const Pellix::LayerCollector& collector);

} // namespace PaneDoubles
