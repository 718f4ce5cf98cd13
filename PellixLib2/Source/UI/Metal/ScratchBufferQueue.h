#pragma once

// A pool of scratch backing stores on the process's Metal device, all of one size, scale, colour
// space and orientation. Users take a store with pop and give it back with push; a resize waits
// until every store is back and holds the pool meanwhile, so that no store is taken while it changes.

#include "UI/Metal/FreeList.h"
#include "UI/Metal/MetalBackingStore.h"

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGGeometry.h>
#include <ScopedObjc.h>

#include <cstdint>

namespace Pellix {

class ScratchBufferQueue : public FreeList<Cocoa::shared_objc<MetalBackingStore>>
{
public:
    // `count` stores that keep their contents across resizes.
    ScratchBufferQueue(uint64_t count, double scale, CGColorSpaceRef colorSpace, bool flipped);

    // Waits until every store is free, then resizes each (size in device pixels).
    void updateBackingSize(CGSize size, double scale, CGColorSpaceRef colorSpace, bool flipped);
};

} // namespace Pellix
