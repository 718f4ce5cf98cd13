// The scroll pane's texture layer: the backing manager of the scroll pane's content, forwarding to
// its compositor layer, and the scroll pane's one layer in a frame's collection.

#include "Metal/ScrollPaneLayer.h"

#include "DrawingContext.h"
#include "Metal/LayerCollector.h"
#include "PaneLayerDrawSetUp.h"
#include "ScrollPane.h"
#include "ScrollPaneTextureLayerMac.h"

#include <vector>

namespace Pellix {

namespace {

// How far beyond the viewport the texture reaches in each axis, in points.
const Size kOvershoot{4000.0, 4000.0};

} // namespace

ScrollPaneLayer::ScrollPaneLayer() = default;

ScrollPaneLayer::~ScrollPaneLayer() = default;

std::shared_ptr<ScrollPaneTextureLayer> ScrollPaneLayer::textureLayer() const
{
    return std::dynamic_pointer_cast<ScrollPaneTextureLayer>(impl());
}

std::shared_ptr<ScrollPane> ScrollPaneLayer::getScrollPane() const
{
    return std::dynamic_pointer_cast<ScrollPane>(getPane());
}

std::shared_ptr<Pane::TextureLayer::Impl> ScrollPaneLayer::makeImpl()
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    if (!scrollPane) {
        return nullptr;
    }
    return std::make_shared<ScrollPaneTextureLayer>(
        scrollPane, kOvershoot, std::static_pointer_cast<ScrollPaneLayer>(shared_from_this()));
}

void ScrollPaneLayer::InvalRect(const Rect& rect)
{
    if (const std::shared_ptr<ScrollPaneTextureLayer> layer = textureLayer()) {
        layer->InvalRect(rect);
    }
}

void ScrollPaneLayer::InvalRegion(const Region& region)
{
    if (const std::shared_ptr<ScrollPaneTextureLayer> layer = textureLayer()) {
        layer->InvalRegion(region);
    }
}

void ScrollPaneLayer::scroll(const Point& delta)
{
    if (const std::shared_ptr<ScrollPaneTextureLayer> layer = textureLayer()) {
        layer->scroll(delta);
    }
}

Region ScrollPaneLayer::getInvalRegion() const
{
    const std::shared_ptr<ScrollPaneTextureLayer> layer = textureLayer();
    return layer ? layer->getDirtyRegion() : Region();
}

Rect ScrollPaneLayer::getBufferedRect() const
{
    const std::shared_ptr<ScrollPaneTextureLayer> layer = textureLayer();
    return layer ? layer->getBufferedRect() : Rect{};
}

void ScrollPaneLayer::initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                               DrawingContext& context)
{
    const std::shared_ptr<ScrollPane> scrollPane = getScrollPane();
    const std::shared_ptr<Pane> content = scrollPane ? scrollPane->getContentPane() : nullptr;
    if (!content || !pane) {
        return;
    }
    const Point origin = context.getOrigin();
    context.TranslateCTM(-origin.x, -origin.y);
    context.resetClip();
    const Point buffered = getBufferedRect().origin;
    context.TranslateCTM(-buffered.x, -buffered.y);
    // The texture holds the content's coordinates: the panes between the content and the target
    // place the target in it. The walk never leaves the scroll pane.
    placeInLayer(context, *pane, {content.get(), scrollPane.get()});
}

void ScrollPane::collectLayers(LayerCollector& collector, Region& remaining, const Point&, double alpha)
{
    Region visible(remaining);
    visible.Intersect(Region(getVisibleBounds()));
    visible.Intersect(Region(getVirtualBounds()));
    const std::shared_ptr<Pane::TextureLayer::Impl> layer = fTextureLayer ? fTextureLayer->impl() : nullptr;
    // The texture stands for the whole content: the content's panes are never visited here.
    if (visible.IsEmpty() || !layer || !contributesToBackingRender()) {
        return;
    }
    if (layer->isDirty(visible)) {
        layer->drawLayer(visible);
    }
    std::vector<Rect> rects;
    visible.GetRects(rects);
    for (Rect& rect : rects) {
        rect = rectToRootView(rect);
    }
    collector.addLayer(layer->getVertices(rects, 0, alpha), layer, visible);
    if (isOpaque()) {
        remaining.Diff(visible);
    }
}

} // namespace Pellix
