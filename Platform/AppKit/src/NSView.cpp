/*
 * View tree node holding a frame and bounds, retained subviews, an optional layer, and tracking
 * areas and rectangles. addSubview and removeFromSuperview keep the superview, next responder,
 * window and retain counts in step, and moveToWindow pushes the window down the whole subtree.
 * Point and rect conversion climbs to the tree's root with toSuperview and comes back down with
 * fromSuperview, flipping y wherever a view and its superview differ in flippedness. Hidden state
 * is inherited from ancestors, and hit testing tries the most recently added subviews first.
 */
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <CAPlatform/Layers.h>
#include <QuartzCore/CALayer.h>

#include "AppKitRecords.h"
#include "DragSession.h"
#include "Retained.h"

#include <algorithm>
#include <atomic>

namespace NS {

namespace {

// Shared atomic counter, so each tracking-rect tag is unique across all views; it starts at 1.
std::atomic<TrackingRectTag> gNextTrackingRectTag{1};

Rect spanning(Point a, Point b)
{
    // Normalises two corners into a rect with non-negative size, since a flip can swap which
    // corner is the origin.
    return MakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

Point farCorner(Rect rect)
{
    return Point{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height};
}

bool pointInRect(Point point, Rect rect, bool flipped)
{
    const double minY = rect.origin.y;
    const double maxY = rect.origin.y + rect.size.height;
    const bool inX = point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width;
    // In both cases the visual top edge is included and the bottom edge excluded: in a flipped
    // view y grows downward, so minY is the top, and in an unflipped view maxY is the top.
    const bool inY = flipped ? point.y >= minY && point.y < maxY : point.y > minY && point.y <= maxY;
    return inX && inY;
}

} // namespace

View::View(Rect frame) : fFrame(frame), fBounds{{0, 0}, frame.size} {}

// Subviews lose their superview and responder links before being released, so any that survive do
// not point back at this view.
View::~View()
{
    for (View* view : fSubviews) {
        view->fSuperview = nullptr;
        view->setNextResponder(nullptr);
        view->release();
    }
    for (TrackingArea* area : fTrackingAreas) {
        area->release();
    }
    if (fLayer != nullptr) {
        fLayer->release();
    }
    AppKit::replaceRetained(fToolTip, nullptr);
    AppKit::replaceRetained(fDraggedTypes, nullptr);
}

void View::setFrame(Rect frame)
{
    const Rect old = fFrame;
    fFrame = frame;
    fBounds = Rect{{0, 0}, frame.size};
    // Tracking areas are refreshed only when the frame actually changes.
    if (old != frame) {
        updateTrackingAreas();
    }
}

void View::setFrameSize(Size size)
{
    const Rect old = fFrame;
    fFrame.size = size;
    fBounds = Rect{{0, 0}, size};
    if (old != fFrame) {
        updateTrackingAreas();
    }
}

void View::addSubview(View* view)
{
    // Retained before removeFromSuperview, which releases; without this, a view moved between
    // parents could be freed mid-move.
    view->retain();
    view->removeFromSuperview();
    view->fSuperview = this;
    view->setNextResponder(this);
    fSubviews.push_back(view);
    if (fWindow != nullptr) {
        view->moveToWindow(fWindow);
    }
}

void View::removeFromSuperview()
{
    if (fSuperview == nullptr) {
        return;
    }
    if (fWindow != nullptr) {
        // Lets the window drop any mouse-down or first-responder hold inside this subtree before
        // it detaches.
        fWindow->viewLeaves(this);
    }
    std::erase(fSuperview->fSubviews, this);
    fSuperview = nullptr;
    setNextResponder(nullptr);
    moveToWindow(nullptr);
    // Balances the retain taken in addSubview; this may free the view, so nothing follows it.
    release();
}

Window* View::window() const
{
    return fWindow;
}

void View::moveToWindow(Window* window)
{
    fWindow = window;
    if (window != nullptr) {
        if (fLayer != nullptr) {
            // Layer flipping is set only once there is a window, both here and in setWantsLayer.
            CAPlatform::setContentsAreFlipped(fLayer, isFlipped());
        }
        viewDidChangeBackingProperties();
        updateTrackingAreas();
    }
    for (View* view : fSubviews) {
        view->moveToWindow(window);
    }
}

void View::setHidden(bool hidden)
{
    // Compares effective visibility before and after, so hiding a view under an already hidden
    // ancestor sends nothing.
    const bool wasShown = !isHiddenOrHasHiddenAncestor();
    fHidden = hidden;
    const bool shown = !isHiddenOrHasHiddenAncestor();
    if (shown != wasShown) {
        visibilityChanged(shown);
    }
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* view = this; view != nullptr; view = view->fSuperview) {
        if (view->fHidden) {
            return true;
        }
    }
    return false;
}

void View::visibilityChanged(bool shown)
{
    if (shown) {
        viewDidUnhide();
    } else {
        viewDidHide();
    }
    for (View* view : fSubviews) {
        // Subviews that are hidden themselves stay hidden either way, so they and their subtrees
        // are skipped.
        if (!view->fHidden) {
            view->visibilityChanged(shown);
        }
    }
}

void View::display()
{
    if (fLayer != nullptr && fLayer->delegate() != nullptr) {
        fLayer->delegate()->displayLayer(fLayer);
    }
}

void View::drawRect(Rect) {}

void View::setWantsLayer(bool wants)
{
    fWantsLayer = wants;
    if (wants && fLayer == nullptr) {
        fLayer = makeBackingLayer();
        if (fWindow != nullptr) {
            CAPlatform::setContentsAreFlipped(fLayer, isFlipped());
        }
    } else if (!wants && fLayer != nullptr) {
        fLayer->release();
        fLayer = nullptr;
    }
}

CA::Layer* View::makeBackingLayer()
{
    return new CA::Layer;
}

bool View::superviewIsFlipped() const
{
    return fSuperview != nullptr && fSuperview->isFlipped();
}

Point View::toSuperview(Point point) const
{
    const Rect frame = this->frame();
    const double up = point.y - fBounds.origin.y;
    const bool turned = isFlipped() != superviewIsFlipped();
    // For example, with frame origin (10,20), height 100, bounds origin 0, and point (5,30) in a
    // flipped view under an unflipped superview, x = 15 and y = 20 + (100 - 30) = 90.
    return Point{frame.origin.x + point.x - fBounds.origin.x,
                 frame.origin.y + (turned ? frame.size.height - up : up)};
}

Point View::fromSuperview(Point point) const
{
    const Rect frame = this->frame();
    const double up = point.y - frame.origin.y;
    const bool turned = isFlipped() != superviewIsFlipped();
    // Inverse of toSuperview, using the same frame height for the flip.
    return Point{point.x - frame.origin.x + fBounds.origin.x,
                 fBounds.origin.y + (turned ? frame.size.height - up : up)};
}

Point View::convertPointToView(Point point, const View* view) const
{
    // Up to the base of this view's tree (the window base for a window's views), then down to `view`.
    for (const View* step = this; step != nullptr; step = step->fSuperview) {
        point = step->toSuperview(point);
    }
    // Converting to null stops at the root; otherwise the root point is brought down into view.
    return view != nullptr ? view->convertPointFromView(point, nullptr) : point;
}

Point View::convertPointFromView(Point point, const View* view) const
{
    if (view != nullptr) {
        point = view->convertPointToView(point, nullptr);
    }
    // The path runs from this view up to the root and is applied root first, so each step converts
    // from its parent's coordinates.
    std::vector<const View*> path;
    for (const View* step = this; step != nullptr; step = step->fSuperview) {
        path.push_back(step);
    }
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        point = (*step)->fromSuperview(point);
    }
    return point;
}

