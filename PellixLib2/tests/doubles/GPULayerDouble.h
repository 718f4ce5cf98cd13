#pragma once

// The GPU layer view as a recording double until the GPU compositor is built: every message it
// gets is kept in order, as "initWithFrame x y w h", "setOwner" or "setOwner nil", "setDelegate"
// or "setDelegate nil", "updateBacking" and "renderIntoTexture".

#include "UI/Metal/GPULayerView.h"

#include <string>
#include <vector>

namespace Pellix {

struct GPULayerView::Impl
{
    ViewMacCocoa* owner = nullptr;
    GPULayerDelegate* delegate = nullptr;
    std::vector<std::string> calls;
};

} // namespace Pellix
