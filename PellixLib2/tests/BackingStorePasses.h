#pragma once

// What a store object's use counts say: the CPU and GPU passes open on it now.

#include "UI/Metal/MetalBackingStore.h"

#include <cstdint>

namespace BackingStorePasses {

struct OpenPasses
{
    int cpu = 0;
    int gpu = 0;
    bool operator==(const OpenPasses&) const = default;
};

// Reads the counts through pointers to the protected members, named from a derived class.
struct CountReader : MetalBackingStore
{
    static OpenPasses read(const MetalBackingStore& store)
    {
        return {(store.*(&CountReader::fCpuRenderUseCount)).load(),
                (store.*(&CountReader::fGpuRenderUseCount)).load()};
    }
};

inline OpenPasses openPasses(const MetalBackingStore* store)
{
    return CountReader::read(*store);
}

} // namespace BackingStorePasses
