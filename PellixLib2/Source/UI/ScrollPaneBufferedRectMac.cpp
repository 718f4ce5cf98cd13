// The scroll pane texture layer's buffered rect: the viewport, choosing a buffered rect around it,
// and replacing it when the viewport leaves it, moving the shared pixels on the GPU.

#include "ScrollPaneTextureLayerMac.h"

#include "Metal/MetalBackingStore.h"
#include "Metal/MetalUtils.h"
#include "PaneLayerGeometry.h"
#include "ScrollPane.h"

#include <algorithm>
#include <cmath>

namespace Pellix {

namespace {

using PaneLayerGeometry::hasArea;
using PaneLayerGeometry::intersection;
using PaneLayerGeometry::normalized;

// Exact comparison with no tolerance; computeBufferedRect uses it only to tell whether clipping to
// the content changed the candidate at all.
bool sameEdges(const Rect& a, const Rect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.width == b.width && a.height == b.height;
}

// Shared edges count as inside.
bool liesInside(const Rect& inner, const Rect& outer)
{
    // needToUpdateBufferRect keeps the buffered rect while this holds for the viewport, so a
    // viewport touching the buffered rect's edge does not by itself force a new one.
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.width <= outer.origin.x + outer.width &&
           inner.origin.y + inner.height <= outer.origin.y + outer.height;
}

// Gives back along one axis what clipping to the content [0, extent) took from a span that should be
// `wanted` long: below the span while there is room there, else beyond it.
void refill(double& origin, double& size, double wanted, double extent)
{
    // Clipping only shrinks, so missing is zero or more. Example with content [0, 1000) and wanted
    // 600: a kept span at 700 of size 300 has origin > 0, so it is lowered by min(300, 700) to 400
    // of size 600. A kept span at 0 of size 400 grows by min(200, 1000 - 400) to 600. When neither
    // side has room the span stays short.
    const double missing = wanted - size;
    if (origin > 0) {
        const double lowered = std::min(missing, origin);
        origin -= lowered;
        size += lowered;
    } else if (const double room = extent - (origin + size); room > 0) {
        size += std::min(missing, room);
    }
}

// Points of one axis that fit the texture limit at the scale.
double limitedExtent(double points, double scale, uint64_t limit)
{
    // Example at scale 2 with a limit of 8192 pixels: 5000 points give 10000 pixels, clamped to
    // 8192, which is 4096 points.
    return std::clamp(scale * points, 0.0, static_cast<double>(limit)) / scale;
}

} // namespace

Rect ScrollPaneTextureLayer::getViewport()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane) {
        return {};
    }
    Rect visible = normalized(scrollPane->getVisibleBounds());
    const Point position = scrollPane->getScrollPosition();
    // Subtracting the scroll position brings the visible bounds into content coordinates: visible
    // bounds at (0, 0) with a scroll position of (-100, -400) give a viewport origin of (100,
    // 400).
    visible.origin = {visible.origin.x - position.x, visible.origin.y - position.y};
    // Clipping to the content means content smaller than the pane, or scrolled past its end, gives
    // a smaller or empty viewport.
    return intersection(visible, normalized(scrollPane->getVirtualBounds()));
}

Rect ScrollPaneTextureLayer::computeBufferedRect()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    // The device is needed for its texture size limit.
    if (!getDevice() || !scrollPane) {
        return {};
    }
    const Rect viewport = getViewport();
    const Rect content = normalized(scrollPane->getVirtualBounds());
    if (!hasArea(viewport) || !hasArea(content)) {
        return {};
    }
    const double scale = getBackingScale();
    const MetalUtils::TextureSize limit =
        MetalUtils::getMaxTextureSize(getDevice()).value_or(MetalUtils::TextureSize{});
    // Example: a 1000 by 800 viewport, overshoot 4000 by 4000, scale 2 and a 16384 limit give 5000
    // by 4800 points.
    const Size buffered{limitedExtent(viewport.width + fOvershoot.width, scale, limit.width),
                        limitedExtent(viewport.height + fOvershoot.height, scale, limit.height)};
    // Centring spreads the overshoot equally on both sides: that viewport at (0, 3000) gives a
    // candidate at (-2000, 1000). Within content of 1000 by 20000 it is kept as (0, 1000, 1000,
    // 4800); the x refill finds no room and the y span is already full.
    const Rect candidate{{viewport.origin.x + (viewport.width - buffered.width) * 0.5,
                          viewport.origin.y + (viewport.height - buffered.height) * 0.5},
                         buffered.width,
                         buffered.height};
    Rect kept = intersection(candidate, content);
    if (sameEdges(kept, candidate)) {
        return kept;
    }
    refill(kept.origin.x, kept.width, buffered.width, content.origin.x + content.width);
    refill(kept.origin.y, kept.height, buffered.height, content.origin.y + content.height);
    return kept;
}

