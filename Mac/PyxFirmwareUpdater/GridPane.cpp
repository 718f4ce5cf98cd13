/*
 * Lays children end to end along one axis, each keeping its position across the axis and its size,
 * and can resize the grid to the total length and the farthest cross edge. Children added through
 * addPaneAtIndex are recorded in fWatchedPanes and get the grid as a dependent, so changes to
 * their bounds or visibility rerun calcLayout. recalcLayout and sizeToFitPanes run inside a
 * WithSubpanesSilenced guard, so the moves and resizes they make don't set off further layouts.
 * Hidden children are moved but take room only with IncludeHidden.
 */
#include "GridPane.h"

#include "GridGeometry.h"
#include "InvalPane.h"

#include <UI/BasicPane.h>

#include <algorithm>

using Pellix::Pane;
using Pellix::Rect;

namespace {

// What getIndexOfPane answers for a pane that is not a child.
constexpr unsigned long kNotAChild = static_cast<unsigned long>(-1);

// The room a rectangle takes along and across a stack of `type`, and its far edge across it.
struct Extent
{
    // Clamped to zero, so a negative size adds nothing to the stack length.
    double along;
    // Origin plus the clamped size across the stack; e.g. in a vertical stack a child at x=5 with
    // width 10 gives 15.
    double farEdge;
};

Extent extentOf(const Rect& rect, GridPane::Type type)
{
    if (type == GridPane::Vertical) {
        // Vertical: along is the height and the far edge lies on x; horizontal is the mirror
        // image.
        return {std::max(0.0, rect.height), rect.origin.x + std::max(0.0, rect.width)};
    }
    return {std::max(0.0, rect.width), rect.origin.y + std::max(0.0, rect.height)};
}

// The dimensions after fitting the bits of `options` to the length along and the far edge across.
Pellix::Size fitted(Pellix::Size size, GridPane::Type type, GridPane::Options options, double along,
                    double across)
{
    // Vertical stacks take width from across and height from along, and horizontal stacks swap
    // them; e.g. vertical, child heights 20 and 30, farthest edge 40: width 40, height 50.
    if (options & GridPane::SizeToFitWidth) {
        size.width = type == GridPane::Vertical ? across : along;
    }
    if (options & GridPane::SizeToFitHeight) {
        size.height = type == GridPane::Vertical ? along : across;
    }
    return size;
}

} // namespace

GridPane::WithSubpanesSilenced::WithSubpanesSilenced(GridPane& grid) : fGrid(grid)
{
    // Only the outermost guard records the children; inner guards only raise the depth.
    if (fGrid.fSilenceDepth++ != 0) {
        return;
    }
    fGrid.IterateAllSubPanes([this](std::shared_ptr<Pane> child) {
        // One silencer per child present when the outermost guard is built; they are released when
        // fSilenced is destroyed, which happens after the destructor body runs.
        fSilenced.emplace_back(child.get(), static_cast<Pellix::PaneListener*>(&fGrid));
    });
}

GridPane::WithSubpanesSilenced::~WithSubpanesSilenced()
{
    // Inner guards hold empty lists, so the silence ends only when the outermost guard is
    // destroyed.
    --fGrid.fSilenceDepth;
}

GridPane::GridPane(Type type, Options options) : fType(type), fOptions(options) {}

GridPane::~GridPane() = default;

void GridPane::addPaneAtIndex(std::shared_ptr<Pane> pane, unsigned long index)
{
    // The library ignores a null pane, the grid itself, an ancestor and a child added again: the grid
    // watches only a pane that has just become its child.
    if (getIndexOfPane(pane) != kNotAChild) {
        return;
    }
    Pane::addPaneAtIndex(pane, index);
    // Checked again after the base call, so a refused pane is never watched and never holds the
    // grid as a dependent.
    if (getIndexOfPane(pane) == kNotAChild) {
        return;
    }
    // The pane is made a dependent and then recorded; boundsChanged reacts only to panes in
    // fWatchedPanes.
    pane->AddDependentImpl(this);
    fWatchedPanes.insert(pane);
    Pane::calcLayout();
}

void GridPane::removePane(std::shared_ptr<Pane> pane)
{
    // Dropped from the watch set before removal, so notifications sent during removal are ignored;
    // erasing a pane that isn't in the set does nothing.
    fWatchedPanes.erase(pane);
    Pane::removePane(pane);
    if (pane) {
        pane->RemoveDependentImpl(this);
    }
    // Runs even when the pane was not a child.
    Pane::calcLayout();
}

