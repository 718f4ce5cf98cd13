// The view's life, its place among the other views, and the state it keeps in its host view.

#include "View.h"

#include "AnimationManager.h"
#include "DrawingContext.h"
#include "Pane.h"
#include "RootPane.h"
#include "ViewData.h"
#include "ViewMacCocoa.h"

#include "UString/UStringConvertMac.h"

#include <AppKit/NSWindow.h>

#include <typeinfo>

namespace Pellix {

View::ViewData::ViewData(ViewMacCocoa* host) : hostView(host) {}

View::ViewData::~ViewData()
{
    // The host leaves its superview here, in the body, before the scoped member that references it
    // is destroyed.
    if (hostView) {
        hostView->removeFromSuperview();
    }
}

// The backing manager receives this pointer before the body runs; it is shared, so it can outlive
// the view, which is why the destructor makes it forget its owner.
View::View() : fBackingManager(std::make_shared<DelegatingBackingManager<View>>(this))
{
    // The host is created first and bound back to this view; the root pane, the invalid region and
    // the animation manager all follow it.
    fViewData = std::make_unique<ViewData>(ViewMacCocoa::create());
    fViewData->hostView->setPellixView(this);
    fRootPane = std::make_shared<RootPane>();
    fRootPane->setContainer(Pane::ParentView(this));
    // An infinite region makes the whole view count as invalid from the start, whatever size it is
    // later given.
    fViewData->invalidRegion.MakeInfinite();
    fAnimationManager = std::make_unique<AnimationManager>(this);
}

View::~View()
{
    // Done first, before any detaching, so the shared manager no longer refers to this view during
    // the rest of the teardown.
    fBackingManager->forgetOwner();
    RemoveFromSuperview();
    // Subviews that outlive this view must not go on pointing at it.
    IterateAllSubViews([](View* child) {
        child->getHostView()->setPellixParentView(nullptr);
        child->getHostView()->setRecordedSuperview(nullptr);
    });
    // Unbinding the host is what lets dispatchDoClick see, through a retained host, that a click
    // destroyed this view.
    if (ViewMacCocoa* host = getHostView()) {
        host->setPellixView(nullptr);
    }
    // A root pane kept elsewhere must not go on pointing at this view.
    if (fRootPane) {
        fRootPane->setContainer(Pane::ParentView());
    }
}

ViewMacCocoa* View::getHostView() const
{
    return fViewData ? fViewData->hostView.get() : nullptr;
}

AnimationManager& View::getAnimationManager() const
{
    // Never null after construction, since the constructor creates it.
    return *fAnimationManager;
}

// Tree.

void View::PlaceInView(View* parent, double x, double y)
{
    // A null parent leaves the view where it is, and its position unchanged.
    if (!parent) {
        return;
    }
    // Adding comes before moving, so the SetRect under MoveTo finds the new parent and invalidates
    // in it, not in the old one.
    parent->addView(this);
    MoveTo(x, y);
}

void View::PlaceInView(View* parent, const Point& p)
{
    PlaceInView(parent, p.x, p.y);
}

void View::addView(View* child)
{
    ViewMacCocoa* host = getHostView();
    ViewMacCocoa* childHost = child ? child->getHostView() : nullptr;
    // Nothing changes when either view lacks a host, or when the child is null.
    if (!host || !childHost) {
        return;
    }
    childHost->setPellixParentView(this);
    childHost->setRecordedSuperview(host);
    host->addSubview(childHost);
    // Events the child host does not handle go on to this view's host.
    childHost->setNextResponder(host);
    // The child's listeners are told, with the child as the argument.
    vork::BroadcastMessage(child, &ViewListener::parentViewChanged, child);
}

void View::RemoveFromSuperview()
{
    ViewMacCocoa* host = getHostView();
    if (!host) {
        return;
    }
    // The animation timer stops before the host is detached, and listeners are told even when the
    // view had no superview.
    host->stopAnimationTimer();
    host->setRecordedSuperview(nullptr);
    host->setPellixParentView(nullptr);
    host->removeFromSuperview();
    vork::BroadcastMessage(this, &ViewListener::parentViewChanged, this);
}

View* View::getContainer() const
{
    ViewMacCocoa* host = getHostView();
    View* parent = host ? host->pellixParentView() : nullptr;
    ViewMacCocoa* parentHost = parent ? parent->getHostView() : nullptr;
    // A missing parent, a parent sharing this host, or a parent host whose dynamic type is a
    // subclass of ViewMacCocoa all give null.
    if (!parentHost || parentHost == host || typeid(*parentHost) != typeid(ViewMacCocoa)) {
        return nullptr;
    }
    return parent;
}

namespace {

// The views of the host's direct subviews that are host views, in subview order.
std::vector<View*> subViewsOf(ViewMacCocoa* host)
{
    std::vector<View*> views;
    if (!host) {
        return views;
    }
    // Subviews that are not host views, and hosts no view is bound to, are skipped.
    for (NS::View* subview : host->subviews()) {
        if (auto* subHost = dynamic_cast<ViewMacCocoa*>(subview)) {
            if (View* view = subHost->pellixView()) {
                views.push_back(view);
            }
        }
    }
    return views;
}

} // namespace

bool View::IterateSubViews(std::function<bool(View*)> fn) const
{
    // The walk goes over a snapshot vector, so fn may add or remove subviews without disturbing
    // it.
    for (View* view : subViewsOf(getHostView())) {
        if (fn(view)) {
            return true;
        }
    }
    return false;
}

bool View::ReverseIterateSubViews(std::function<bool(View*)> fn) const
{
    const std::vector<View*> views = subViewsOf(getHostView());
    for (auto view = views.rbegin(); view != views.rend(); ++view) {
        if (fn(*view)) {
            return true;
        }
    }
    return false;
}

void View::IterateAllSubViews(std::function<void(View*)> fn) const
{
    // Answering false keeps the walk going, so every subview is visited.
    IterateSubViews([&](View* view) {
        fn(view);
        return false;
    });
}

void View::ReverseIterateAllSubViews(std::function<void(View*)> fn) const
{
    ReverseIterateSubViews([&](View* view) {
        fn(view);
        return false;
    });
}

// The root pane.

std::shared_ptr<Pane> View::getRootPane() const
{
    return fRootPane;
}

void View::removePane(std::shared_ptr<Pane> p)
{
    // A null pane or any pane other than the root is ignored.
    if (!p || p != fRootPane) {
        return;
    }
    // The parameter holds its own reference, so the pane survives this reset while it is detached.
    fRootPane.reset();
    p->RemoveFromSuperview();
    // The pane outlives its place here: it and its subtree no longer know this view.
    p->setContainer(Pane::ParentView());
}

// State kept in the host.

void View::SetToolTip(const UString& text)
{
    ViewMacCocoa* host = getHostView();
    if (!host) {
        return;
    }
    // Empty text removes the host's tooltips rather than setting an empty one.
    if (text.empty()) {
        host->removeAllToolTips();
        return;
    }
    host->setToolTip(UStringToCF(text).get());
}

void View::ShowHide(bool show)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->setHidden(!show);
    }
}

