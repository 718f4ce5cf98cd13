#pragma once

// Draws PerfVertex triangles with the framework's pipeline states on a software device, as the
// renderer binds them: vertex buffer 0 the records, vertex bytes 1 the viewport size, 2 the scale,
// 3 the target's offset, fragment buffer 0 the argument buffer of the pass's textures.

#include "UI/Metal/MetalUtils.h"
#include "UI/Metal/PerfVertex.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/Readback.h>
#include <MetalTesting/RenderPasses.h>
#include <MetalTesting/SystemDevice.h>
#include <MetalTesting/Validation.h>

#include <DarwinTesting/Eventually.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace MetalDrawing {

namespace MetalUtils = Pellix::MetalUtils;

using Color = std::array<float, 4>;

// Drains what a test autoreleased, and fails a test that leaves a Metal validation error it did not
// expect.
class ValidatedMetalTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const MetalTesting::Violation& violation : fValidation.unexpected()) {
            ADD_FAILURE() << "unexpected validation error " << violation.rule << ": " << violation.detail;
        }
    }

    NS::AutoreleasePool fPool;
    MetalTesting::ValidationLog fValidation;
};

inline PerfVertex colorVertex(float x, float y, Color premultiplied, float alpha = 1.0f)
{
    PerfVertex vertex;
    vertex.position = {x, y};
    vertex.textureIndex = PerfVertex::kNoTexture;
    vertex.alpha = alpha;
    vertex.color = {premultiplied[0], premultiplied[1], premultiplied[2], premultiplied[3]};
    return vertex;
}

inline PerfVertex textureVertex(uint32_t slot, float alpha = 1.0f)
{
    PerfVertex vertex;
    vertex.textureIndex = slot;
    vertex.alpha = alpha;
    return vertex;
}

// Two triangles over [x0, x1) × [y0, y1) in points, the texture spread over it, each vertex a copy
// of the prototype with its position and texture coordinate.
inline std::vector<PerfVertex> rect(float x0, float y0, float x1, float y1, const PerfVertex& prototype)
{
    const auto corner = [&](float x, float y, float u, float v) {
        PerfVertex vertex = prototype;
        vertex.position = {x, y};
        vertex.textureCoordinate = {u, v};
        return vertex;
    };
    const PerfVertex topLeft = corner(x0, y0, 0, 0);
    const PerfVertex topRight = corner(x1, y0, 1, 0);
    const PerfVertex bottomLeft = corner(x0, y1, 0, 1);
    const PerfVertex bottomRight = corner(x1, y1, 1, 1);
    return {topLeft, topRight, bottomLeft, topRight, bottomRight, bottomLeft};
}

