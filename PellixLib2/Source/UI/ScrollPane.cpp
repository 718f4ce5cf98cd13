// The scroll pane: its content pane and bars, the content's extent, clamped scrolling through the
// view or the texture layer, and scrolling by wheel and by dragging the content.

#include "ScrollPane.h"

#include "BasicPane.h"
#include "Metal/ScrollPaneLayer.h"
#include "ScrollBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Pellix {

namespace {

// How far the pointer may move from the click before a click becomes a drag.
constexpr double kDragThreshold = 5.0;

// With a negative size, the origin is the far edge. For example, origin 10 and size -4 give 10.
double farEdge(double origin, double size)
{
    return size >= 0 ? origin + size : origin;
}

// Normalises both rectangles first. An empty overlap, or one where they only touch, gives the zero
// rectangle.
Rect intersection(const Rect& a, const Rect& b)
{
    const double left =
        std::max(std::min(a.origin.x, a.origin.x + a.width), std::min(b.origin.x, b.origin.x + b.width));
    const double top =
        std::max(std::min(a.origin.y, a.origin.y + a.height), std::min(b.origin.y, b.origin.y + b.height));
    const double right =
        std::min(std::max(a.origin.x, a.origin.x + a.width), std::max(b.origin.x, b.origin.x + b.width));
    const double bottom =
        std::min(std::max(a.origin.y, a.origin.y + a.height), std::max(b.origin.y, b.origin.y + b.height));
    if (left >= right || top >= bottom) {
        return {};
    }
    return {{left, top}, right - left, bottom - top};
}

// A rectangle with a non-positive width or height contains nothing; otherwise the edges count as
// inside.
bool contains(const Rect& r, const Point& p)
{
    return r.width > 0 && r.height > 0 && r.origin.x <= p.x && p.x <= r.origin.x + r.width &&
           r.origin.y <= p.y && p.y <= r.origin.y + r.height;
}

} // namespace

// Carries the part not applied last time into this request. With a remainder of 0.3 and a delta of
// 1.0, it asks for 1.3; if the view applies 1.0, the 0.3 is kept for the next call.
Size ScrollPane::DeviceAlignedScroller::AlignedScroll(const Rect& rootRect, Size delta)
{
    delta.width += fRemainder.width;
    delta.height += fRemainder.height;
    const Size amount = fLayerBacked ? fView->getDeviceAlignedScrollAmount(rootRect, delta)
                                     : fView->scrollRect(rootRect, delta);
    fRemainder = {delta.width - amount.width, delta.height - amount.height};
    return amount;
}

ScrollPane::ScrollPane() : ScrollPane(kDragToScroll | kBarsOnlyWhileInside) {}

ScrollPane::ScrollPane(unsigned int options) : fOptions(options) {}

ScrollPane::~ScrollPane() = default;

void ScrollPane::init()
{
    const std::shared_ptr<Pane> self = shared_from_this();
    // The content pane must exist before children are added, because addPaneAtIndex drops non-bar
    // panes while fContentPane is null.
    fContentPane = std::make_shared<BasicPane>();
    fContentPane->EnableClickThrough(true);
    fContentPane->PlaceInView(self, 0, 0);
    fContentPane->setDebugName("ScrollContentPane");
}

// Called for content children that addPaneAtIndex registered, so the extent and bars follow their
// moves and size changes.
void ScrollPane::boundsChanged(std::shared_ptr<Pane>)
{
    calcLayout();
}

void ScrollPane::addPane(std::shared_ptr<Pane> p)
{
    // The index counts in the list the pane goes to, which is not this pane's for the content.
    addPaneAtIndex(std::move(p), std::numeric_limits<unsigned long>::max());
}

void ScrollPane::addPaneAtIndex(std::shared_ptr<Pane> p, unsigned long index)
{
    // Invalidates the extent first, so the maybeComputeVirtualBounds call below recomputes it with
    // the new child in place.
    invalidateVirtualBounds();
    if (p && (p == fContentPane || p == fHorizontalBar || p == fVerticalBar)) {
        Pane::addPaneAtIndex(p, index);
    } else if (p && fContentPane) {
        fContentPane->addPaneAtIndex(p, index);
        // Registering this pane as the child's listener makes the child's bound changes reach
        // boundsChanged.
        p->AddDependentImpl(this);
    }
    maybeComputeVirtualBounds();
}

void ScrollPane::removePane(std::shared_ptr<Pane> p)
{
    if (p && (p == fContentPane || p == fHorizontalBar || p == fVerticalBar)) {
        Pane::removePane(p);
    } else if (p && fContentPane) {
        // Unregisters before removing, so the departing child no longer notifies this pane.
        p->RemoveDependentImpl(this);
        fContentPane->removePane(p);
    }
    invalidateVirtualBounds();
    maybeComputeVirtualBounds();
}

