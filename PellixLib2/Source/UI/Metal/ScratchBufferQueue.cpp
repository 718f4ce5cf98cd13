/*
 * Fills the pool with Metal backing stores made on the process's Metal device, and later resizes
 * them all together once every store has come back to the free list.
 */
#include "UI/Metal/ScratchBufferQueue.h"

#include "UI/Metal/MetalUtils.h"

namespace Pellix {

ScratchBufferQueue::ScratchBufferQueue(uint64_t count, double scale, CGColorSpaceRef colorSpace, bool flipped)
{
    for (uint64_t made = 0; made < count; ++made) {
        Cocoa::shared_objc<MetalBackingStore> store(MetalBackingStore::alloc());
        store->initWithDevice(MetalUtils::demandMetalDevice(), scale, colorSpace, flipped);
        store->setPreserveContentsOnResize(true);
        // Each new store starts out in the free list, ready for pop.
        insert(std::move(store));
    }
}

void ScratchBufferQueue::updateBackingSize(CGSize size, double scale, CGColorSpaceRef colorSpace,
                                           bool flipped)
{
    std::unique_lock held(fMutex);
    // The predicate is rechecked on every wake-up, and the lock stays held through the loop, so no
    // pop can run during the resize.
    fCv.wait(held, [this] { return fFreeList.size() == fSize; });
    for (const auto& store : fFreeList) {
        store->updateBacking(size, scale, colorSpace, flipped);
    }
}

} // namespace Pellix
