#pragma once

// What the pane layers read of the store behind their texture.

#include "Geometry.h"
#include "Metal/MetalBackingStore.h"

#include <optional>

namespace Pellix {

// The store's size in pixels, read in a GPU pass; nothing while there is no store.
std::optional<Size> storePixelSize(MetalBackingStore& backing);

} // namespace Pellix
