#pragma once

// A plain container pane that draws nothing of its own.

#include "PaneDerivedFrom.h"

namespace Pellix {

class BasicPane : public PaneDerivedFrom<BasicPane, Pane>
{};

} // namespace Pellix
