/*
 * Stacks subviews end to end, as GridPane does for panes, and listens to each subview it adds.
 * recalcLayout runs under a WithSubviewsSilenced guard, which silences the subviews only at the
 * outermost level of nesting, and sizes the view when an option asks for it.
 */
#include "GridView.h"

#include "GridGeometry.h"

#include <algorithm>

using Pellix::Rect;
using Pellix::View;

GridView::WithSubviewsSilenced::WithSubviewsSilenced(GridView& grid) : fGrid(grid)
{
    if (fGrid.fSilenceDepth++ != 0) {
        return;
    }
    fGrid.IterateAllSubViews(
        [this](View* child) { fSilenced.emplace_back(child, static_cast<Pellix::ViewListener*>(&fGrid)); });
}

GridView::WithSubviewsSilenced::~WithSubviewsSilenced()
{
    --fGrid.fSilenceDepth;
}

GridView::GridView(Type type, Options options) : fType(type), fOptions(options) {}

void GridView::addView(View* child)
{
    View::addView(child);
    // The grid becomes a dependent, so bounds changes of the subview relayout the grid.
    child->AddDependentImpl(this);
    View::calcLayout();
}

void GridView::boundsChanged(View*)
{
    // Any bounds change from a watched subview relayouts; unlike GridPane, there is no filter.
    View::calcLayout();
}

void GridView::parentViewChanged(View* view)
{
    // Stops listening to a view whose parent changed, then lays out again.
    view->RemoveDependentImpl(this);
    View::calcLayout();
}

void GridView::recalcLayout()
{
    const WithSubviewsSilenced silenced(*this);
    double along = 0;
    double across = 0;
    IterateAllSubViews([&](View* child) {
        const Rect old = child->GetRect();
        const Pellix::Point target =
            fType == Vertical ? Pellix::Point{LeftEdge(old), along} : Pellix::Point{along, TopEdge(old)};
        // Hidden or unmoved views move without a repaint; the rest are invalidated at both spots.
        if (child->isHidden() || Rect{target, old.width, old.height} == old) {
            child->MoveTo(target);
        } else {
            child->Inval();
            child->MoveTo(target);
            child->Inval();
        }
        // Hidden subviews take no room.
        if (child->isHidden()) {
            return;
        }
        // Uses the size from before the move, which MoveTo leaves unchanged; across is the largest
        // size rather than a far edge, so an offset across the stack is not counted.
        along += fType == Vertical ? old.height : old.width;
        across = std::max(across, fType == Vertical ? old.width : old.height);
    });
    if ((fOptions & (SizeToFitWidth | SizeToFitHeight)) == 0) {
        return;
    }
    Pellix::Size size = GetDimensions();
    if (fOptions & SizeToFitWidth) {
        size.width = fType == Vertical ? across : along;
    }
    if (fOptions & SizeToFitHeight) {
        size.height = fType == Vertical ? along : across;
    }
    View::SetDimensions(size);
}
