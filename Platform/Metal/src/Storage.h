#pragma once

// The bytes of a buffer or texture in one of the storage modes: shared (one copy), managed (a CPU
// copy and a GPU copy) or private (the GPU copy only). Commands use the GPU copy.

#include <Metal/MTLDevice.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace MetalPlatform {

class Storage
{
public:
    // Zero-filled copies of `length` bytes.
    Storage(size_t length, MTL::StorageMode mode);
    // Over the caller's memory, which is the CPU copy; the deallocator runs when the storage goes.
    Storage(void* memory, size_t length, MTL::StorageMode mode, MTL::Device::Deallocator deallocator);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    size_t length() const { return fLength; }
    MTL::StorageMode mode() const { return fMode; }
    // Null for private storage.
    uint8_t* cpu() const { return fCPU; }
    uint8_t* gpu() const { return fGPU; }

    // Managed storage: the CPU copy's range into the GPU copy (clamped to the length).
    void copyToGPU(size_t offset, size_t length);
    // Managed storage: the GPU copy into the CPU copy.
    void copyToCPU();

private:
    size_t fLength;
    MTL::StorageMode fMode;
    std::unique_ptr<uint8_t[]> fOwnedCPU;
    std::unique_ptr<uint8_t[]> fOwnedGPU;
    uint8_t* fCPU = nullptr;
    uint8_t* fGPU = nullptr;
    MTL::Device::Deallocator fDeallocator;
};

} // namespace MetalPlatform