Rect View::convertRectToView(Rect rect, const View* view) const
{
    return spanning(convertPointToView(rect.origin, view), convertPointToView(farCorner(rect), view));
}

Rect View::convertRectFromView(Rect rect, const View* view) const
{
    return spanning(convertPointFromView(rect.origin, view), convertPointFromView(farCorner(rect), view));
}

View* View::hitTest(Point point)
{
    // The point is in superview coordinates, so the frame test uses the superview's flippedness; a
    // hidden view also hides its whole subtree.
    if (fHidden || !pointInRect(point, frame(), superviewIsFlipped())) {
        return nullptr;
    }
    const Point local = fromSuperview(point);
    // Later subviews sit on top, so they are tried first.
    for (auto view = fSubviews.rbegin(); view != fSubviews.rend(); ++view) {
        if (View* hit = (*view)->hitTest(local)) {
            return hit;
        }
    }
    return this;
}

bool View::mouseInRect(Point point, Rect rect) const
{
    return pointInRect(point, rect, isFlipped());
}

void View::addTrackingArea(TrackingArea* area)
{
    area->retain();
    fTrackingAreas.push_back(area);
}

void View::removeTrackingArea(TrackingArea* area)
{
    auto found = std::find(fTrackingAreas.begin(), fTrackingAreas.end(), area);
    if (found != fTrackingAreas.end()) {
        fTrackingAreas.erase(found);
        area->release();
    }
}

TrackingRectTag View::addTrackingRect(Rect rect, Responder* owner, void* userData, bool assumeInside)
{
    // fetch_add returns the previous value, so the first tag handed out is 1.
    const TrackingRectTag tag = gNextTrackingRectTag.fetch_add(1);
    fTrackingRects.push_back(TrackingRect{tag, rect, owner, userData, assumeInside});
    return tag;
}

void View::removeTrackingRect(TrackingRectTag tag)
{
    // An unknown tag removes nothing.
    std::erase_if(fTrackingRects, [tag](const TrackingRect& entry) { return entry.fTag == tag; });
}

void View::setToolTip(String toolTip)
{
    AppKit::replaceRetained(fToolTip, toolTip);
}

bool View::inLiveResize() const
{
    return AppKit::inLiveResize();
}

void View::registerForDraggedTypes(Array types)
{
    AppKit::replaceRetained(fDraggedTypes, types);
}

void View::dragImage(Image* image, Point at, Size, Event* event, Pasteboard* pasteboard, Object* source, bool)
{
    AppKitPlatform::beginDrag(this, image, at, event, pasteboard, source);
}

bool View::acceptsFirstMouse(Event*)
{
    return false;
}

} // namespace NS
