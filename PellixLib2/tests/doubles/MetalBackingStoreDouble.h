#pragma once

// What the backing-store double records of each store object, for the tests of its users.

#include "UI/Metal/MetalBackingStore.h"
#include "UI/Region.h"

#include <vector>

namespace BackingStoreDoubles {

struct UpdateBackingCall
{
    CGSize size{};
    double scale = 0.0;
    CGColorSpaceRef colorSpace = nullptr; // not retained: compare it only
    bool isFlipped = false;
};

struct OpenPasses
{
    int cpu = 0;
    int gpu = 0;
    bool operator==(const OpenPasses&) const = default;
};

// Every updateBacking call on the store object, in order.
std::vector<UpdateBackingCall> updateBackingCalls(MetalBackingStore* store);
// What setPreserveContentsOnResize last set.
bool preservesContentsOnResize(MetalBackingStore* store);
// The passes open on the store object now.
OpenPasses openPasses(MetalBackingStore* store);
// Every region given to addModRegion of its CPU passes, in order.
std::vector<Pellix::Region> modRegions(MetalBackingStore* store);

} // namespace BackingStoreDoubles
