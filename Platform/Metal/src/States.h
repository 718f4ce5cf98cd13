/*
 * Declares the two state objects handed to encoders. Each holds its device through Retained, so
 * the device outlives the states made from it. label and descriptor are answered from the state's
 * own descriptor copy. values() gives the raster values worked out once in the constructor.
 */
#pragma once

// Render pipeline and depth-stencil states: each keeps a copy of its descriptor, and the values
// the executor draws with.

#include "Retained.h"

#include <Metal/MTLDepthStencil.h>
#include <Metal/MTLDevice.h>
#include <Metal/MTLRenderPipeline.h>

#include "Raster/RenderPass.h"

namespace MetalPlatform {

class SoftwarePipelineState final : public MTL::RenderPipelineState
{
public:
    SoftwarePipelineState(MTL::Device* device, const MTL::RenderPipelineDescriptor& descriptor);

    NS::String label() const override { return fDescriptor->label(); }
    MTL::Device* device() const override { return fDevice.get(); }
    const MTL::RenderPipelineDescriptor* descriptor() const override { return fDescriptor.get(); }
    const Raster::PipelineValues& values() const { return fValues; }

protected:
    // Protected: a state ends when its last reference is released, not through delete from
    // outside.
    ~SoftwarePipelineState() override = default;

private:
    Retained<MTL::Device> fDevice;
    Retained<MTL::RenderPipelineDescriptor> fDescriptor;
    // Written only in the constructor; later reads go through values().
    Raster::PipelineValues fValues;
};

class SoftwareDepthStencilState final : public MTL::DepthStencilState
{
public:
    SoftwareDepthStencilState(MTL::Device* device, const MTL::DepthStencilDescriptor& descriptor);

    NS::String label() const override { return fDescriptor->label(); }
    MTL::Device* device() const override { return fDevice.get(); }
    const MTL::DepthStencilDescriptor* descriptor() const override { return fDescriptor.get(); }
    const Raster::DepthStencilValues& values() const { return fValues; }

protected:
    ~SoftwareDepthStencilState() override = default;

private:
    Retained<MTL::Device> fDevice;
    Retained<MTL::DepthStencilDescriptor> fDescriptor;
    Raster::DepthStencilValues fValues;
};

} // namespace MetalPlatform