bool ScrollPaneTextureLayer::needToUpdateBufferRect()
{
    if (!getScrollPane()) {
        return false;
    }
    const Rect viewport = getViewport();
    // A missing buffered rect or viewport always asks for a new choice; with an empty viewport
    // computeBufferedRect then yields the zero rect again.
    if (!hasArea(fBufferedRect) || !hasArea(viewport)) {
        return true;
    }
    return !liesInside(viewport, fBufferedRect);
}

bool ScrollPaneTextureLayer::maybeChooseNewBufferedRect()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane || !needToUpdateBufferRect()) {
        return false;
    }
    // The old rect is kept to find the pixels both rects share and how far to move them.
    const Rect old = fBufferedRect;
    fBufferedRect = computeBufferedRect();
    if (const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking()); backing) {
        const Rect overlap = intersection(old, fBufferedRect);
        // Taken before the dirty region is cleared: these are the old rect's dirty parts that stay
        // inside the new one.
        Region kept(fDirtyRegion);
        kept.Intersect(Region(overlap));
        fDirtyRegion.Clear();
        // The new dirty region is the whole new rect less the overlap, whose pixels are moved
        // rather than redrawn, plus whatever in the overlap was already dirty.
        fDirtyRegion.Union(Region(alignedToTexture(fBufferedRect)));
        if (hasArea(overlap)) {
            fDirtyRegion.Diff(Region(overlap));
            fDirtyRegion.Union(kept);
            if (backing->sizeIsValid()) {
                moveBufferedPixels(*backing.get(), old, fBufferedRect);
            }
        }
        // The store is resized only when the rect's size changed; a move within the same size
        // reuses it. It is sized after the pixels are moved.
        if (scrollPane->contributesToBackingRender() &&
            (old.width != fBufferedRect.width || old.height != fBufferedRect.height)) {
            sizeStore(*backing.get(), false);
        }
    }
    // Requested even without a backing, and in every case where a new rect was chosen.
    requestScreenUpdate();
    return true;
}

void ScrollPaneTextureLayer::moveBufferedPixels(MetalBackingStore& backing, const Rect& from, const Rect& to)
{
    const double scale = backing.getBackingScaleFactor();
    // std::round rounds halves away from zero.
    const double dx = std::round(scale * (from.origin.x - to.origin.x));
    const double dy = std::round(scale * (from.origin.y - to.origin.y));
    // A shift below half a pixel moves nothing.
    if (dx == 0 && dy == 0) {
        return;
    }
    // The pass gives the store's pixel size; the whole store is scrolled while it is held.
    const std::shared_ptr<GpuRenderTransaction> pass = backing.newGpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = pass ? pass->getBackingStore() : nullptr;
    if (!store) {
        return;
    }
    backing.scrollViewport(CGRectMake(0, 0, store->getPixelWidth(), store->getPixelHeight()),
                           CGSizeMake(dx, dy));
}

void ScrollPaneTextureLayer::updateSize()
{
    maybeChooseNewBufferedRect();
}

void ScrollPaneTextureLayer::scroll(const Point&)
{
    // A new rect already requested an update; otherwise the viewport moved inside the buffered
    // rect and only the texture coordinates change, which still needs a new frame.
    if (maybeChooseNewBufferedRect()) {
        return;
    }
    if (const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
        scrollPane && scrollPane->getContentPane()) {
        requestScreenUpdate();
    }
}

void ScrollPaneTextureLayer::scrollOffsetChanged(ScrollPane*) {}

// A change of extent or of the pane's bounds can move the viewport out of the buffered rect.
void ScrollPaneTextureLayer::virtualBoundsChanged(ScrollPane*)
{
    maybeChooseNewBufferedRect();
}

void ScrollPaneTextureLayer::boundsChanged(std::shared_ptr<Pane>)
{
    maybeChooseNewBufferedRect();
}

Size ScrollPaneTextureLayer::computeActualOvershoot()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane) {
        return {};
    }
    const Rect content = normalized(scrollPane->getVirtualBounds());
    const Rect visible = normalized(scrollPane->getVisibleBounds());
    const double scale = getBackingScale();
    const MetalUtils::TextureSize limit =
        MetalUtils::getMaxTextureSize(MetalUtils::demandMetalDevice()).value_or(MetalUtils::TextureSize{});
    // Example at scale 2 with a 16384 limit: content 10000, visible 800 and overshoot 4000 give
    // excess 4000, shown 1600 and total 9600, so 4000 points; with an 8192 limit, total 8192 gives
    // 3296. Content no larger than the visible part gives 0.
    const auto usable = [scale](double contentSize, double visibleSize, double overshoot, uint64_t maximum) {
        const double excess = std::clamp(contentSize - visibleSize, 0.0, overshoot);
        const double shown = std::ceil(scale * visibleSize);
        const double total = std::min(static_cast<double>(maximum), std::ceil(scale * excess) + shown);
        return std::max(total - shown, 0.0) / scale;
    };
    return {usable(content.width, visible.width, fOvershoot.width, limit.width),
            usable(content.height, visible.height, fOvershoot.height, limit.height)};
}

} // namespace Pellix
