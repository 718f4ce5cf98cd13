// Where a pane lies: its frame, the conversions between its own, its container's, the root view's,
// another pane's and the screen's coordinates, its visible aperture, invalidation, the hand-down
// of the view's backing properties, and layout on request.

#include "Pane.h"

#include "Metal/PaneLayers.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace Pellix {

namespace {

// A rectangle's edges sorted so that left <= right and top <= bottom, even when width or height is
// negative.
struct Edges
{
    double left, top, right, bottom;

    bool operator==(const Edges&) const = default;
};

Edges edgesOf(const Rect& r)
{
    // Example: origin x 10 with width -4 gives left 6 and right 10.
    return {std::min(r.origin.x, r.origin.x + r.width), std::min(r.origin.y, r.origin.y + r.height),
            std::max(r.origin.x, r.origin.x + r.width), std::max(r.origin.y, r.origin.y + r.height)};
}

Rect moved(Rect r, const Point& by)
{
    r.origin.x += by.x;
    r.origin.y += by.y;
    return r;
}

// The overlap of the normalised rectangles, or nothing when they do not overlap.
bool intersect(const Rect& a, const Rect& b, Rect& result)
{
    const Edges ea = edgesOf(a);
    const Edges eb = edgesOf(b);
    const double left = std::max(ea.left, eb.left);
    const double top = std::max(ea.top, eb.top);
    const double right = std::min(ea.right, eb.right);
    const double bottom = std::min(ea.bottom, eb.bottom);
    // Rects that only touch (left == right) do not overlap. `result` is left untouched on false.
    // It may alias `a` or `b`, because both edge sets are read before it is written.
    if (left >= right || top >= bottom) {
        return false;
    }
    result = {{left, top}, right - left, bottom - top};
    return true;
}

} // namespace

void Pane::SetRect(const Rect& rect)
{
    const Rect old = fRect;
    fRect = rect;
    // The new rect is stored even when its normalised edges match the old ones. In that case, for
    // example {0,0,10,10} replaced by {10,10,-10,-10}, no listener hears of it.
    if (edgesOf(old) == edgesOf(rect)) {
        return;
    }
    // Only a size change drops the cached render and resizes the texture layer; a pure move keeps
    // both. The sizes are compared raw, not normalised.
    if (old.width != rect.width || old.height != rect.height) {
        fCachedRender.reset();
        if (fTextureLayer) {
            fTextureLayer->updateSize();
        }
    }
    maybeBroadcast(*this, *this, &PaneListener::boundsChanged);
}

Rect Pane::GetRect() const
{
    return fRect;
}

void Pane::MoveTo(double x, double y)
{
    SetRect({{x, y}, fRect.width, fRect.height});
}

void Pane::MoveTo(const Point& p)
{
    MoveTo(p.x, p.y);
}

void Pane::SetDimensions(double width, double height)
{
    // Negative sizes are clamped to 0.
    SetRect({fRect.origin, std::max(0.0, width), std::max(0.0, height)});
}

void Pane::SetDimensions(const Size& size)
{
    SetDimensions(size.width, size.height);
}

Size Pane::GetDimensions() const
{
    const Rect r = GetRect();
    return {r.width, r.height};
}

Point Pane::GetOrigin() const
{
    return GetRect().origin;
}

Rect Pane::GetLocalRect() const
{
    const Size size = GetDimensions();
    return {{0, 0}, size.width, size.height};
}

Point Pane::localOffset() const
{
    return GetRect().origin;
}

// Sums the origins up the container chain. A parent at (10, 20) in the root view with a child at
// (5, 5) gives (15, 25) for the child.
Point Pane::rootViewOffset() const
{
    const Point local = localOffset();
    if (std::shared_ptr<Pane> parent = fContainer.getPane()) {
        const Point above = parent->rootViewOffset();
        return {above.x + local.x, above.y + local.y};
    }
    return local;
}

