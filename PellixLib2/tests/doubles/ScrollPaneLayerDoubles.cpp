// The scroll pane's GPU-side members as recording doubles.

#include "ScrollPaneLayerDoubles.h"

#include <map>
#include <sstream>

namespace PaneDoubles {

std::vector<std::string>& scrollsOf(const Pellix::ScrollPaneLayer& layer)
{
    // Keyed by the layer's address. An entry is made on first access and never removed, so a later
    // layer at the same address sees the earlier layer's scrolls.
    static std::map<const Pellix::ScrollPaneLayer*, std::vector<std::string>> scrolls;
    return scrolls[&layer];
}

} // namespace PaneDoubles

namespace Pellix {

void ScrollPaneLayer::scroll(const Point& delta)
{
    std::ostringstream text;
    // E.g. a delta of (0, -12) records "scroll 0 -12".
    text << "scroll " << delta.x << ' ' << delta.y;
    PaneDoubles::scrollsOf(*this).push_back(text.str());
}

void ScrollPane::collectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                               double alpha)
{
    // Only records the call; it neither visits child panes nor changes the remaining region.
    PaneDoubles::recordCollectCall(
        collector, {"ScrollPane::collectLayers", this, remaining.GetBoundingBox(), offset, alpha});
}

} // namespace Pellix