void View::EnableKeyFocus(bool enable)
{
    ViewMacCocoa* host = getHostView();
    // Both enabling and disabling need the window; without one nothing happens.
    NS::Window* window = host ? host->window() : nullptr;
    if (!window) {
        return;
    }
    if (enable) {
        window->makeFirstResponder(host);
    } else {
        // Disabling passes key focus on to the window's next key view instead of leaving it with
        // no responder.
        window->selectNextKeyView(nullptr);
    }
}

void View::Enable(bool enable)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->setEnabled(enable);
    }
    // The view is invalidated even without a host.
    Inval();
}

bool View::IsVisible() const
{
    ViewMacCocoa* host = getHostView();
    // A hidden ancestor makes the view count as invisible even when its own host is shown.
    return host && !host->isHiddenOrHasHiddenAncestor();
}

bool View::isHidden() const
{
    ViewMacCocoa* host = getHostView();
    return host && host->isHidden();
}

bool View::IsViewActive() const
{
    ViewMacCocoa* host = getHostView();
    NS::Window* window = host ? host->window() : nullptr;
    // Active means the host's window is the key window.
    return window && window->isKeyWindow();
}

bool View::IsEnabled() const
{
    ViewMacCocoa* host = getHostView();
    return host && host->isEnabled();
}

