#pragma once

// A thin view for the pane tests: a plain root pane whose container is the view, the rectangle,
// hidden flag and alpha it is given, identity conversions, a test-set active flag, a count of
// tracking-area updates and a record of the invalidations its backing manager receives.

#include "UI/DrawingContext.h"
#include "UI/Pane.h"
#include "UI/View.h"

#include <memory>
#include <string>
#include <vector>

namespace Pellix {

struct View::Impl
{
    Rect rect;
    bool hidden = false;
    float alpha = 1.0f;
    bool active = false;
    int trackingAreaUpdates = 0;
    // "InvalRect x y w h" and "InvalRegion x y w h" (the bounding box), in order.
    std::vector<std::string> invalidations;
    // Benchmarks turn the record off: formatting it would outweigh the tree's own work.
    bool recordsInvalidations = true;
    PlatformViewBackingProperties backingProperties;
    View* container = nullptr;
    DrawingContext measuring;
    std::shared_ptr<DelegatingBackingManager<View>> backingManager;
    std::shared_ptr<Pane> rootPane;
};

} // namespace Pellix

namespace PaneDoubles {

// "x y w h" with the shortest forms of the numbers.
std::string describe(const Pellix::Rect& rect);

} // namespace PaneDoubles
