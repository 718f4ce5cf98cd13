/*
 * Redraws the part of a pane inside an area: a pane composited as a GPU layer asks its view for a
 * new frame, and any other pane that renders invalidates itself.
 */
#include "InvalPane.h"

#include <UI/View.h>

void InvalPane(const std::shared_ptr<Pellix::Pane>& pane, const Pellix::Rect& area)
{
    if (!pane || pane->getRootView() == nullptr) {
        return;
    }
    if (pane->wantsTextureLayer() || pane->wantsGradientLayer()) {
        const Pellix::Rect shown = pane->GetRect().CopyIntersect(area);
        // An area that misses the pane leaves an empty intersection, so no frame is requested.
        if (shown.width > 0 && shown.height > 0) {
            pane->getRootView()->requestScreenUpdate();
        }
        return;
    }
    if (pane->contributesToBackingRender()) {
        pane->Inval();
    }
}
