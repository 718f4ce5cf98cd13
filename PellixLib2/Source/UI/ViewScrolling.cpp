// Scrolling a rectangle of the view: the host moves the rendered pixels by whole device pixels, the
// parts that were already invalid move with the content, and the strips the scroll exposed are
// invalidated.

#include "View.h"

#include "Region.h"
#include "ViewMacCocoa.h"
#include "ViewRects.h"

#include <vector>

namespace Pellix {

namespace {

// The far ends of the bands the exposed strips are cut from.
constexpr double kBandStart = -1073741824.0;
// The two ends lie far outside any view, so each band below is bounded only on the side set by the
// scroll until it is clipped to the visible area.
constexpr double kBandEnd = 1073741823.0;

bool isZero(const Size& amount)
{
    // Exact comparison: only an amount of zero on both axes counts as no scroll.
    return amount.width == 0 && amount.height == 0;
}

Rect band(double left, double top, double right, double bottom)
{
    // Takes edges, not a size: band(0, 0, 10, 5) is the rectangle at 0,0 of 10 by 5.
    return {{left, top}, right - left, bottom - top};
}

} // namespace

Size View::getDeviceAlignedScrollAmount(const Rect& viewport, const Size& nominal)
{
    ViewMacCocoa* host = getHostView();
    // Without a host the nominal amount comes back unchanged.
    return host ? host->getDeviceAlignedScrollAmountForViewport(viewport, nominal) : nominal;
}

Size View::scrollRect(const Rect& rect, const Size& amount)
{
    ViewMacCocoa* host = getHostView();
    // The host returns the amount it really moved the pixels, which the region updates below use;
    // with no host nothing moves and both updates return early on the zero amount.
    const Size scrolled = host ? host->scrollViewport(rect, amount) : Size{};
    // The old invalid region is moved before the exposed strips are invalidated; in the other
    // order the new strips would be shifted along with it.
    scrollUpdateRgn(rect, scrolled);
    invalForScroll(rect, scrolled);
    return scrolled;
}

void View::scrollUpdateRgn(const Rect& rect, const Size& amount)
{
    if (isZero(amount) || !fViewData) {
        return;
    }
    const std::optional<Rect> area = ViewRects::intersection(rect, GetLocalRect());
    if (!area) {
        return;
    }
    const Region invalid = getInvalRegion();
    Region moving{*area};
    moving.Intersect(invalid);
    // The invalid parts inside the scrolled area are validated, as their content moves; the full
    // invalid region read before this is still walked below.
    validateRegion(moving);

    std::vector<Rect> rects;
    invalid.GetRects(rects);
    for (const Rect& piece : rects) {
        // Each piece is grown outward to whole device pixels before the shift, then clipped back
        // to the scrolled area.
        Rect moved = deviceAlignedLocalRect(piece, Rect::AlignOutset);
        moved.origin.x += amount.width;
        moved.origin.y += amount.height;
        if (std::optional<Rect> inside = ViewRects::intersection(moved, *area)) {
            // A one-point margin on each side covers pixels touched by rounding: an inside
            // rectangle at 10,10 of 4 by 4 invalidates 9,9 of 6 by 6.
            InvalRect({{inside->origin.x - 1, inside->origin.y - 1}, inside->width + 2, inside->height + 2});
        }
    }
}

void View::invalForScroll(const Rect& rect, const Size& amount)
{
    if (isZero(amount)) {
        return;
    }
    const std::optional<Rect> visible = ViewRects::intersection(rect, GetLocalRect());
    if (!visible) {
        return;
    }
    const Rect r = ViewRects::normalized(rect);
    const double left = r.origin.x;
    const double top = r.origin.y;
    const double right = left + r.width;
    const double bottom = top + r.height;

    std::vector<Rect> strips;
    // A positive amount exposes a strip at the start edge as wide as the amount, a negative one a
    // strip at the far edge: a rectangle from x 0 to 100 scrolled by +10 exposes x below 10, by
    // -10 exposes x from 90.
    if (amount.width > 0) {
        strips.push_back(band(kBandStart, kBandStart, left + amount.width, kBandEnd));
    } else if (amount.width < 0) {
        strips.push_back(band(right + amount.width, kBandStart, kBandEnd, kBandEnd));
    }
    if (amount.height > 0) {
        strips.push_back(band(kBandStart, kBandStart, kBandEnd, top + amount.height));
    } else if (amount.height < 0) {
        strips.push_back(band(kBandStart, bottom + amount.height, kBandEnd, kBandEnd));
    }
    for (const Rect& strip : strips) {
        // Each strip is clipped to the visible part of the rectangle, so a diagonal scroll
        // invalidates two strips that overlap at a corner.
        if (std::optional<Rect> exposed = ViewRects::intersection(strip, *visible)) {
            InvalRect(*exposed);
        }
    }
}

} // namespace Pellix
