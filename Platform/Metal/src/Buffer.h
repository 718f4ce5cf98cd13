/*
 * Declares a Metal buffer held in shared Storage that also serves as the memory of any linear
 * textures made from it. The buffer retains its device, and its protected destructor means it goes
 * away only through release.
 */
#pragma once

#include "Label.h"
#include "Retained.h"
#include "Storage.h"

#include <Metal/MTLBuffer.h>

#include <memory>

namespace MetalPlatform {

class SoftwareDevice;

class SoftwareBuffer final : public MTL::Buffer
{
public:
    SoftwareBuffer(SoftwareDevice* device, std::shared_ptr<Storage> storage);

    MTL::StorageMode storageMode() const override { return fStorage->mode(); }
    MTL::ResourceOptions resourceOptions() const override;
    MTL::Device* device() const override;
    NS::String label() const override { return fLabel.get(); }
    void setLabel(NS::String label) override { fLabel.set(label); }
    unsigned long length() const override { return fStorage->length(); }
    void* contents() const override { return fStorage->cpu(); }
    void didModifyRange(NS::Range range) override;
    MTL::Texture* newTextureWithDescriptor(const MTL::TextureDescriptor* descriptor, unsigned long offset,
                                           unsigned long bytesPerRow) override;

    // Blit steps and linear textures take this shared pointer, so the bytes outlive the buffer
    // object itself.
    const std::shared_ptr<Storage>& storage() const { return fStorage; }

protected:
    ~SoftwareBuffer() override = default;

private:
    // Retained, so the device outlives every buffer it created.
    Retained<SoftwareDevice> fDevice;
    std::shared_ptr<Storage> fStorage;
    Label fLabel;
};

// How tests and the command log name a resource: its label, or its kind and address.
std::string describeResource(const MTL::Resource* resource);

} // namespace MetalPlatform
