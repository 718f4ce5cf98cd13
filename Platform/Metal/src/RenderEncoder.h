/*
 * Declares a render command encoder whose state is laid out as plain data. The current pipeline,
 * depth-stencil values, stencil reference, viewport and per-stage buffer and texture bindings
 * share one RecordedDraw type with the draws kept in fDraws, next to the pass's colour, depth and
 * stencil attachments and their clear values. RecordedDraw holds its objects through Retained and
 * its copied bytes through a shared_ptr. So each copy of a RecordedDraw keeps its own pipeline,
 * buffers and textures alive, whatever is bound afterwards.
 */
#pragma once

#include "EncoderRecording.h"
#include "Retained.h"
#include "States.h"
#include "Texture.h"

#include <Metal/MTLBuffer.h>
#include <Metal/MTLRenderCommandEncoder.h>
#include <Metal/MTLRenderPass.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace MetalPlatform {

// What is bound at one buffer index of a stage: a buffer at an offset, or copied bytes.
struct BufferBinding
{
    Retained<MTL::Buffer> buffer;
    unsigned long offset = 0;
    // Shared rather than owned, so copying a binding copies the pointer, not the bytes.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct StageBinding
{
    // Fixed-size tables indexed by buffer or texture index; a default entry holds a null Retained.
    std::array<BufferBinding, Raster::kBufferSlots> buffers;
    std::array<Retained<SoftwareTexture>, Raster::kTextureSlots> textures;
};

struct AttachmentBinding
{
    Retained<SoftwareTexture> texture;
    // Both actions start as dontCare.
    Raster::LoadAction load = Raster::LoadAction::dontCare;
    Raster::StoreAction store = Raster::StoreAction::dontCare;
};

// A draw with the state it was recorded under.
struct RecordedDraw
{
    Retained<SoftwarePipelineState> pipeline;
    Raster::DepthStencilValues depthStencil;
    uint32_t stencilReference = 0;
    Raster::Viewport viewport;
    StageBinding vertex;
    StageBinding fragment;
    // The textures made resident with useResource, by handle.
    std::map<uint64_t, Retained<SoftwareTexture>> resident;
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
};

class RenderEncoder final : public MTL::RenderCommandEncoder
{
public:
    RenderEncoder(SoftwareCommandBuffer* buffer, const MTL::RenderPassDescriptor& descriptor);

    NS::String label() const override { return fRecording.label().get(); }
    void setLabel(NS::String label) override { fRecording.label().set(label); }
    void endEncoding() override;
    void setViewport(MTL::Viewport viewport) override;
    void setRenderPipelineState(MTL::RenderPipelineState* state) override;
    void setDepthStencilState(MTL::DepthStencilState* state) override;
    void setStencilReferenceValue(uint32_t value) override;
    void setVertexBuffer(MTL::Buffer* buffer, unsigned long offset, unsigned long index) override;
    void setVertexBytes(const void* bytes, unsigned long length, unsigned long index) override;
    void setFragmentBuffer(MTL::Buffer* buffer, unsigned long offset, unsigned long index) override;
    void setFragmentBytes(const void* bytes, unsigned long length, unsigned long index) override;
    void setFragmentTexture(MTL::Texture* texture, unsigned long index) override;
    void useResource(MTL::Resource* resource, MTL::ResourceUsage usage) override;
    void drawPrimitives(MTL::PrimitiveType type, unsigned long vertexStart,
                        unsigned long vertexCount) override;

protected:
    // Protected, so outside code cannot delete the encoder; it ends when its last reference is
    // released.
    ~RenderEncoder() override = default;

private:
    void bindBuffer(StageBinding& stage, const char* call, MTL::Buffer* buffer, unsigned long offset,
                    unsigned long index);
    void bindBytes(StageBinding& stage, const char* call, const void* bytes, unsigned long length,
                   unsigned long index);
    // Reports what makes the draw invalid; true when it may run.
    bool drawValid(const RecordedDraw& draw) const;

    // Holds the label that label and setLabel read and write.
    EncoderRecording fRecording;
    AttachmentBinding fColor;
    AttachmentBinding fDepth;
    AttachmentBinding fStencil;
    // Clear values start as an all-zero colour, depth 1.0 and stencil 0.
    std::array<double, 4> fClearColor{};
    double fClearDepth = 1.0;
    uint32_t fClearStencil = 0;
    RecordedDraw fState;
    std::vector<RecordedDraw> fDraws;
};

} // namespace MetalPlatform
