#pragma once

// The scroll pane's GPU-side members as recording doubles until the GPU compositor is built: the
// scroll pane layer notes each scroll in its texture layer's call record as "scroll dx dy", and
// ScrollPane::collectLayers notes its call in the layer collector's record under the name
// "ScrollPane::collectLayers". Nothing is composited.

#include "CollectCallsDouble.h"
#include "LayerDoubles.h"

#include "UI/Metal/ScrollPaneLayer.h"
#include "UI/ScrollPane.h"
