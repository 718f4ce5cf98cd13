// The layer collector and the pane subtree's walk over it, recording until the GPU compositor is
// built.

#include "LayerCollectorDouble.h"

#include "UI/Pane.h"
#include "UI/Region.h"

namespace Pellix {

LayerCollector::LayerCollector() : fImpl(std::make_unique<Impl>()) {}

LayerCollector::~LayerCollector() = default;

void Pane::dispatchCollectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                                 double alpha)
{
    collector.impl().calls.push_back(
        {"dispatchCollectLayers", this, remaining.GetBoundingBox(), offset, alpha});
}

} // namespace Pellix
