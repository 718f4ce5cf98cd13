// The view's members that panes call, as a double until the view itself is built.

#include "ViewDouble.h"

#include "UI/PaneDerivedFrom.h"

#include <sstream>

namespace Pellix {

namespace {

class PlainRootPane : public PaneDerivedFrom<PlainRootPane, Pane>
{};

} // namespace

// The backing manager is made with this view as its owner. getBackingManager hands out shared
// references to it, so the manager can outlive the view, which is why the destructor calls
// forgetOwner.
View::View() : fImpl(std::make_unique<Impl>())
{
    fImpl->backingManager = std::make_shared<DelegatingBackingManager<View>>(this);
    fImpl->rootPane = std::make_shared<PlainRootPane>();
    // The view becomes the root pane's container.
    fImpl->rootPane->setContainer(Pane::ParentView(this));
}

View::~View()
{
    fImpl->backingManager->forgetOwner();
}

View* View::getContainer() const
{
    return fImpl->container;
}

std::shared_ptr<Pane> View::getRootPane() const
{
    return fImpl->rootPane;
}

void View::ShowHide(bool show)
{
    fImpl->hidden = !show;
}

void View::SetRect(const Rect& rect)
{
    fImpl->rect = rect;
    // The root pane follows the view's size but always sits at origin zero. A rect of
    // {{5,7},100,50} gives the root pane {{0,0},100,50}.
    fImpl->rootPane->SetRect(GetLocalRect());
}

bool View::IsVisible() const
{
    return !fImpl->hidden;
}

bool View::IsViewActive() const
{
    return fImpl->active;
}

// Does nothing; the double has no cursor.
void View::ShowMouse(bool) {}

Point View::ViewToScreen(const Point& point) const
{
    // View, window and screen coordinates coincide in the double, so the point comes back
    // unchanged.
    return point;
}

Point View::ViewToWindow(const Point& point) const
{
    return point;
}

Rect View::GetLocalRect() const
{
    return {{0, 0}, fImpl->rect.width, fImpl->rect.height};
}

void View::SetupFont(FontID font, unsigned int size, const RGBAColor& color)
{
    fImpl->measuring.SetupFont(font, size, color);
}

double View::StringWidth(const UString& text) const
{
    return fImpl->measuring.StringWidth(text);
}

void View::updateMousePositionTrackingArea()
{
    // Only counts the calls, in trackingAreaUpdates.
    ++fImpl->trackingAreaUpdates;
}

Rect View::deviceAlignedLocalRect(const Rect& rect, Rect::AlignmentOptions options)
{
    // The argument is left as it is; only the copy is aligned.
    Rect aligned = rect;
    aligned.AlignEdges(options);
    return aligned;
}

void View::InvalRect(const Rect& rect)
{
    // With recordsInvalidations off, nothing is kept.
    if (fImpl->recordsInvalidations) {
        fImpl->invalidations.push_back("InvalRect " + PaneDoubles::describe(rect));
    }
}

void View::InvalRegion(const Region& region)
{
    if (fImpl->recordsInvalidations) {
        // A region is recorded only by its bounding box, so two regions with the same box give the
        // same entry.
        fImpl->invalidations.push_back("InvalRegion " + PaneDoubles::describe(region.GetBoundingBox()));
    }
}

void View::initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane, DrawingContext& context)
{
    const Point origin = context.getOrigin();
    // Moves back by the context's origin so that the ancestors' translations below start from
    // zero.
    context.TranslateCTM(-origin.x, -origin.y);
    // The clip is reset so that only the ancestors' clips apply.
    context.resetClip();
    std::vector<std::shared_ptr<Pane>> ancestors;
    // Collects only the ancestors that are panes, skipping any that is not. Returning true keeps
    // the walk going.
    pane->IterateAncestors([&](const Pane::ParentView& ancestor) {
        if (std::shared_ptr<Pane> parent = ancestor.getPane()) {
            ancestors.push_back(parent);
        }
        return true;
    });
    // Walked in reverse, so the ancestor collected last is applied first. Each one translates by
    // its local offset and then clips to its local rect in that translated space.
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        const Point offset = (*ancestor)->localOffset();
        context.TranslateCTM(offset.x, offset.y);
        context.Clip((*ancestor)->GetLocalRect());
    }
}

PlatformViewBackingProperties View::getBackingProperties() const
{
    return fImpl->backingProperties;
}

double View::getBackingScale() const
{
    return fImpl->backingProperties.impl()->scale;
}

void View::SetAlpha(float alpha)
{
    fImpl->alpha = alpha;
}

float View::GetAlpha() const
{
    return fImpl->alpha;
}

std::shared_ptr<DelegatingBackingManager<View>> View::getBackingManager() const
{
    return fImpl->backingManager;
}

} // namespace Pellix

namespace PaneDoubles {

std::string describe(const Pellix::Rect& rect)
{
    std::ostringstream text;
    // Uses ostream's default formatting. For example, {{0,0},12.5,30} gives "0 0 12.5 30".
    text << rect.origin.x << ' ' << rect.origin.y << ' ' << rect.width << ' ' << rect.height;
    return text.str();
}

} // namespace PaneDoubles
