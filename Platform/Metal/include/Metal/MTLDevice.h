#pragma once

// The GPU device. Here there is one, the process's software device.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>
#include <Metal/MTLPixelFormat.h>

namespace MTL {

class Device;

} // namespace MTL

// The system's device, retained for the caller; NULL where the system has none.
MTL::Device* MTLCreateSystemDefaultDevice();

namespace MTL {

class Device : public NS::Object
{
public:
    // Owned by the device.
    NS::String name() const;
    // In bytes: the alignment of the rows of a texture that shares its memory with a buffer.
    unsigned long minimumLinearTextureAlignmentForPixelFormat(PixelFormat format) const;

protected:
    ~Device() override;

private:
    friend MTL::Device* ::MTLCreateSystemDefaultDevice();
    Device();

    NS::String fName;
};

} // namespace MTL
