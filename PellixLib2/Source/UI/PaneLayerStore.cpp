/*
 * Reads a backing store's pixel size by opening a GPU render transaction and taking its store;
 * with no store there is nothing to read.
 */
#include "PaneLayerStore.h"

#include "Metal/BackingStore.h"
#include "Metal/RenderTransaction.h"

#include <memory>

namespace Pellix {

std::optional<Size> storePixelSize(MetalBackingStore& backing)
{
    const std::shared_ptr<GpuRenderTransaction> pass = backing.newGpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = pass->getBackingStore();
    if (!store) {
        return std::nullopt;
    }
    return Size{double(store->getPixelWidth()), double(store->getPixelHeight())};
}

} // namespace Pellix
