// The root pane of a view's pane tree.

#include "RootPane.h"

namespace Pellix {

bool RootPane::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparency;
}

bool RootPane::doesDraw() const
{
    return false;
}

} // namespace Pellix
