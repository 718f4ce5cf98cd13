#pragma once

// A pane layer's root-view offset of its pane, cached: the first question asks the pane, later ones
// answer from the cache until a new offset is stored. The layer collection stores the offset it
// carries down the pane tree before it asks a layer for vertices, so layers never walk up the tree.

#include "UI/Geometry.h"

#include <memory>
#include <optional>

namespace Pellix {

class Pane;

class OffsetCacher
{
public:
    // Without a pane the offset is (0, 0) until one is stored.
    explicit OffsetCacher(std::weak_ptr<Pane> pane = {});

    // The cached offset; an empty cache is filled from the pane when it is alive.
    Point getRootViewOffset();
    void setRootViewOffset(const Point& offset);

    Rect rectFromRootView(const Rect& rect);
    Rect rectToRootView(const Rect& rect);
    Point pointFromRootView(const Point& point);
    Point pointToRootView(const Point& point);

private:
    std::weak_ptr<Pane> fPane;
    std::optional<Point> fCachedOffset;
};

} // namespace Pellix