Point Pane::pointToRootView(const Point& p) const
{
    const Point offset = rootViewOffset();
    return {p.x + offset.x, p.y + offset.y};
}

Point Pane::pointFromRootView(const Point& p) const
{
    const Point offset = rootViewOffset();
    return {p.x - offset.x, p.y - offset.y};
}

Rect Pane::rectToRootView(const Rect& r) const
{
    return {pointToRootView(r.origin), r.width, r.height};
}

Rect Pane::rectFromRootView(const Rect& r) const
{
    return {pointFromRootView(r.origin), r.width, r.height};
}

Point Pane::pointToPane(const Point& p, std::shared_ptr<Pane> other) const
{
    // A null pane, or a pane under another root view, gives (0, 0), which cannot be told apart
    // from a real origin.
    if (!other || other->getRootView() != getRootView()) {
        return {};
    }
    return other->pointFromRootView(pointToRootView(p));
}

Point Pane::pointFromPane(const Point& p, std::shared_ptr<Pane> other) const
{
    if (!other || other->getRootView() != getRootView()) {
        return {};
    }
    return pointFromRootView(other->pointToRootView(p));
}

Rect Pane::rectToPane(const Rect& r, std::shared_ptr<Pane> other) const
{
    // The conversions only translate, so width and height carry over unchanged.
    return {pointToPane(r.origin, std::move(other)), r.width, r.height};
}

Rect Pane::rectFromPane(const Rect& r, std::shared_ptr<Pane> other) const
{
    return {pointFromPane(r.origin, std::move(other)), r.width, r.height};
}

Point Pane::ViewToScreen(const Point& p) const
{
    // A pane without a root view or a container answers (0, 0).
    if (!fRootView || !fContainer) {
        return {};
    }
    return fRootView->ViewToScreen(pointToRootView(p));
}

Point Pane::ViewToWindow(const Point& p) const
{
    if (!fRootView || !fContainer) {
        return {};
    }
    return fRootView->ViewToWindow(pointToRootView(p));
}

Rect Pane::GetAperture() const
{
    // Collects the pane ancestors nearest first, so the reverse walk below starts from the
    // outermost.
    std::vector<std::shared_ptr<Pane>> ancestors;
    IterateAncestors([&](const ParentView& ancestor) {
        if (std::shared_ptr<Pane> pane = ancestor.getPane()) {
            ancestors.push_back(pane);
        }
        return true;
    });
    if (!fRootView) {
        return {};
    }
    // Starts from the whole root view and clips it by each ancestor's rect, moved into root
    // coordinates by the sum of the origins of the ancestors above it.
    Rect visible = fRootView->GetLocalRect();
    Point offset;
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        if (!intersect(visible, moved((*ancestor)->GetRect(), offset), visible)) {
            return {};
        }
        const Point local = (*ancestor)->localOffset();
        offset = {offset.x + local.x, offset.y + local.y};
    }
    if (!intersect(visible, moved(GetRect(), offset), visible)) {
        // With no overlap, the answer is a zero-size rect at the clipped origin, in container
        // coordinates, rather than the zero rect.
        return {{visible.origin.x - offset.x, visible.origin.y - offset.y}, 0, 0};
    }
    // The result is in the container's coordinates, the same space as GetRect. GetLocalAperture
    // subtracts the pane's own origin from it.
    return moved(visible, {-offset.x, -offset.y});
}

Rect Pane::GetLocalAperture() const
{
    const Point local = localOffset();
    return moved(GetAperture(), {-local.x, -local.y});
}

void Pane::Inval()
{
    if (std::shared_ptr<UIBackingManager> manager = getBackingManager()) {
        // Invalidates the whole local rect, not just the visible aperture.
        manager->InvalRect(rectToRootView(GetLocalRect()));
    }
}

void Pane::dispatchBackingPropertiesChanged(const PlatformViewBackingProperties& properties)
{
    // Iterates a copy, so a child may change fSubPanes while handling the call. Children are
    // handled before this pane.
    for (const std::shared_ptr<Pane>& child : std::vector(fSubPanes)) {
        child->dispatchBackingPropertiesChanged(properties);
    }
    backingPropertiesChanged(properties);
}