void View::DrawNow()
{
    if (ViewMacCocoa* host = getHostView()) {
        // Draws at once through the host instead of waiting for the next screen update.
        host->display();
    }
}

bool View::isOpaque()
{
    return true;
}

void View::EnableClickThrough(bool enable)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->setClickThrough(enable);
    }
}

void View::SetupFont(FontID font, unsigned int size, const RGBAColor& color)
{
    ViewMacCocoa* host = getHostView();
    // Without a drawing context on the host the font setup is dropped.
    if (host && host->drawingContext()) {
        host->drawingContext()->SetupFont(font, size, color);
    }
}

double View::StringWidth(const UString& text) const
{
    ViewMacCocoa* host = getHostView();
    // Answers 0 without a host or a drawing context.
    return host && host->drawingContext() ? host->drawingContext()->StringWidth(text) : 0.0;
}

void View::updateMousePositionTrackingArea()
{
    if (ViewMacCocoa* host = getHostView()) {
        host->updateTrackingAreas();
    }
}

bool View::inLiveResize()
{
    ViewMacCocoa* host = getHostView();
    return host && host->inLiveResize();
}

void View::EnableSourceDraggingInDoTrack(bool enable, std::shared_ptr<PngImage> image)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->EnableSourceDraggingInDoTrack(enable, std::move(image));
    }
}

void View::SetDraggingSourceTypes(std::vector<UString> types)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->SetDraggingSourceTypes(std::move(types));
    }
}

const std::vector<UString>& View::GetSourceDraggingTypes() const
{
    return fViewData->hostView->GetSourceDraggingTypes();
}

Pasteboard& View::GetSourcePasteboard()
{
    return fViewData->hostView->GetSourcePasteboard();
}

void View::setDebugName(const std::string& name)
{
    if (ViewMacCocoa* host = getHostView()) {
        host->setDebugName(name);
    }
}

std::uint16_t View::GetKeyCodeForKeyDownEvent()
{
    // The same stored code for every view, since the method is static.
    return gKeyDownKeyCode;
}

// The view's own handlers, for subclasses to override.

bool View::SupportsFeature(ViewFeature feature)
{
    // Wheel support is not in the default set, so dispatchDoMouseWheel calls DoMouseWheel only
    // where a subclass adds it.
    return feature == kViewFeatureClick || feature == kViewFeatureTransparency;
}

void View::DoDraw(DrawingContext&) {}

bool View::DoTextInput(const UString&, unsigned int, unsigned char)
{
    // False makes dispatchDoTextInput report the input as unhandled.
    return false;
}

bool View::DoMousePosition(MousePosInfo, const Point&, unsigned int)
{
    return false;
}

void View::DoMouseWheel(const Point&, unsigned int, double, double) {}

void View::DoClick(const Point&, unsigned int, bool) {}

void View::DoTrack(const Point&, unsigned int) {}

void View::DoMouseUp(unsigned int) {}

void View::DoVisibleStateChanged() {}

void View::DoKeyFocusStateChanged(bool) {}

void View::DoActiveStateChanged() {}

unsigned long View::DoDragDestination(const Pasteboard&, std::vector<UString>&, MousePosInfo, const Point&,
                                      unsigned int)
{
    // 0: no drag operation is accepted.
    return 0;
}

bool View::PerformDragOperation(const Pasteboard&, const Point&)
{
    return false;
}

} // namespace Pellix
