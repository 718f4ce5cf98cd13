// The scroll pane texture layer's life with its scroll pane, its dirty region, its CPU redraw, its
// store's size and its triangles.

#include "ScrollPaneTextureLayerMac.h"

#include "DrawingContext.h"
#include "Metal/MetalBackingStore.h"
#include "PaneLayerGeometry.h"
#include "ScratchDrawingContext.h"
#include "ScrollPane.h"

#include <algorithm>
#include <cmath>

namespace Pellix {

namespace {

using PaneLayerGeometry::hasArea;
using PaneLayerGeometry::intersection;
using PaneLayerGeometry::normalized;

// Releases a colour space the layer handed out retained.
struct ColorSpaceHold
{
    CGColorSpaceRef space;
    // Releases on scope exit, so each early return after getColorSpace() still balances it;
    // CGColorSpaceRelease ignores NULL.
    ~ColorSpaceHold() { CGColorSpaceRelease(space); }
};

// A region in scroll-pane coordinates moved into content coordinates.
Region inContent(const Region& region, const ScrollPane& scrollPane)
{
    // Lets isDirty and drawLayer, which take scroll-pane regions, compare them with the
    // content-coordinate dirty region.
    Region moved(region);
    moved.Translate(scrollPane.getScrollPosition());
    return moved;
}

float clampedUnit(double value)
{
    // Keeps texture coordinates in [0, 1], so parts of a rect outside the buffered rect sample its
    // edge: a point left of the buffered origin maps to 0.
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

} // namespace

ScrollPaneTextureLayer::ScrollPaneTextureLayer(std::shared_ptr<ScrollPane> scrollPane, const Size& overshoot,
                                               std::shared_ptr<ScrollPaneLayer> owner)
    : Impl(std::move(owner)), fScrollPane(scrollPane), fOvershoot(overshoot)
{
    // Without a scroll pane nothing is registered, and getScrollPane() stays null, so most methods
    // return early.
    if (scrollPane) {
        scrollPane->vork::Provider<ScrollPaneListener>::AddDependentImpl(
            static_cast<ScrollPaneListener*>(this));
        scrollPane->vork::Provider<PaneListener>::AddDependentImpl(static_cast<PaneListener*>(this));
    }
}

ScrollPaneTextureLayer::~ScrollPaneTextureLayer()
{
    // Ends both registrations made in the constructor.
    vork::Dependent<PaneListener>::endAllDependencies();
    vork::Dependent<ScrollPaneListener>::endAllDependencies();
}

Rect ScrollPaneTextureLayer::alignedToTexture(const Rect& contentRect) const
{
    // The texture's pixel grid starts at the buffered origin, not the content origin, so alignment
    // is done relative to it and then moved back into content coordinates.
    const Rect texturePoints{
        {contentRect.origin.x - fBufferedRect.origin.x, contentRect.origin.y - fBufferedRect.origin.y},
        contentRect.width,
        contentRect.height};
    Rect aligned = deviceAlignedLocalRect(texturePoints, Rect::AlignOutset);
    aligned.origin = {aligned.origin.x + fBufferedRect.origin.x, aligned.origin.y + fBufferedRect.origin.y};
    return aligned;
}

Rect ScrollPaneTextureLayer::getRect()
{
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    // The zero rect when there is no sized backing or the pane does not contribute to the backing
    // render.
    if (!backing || !backing->sizeIsValid() || !scrollPane || !scrollPane->contributesToBackingRender()) {
        return {};
    }
    const std::shared_ptr<Pane> content = scrollPane->getContentPane();
    return content ? content->rectToRootView(getViewport()) : Rect{};
}

void ScrollPaneTextureLayer::InvalRect(const Rect& rect)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane || !scrollPane->contributesToBackingRender()) {
        return;
    }
    const std::shared_ptr<Pane> content = scrollPane->getContentPane();
    if (!content) {
        return;
    }
    // Parts outside the buffered rect are dropped: they are marked dirty anyway when a later
    // buffered rect takes them in.
    const Rect dirty =
        intersection(alignedToTexture(normalized(content->rectFromRootView(rect))), fBufferedRect);
    if (!hasArea(dirty)) {
        return;
    }
    fDirtyRegion.Union(dirty);
    // Dirty parts outside the viewport wait; drawLayer draws them only once they scroll into view.
    if (hasArea(intersection(dirty, getViewport()))) {
        requestScreenUpdate();
    }
}