void Pane::backingPropertiesChanged(const PlatformViewBackingProperties& properties)
{
    // Any cached render belongs to the old backing, so it is dropped. Wanted layers are made
    // lazily here, now that a backing exists, and every layer is then given the new properties.
    fCachedRender.reset();
    if (fWantsTextureLayer && !fTextureLayer) {
        setupTextureLayer();
    }
    if (fWantsGradientLayer && !fGradientLayer) {
        setupGradientLayer();
    }
    if (fTextureLayer) {
        fTextureLayer->updateBackingProperties(properties);
    }
    if (fGradientLayer) {
        fGradientLayer->updateBackingProperties(properties);
    }
    if (fFilterLayer) {
        fFilterLayer->updateBackingProperties(properties);
    }
    Inval();
}

void Pane::SetupFont(FontID font, unsigned int size, const RGBAColor& color)
{
    if (fRootView) {
        fRootView->SetupFont(font, size, color);
    }
}

double Pane::StringWidth(const UString& text) const
{
    return fRootView ? fRootView->StringWidth(text) : 0.0;
}

bool Pane::IsViewActive() const
{
    return fRootView && fRootView->IsViewActive();
}

void Pane::ShowMouse(bool show)
{
    if (fRootView) {
        fRootView->ShowMouse(show);
    }
}

void Pane::PlaceInView(std::shared_ptr<Pane> parent, double x, double y)
{
    if (!parent) {
        return;
    }
    // The pane joins the parent first, so the move's bounds notification fires with the pane
    // already inside it.
    parent->addPane(shared_from_this());
    MoveTo(x, y);
}

void Pane::PlaceInView(std::shared_ptr<Pane> parent, const Point& p)
{
    PlaceInView(std::move(parent), p.x, p.y);
}

void Pane::PlaceInView(View* view, double x, double y)
{
    if (view) {
        PlaceInView(view->getRootPane(), x, y);
    }
}

void Pane::PlaceInView(View* view, const Point& p)
{
    PlaceInView(view, p.x, p.y);
}

void Pane::runLayout()
{
    // Both flags are cleared whether recalcLayout returns or throws; an exception is rethrown.
    fLayoutRunning = true;
    try {
        recalcLayout();
    } catch (...) {
        fLayoutRunning = false;
        fLayoutPending = false;
        throw;
    }
    fLayoutRunning = false;
    fLayoutPending = false;
}

void Pane::calcLayout()
{
    // A call made during layout is dropped, not queued.
    if (fLayoutRunning) {
        return;
    }
    // While suppressed, the request is only remembered.
    if (fLayoutSuppression != 0) {
        fLayoutPending = true;
        return;
    }
    runLayout();
}

void Pane::suppressCalcLayout()
{
    ++fLayoutSuppression;
}

void Pane::unsuppressCalcLayout()
{
    --fLayoutSuppression;
    // Runs one layout only when the outermost suppression ends and a request was deferred. Two
    // nested suppressions with three calcLayout calls inside give a single layout at the last
    // unsuppress.
    if (fLayoutSuppression == 0 && fLayoutPending && !fLayoutRunning) {
        runLayout();
    }
}

// Scoped suppression: it starts here and ends in the destructor.
Pane::WithCalcLayoutSuppressed::WithCalcLayoutSuppressed(Pane& pane) : fPane(pane)
{
    fPane.suppressCalcLayout();
}

Pane::WithCalcLayoutSuppressed::~WithCalcLayoutSuppressed()
{
    // An exception from the deferred layout must not leave the destructor, so it ends the program
    // instead.
    try {
        fPane.unsuppressCalcLayout();
    } catch (...) {
        std::terminate();
    }
}

// The base pane has nothing to lay out.
void Pane::recalcLayout() {}

} // namespace Pellix
