#pragma once

// A record of collecting calls made with a layer collector, for the classes whose layers are still
// doubles: every call is kept, with its arguments, in order, under that collector. Nothing is added
// to the collector.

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
    // The collecting class's entry.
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
