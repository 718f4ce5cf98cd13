#pragma once

// Where a layer's texture holds a pane of its subtree: the panes between the layer's own pane and
// the target move and clip a drawing context from the one to the other.

#include "DrawingContext.h"
#include "Pane.h"

#include <initializer_list>

namespace Pellix {

// Translates `context` by each container of `pane`, outermost first, clipping to each: the walk goes
// up from the pane's container and stops before the first of `stops` or a container that is not a
// pane.
void placeInLayer(DrawingContext& context, const Pane& pane, std::initializer_list<const Pane*> stops);

} // namespace Pellix
