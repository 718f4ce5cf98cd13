// How a window routes the events it is sent.

#include <AppKit/NSWindow.h>

#include "AppKitRecords.h"
#include "DragSession.h"

#include <functional>

namespace NS {

// The owners whose tracking areas and rectangles the pointer crossed, each area's state updated.
void Window::collectCrossings(View* view, Point inWindow, std::vector<Crossing>& crossings)
{
    // A hidden view, or one with a hidden ancestor, counts as outside all of its areas. Hiding it
    // under the pointer therefore reports an exit on the next move.
    const bool shown = !view->isHiddenOrHasHiddenAncestor();
    const Point local = view->convertPointFromView(inWindow, nullptr);
    for (TrackingArea* area : view->trackingAreas()) {
        // Only areas that ask for entered and exited messages are checked. fInside keeps the last
        // state, so each crossing is reported once, not on every move.
        if ((area->options() & TrackingMouseEnteredAndExited) == 0) {
            continue;
        }
        const bool inside = shown && view->mouseInRect(local, area->rect());
        if (inside != area->fInside) {
            area->fInside = inside;
            crossings.push_back(Crossing{area->owner(), inside});
        }
    }
    for (auto& entry : view->fTrackingRects) {
        const bool inside = shown && view->mouseInRect(local, entry.fRect);
        if (inside != entry.fInside) {
            entry.fInside = inside;
            crossings.push_back(Crossing{entry.fOwner, inside});
        }
    }
    // Subviews are visited after their parent, so a parent's crossings come first in the list.
    for (View* subview : view->subviews()) {
        collectCrossings(subview, inWindow, crossings);
    }
}

// The new view is retained before the old one is released, so passing the view already held does
// not free it.
void Window::setMouseDownView(View* view)
{
    if (view != nullptr) {
        view->retain();
    }
    if (fMouseDownView != nullptr) {
        fMouseDownView->release();
    }
    fMouseDownView = view;
}

// Every crossing is collected before any message is sent. Each synthetic event carries the
// triggering event's location and modifiers, and it is released after delivery.
void Window::trackPointer(Event* event)
{
    std::vector<Crossing> crossings;
    collectCrossings(fContentView, event->locationInWindow(), crossings);
    for (const Crossing& crossing : crossings) {
        EventDescription description;
        description.fType = crossing.fEntered ? EventTypeMouseEntered : EventTypeMouseExited;
        description.fLocationInWindow = event->locationInWindow();
        description.fModifierFlags = event->modifierFlags();
        description.fWindow = this;
        Event* crossingEvent = Event::create(description);
        if (crossing.fEntered) {
            crossing.fOwner->mouseEntered(crossingEvent);
        } else {
            crossing.fOwner->mouseExited(crossingEvent);
        }
        crossingEvent->release();
    }
}

void Window::sendEvent(Event* event)
{
    // A handler may close and release the window.
    retain();
    switch (event->type()) {
    case EventTypeLeftMouseDown: {
        View* view = fContentView->hitTest(event->locationInWindow());
        bool deliver = view != nullptr;
        // A click on a window that is not key makes it key. The click then reaches the view only
        // if that view accepts first mouse; the && skips that call when nothing was hit.
        if (!isKeyWindow()) {
            makeKeyAndOrderFront(nullptr);
            deliver = deliver && view->acceptsFirstMouse(event);
        }
        if (deliver) {
            if (view->acceptsFirstResponder()) {
                makeFirstResponder(view);
            }
            // The view is remembered so that later drags and the mouse-up reach the view the press
            // began in, even after the pointer leaves it.
            setMouseDownView(view);
            view->mouseDown(event);
        }
        break;
    }
    case EventTypeLeftMouseDragged:
        trackPointer(event);
        // While a drag session runs, drags move the drag instead of reaching the pressed view.
        if (AppKitPlatform::dragInProgress()) {
            AppKitPlatform::moveDrag(this, event->locationInWindow());
        } else if (fMouseDownView != nullptr) {
            fMouseDownView->mouseDragged(event);
        }
        break;
    case EventTypeLeftMouseUp:
        AppKitPlatform::dropDrag(this, event->locationInWindow());
        // The pressed view is cleared before mouseUp is called. The extra retain keeps the view
        // alive through mouseUp once the window drops its own reference.
        if (View* view = fMouseDownView) {
            view->retain();
            setMouseDownView(nullptr);
            view->mouseUp(event);
            view->release();
        }
        break;
    case EventTypeMouseMoved:
        trackPointer(event);
        // Tracking areas are updated whether or not the window accepts mouse-moved events; only
        // the first responder's message depends on it.
        if (fAcceptsMouseMovedEvents) {
            fFirstResponder->mouseMoved(event);
        }
        break;
    case EventTypeScrollWheel:
        // The wheel goes to the view under the pointer, not to the first responder.
        if (View* view = fContentView->hitTest(event->locationInWindow())) {
            view->scrollWheel(event);
        }
        break;
    case EventTypeKeyDown:
        fFirstResponder->keyDown(event);
        break;
    // Entered and exited events sent in from outside are ignored; the window makes its own in
    // trackPointer.
    case EventTypeMouseEntered:
    case EventTypeMouseExited:
        break;
    }
    release();
}

} // namespace NS
