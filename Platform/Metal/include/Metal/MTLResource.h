#pragma once

// What buffers and textures share: where their bytes live, and how the GPU may use them.
//
// Memory model of the software device:
// - Shared storage: one copy of the bytes; what the CPU writes is seen by the next command executed.
// - Managed storage: a CPU copy and a GPU copy. Buffer::didModifyRange copies a range from the CPU
//   copy to the GPU copy; a blit's synchronizeResource copies the GPU copy to the CPU copy when the
//   blit executes. A no-copy managed buffer's CPU copy is the caller's memory.
// - Private storage: the GPU copy only; the CPU cannot reach the bytes.
// Commands always read and write the GPU copy.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace MTL {

class Device;

enum StorageMode : unsigned long
{
    StorageModeShared = 0,
    StorageModeManaged = 1,
    StorageModePrivate = 2,
};

constexpr unsigned long ResourceStorageModeShift = 4;

enum ResourceOptions : unsigned long
{
    ResourceStorageModeShared = StorageModeShared << ResourceStorageModeShift,
    ResourceStorageModeManaged = StorageModeManaged << ResourceStorageModeShift,
    ResourceStorageModePrivate = StorageModePrivate << ResourceStorageModeShift,
};

enum ResourceUsage : unsigned long
{
    ResourceUsageRead = 1,
    ResourceUsageWrite = 2,
    ResourceUsageSample = 4,
};

class Resource : public NS::Object
{
public:
    virtual StorageMode storageMode() const = 0;
    virtual ResourceOptions resourceOptions() const = 0;
    // Not retained for the caller.
    virtual Device* device() const = 0;
    // Owned by the resource; NULL until set.
    virtual NS::String label() const = 0;
    // The resource keeps its own reference.
    virtual void setLabel(NS::String label) = 0;
};

} // namespace MTL
