// Input from the host to the pane tree: each event is offered to the root pane's dispatch, the pane
// that took a click keeps the drags and the mouse-up that follow it, and the view's own handlers
// take what no pane does. Panes registered for mouse-event interest are told of every mouse down, up
// and move afterwards.

#include "View.h"

#include "Pane.h"
#include "ViewMacCocoa.h"

#include <ScopedObjc.h>

#include <vector>

namespace Pellix {

bool View::dispatchSupportsFeature(ViewFeature feature, Point p)
{
    // A view whose panes do not cover the point still answers for itself.
    if (fRootPane && fRootPane->dispatchSupportsFeature(feature, p)) {
        return true;
    }
    return SupportsFeature(feature);
}

bool View::dispatchDoTextInput(const UString& text, unsigned int modifiers, unsigned char key)
{
    if (fRootPane && fRootPane->dispatchDoTextInput(text, modifiers, key)) {
        return true;
    }
    return DoTextInput(text, modifiers, key);
}

bool View::dispatchDoClick(const Point& p, unsigned int modifiers, bool doubleClick)
{
    if (fRootPane) {
        // A pane's click may destroy this view (a Close button): the root pane and the host are
        // held across it, and the host tells whether the view is still bound to it.
        const std::shared_ptr<Pane> root = fRootPane;
        const Cocoa::scoped_objc<ViewMacCocoa> host(getHostView(), Cocoa::Retain{});
        std::shared_ptr<Pane> handler = root->dispatchDoClick(p, modifiers, doubleClick);
        if (host && host->pellixView() != this) {
            return true;
        }
        fMouseDownPane = std::move(handler);
        if (fMouseDownPane) {
            return true;
        }
    }
    DoClick(p, modifiers, doubleClick);
    return true;
}

bool View::dispatchDoTrack(const Point& p, unsigned int modifiers)
{
    if (fMouseDownPane) {
        // While the cursor is hidden the point is a movement, which no offset applies to.
        ViewMacCocoa* host = getHostView();
        const bool relative = host && host->isMouseHidden();
        return fMouseDownPane->dispatchDoTrack(relative ? p : fMouseDownPane->pointFromRootView(p),
                                               modifiers);
    }
    DoTrack(p, modifiers);
    return true;
}

bool View::dispatchDoMouseUp(const Point& p, unsigned int modifiers)
{
    if (fMouseDownPane) {
        const std::shared_ptr<Pane> pane = std::move(fMouseDownPane);
        return pane->DoMouseUp(pane->pointFromRootView(p), modifiers);
    }
    if (fRootPane && fRootPane->dispatchDoMouseUp(fRootPane->pointFromRootView(p), modifiers)) {
        return true;
    }
    DoMouseUp(modifiers);
    return true;
}

bool View::dispatchDoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers)
{
    if (fRootPane) {
        fRootPane->dispatchDoMousePosition(info, fRootPane->pointFromRootView(p), modifiers);
    }
    return DoMousePosition(info, p, modifiers);
}

bool View::dispatchDoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy)
{
    if (fRootPane && fRootPane->dispatchDoMouseWheel(p, modifiers, dx, dy)) {
        return true;
    }
    if (SupportsFeature(kViewFeatureWheel) || SupportsFeature(kViewFeatureWheelAlternate)) {
        DoMouseWheel(p, modifiers, dx, dy);
    }
    return true;
}

std::shared_ptr<Pane> View::getMouseDownPane()
{
    return fMouseDownPane;
}

// Mouse-event interest. Each walk goes over a copy, so that a pane may register or unregister
// while it is told.

void View::addMouseEventInterest(std::shared_ptr<Pane> pane)
{
    if (pane) {
        fMouseEventInterest.insert(std::move(pane));
    }
}

void View::removeMouseEventInterest(std::shared_ptr<Pane> pane)
{
    fMouseEventInterest.erase(pane);
}

void View::sendMouseDownNotifications(const Point& p, unsigned int modifiers)
{
    const std::set<std::shared_ptr<Pane>> interested = fMouseEventInterest;
    for (const std::shared_ptr<Pane>& pane : interested) {
        pane->mouseDownDidOccur(p, modifiers, fMouseDownPane);
    }
}

void View::sendMouseUpNotifications(const Point& p)
{
    const std::set<std::shared_ptr<Pane>> interested = fMouseEventInterest;
    for (const std::shared_ptr<Pane>& pane : interested) {
        pane->mouseUpDidOccur(p);
    }
}

void View::sendMouseMovedNotifications(const Point& p)
{
    const std::set<std::shared_ptr<Pane>> interested = fMouseEventInterest;
    for (const std::shared_ptr<Pane>& pane : interested) {
        pane->mouseMoveDidOccur(p);
    }
}

void NotifyPanesOfMouseDown(View* view, const Point& p, unsigned int modifiers)
{
    if (view) {
        view->sendMouseDownNotifications(p, modifiers);
    }
}

void NotifyPanesOfMouseUp(View* view, const Point& p)
{
    if (view) {
        view->sendMouseUpNotifications(p);
    }
}

void NotifyPanesOfMouseMoved(View* view, const Point& p)
{
    if (view) {
        view->sendMouseMovedNotifications(p);
    }
}

} // namespace Pellix