void ScrollPaneTextureLayer::invalLocalRect(const Rect& rect)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (const std::shared_ptr<Pane> content = scrollPane ? scrollPane->getContentPane() : nullptr) {
        // Goes out to root-view coordinates so that InvalRect's conversion, alignment and clipping
        // apply.
        InvalRect(content->rectToRootView(rect));
    }
}

void ScrollPaneTextureLayer::InvalRegion(const Region& region)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    const std::shared_ptr<Pane> content = scrollPane ? scrollPane->getContentPane() : nullptr;
    if (!content) {
        return;
    }
    // Panes invalidate in root-view coordinates, as they do through InvalRect.
    Region dirty(region);
    // Unlike InvalRect, the region is not grown to whole texture pixels.
    dirty.Translate(content->rootViewOffset());
    dirty.Intersect(Region(fBufferedRect));
    if (dirty.IsEmpty()) {
        return;
    }
    fDirtyRegion.Union(dirty);
    Region visible(dirty);
    visible.Intersect(Region(getViewport()));
    if (!visible.IsEmpty()) {
        requestScreenUpdate();
    }
}

void ScrollPaneTextureLayer::validateRegion(const Region& region)
{
    // Asks for no screen update.
    fDirtyRegion.Diff(region);
}

void ScrollPaneTextureLayer::requestScreenUpdate()
{
    MetalRenderLayer::requestScreenUpdate(getRootView());
}

bool ScrollPaneTextureLayer::isDirty(const Region& region)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane) {
        return false;
    }
    Region dirty(fDirtyRegion);
    dirty.Intersect(inContent(region, *scrollPane));
    // Dirty parts outside the viewport do not count, matching what drawLayer would draw.
    dirty.Intersect(Region(getViewport()));
    return !dirty.IsEmpty();
}

void ScrollPaneTextureLayer::drawLayer(const Region& region)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    const std::shared_ptr<Pane> content = scrollPane ? scrollPane->getContentPane() : nullptr;
    if (!content || !hasArea(fBufferedRect)) {
        return;
    }
    Region toDraw(fDirtyRegion);
    // The viewport is grown to whole texture pixels so that partly covered edge pixels are redrawn
    // whole.
    toDraw.Intersect(Region(alignedToTexture(getViewport())));
    toDraw.Intersect(inContent(region, *scrollPane));
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    if (!backing || toDraw.IsEmpty()) {
        return;
    }
    const std::shared_ptr<CpuRenderTransaction> pass = backing->newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = pass->getBackingStore();
    if (!store) {
        return;
    }
    {
        const ColorSpaceHold colorSpace{getColorSpace()};
        ScratchDrawingContext context(store, isFlipped(), colorSpace.space, getBackingScale());
        // Puts the buffered origin at the store's origin, so content coordinates land on texture
        // points.
        context.TranslateCTM(-fBufferedRect.origin.x, -fBufferedRect.origin.y);
        context.Clip(toDraw);
        // Clearing first means content that draws transparent or nothing leaves transparent
        // pixels, not the old ones.
        context.ClearRect(toDraw.GetBoundingBox());
        DrawingContext::WithSavedState saved(context);
        content->Draw(context, toDraw);
    }
    // Only what was drawn is taken out; dirty parts outside the viewport stay.
    fDirtyRegion.Diff(toDraw);
    // The store's own coordinates are texture points: the content less the buffered origin.
    Region modified(toDraw);
    modified.Translate(fBufferedRect.origin);
    pass->addModRegion(modified);
}

bool ScrollPaneTextureLayer::isOpaque()
{
    return false;
}

void ScrollPaneTextureLayer::updateBackingProperties(MTL::Device* device, double scale,
                                                     CGColorSpaceRef colorSpace, bool flipped)
{
    // Old values are read before the base class replaces them, to compare afterwards.
    const double oldScale = getBackingScale();
    const ColorSpaceHold oldColorSpace{getColorSpace()};
    const bool oldFlipped = isFlipped();
    Impl::updateBackingProperties(device, scale, colorSpace, flipped);
    if (!getScrollPane()) {
        return;
    }
    const ColorSpaceHold newColorSpace{getColorSpace()};
    if (getBackingScale() != oldScale || newColorSpace.space != oldColorSpace.space ||
        isFlipped() != oldFlipped) {
        // Every pixel depends on scale, colour space and orientation, so the whole buffered rect
        // is redrawn as it comes into view.
        fDirtyRegion.Union(Region(alignedToTexture(fBufferedRect)));
        requestScreenUpdate();
    }
}

