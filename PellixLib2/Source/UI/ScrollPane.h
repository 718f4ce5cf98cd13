#pragma once

// A pane that shows a larger content area through its own rectangle. Children added to it go into an
// internal content pane, which the scroll offset moves; up to two scroll bars sit on top. It scrolls
// by the wheel, by dragging the content (when enabled) and by its bars, and tells its listeners when
// the offset or the content's extent changes. A layer-backed scroll pane moves its texture layer's
// buffered pixels; otherwise the root view scrolls its rendered pixels on whole device pixels.

#include "PaneDerivedFrom.h"
#include "PaneListener.h"
#include "ScrollPaneListener.h"

#include <memory>
#include <optional>

namespace Pellix {

class ScrollBar;
class ScrollPaneLayer;

class ScrollPane : public PaneDerivedFrom<ScrollPane, Pane>,
                   public PaneListener,
                   public vork::Provider<ScrollPaneListener>
{
public:
    // Bits of the options word.
    enum Options : unsigned int
    {
        kDragToScroll = 1,
        // The bars are shown only while the pointer is inside or a drag is in progress.
        kBarsOnlyWhileInside = 2,
        // The bars overlay the content instead of taking room from it.
        kBarsOverlay = 4
    };

    ScrollPane();
    explicit ScrollPane(unsigned int options);
    ~ScrollPane() override;

    // Creates the content pane; the pane must be owned by a shared_ptr by then (else
    // std::bad_weak_ptr).
    virtual void init();
    // A child of the content moved or changed size.
    void boundsChanged(std::shared_ptr<Pane> pane) override;

    // Appends: the bars and the content pane to this pane, anything else to the content.
    void addPane(std::shared_ptr<Pane> p) override;
    void addPaneAtIndex(std::shared_ptr<Pane> p, unsigned long index) override;
    void removePane(std::shared_ptr<Pane> p) override;
    void SetRect(const Rect& rect) override;
    bool SupportsFeature(ViewFeature feature) override;
    void Draw(DrawingContext& context, const Region& region) override;
    void DoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers) override;
    void DoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy) override;
    bool DoClick(const Point& p, unsigned int modifiers, bool doubleClick) override;
    bool DoTrack(const Point& p, unsigned int modifiers) override;
    bool DoMouseUp(const Point& p, unsigned int modifiers) override;
    void setRootView(View* view) override;
    void recalcLayout() override;
    void setWantsTextureLayer(bool wants) override;
    // Defined with the GPU layers: adds the pane's texture layer for its whole content.
    void collectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                       double alpha) override;
    std::shared_ptr<TextureLayer> createTextureLayer() override;

    // Replaces the bar of the same orientation; a null bar only re-runs the layout. The pane must be
    // owned by a shared_ptr (else std::bad_weak_ptr).
    void addScrollBar(std::shared_ptr<ScrollBar> bar);
    // Moves the content by delta, clamped to the content's extent.
    void scroll(const Point& delta);
    void setScrollPosition(const Point& p);
    // The content's offset within the pane: zero or negative per axis.
    Point getScrollPosition() const { return fOffset; }
    Point getMinScrollPos() const;
    Point getMaxScrollPos() const;
    // The content's extent, origin (0, 0); the zero rectangle without a content pane.
    Rect getVirtualBounds();
    // The extent as last computed; nothing while it is out of date or without a content pane.
    std::optional<Rect> getComputedVirtualBounds() const;
    // The pane's area less the room the shown bars take (none when they overlay the content).
    Rect getVisibleBounds() const;
    std::shared_ptr<ScrollPaneLayer> getBufferedScrollImpl() const;
    std::shared_ptr<Pane> getContentPane() const { return fContentPane; }
    unsigned int getOptions() const { return fOptions; }

private:
    // Scrolls the root view's pixels, or asks it only for the amount when a texture layer moves
    // them, on whole device pixels; the part of a request below one device pixel is kept for the
    // next one.
    class DeviceAlignedScroller
    {
    public:
        DeviceAlignedScroller(View* view, bool layerBacked) : fView(view), fLayerBacked(layerBacked) {}

        Size AlignedScroll(const Rect& rootRect, Size delta);
        void setLayerBacked(bool layerBacked) { fLayerBacked = layerBacked; }

    private:
        View* fView;
        Size fRemainder;
        bool fLayerBacked;
    };

    void invalidateVirtualBounds() { fVirtualBounds.reset(); }
    void maybeComputeVirtualBounds();
    Point clamp(const Point& offset) const;
    void moveContent(const Point& by);
    void updateScrollBarVisibility();
    bool hasContainer() const;
    // The visible area in root-view coordinates, clipped to the pane's aperture.
    Rect visibleRootRect() const;

    std::optional<Rect> fVirtualBounds;
    Point fOffset;
    std::shared_ptr<Pane> fContentPane;
    unsigned int fOptions;
    std::unique_ptr<DeviceAlignedScroller> fScroller;
    std::optional<Point> fClickPoint;
    std::optional<Point> fLastDragPoint;
    bool fDragging = false;
    bool fPointerInside = false;
    std::shared_ptr<ScrollBar> fHorizontalBar;
    std::shared_ptr<ScrollBar> fVerticalBar;
};

} // namespace Pellix
