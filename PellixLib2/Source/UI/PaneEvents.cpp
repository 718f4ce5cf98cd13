// The routing of input through a pane's sub-panes: hit tests front to back, the click-through rule,
// the pointer's enter and leave bookkeeping, and the search for a pane that supports a feature.

#include "Pane.h"

#include <algorithm>
#include <iterator>

namespace Pellix {

namespace {

// Features 0, 3 and 4 are looked up by position: dispatchSupportsFeature only enters sub-panes
// under the point and moves the point into each one's coordinates. Other features are asked of
// every sub-pane with the point unchanged.
bool isPositional(ViewFeature feature)
{
    return feature == 0 || feature == 3 || feature == 4;
}

// Moves a point from a pane's coordinates into a child's by subtracting the child's local offset;
// p (30,20) with offset (10,5) gives (20,15).
Point minus(const Point& p, const Point& offset)
{
    return {p.x - offset.x, p.y - offset.y};
}

} // namespace

// Edges included; a pane without area is never hit.
bool Pane::hitTest(const Point& p) const
{
    // The rectangle and the point are both in the container's coordinates. Callers test before
    // translating, so a rectangle at (10,5) sized 20 by 10 is hit by (30,15) on its edge.
    const Rect r = GetRect();
    return r.width > 0 && r.height > 0 && r.origin.x <= p.x && p.x <= r.origin.x + r.width &&
           r.origin.y <= p.y && p.y <= r.origin.y + r.height;
}

std::shared_ptr<Pane> Pane::dispatchDoClick(const Point& p, unsigned int modifiers, bool doubleClick)
{
    if (isHidden()) {
        return nullptr;
    }
    std::shared_ptr<Pane> handler;
    // The lambda reports whether a handler has been found, so the first child under the point that
    // returns one takes the click.
    ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
        if (child->hitTest(p)) {
            handler = child->dispatchDoClick(minus(p, child->localOffset()), modifiers, doubleClick);
        }
        return handler != nullptr;
    });
    // When no child took the click, a click-through pane returns null without trying its own
    // DoClick, so the click falls to what lies behind it.
    if (handler || isClickThroughEnabled()) {
        return handler;
    }
    return DoClick(p, modifiers, doubleClick) ? shared_from_this() : nullptr;
}

bool Pane::dispatchDoTrack(const Point& p, unsigned int modifiers)
{
    return !isClickThroughEnabled() && !isHidden() && DoTrack(p, modifiers);
}

bool Pane::dispatchDoMouseUp(const Point& p, unsigned int modifiers)
{
    // Unlike a click, a click-through pane keeps the mouse-up from its sub-panes as well as from
    // itself.
    if (isClickThroughEnabled()) {
        return false;
    }
    const bool handled = ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
        return child->hitTest(p) && child->dispatchDoMouseUp(minus(p, child->localOffset()), modifiers);
    });
    return handled || DoMouseUp(p, modifiers);
}

std::shared_ptr<Pane> Pane::dispatchDoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy)
{
    if (isHidden()) {
        return nullptr;
    }
    std::shared_ptr<Pane> handler;
    ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
        if (child->hitTest(p)) {
            handler = child->dispatchDoMouseWheel(minus(p, child->localOffset()), modifiers, dx, dy);
        }
        return handler != nullptr;
    });
    if (handler) {
        return handler;
    }
    // Only a pane supporting feature 3 or 4 takes the wheel. DoMouseWheel's result is not
    // consulted, and this pane is returned once it is called.
    if (!SupportsFeature(ViewFeature{3}) && !SupportsFeature(ViewFeature{4})) {
        return nullptr;
    }
    DoMouseWheel(p, modifiers, dx, dy);
    return shared_from_this();
}

bool Pane::dispatchDoTextInput(const UString& text, unsigned int modifiers, unsigned char key)
{
    if (isHidden()) {
        return false;
    }
    // Text carries no point, so every sub-pane is offered it without a hit test.
    const bool handled = ReverseIterateSubPanes(
        [&](std::shared_ptr<Pane> child) { return child->dispatchDoTextInput(text, modifiers, key); });
    return handled || DoTextInput(text, modifiers, key);
}

std::shared_ptr<Pane> Pane::dispatchSupportsFeature(ViewFeature feature, Point p)
{
    std::shared_ptr<Pane> supporter;
    ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
        if (!isPositional(feature)) {
            supporter = child->dispatchSupportsFeature(feature, p);
        } else if (child->hitTest(p)) {
            supporter = child->dispatchSupportsFeature(feature, minus(p, child->localOffset()));
        }
        return supporter != nullptr;
    });
    if (supporter) {
        return supporter;
    }
    return SupportsFeature(feature) ? shared_from_this() : nullptr;
}

void Pane::dispatchDoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers)
{
    if (isHidden()) {
        return;
    }
    const std::shared_ptr<Pane> self = shared_from_this();
    // A nonzero info goes to every child marked inside, through a copy of the set, and then the
    // set is emptied.
    if (info != 0) {
        for (const std::shared_ptr<Pane>& child : std::set(fMouseInside)) {
            child->dispatchDoMousePosition(info, child->pointFromPane(p, self), modifiers);
        }
        fMouseInside.clear();
        DoMousePosition(info, p, modifiers);
        return;
    }
    std::set<std::shared_ptr<Pane>> inside;
    ReverseIterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        // A child counts as inside only if it is under the point and it, or a sub-pane of it,
        // supports feature 2 there.
        if (child->hitTest(p) &&
            child->dispatchSupportsFeature(ViewFeature{2}, child->pointFromPane(p, self))) {
            inside.insert(child);
        }
    });
    std::vector<std::shared_ptr<Pane>> left;
    // Both sets are ordered, which set_difference needs. The result is the children that were
    // inside before but not now, and each of them gets info 1.
    std::set_difference(fMouseInside.begin(), fMouseInside.end(), inside.begin(), inside.end(),
                        std::back_inserter(left));
    for (const std::shared_ptr<Pane>& child : left) {
        child->dispatchDoMousePosition(1, child->pointFromPane(p, self), modifiers);
    }
    // Every child still or newly inside gets info 0, and then this pane gets it.
    for (const std::shared_ptr<Pane>& child : inside) {
        child->dispatchDoMousePosition(0, child->pointFromPane(p, self), modifiers);
    }
    fMouseInside = std::move(inside);
    DoMousePosition(0, p, modifiers);
}

} // namespace Pellix
