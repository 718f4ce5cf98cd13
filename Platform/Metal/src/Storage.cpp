/*
 * Allocates or wraps the bytes behind buffers and textures, and moves bytes between the CPU and
 * GPU copies of managed storage.
 */
#include "Storage.h"

#include <algorithm>
#include <cstring>

namespace MetalPlatform {
namespace {

std::unique_ptr<uint8_t[]> zeroed(size_t length)
{
    // make_unique zero-fills the array, and at least one byte is allocated so a zero length still
    // gives a real pointer.
    return std::make_unique<uint8_t[]>(std::max<size_t>(length, 1));
}

} // namespace

Storage::Storage(size_t length, MTL::StorageMode mode) : fLength(length), fMode(mode)
{
    fOwnedGPU = zeroed(length);
    fGPU = fOwnedGPU.get();
    // Private storage leaves fCPU null.
    if (mode == MTL::StorageModeShared) {
        fCPU = fGPU;
    } else if (mode == MTL::StorageModeManaged) {
        fOwnedCPU = zeroed(length);
        fCPU = fOwnedCPU.get();
    }
}

Storage::Storage(void* memory, size_t length, MTL::StorageMode mode, MTL::Device::Deallocator deallocator)
    : fLength(length), fMode(mode), fCPU(static_cast<uint8_t*>(memory)), fDeallocator(std::move(deallocator))
{
    if (mode == MTL::StorageModeManaged) {
        fOwnedGPU = zeroed(length);
        fGPU = fOwnedGPU.get();
        // Managed storage starts its GPU copy with the caller's bytes; every other mode uses the
        // caller's memory for both copies.
        std::memcpy(fGPU, fCPU, length);
    } else {
        fGPU = fCPU;
    }
}

Storage::~Storage()
{
    if (fDeallocator) {
        // Runs only when a deallocator was given; owned arrays free themselves through unique_ptr.
        fDeallocator(fCPU, fLength);
    }
}

void Storage::copyToGPU(size_t offset, size_t length)
{
    if (fMode != MTL::StorageModeManaged || offset >= fLength) {
        return;
    }
    // Clamped to the end: with a length of 100, offset 90 and a requested 20 bytes, 10 are copied;
    // an offset at or past the end copies nothing.
    std::memcpy(fGPU + offset, fCPU + offset, std::min(length, fLength - offset));
}

void Storage::copyToCPU()
{
    if (fMode == MTL::StorageModeManaged) {
        std::memcpy(fCPU, fGPU, fLength);
    }
}

} // namespace MetalPlatform
