#pragma once

// The pane at the top of every view's pane tree. It draws nothing and takes no click itself, so a
// click that none of its children takes falls through to the view; it has transparent parts.

#include "PaneDerivedFrom.h"

namespace Pellix {

class RootPane : public PaneDerivedFrom<RootPane, Pane>
{
public:
    // Only transparency.
    bool SupportsFeature(ViewFeature feature) override;
    bool doesDraw() const override;
};

} // namespace Pellix
