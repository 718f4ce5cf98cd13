#pragma once

// The compositor layer of a scroll pane's texture layer. It keeps a window of the scroll pane's
// content, the buffered rect, larger than the visible part by an overshoot, in one texture. Scrolling
// inside the buffered rect only changes texture coordinates; leaving it chooses a new buffered rect
// around the viewport, moves the pixels both rects share inside the texture on the GPU and marks only
// the newly exposed part dirty. A frame redraws the dirty part that lies inside the viewport.
//
// Coordinates: root-view coordinates for the layer's rect, InvalRect, InvalRegion and getVertices;
// scroll-pane coordinates for isDirty and drawLayer; content coordinates (those of the scroll pane's
// content pane) for the viewport, the buffered rect and the dirty region. A texture pixel is a content
// point less the buffered origin, times the backing scale.

#include "UI/Metal/ScrollPaneLayer.h"
#include "UI/PaneListener.h"
#include "UI/PaneTextureLayerMac.h"
#include "UI/ScrollPaneListener.h"

#include <memory>

namespace Pellix {

class ScrollPane;

class ScrollPaneTextureLayer : public Pane::TextureLayer::Impl, public ScrollPaneListener, public PaneListener
{
public:
    // Listens to the scroll pane (when there is one) for scrolls, content extent and bounds changes.
    ScrollPaneTextureLayer(std::shared_ptr<ScrollPane> scrollPane, const Size& overshoot,
                           std::shared_ptr<ScrollPaneLayer> owner);
    ~ScrollPaneTextureLayer() override;

    // The viewport in root-view coordinates; the zero rect while the layer cannot show.
    Rect getRect() override;
    Triangles getVertices(const std::vector<Rect>& rootRects, unsigned long textureIndex,
                          double alpha) override;
    // A change of scale, colour space or orientation dirties the whole buffered rect.
    void updateBackingProperties(MTL::Device* device, double scale, CGColorSpaceRef colorSpace,
                                 bool flipped) override;
    // Whether a dirty part of `region` (scroll-pane coordinates) is visible.
    bool isDirty(const Region& region) override;
    // Redraws the dirty part of `region` (scroll-pane coordinates) that lies in the viewport; dirty
    // parts outside it wait until they scroll into view.
    void drawLayer(const Region& region) override;
    // Always false: the scroll pane decides what it covers.
    bool isOpaque() override;
    // Chooses a new buffered rect when needed and sizes the texture to it.
    void updateBackingSize() override;
    // Nothing: scrolls arrive through scroll().
    void scrollOffsetChanged(ScrollPane* pane) override;
    void virtualBoundsChanged(ScrollPane* pane) override;
    void boundsChanged(std::shared_ptr<Pane> pane) override;

    // The visible part of the content; the zero rect when none.
    Rect getViewport();
    bool needToUpdateBufferRect();
    // The buffered rect for the current viewport: the viewport grown by the overshoot, within the
    // device's texture limit, centred on the viewport and kept inside the content.
    Rect computeBufferedRect();
    // True when a new buffered rect was chosen.
    bool maybeChooseNewBufferedRect();
    void updateSize();
    void scroll(const Point& delta);

    // In root-view coordinates.
    void InvalRect(const Rect& rect);
    void InvalRegion(const Region& region);
    // In the content pane's coordinates.
    void invalLocalRect(const Rect& rect);
    // Takes the region (content coordinates) out of the dirty region.
    void validateRegion(const Region& region);
    void requestScreenUpdate();

    // The part of the texture that shows `contentRect`; the zero rect when it cannot be known.
    Rect getNormalizedTextureCoords(const Rect& contentRect);
    Triangles getVerticesForRect(const Rect& rootRect, const Rect& contentRect, unsigned long textureIndex,
                                 double alpha);
    // The texture's size in points; (0, 0) without a backing.
    Size getBackingSize() const;
    // How much of the overshoot the content and the default device's texture limit leave room for.
    Size computeActualOvershoot();

    // Null when the scroll pane is gone.
    std::shared_ptr<ScrollPane> getScrollPane() const { return fScrollPane.lock(); }
    Rect getBufferedRect() const { return fBufferedRect; }
    const Region& getDirtyRegion() const { return fDirtyRegion; }

private:
    // The content rect grown outward to whole texture pixels.
    Rect alignedToTexture(const Rect& contentRect) const;
    // Sizes the store to the buffered rect in whole device pixels, rounded up so that a partial last
    // pixel is inside it; nothing while the buffered rect has no area. `waitFirst` lets every pass on
    // the store end before.
    void sizeStore(MetalBackingStore& backing, bool waitFirst);
    // Moves the texture's pixels from where the old buffered rect put them to where the new one does.
    void moveBufferedPixels(MetalBackingStore& backing, const Rect& from, const Rect& to);

    std::weak_ptr<ScrollPane> fScrollPane;
    Size fOvershoot;
    Rect fBufferedRect;
};

} // namespace Pellix
