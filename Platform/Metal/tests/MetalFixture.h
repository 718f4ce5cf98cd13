#pragma once

// The fixture of the device's tests: a device of the default configuration, a queue, the test
// shader library, and a validation log that fails any test leaving a violation it did not expect.

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/Validation.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MetalFixtures {

// The vertex record of the test shaders: a clip-space position, a colour, texture coordinates and
// an argument-buffer slot.
struct TestVertex
{
    float x = 0;
    float y = 0;
    std::array<float, 4> color{};
    float u = 0;
    float v = 0;
    uint32_t slot = 0;
};

inline constexpr const char* kVertexFunction = "testVertex";
// The vertex colour.
inline constexpr const char* kSolidFunction = "testSolid";
// Fragment texture 0, nearest.
inline constexpr const char* kTextureFunction = "testTexture";
// The argument-buffer texture (fragment buffer 0) at the vertex's slot, nearest.
inline constexpr const char* kArgumentFunction = "testArgumentTexture";
inline constexpr unsigned kDeclaredSlots = 4;

// The identifier the test library is registered under: the main bundle's.
std::string testBundleIdentifier();

// Two triangles covering the clip-space rectangle, with one colour and slot, texture coordinates
// 0 to 1 over it.
std::vector<TestVertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> color,
                             uint32_t slot = 0);

class MetalTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Objects made through these are released in TearDown.
    template <typename T>
    T* keep(T* object)
    {
        if (object) {
            fKept.push_back(object);
        }
        return object;
    }
    MTL::Texture* newTexture(unsigned long width, unsigned long height,
                             MTL::PixelFormat format = MTL::PixelFormatBGRA8Unorm,
                             MTL::StorageMode mode = MTL::StorageModePrivate,
                             MTL::TextureUsage usage = MTL::TextureUsage(MTL::TextureUsageShaderRead |
                                                                         MTL::TextureUsageRenderTarget));
    MTL::Buffer* newBuffer(const void* bytes, unsigned long length,
                           MTL::ResourceOptions options = MTL::ResourceStorageModeShared);
    MTL::RenderPipelineState* newPipeline(const char* fragment, bool blending,
                                          MTL::PixelFormat depthStencil = MTL::PixelFormatInvalid);
    MTL::DepthStencilState* newStencilState(MTL::CompareFunction compare, MTL::StencilOperation pass);
    // A render pass over the colour texture (and the depth-stencil texture), loading with the
    // given action and storing.
    MTL::RenderPassDescriptor* passOver(MTL::Texture* color, MTL::LoadAction load = MTL::LoadActionClear,
                                        MTL::Texture* depthStencil = nullptr);
    // Binds the vertices as vertex buffer 0 and draws them as triangles.
    void drawVertices(MTL::RenderCommandEncoder* encoder, const std::vector<TestVertex>& vertices);
    // Commits and returns once its completed handlers ran.
    void commitAndWait(MTL::CommandBuffer* buffer);

    std::optional<NS::AutoreleasePool> fPool;
    MetalTesting::ValidationLog fValidation;
    MTL::Device* fDevice = nullptr;
    MTL::CommandQueue* fQueue = nullptr;

private:
    std::vector<NS::Object*> fKept;
};

} // namespace MetalFixtures