void ScrollPane::addScrollBar(std::shared_ptr<ScrollBar> bar)
{
    if (bar) {
        // static_pointer_cast of shared_from_this requires that shared ownership already exists.
        const auto self = std::static_pointer_cast<ScrollPane>(shared_from_this());
        std::shared_ptr<ScrollBar>& slot = bar->isVertical() ? fVerticalBar : fHorizontalBar;
        // Removes the old bar of the same orientation before the new one takes its slot.
        if (slot) {
            removePane(slot);
        }
        slot = bar;
        // The new bar takes on the pane's current texture-layer choice.
        bar->setWantsTextureLayer(fWantsTextureLayer);
        bar->setOwner(self);
        addPane(bar);
    }
    calcLayout();
}

void ScrollPane::maybeComputeVirtualBounds()
{
    // Computes lazily: it does nothing while a computed extent is still valid.
    if (!fContentPane || fVirtualBounds) {
        return;
    }
    double maxX = 0;
    double maxY = 0;
    fContentPane->IterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        const Rect r = child->GetRect();
        maxX = std::max(maxX, farEdge(r.origin.x, r.width));
        maxY = std::max(maxY, farEdge(r.origin.y, r.height));
    });
    // The extent always starts at (0, 0) and grows only by far edges, so children left of or above
    // the origin do not widen it. For example, children (0,0,100,50) and (80,40,200,300) give
    // 280×340.
    fVirtualBounds = Rect{{0, 0}, maxX, maxY};
    const Size previous = fContentPane->GetDimensions();
    fContentPane->SetDimensions(maxX, maxY);
    // Listeners hear of a change only when the content pane's size actually changed.
    if (previous.width != maxX || previous.height != maxY) {
        vork::BroadcastMessage<ScrollPaneListener>(this, &ScrollPaneListener::virtualBoundsChanged, this);
    }
}

Rect ScrollPane::getVirtualBounds()
{
    maybeComputeVirtualBounds();
    return fContentPane ? fVirtualBounds.value_or(Rect{}) : Rect{};
}

std::optional<Rect> ScrollPane::getComputedVirtualBounds() const
{
    return fContentPane ? fVirtualBounds : std::nullopt;
}

Point ScrollPane::getMinScrollPos() const
{
    const Rect frame = GetRect();
    const Rect extent = fVirtualBounds.value_or(Rect{});
    // The minimum offset is the negative overflow. A frame 300 tall over an extent 1200 tall gives
    // -900. When the content fits, this value is positive.
    return {frame.width - farEdge(extent.origin.x, extent.width),
            frame.height - farEdge(extent.origin.y, extent.height)};
}

Point ScrollPane::getMaxScrollPos() const
{
    return {0, 0};
}

Point ScrollPane::clamp(const Point& offset) const
{
    const Point minimum = getMinScrollPos();
    // Keeps each axis in [minimum, 0]. When the content fits and the minimum is positive, the
    // result on that axis is 0.
    return {std::min(std::max(offset.x, minimum.x), 0.0), std::min(std::max(offset.y, minimum.y), 0.0)};
}

Rect ScrollPane::getVisibleBounds() const
{
    const Size size = GetDimensions();
    // Hidden bars, and bars that overlay the content, take no room.
    const bool barsTakeRoom = (fOptions & kBarsOverlay) == 0;
    const double barWidth =
        barsTakeRoom && fVerticalBar && !fVerticalBar->isHidden() ? fVerticalBar->GetDimensions().width : 0;
    const double barHeight = barsTakeRoom && fHorizontalBar && !fHorizontalBar->isHidden()
                                 ? fHorizontalBar->GetDimensions().height
                                 : 0;
    return {{0, 0}, size.width - barWidth, size.height - barHeight};
}

std::shared_ptr<ScrollPaneLayer> ScrollPane::getBufferedScrollImpl() const
{
    return std::dynamic_pointer_cast<ScrollPaneLayer>(fTextureLayer);
}

bool ScrollPane::hasContainer() const
{
    bool found = false;
    // The flag is set by the first ancestor visited.
    IterateAncestors([&](const ParentView&) {
        found = true;
        return false;
    });
    return found;
}

Rect ScrollPane::visibleRootRect() const
{
    return rectToRootView(intersection(getVisibleBounds(), GetLocalAperture()));
}

void ScrollPane::moveContent(const Point& by)
{
    if (fContentPane) {
        const Point origin = fContentPane->GetOrigin();
        fContentPane->MoveTo(origin.x + by.x, origin.y + by.y);
    }
}

