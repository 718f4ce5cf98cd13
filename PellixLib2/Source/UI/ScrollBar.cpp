// The thumb of a scroll bar: where it lies for the owner's offset and extent, and how dragging it
// scrolls the owner.

#include "ScrollBar.h"

#include "ScrollPane.h"

#include <algorithm>
#include <cmath>

namespace Pellix {

namespace {

// Handles rectangles with negative sizes. For origin 10 and size -4, lowEdge gives 6 and highEdge
// gives 10.
double lowEdge(double origin, double size)
{
    return std::min(origin, origin + size);
}

double highEdge(double origin, double size)
{
    return std::max(origin, origin + size);
}

// Upcasts to the ScrollPaneListener provider base, so the dependent calls use that base's list
// rather than another base's.
vork::Provider<ScrollPaneListener>& listenersOf(ScrollPane& pane)
{
    return pane;
}

} // namespace

ScrollBar::ScrollBar(bool vertical) : fVertical(vertical) {}

// Any scroll of the owner invalidates the whole bar, so the thumb repaints at its new place.
void ScrollBar::scrollOffsetChanged(ScrollPane*)
{
    Inval();
}

// Unregisters from the previous owner first, so that owner no longer broadcasts to this bar. The
// scroll pane holds its bars strongly while the bar holds the owner weakly, so the two do not keep
// each other alive.
void ScrollBar::setOwner(std::shared_ptr<ScrollPane> owner)
{
    if (std::shared_ptr<ScrollPane> previous = fOwner.lock()) {
        listenersOf(*previous).RemoveDependentImpl(this);
    }
    fOwner = owner;
    if (owner) {
        listenersOf(*owner).AddDependentImpl(this);
    }
}

Rect ScrollBar::getThumbRect() const
{
    const std::shared_ptr<ScrollPane> owner = fOwner.lock();
    if (!owner || !owner->getContentPane()) {
        return {};
    }
    // Uses only the extent as last computed, because this method is const and cannot recompute it.
    // While the extent is out of date, the thumb is the zero rectangle.
    const std::optional<Rect> extent = owner->getComputedVirtualBounds();
    if (!extent) {
        return {};
    }
    const Rect bar = GetLocalRect();
    const Point offset = owner->getScrollPosition();
    const Size visible = owner->GetDimensions();
    // lowEdge normalises a bar whose width or height is negative.
    const double left = lowEdge(bar.origin.x, bar.width);
    const double top = lowEdge(bar.origin.y, bar.height);
    if (fVertical) {
        if (extent->height == 0) {
            return {};
        }
        // Traced example: with offset.y -300, extent height 1200, bar height 400 and visible
        // height 300, start is 0.25. The thumb then begins 100 below the bar's top and is
        // 400·300/1200 = 100 tall.
        const double start = -offset.y / extent->height;
        return {{left, top + start * bar.height},
                std::abs(bar.width),
                bar.height * visible.height / extent->height};
    }
    if (extent->width == 0) {
        return {};
    }
    const double start = -offset.x / extent->width;
    // Works the same along x. The thumb's length is the bar's length scaled by the visible
    // fraction of the content.
    return {{left + start * bar.width, top}, bar.width * visible.width / extent->width, std::abs(bar.height)};
}

// Returns true even without a thumb, so the click is always taken by the bar. Tracking starts only
// on the thumb, and a click on the track does not page.
bool ScrollBar::DoClick(const Point& p, unsigned int, bool)
{
    const Rect thumb = getThumbRect();
    if (thumb.width <= 0 || thumb.height <= 0) {
        return true;
    }
    // The thumb's edges count as inside.
    if (thumb.origin.x <= p.x && p.x <= thumb.origin.x + thumb.width && thumb.origin.y <= p.y &&
        p.y <= thumb.origin.y + thumb.height) {
        fTrackPoint = p;
    }
    return true;
}

bool ScrollBar::DoTrack(const Point& p, unsigned int)
{
    const std::shared_ptr<ScrollPane> owner = fOwner.lock();
    if (!fTrackPoint || !owner) {
        return false;
    }
    const Rect thumb = getThumbRect();
    const Rect bar = GetLocalRect();
    const Rect extent = owner->getVirtualBounds();
    // Along the bar: the pointer's movement, the thumb's edges, the bar's far edge, the content's
    // extent and the bar's length.
    const double moved = fVertical ? p.y - fTrackPoint->y : p.x - fTrackPoint->x;
    const double thumbLow =
        fVertical ? lowEdge(thumb.origin.y, thumb.height) : lowEdge(thumb.origin.x, thumb.width);
    const double thumbHigh =
        fVertical ? highEdge(thumb.origin.y, thumb.height) : highEdge(thumb.origin.x, thumb.width);
    const double barHigh = fVertical ? highEdge(bar.origin.y, bar.height) : highEdge(bar.origin.x, bar.width);
    const double content = fVertical ? extent.height : extent.width;
    const double length = fVertical ? GetDimensions().height : GetDimensions().width;
    // Clamps the move so the thumb stays between coordinate 0 and the bar's far edge. Example:
    // with the thumb at 100..200 in a bar ending at 400, a move of +250 gives a step of 200.
    const double step = std::min(std::max(moved, -thumbLow), barHigh - thumbHigh);
    if (step != 0 && length != 0) {
        // The track point advances only when the thumb moves.
        fTrackPoint = p;
        // Converts bar distance into content distance, with the sign reversed because dragging the
        // thumb down moves the content up. A step of 50 with content 1200 and length 400 gives
        // -150, which the owner clamps again in scroll.
        const double by = -step * content / length;
        owner->scroll(fVertical ? Point{0, by} : Point{by, 0});
    }
    return true;
}

bool ScrollBar::DoMouseUp(const Point&, unsigned int)
{
    // Clears tracking before the hide check, so isTracking is false from here on.
    fTrackPoint.reset();
    if (fShouldHide) {
        ShowHide(false);
    }
    return true;
}

void ScrollBar::setShouldHide(bool hide)
{
    // Repeated requests are ignored. While tracking, only fShouldHide changes, and DoMouseUp
    // applies it.
    if (hide == fShouldHide) {
        return;
    }
    fShouldHide = hide;
    if (!isTracking()) {
        ShowHide(!hide);
    }
}

} // namespace Pellix
