// The cached root-view offset of a pane layer's pane.

#include "OffsetCacher.h"

#include "Pane.h"

namespace Pellix {

OffsetCacher::OffsetCacher(std::weak_ptr<Pane> pane) : fPane(std::move(pane)) {}

Point OffsetCacher::getRootViewOffset()
{
    // The pane is asked only while the cache is empty. A dead pane gives (0, 0) without filling
    // the cache, so a later call asks the pane again.
    if (!fCachedOffset) {
        const std::shared_ptr<Pane> pane = fPane.lock();
        if (!pane) {
            return {};
        }
        fCachedOffset = pane->rootViewOffset();
    }
    return *fCachedOffset;
}

void OffsetCacher::setRootViewOffset(const Point& offset)
{
    fCachedOffset = offset;
}

Rect OffsetCacher::rectFromRootView(const Rect& rect)
{
    // Only the origin is mapped; width and height carry over unchanged.
    return {pointFromRootView(rect.origin), rect.width, rect.height};
}

Rect OffsetCacher::rectToRootView(const Rect& rect)
{
    return {pointToRootView(rect.origin), rect.width, rect.height};
}

Point OffsetCacher::pointFromRootView(const Point& point)
{
    const Point offset = getRootViewOffset();
    // Subtracting maps root-view coordinates into the pane's own. For example, offset (10, 20) and
    // point (15, 25) give (5, 5); pointToRootView adds the offset back.
    return {point.x - offset.x, point.y - offset.y};
}

Point OffsetCacher::pointToRootView(const Point& point)
{
    const Point offset = getRootViewOffset();
    return {point.x + offset.x, point.y + offset.y};
}

} // namespace Pellix
