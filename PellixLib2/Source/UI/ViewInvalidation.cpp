// The view's invalid region: what the panes and the view invalidate, what the frame draw redraws
// through the root pane, and how a context is prepared to draw a single pane.

#include "View.h"

#include "DrawingContext.h"
#include "Pane.h"
#include "ViewData.h"
#include "ViewRects.h"

#include <cmath>
#include <vector>

namespace Pellix {

// Clips the rectangle to the local rectangle and adds it to the invalid region, rounded outward to
// whole points. Nothing is added or requested when the local rectangle is empty, when there is no
// view data, or when the rectangle misses the view.
void View::InvalRect(const Rect& rect)
{
    const Rect local = GetLocalRect();
    if (ViewRects::isEmpty(local) || !fViewData) {
        return;
    }
    const std::optional<Rect> inside = ViewRects::intersection(rect, local);
    if (!inside) {
        return;
    }
    // Whole points, rounded outward.
    const double left = std::floor(inside->origin.x);
    const double top = std::floor(inside->origin.y);
    const double right = std::ceil(inside->origin.x + inside->width);
    const double bottom = std::ceil(inside->origin.y + inside->height);
    // For example, an x of 1.2 and a width of 3.5 give left 1 and right ceil(4.7) = 5, so a width
    // of 4 is added, which covers every partly touched point.
    fViewData->invalidRegion.Union(Rect{{left, top}, right - left, bottom - top});
    requestScreenUpdate();
}

void View::InvalRegion(const Region& region)
{
    // Unlike InvalRect, the region is added unclipped; doDrawRootPane later cuts it to the local
    // rectangle.
    if (ViewRects::isEmpty(GetLocalRect()) || !fViewData) {
        return;
    }
    fViewData->invalidRegion.Union(region);
    requestScreenUpdate();
}

void View::Inval()
{
    const Rect local = GetLocalRect();
    if (ViewRects::isEmpty(local) || !fViewData) {
        return;
    }
    fViewData->invalidRegion.Union(local);
    requestScreenUpdate();
}

// Only removes the region; it does not ask for a screen update.
void View::validateRegion(const Region& region)
{
    if (fViewData) {
        fViewData->invalidRegion.Diff(region);
    }
}

Region View::getInvalRegion() const
{
    return fViewData ? fViewData->invalidRegion : Region();
}

// The pointer aims into the view data itself, so changes through it act on the stored region. It
// is null for a null view or one without view data.
Region* GetInvalRegion(View* view)
{
    return view && view->fViewData ? &view->fViewData->invalidRegion : nullptr;
}

void View::doDrawRootPane(DrawingContext& context)
{
    if (!fRootPane || !fViewData) {
        return;
    }
    Region& invalid = fViewData->invalidRegion;
    // The stored region is cut in place, so invalid parts outside the local rectangle, such as
    // those left after the view shrank, are dropped for good before the panes draw.
    invalid.Intersect(Region(GetLocalRect()));
    fRootPane->Draw(context, invalid);
}

void DrawRootPane(View* view, DrawingContext& context)
{
    if (view) {
        view->doDrawRootPane(context);
    }
}

void View::initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane, DrawingContext& context)
{
    const Point origin = context.getOrigin();
    // Undoes the context's current origin translation and clip, so the pane's setup starts from
    // the view's own coordinates.
    context.TranslateCTM(-origin.x, -origin.y);
    context.resetClip();
    if (!pane) {
        return;
    }
    std::vector<std::shared_ptr<Pane>> ancestors;
    // Ancestors whose pane is empty are skipped.
    pane->IterateAncestors([&](const Pane::ParentView& ancestor) {
        if (std::shared_ptr<Pane> parent = ancestor.getPane()) {
            ancestors.push_back(parent);
        }
        return true;
    });
    // Walks the collected list in reverse of the order IterateAncestors gave it. Each ancestor's
    // offset adds to the translation, and its local rectangle narrows the clip in that translated
    // space.
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        const Point offset = (*ancestor)->localOffset();
        context.TranslateCTM(offset.x, offset.y);
        context.Clip((*ancestor)->GetLocalRect());
    }
}

} // namespace Pellix