void ScrollPane::scroll(const Point& delta)
{
    // Without a container, nothing changes, not even the offset.
    if (!hasContainer()) {
        return;
    }
    const Point target = clamp({fOffset.x + delta.x, fOffset.y + delta.y});
    const Point d{target.x - fOffset.x, target.y - fOffset.y};
    // A request that clamping reduces to nothing sends no broadcast.
    if (d.x == 0 && d.y == 0) {
        return;
    }
    const Rect root = visibleRootRect();
    const bool visible = fScroller && root.width > 0 && root.height > 0;
    const std::shared_ptr<ScrollPaneLayer> layer = getBufferedScrollImpl();
    if (visible && layer) {
        // The aligned amount can differ from d by the carried sub-pixel remainder, so the offset
        // is clamped again before being stored.
        const Size aligned = fScroller->AlignedScroll(root, {d.x, d.y});
        const Point reached = clamp({fOffset.x + aligned.width, fOffset.y + aligned.height});
        const Point applied{reached.x - fOffset.x, reached.y - fOffset.y};
        fOffset = reached;
        moveContent(applied);
        layer->scroll(applied);
    } else if (visible) {
        // The root view moves the rendered pixels, and the offset follows the amount the view
        // actually scrolled.
        const Size scrolled = fScroller->AlignedScroll(root, {d.x, d.y});
        fOffset = {fOffset.x + scrolled.width, fOffset.y + scrolled.height};
        moveContent({scrolled.width, scrolled.height});
    } else {
        // When nothing is visible, the exact clamped target is used and the whole pane is
        // repainted.
        fOffset = target;
        moveContent(d);
        Inval();
    }
    // Broadcasts after both the offset and the content have moved, so bars reading getThumbRect
    // see the new position.
    vork::BroadcastMessage<ScrollPaneListener>(this, &ScrollPaneListener::scrollOffsetChanged, this);
}

void ScrollPane::setScrollPosition(const Point& p)
{
    // Converts the absolute position into a delta; scroll then clamps it.
    scroll({p.x - fOffset.x, p.y - fOffset.y});
}

void ScrollPane::SetRect(const Rect& rect)
{
    Pane::SetRect(rect);
    // The bars and clamping depend on the pane's size, so the layout is redone after every rect
    // change.
    calcLayout();
}

bool ScrollPane::SupportsFeature(ViewFeature feature)
{
    switch (feature) {
    case 0:
        return (fOptions & kDragToScroll) != 0;
    case 2:
        return (fOptions & kBarsOnlyWhileInside) != 0;
    case 3:
    case 4:
    case 5:
        return true;
    default:
        return false;
    }
}

void ScrollPane::Draw(DrawingContext& context, const Region& region)
{
    // When layer-backed, the texture layer supplies the pixels, so direct drawing is skipped.
    if (!fWantsTextureLayer) {
        Pane::Draw(context, region);
    }
}

void ScrollPane::setWantsTextureLayer(bool wants)
{
    Pane::setWantsTextureLayer(wants);
    // Keeps the scroller's mode and both bars in step with the pane's texture-layer choice.
    if (fScroller) {
        fScroller->setLayerBacked(wants);
    }
    for (const std::shared_ptr<ScrollBar>& bar : {fHorizontalBar, fVerticalBar}) {
        if (bar) {
            bar->setWantsTextureLayer(wants);
        }
    }
}

void ScrollPane::setRootView(View* view)
{
    // A detached pane keeps no scroller, so that it never holds on to the view it left.
    fScroller = view ? std::make_unique<DeviceAlignedScroller>(view, fWantsTextureLayer) : nullptr;
    Pane::setRootView(view);
}

std::shared_ptr<Pane::TextureLayer> ScrollPane::createTextureLayer()
{
    return std::make_shared<ScrollPaneLayer>();
}

void ScrollPane::recalcLayout()
{
    // The thumbs are read before the extent is invalidated, so they reflect the old layout for the
    // comparison at the end.
    const Rect horizontalThumb = fHorizontalBar ? fHorizontalBar->getThumbRect() : Rect{};
    const Rect verticalThumb = fVerticalBar ? fVerticalBar->getThumbRect() : Rect{};
    invalidateVirtualBounds();
    const Size size = GetDimensions();
    const double barHeight = fHorizontalBar ? fHorizontalBar->GetDimensions().height : 0;
    // Repaints the old and new areas only when the frame actually changes.
    const auto place = [](ScrollBar& bar, const Rect& frame) {
        const Rect old = bar.GetRect();
        if (old.origin.x != frame.origin.x || old.origin.y != frame.origin.y || old.width != frame.width ||
            old.height != frame.height) {
            bar.Inval();
            bar.SetRect(frame);
            bar.Inval();
        }
    };
    if (fHorizontalBar) {
        // The horizontal bar spans the full width along the bottom; the vertical bar runs down the
        // right edge and stops above it.
        place(*fHorizontalBar, {{0, size.height - barHeight}, size.width, barHeight});
    }
    if (fVerticalBar) {
        const double barWidth = fVerticalBar->GetDimensions().width;
        place(*fVerticalBar, {{size.width - barWidth, 0}, barWidth, size.height - barHeight});
    }
    maybeComputeVirtualBounds();
    const Point clamped = clamp(fOffset);
    // A shrunken extent or a larger pane can leave the offset out of range. For example, offset
    // -900 over a new extent of 1000 in a 300-tall pane has a minimum of -700, so the pane scrolls
    // by +200.
    if (clamped.x != fOffset.x || clamped.y != fOffset.y) {
        scroll({clamped.x - fOffset.x, clamped.y - fOffset.y});
    }
    const auto invalIfMoved = [](const std::shared_ptr<ScrollBar>& bar, const Rect& before) {
        if (!bar) {
            return;
        }
        const Rect after = bar->getThumbRect();
        if (after.origin.x != before.origin.x || after.origin.y != before.origin.y ||
            after.width != before.width || after.height != before.height) {
            bar->Inval();
        }
    };
    invalIfMoved(fHorizontalBar, horizontalThumb);
    invalIfMoved(fVerticalBar, verticalThumb);
    updateScrollBarVisibility();
}