void ScrollPaneTextureLayer::updateBackingSize()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    // Runs maybeChooseNewBufferedRect first, so the store is sized to the current rect.
    virtualBoundsChanged(scrollPane.get());
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    if (backing && scrollPane && scrollPane->contributesToBackingRender()) {
        sizeStore(*backing.get(), true);
    }
}

void ScrollPaneTextureLayer::sizeStore(MetalBackingStore& backing, bool waitFirst)
{
    const double scale = getBackingScale();
    // Example at scale 2: a width of 1000.3 points gives 2000.6, rounded up to 2001 pixels.
    const CGSize pixels{std::ceil(scale * fBufferedRect.width), std::ceil(scale * fBufferedRect.height)};
    // Written as a negation so a NaN product also returns.
    if (!(pixels.width * pixels.height > 0)) {
        return;
    }
    if (waitFirst) {
        backing.waitForAllBackingStoreOpsToFinish();
    }
    const ColorSpaceHold colorSpace{getColorSpace()};
    backing.updateBacking(pixels, scale, colorSpace.space, isFlipped());
}

Size ScrollPaneTextureLayer::getBackingSize() const
{
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    if (!backing) {
        return {};
    }
    const MetalBackingStore::ViewportSize pixels = backing->getViewportSize();
    const double scale = backing->getBackingScaleFactor();
    // Example: 4096 by 2048 pixels at scale 2 give 2048 by 1024 points.
    return {pixels.width / scale, pixels.height / scale};
}

Rect ScrollPaneTextureLayer::getNormalizedTextureCoords(const Rect& contentRect)
{
    const Cocoa::scoped_objc<MetalBackingStore> backing(getBacking());
    if (!hasArea(fBufferedRect) || !backing) {
        return {};
    }
    double storeWidth = 0;
    double storeHeight = 0;
    {
        // The pass is opened only to read the store's pixel size and is let go before the
        // coordinates are worked out.
        const std::shared_ptr<GpuRenderTransaction> pass = backing->newGpuRenderTransaction();
        const std::shared_ptr<BackingStore> store = pass->getBackingStore();
        if (!store) {
            return {};
        }
        storeWidth = store->getPixelWidth();
        storeHeight = store->getPixelHeight();
    }
    const double scale = getBackingScale();
    // The store may be larger than the buffered rect.
    const float fx = static_cast<float>(fBufferedRect.width * scale / storeWidth);
    // Example: a buffered width of 1000 points at scale 2 in a 4096-pixel store gives fx = 2000 /
    // 4096, about 0.488; a content x 500 points past the buffered origin then maps to u = 0.5 *
    // 0.488, about 0.244.
    const float fy = static_cast<float>(fBufferedRect.height * scale / storeHeight);
    const Rect part = normalized(contentRect);
    const auto u = [&](double x) {
        return clampedUnit((x - fBufferedRect.origin.x) / fBufferedRect.width * fx);
    };
    const auto v = [&](double y) {
        return clampedUnit((y - fBufferedRect.origin.y) / fBufferedRect.height * fy);
    };
    const float left = u(part.origin.x);
    const float top = v(part.origin.y);
    const Rect coordinates{
        {left, top}, u(part.origin.x + part.width) - left, v(part.origin.y + part.height) - top};
    // Turned into the store's row order according to orientation.
    return PaneLayerGeometry::asStoreHolds(coordinates, isFlipped());
}

ScrollPaneTextureLayer::Triangles ScrollPaneTextureLayer::getVerticesForRect(const Rect& rootRect,
                                                                             const Rect& contentRect,
                                                                             unsigned long textureIndex,
                                                                             double alpha)
{
    Triangles triangles;
    PaneLayerGeometry::appendQuad(triangles, rootRect, getNormalizedTextureCoords(contentRect),
                                  PaneLayerGeometry::prototype(textureIndex, alpha, {}, {}));
    return triangles;
}

ScrollPaneTextureLayer::Triangles ScrollPaneTextureLayer::getVertices(const std::vector<Rect>& rootRects,
                                                                      unsigned long textureIndex,
                                                                      double alpha)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    const std::shared_ptr<Pane> content = scrollPane ? scrollPane->getContentPane() : nullptr;
    Triangles triangles;
    if (!content) {
        return triangles;
    }
    for (const Rect& rect : rootRects) {
        // Each root rect is drawn where it stands on screen, while its content-coordinate
        // counterpart picks the texture part; an empty list gives no triangles.
        const Triangles quad = getVerticesForRect(rect, content->rectFromRootView(rect), textureIndex, alpha);
        triangles.insert(triangles.end(), quad.begin(), quad.end());
    }
    return triangles;
}

} // namespace Pellix
