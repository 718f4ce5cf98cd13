/*
 * Sets up a drawing context for a pane drawn into an ancestor's layer. Walking up the tree gathers
 * the containers innermost first, and they are then replayed in reverse.
 */
#include "PaneLayerDrawSetUp.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Pellix {

void placeInLayer(DrawingContext& context, const Pane& pane, std::initializer_list<const Pane*> stops)
{
    std::vector<std::shared_ptr<Pane>> between;
    pane.IterateAncestors([&](const Pane::ParentView& ancestor) {
        std::shared_ptr<Pane> parent = ancestor.getPane();
        if (!parent || std::find(stops.begin(), stops.end(), parent.get()) != stops.end()) {
            return false;
        }
        between.push_back(std::move(parent));
        return true;
    });
    // The walk runs outermost first, so each translation and clip lands in the coordinates its
    // parent has already set. The walk starts at the pane's container, so the pane's own offset is
    // not applied.
    for (auto ancestor = between.rbegin(); ancestor != between.rend(); ++ancestor) {
        const Point offset = (*ancestor)->localOffset();
        context.TranslateCTM(offset.x, offset.y);
        context.Clip((*ancestor)->GetLocalRect());
    }
}

} // namespace Pellix