void ScrollPane::updateScrollBarVisibility()
{
    // A bar is needed when the content overflows the pane along it, as far as it can be scrolled.
    const Rect extent = fVirtualBounds.value_or(Rect{});
    const Size size = GetDimensions();
    const bool onlyWhileInside = (fOptions & kBarsOnlyWhileInside) != 0;
    // A drag in progress (fLastDragPoint set) also lets the bars show.
    const bool mayShow = !onlyWhileInside || fLastDragPoint || fPointerInside;
    if (fHorizontalBar) {
        // For example, an extent 500 wide in a 400-wide pane needs the horizontal bar, provided
        // mayShow allows it.
        fHorizontalBar->setShouldHide(!(mayShow && extent.width > size.width));
    }
    if (fVerticalBar) {
        fVerticalBar->setShouldHide(!(mayShow && extent.height > size.height));
    }
}

void ScrollPane::DoMousePosition(MousePosInfo info, const Point&, unsigned int)
{
    // Only the value 0 counts as inside. The bars are updated only when the state flips.
    const bool inside = info == 0;
    if (inside != fPointerInside) {
        fPointerInside = inside;
        updateScrollBarVisibility();
    }
}

void ScrollPane::DoMouseWheel(const Point&, unsigned int, double dx, double dy)
{
    // Wheel deltas are negated before scrolling.
    scroll({-dx, -dy});
}

bool ScrollPane::DoClick(const Point& p, unsigned int, bool)
{
    // Returns false when drag-to-scroll is off, so the click is not taken.
    if ((fOptions & kDragToScroll) == 0) {
        return false;
    }
    fClickPoint = p;
    fLastDragPoint = p;
    return true;
}

bool ScrollPane::DoTrack(const Point& p, unsigned int)
{
    if ((fOptions & kDragToScroll) == 0 || !fLastDragPoint || !fClickPoint) {
        return false;
    }
    // A drag begins only once the pointer is more than kDragThreshold from the click. From then
    // on, each move scrolls by the distance since the last point. Example: from a click at
    // (10,10), (13,13) is about 4.24 away and does nothing, while (14,14) is about 5.66 away and
    // scrolls by (4,4).
    if (fDragging || std::hypot(p.x - fClickPoint->x, p.y - fClickPoint->y) > kDragThreshold) {
        fDragging = true;
        const Point last = *fLastDragPoint;
        scroll({p.x - last.x, p.y - last.y});
        fLastDragPoint = p;
    }
    // Runs after every track, because a drag in progress lets the bars show.
    updateScrollBarVisibility();
    return true;
}

bool ScrollPane::DoMouseUp(const Point&, unsigned int modifiers)
{
    // Cleared before the visibility update below, so the bars can hide once the pointer is
    // outside.
    fLastDragPoint.reset();
    if (!fContentPane) {
        return false;
    }
    if (fClickPoint && !fDragging) {
        // A click, not a drag: the content's child under the click point hears the mouse-up.
        const Point origin = fContentPane->localOffset();
        // Converts the click into content coordinates. Children are visited in reverse order, and
        // the lambda returns true only for a child that contains the point and handles the
        // mouse-up.
        const Point inContent{fClickPoint->x - origin.x, fClickPoint->y - origin.y};
        fContentPane->ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
            return contains(child->GetRect(), inContent) &&
                   child->dispatchDoMouseUp(fContentPane->pointToPane(inContent, child), modifiers);
        });
    }
    // Resets the click state so the next press starts fresh.
    fClickPoint.reset();
    fDragging = false;
    updateScrollBarVisibility();
    return true;
}

} // namespace Pellix
