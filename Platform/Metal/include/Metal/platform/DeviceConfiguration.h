#pragma once

// What a software device is: the GPU families it supports, its memory and its name. The process's
// default device has the default configuration unless a test sets another (MetalTesting).

#include <string>
#include <vector>

namespace MetalPlatform {

struct DeviceConfiguration
{
    // Metal's family numbers (1001-1007 Apple, 2001-2002 Mac, 4001-4002 Mac Catalyst).
    std::vector<long> families{2001, 2002};
    bool unifiedMemory = false;
    // Without it, managed requests get shared storage.
    bool managedStorage = true;
    // Of linear textures' offset and rows, in bytes.
    unsigned long linearAlignment = 256;
    std::string name = "Tide Software GPU";
};

} // namespace MetalPlatform
