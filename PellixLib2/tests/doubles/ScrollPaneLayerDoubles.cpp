// The scroll pane's GPU-side members as recording doubles.

#include "ScrollPaneLayerDoubles.h"

#include <sstream>

namespace Pellix {

void ScrollPaneLayer::scroll(const Point& delta)
{
    std::ostringstream text;
    text << "scroll " << delta.x << ' ' << delta.y;
    impl()->record(text.str());
}

void ScrollPane::collectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                               double alpha)
{
    PaneDoubles::recordCollectCall(
        collector, {"ScrollPane::collectLayers", this, remaining.GetBoundingBox(), offset, alpha});
}

} // namespace Pellix