void GridPane::boundsChanged(std::shared_ptr<Pane> pane)
{
    // Notifications from panes that were never added through addPaneAtIndex, or have been removed,
    // are ignored.
    if (fWatchedPanes.count(pane) != 0) {
        Pane::calcLayout();
    }
}

void GridPane::visibilityChanged(std::shared_ptr<Pane> pane)
{
    // Hiding or showing a child can change the room it takes, so it triggers a relayout just as a
    // bounds change does.
    boundsChanged(std::move(pane));
}

bool GridPane::takesRoom(const Pane& child) const
{
    // A visible child always counts; a hidden one counts only with IncludeHidden.
    return !child.isHidden() || (fOptions & IncludeHidden) != 0;
}

void GridPane::recalcLayout()
{
    const WithSubpanesSilenced silenced(*this);
    const Rect own = GetRect();
    // The negated comparisons make a NaN size quiet, as well as a zero or negative one.
    const bool quiet = !(own.width > 0) || !(own.height > 0);
    const Rect visible = GetAperture();
    double along = 0;
    double across = 0;
    // Children are placed in iteration order, with along as the running length; e.g. heights 20
    // and 30 in a vertical grid land at y=0 and y=20.
    IterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        const Rect old = child->GetRect();
        const Pellix::Point target =
            fType == Vertical ? Pellix::Point{LeftEdge(old), along} : Pellix::Point{along, TopEdge(old)};
        const Rect moved{target, old.width, old.height};
        // No repaint when the grid has no area, the child is hidden, or the child doesn't move.
        if (quiet || child->isHidden() || moved == old) {
            child->MoveTo(target);
        } else {
            // Invalidated at the old spot and again at the new one, both clipped to the grid's
            // aperture.
            InvalPane(child, visible);
            child->MoveTo(target);
            InvalPane(child, visible);
        }
        if (takesRoom(*child)) {
            // Measured after the move, so across reflects the child's new rect.
            const Extent extent = extentOf(child->GetRect(), fType);
            along += extent.along;
            across = std::max(across, extent.farEdge);
        }
    });
    if ((fOptions & (SizeToFitWidth | SizeToFitHeight)) != 0) {
        SetDimensions(fitted(GetDimensions(), fType, fOptions, along, across));
    }
}

void GridPane::sizeToFit(Options options)
{
    std::vector<std::shared_ptr<Pane>> children;
    // Snapshot of the current children, in iteration order.
    IterateAllSubPanes([&](std::shared_ptr<Pane> child) { children.push_back(std::move(child)); });
    sizeToFitPanes(options, children);
}

void GridPane::sizeToFitPanes(Options options, const std::vector<std::shared_ptr<Pane>>& panes)
{
    const WithSubpanesSilenced silenced(*this);
    double along = 0;
    double across = 0;
    // The given panes need not be children; only their rects and takesRoom count.
    for (const std::shared_ptr<Pane>& pane : panes) {
        if (!takesRoom(*pane)) {
            continue;
        }
        const Extent extent = extentOf(pane->GetRect(), fType);
        along += extent.along;
        across = std::max(across, extent.farEdge);
    }
    // Here `options`, not fOptions, chooses the dimensions, and SetDimensions runs even when
    // neither bit is set, which leaves the size unchanged.
    SetDimensions(fitted(GetDimensions(), fType, options, along, across));
}

Rect GridPane::getLocalContentBounds() const
{
    // Starts at zero, so children at negative coordinates never pull the bounds below the origin.
    double right = 0;
    double bottom = 0;
    IterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        if (!takesRoom(*child)) {
            return;
        }
        const Rect rect = child->GetRect();
        // Both axes take the farthest edge rather than a sum, whatever the stack direction.
        right = std::max(right, rect.origin.x + std::max(0.0, rect.width));
        bottom = std::max(bottom, rect.origin.y + std::max(0.0, rect.height));
    });
    return {{0, 0}, right, bottom};
}

std::shared_ptr<Pane> GridPane::makeSpacer(double length) const
{
    auto spacer = std::make_shared<Pellix::BasicPane>();
    // A horizontal spacer is `length` wide and 1 tall; a vertical one is 1 wide and `length` tall.
    if (fType == Horizontal) {
        spacer->SetDimensions(length, 1);
    } else {
        spacer->SetDimensions(1, length);
    }
    return spacer;
}