// A device of its own and the objects made on it, released with it.
class Renderer
{
public:
    explicit Renderer(const MetalTesting::DeviceConfiguration& configuration = {})
        : fDevice(MetalTesting::makeDevice(configuration))
    {}
    ~Renderer()
    {
        for (auto object = fKept.rbegin(); object != fKept.rend(); ++object) {
            (*object)->release();
        }
        fDevice->release();
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    MTL::Device* device() const { return fDevice; }

    // A render target the GPU alone sees.
    MTL::Texture* target(unsigned long width, unsigned long height,
                         MTL::PixelFormat format = MTL::PixelFormatBGRA8Unorm)
    {
        MTL::TextureDescriptor* descriptor =
            MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
        descriptor->setStorageMode(MTL::StorageModePrivate);
        descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageRenderTarget));
        return keep(fDevice->newTextureWithDescriptor(descriptor));
    }

    // A BGRA texture over a managed buffer that holds the pixels (rows of width × 4 bytes), written
    // by the CPU and flushed to the GPU as a texture store's memory is.
    MTL::Texture* texture(unsigned long width, unsigned long height, const std::vector<uint8_t>& pixels)
    {
        const unsigned long alignment =
            fDevice->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm);
        const unsigned long bytesPerRow = (width * 4 + alignment - 1) / alignment * alignment;
        MTL::Buffer* buffer =
            keep(fDevice->newBufferWithLength(bytesPerRow * height, MTL::ResourceStorageModeManaged));
        auto* bytes = static_cast<uint8_t*>(buffer->contents());
        for (unsigned long row = 0; row < height; ++row) {
            std::copy_n(pixels.begin() + static_cast<long>(row * width * 4), width * 4,
                        bytes + row * bytesPerRow);
        }
        buffer->didModifyRange(NSMakeRange(0, buffer->length()));
        MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTL::PixelFormatBGRA8Unorm, width, height, false);
        descriptor->setStorageMode(buffer->storageMode());
        descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageRenderTarget));
        return keep(buffer->newTextureWithDescriptor(descriptor, 0, bytesPerRow));
    }

    // A pass over the colour target (and a depth-stencil target), each loaded or cleared (colour to
    // transparent black, stencil to 0, depth to 1).
    MTL::RenderCommandEncoder* begin(MTL::Texture* color, MTL::Texture* depthStencil = nullptr,
                                     MTL::LoadAction colorLoad = MTL::LoadActionClear,
                                     MTL::LoadAction depthStencilLoad = MTL::LoadActionClear)
    {
        fCommands = MetalUtils::demandCommandQueue(fDevice)->commandBuffer();
        MTL::RenderPassDescriptor* pass =
            MetalTesting::passOver(color, colorLoad, depthStencil, depthStencilLoad);
        fWidth = color->width();
        fHeight = color->height();
        return fCommands->renderCommandEncoderWithDescriptor(pass);
    }

    // Binds the pass's textures at their argument-buffer slots, through an encoder of the
    // multi-texture function as the renderer makes it.
    void bindTextures(MTL::RenderCommandEncoder* encoder, const std::map<unsigned long, MTL::Texture*>& slots)
    {
        MTL::Function* function =
            keep(MetalUtils::GetViewRenderingFragmentFunction(MetalUtils::demandDefaultLibrary(fDevice)));
        MTL::ArgumentEncoder* arguments = keep(function->newArgumentEncoderWithBufferIndex(0));
        MTL::Buffer* buffer =
            keep(fDevice->newBufferWithLength(arguments->encodedLength(), MTL::ResourceOptions(0)));
        arguments->setArgumentBuffer(buffer, 0);
        for (const auto& [slot, texture] : slots) {
            arguments->setTexture(texture, slot);
            encoder->useResource(texture, MTL::ResourceUsageSample);
        }
        encoder->setFragmentBuffer(buffer, 0, 0);
    }

    // Draws the records with the state, the viewport the whole target, at the scale and offset.
    void draw(MTL::RenderCommandEncoder* encoder, MTL::RenderPipelineState* state,
              const std::vector<PerfVertex>& vertices, float scale = 1.0f,
              std::array<float, 2> offset = {0, 0})
    {
        encoder->setRenderPipelineState(state);
        encoder->setViewport({0, 0, static_cast<double>(fWidth), static_cast<double>(fHeight), -1.0, 1.0});
        MTL::Buffer* buffer = keep(fDevice->newBufferWithBytes(
            vertices.data(), vertices.size() * sizeof(PerfVertex), MTL::ResourceStorageModeShared));
        encoder->setVertexBuffer(buffer, 0, 0);
        const std::array<uint32_t, 2> viewport{static_cast<uint32_t>(fWidth), static_cast<uint32_t>(fHeight)};
        encoder->setVertexBytes(viewport.data(), sizeof viewport, 1);
        encoder->setVertexBytes(&scale, sizeof scale, 2);
        encoder->setVertexBytes(offset.data(), sizeof offset, 3);
        encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
    }

    // Ends the pass, commits it and returns once it completed.
    void finish(MTL::RenderCommandEncoder* encoder)
    {
        encoder->endEncoding();
        commitAndWait(fCommands);
    }

    static void commitAndWait(MTL::CommandBuffer* commands)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        commands->addCompletedHandler([done](MTL::CommandBuffer*) { done->store(true); });
        commands->commit();
        ASSERT_TRUE(DarwinTesting::eventually([&] { return done->load(); }));
    }

    template <typename T>
    T* keep(T* object)
    {
        if (object) {
            fKept.push_back(object);
        }
        return object;
    }

private:
    MTL::Device* fDevice;
    std::vector<NS::Object*> fKept;
    MTL::CommandBuffer* fCommands = nullptr;
    unsigned long fWidth = 0;
    unsigned long fHeight = 0;
};

} // namespace MetalDrawing
