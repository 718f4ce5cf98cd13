// The render op of a collected pass.

#include "RenderPassLayerList.h"

namespace Pellix {

std::optional<int> renderOpFor(const LayerCollector::RenderPass& pass)
{
    if (pass.isCompositePass()) {
        // Any stencil op other than push or pop is read like op 0.
        switch (pass.getStencilOp()) {
        case LayerCollector::kStencilPush:
            return 2;
        case LayerCollector::kStencilPop:
            return 3;
        default:
            return pass.getStencilPassID() != 0 ? 1 : 0;
        }
    }
    // Every pass that is not a composite pass is read by its filter op.
    switch (pass.getFilterOp()) {
    case LayerCollector::kFilterBegin:
        return 4;
    case LayerCollector::kFilterEnd:
        return 5;
    case LayerCollector::kFilterBeneath:
        return 6;
    default:
        return std::nullopt;
    }
}

} // namespace Pellix
