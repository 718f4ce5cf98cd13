#pragma once

// The scroll pane's GPU-side members as recording doubles until the scroll pane's layer is built:
// the scroll pane layer notes each scroll as "scroll dx dy" in a record of its own, and
// ScrollPane::collectLayers notes its call in the layer collector's record under the name
// "ScrollPane::collectLayers". Nothing is composited.

#include "CollectCallsDouble.h"

#include "UI/Metal/ScrollPaneLayer.h"
#include "UI/ScrollPane.h"

#include <string>
#include <vector>

namespace PaneDoubles {

// The scrolls the layer was told of, in order; the caller may clear them.
std::vector<std::string>& scrollsOf(const Pellix::ScrollPaneLayer& layer);

} // namespace PaneDoubles
