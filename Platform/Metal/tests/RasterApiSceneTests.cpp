// A scene like the rasteriser's golden scene, drawn through the public interface: linear textures
// over buffers, pipelines and depth-stencil states, a render pass with a Depth32Float_Stencil8
// attachment, and readback; compared with its own golden.

#include "MetalFixture.h"
#include "RasterFixtures.h"

#include <GoldenImages/Golden.h>
#include <MetalTesting/Readback.h>

#include <filesystem>

namespace {

using MetalFixtures::MetalTest;
using MetalFixtures::TestVertex;

constexpr unsigned long kSize = 64;
constexpr unsigned long kRowAlignment = 256;

// Pixel positions to clip space.
float clipX(float x)
{
    return 2.0f * x / kSize - 1.0f;
}

float clipY(float y)
{
    return 1.0f - 2.0f * y / kSize;
}

// The rectangle (x0, y0)-(x1, y1) in pixels, in one colour.
std::vector<TestVertex> pixelQuad(float x0, float y0, float x1, float y1,
                                  std::array<float, 4> color = {1, 1, 1, 1})
{
    return MetalFixtures::quad(clipX(x0), clipY(y1), clipX(x1), clipY(y0), color);
}

class RasterApiScene : public MetalTest
{
protected:
    // A shader-read texture over a shared buffer holding the texels, rows padded to the alignment.
    MTL::Texture* upload(const RasterFixtures::Texture& texture)
    {
        std::vector<uint8_t> rows(kRowAlignment * texture.height);
        for (uint32_t y = 0; y < texture.height; ++y) {
            std::copy_n(texture.bgra.begin() + y * texture.width * 4, texture.width * 4,
                        rows.begin() + y * kRowAlignment);
        }
        MTL::Buffer* buffer = newBuffer(rows.data(), rows.size());
        MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTL::PixelFormatBGRA8Unorm, texture.width, texture.height, false);
        descriptor->setUsage(MTL::TextureUsageShaderRead);
        return keep(buffer->newTextureWithDescriptor(descriptor, 0, kRowAlignment));
    }

    MTL::RenderPipelineState* pipeline(const char* fragment)
    {
        return newPipeline(fragment, true, MTL::PixelFormatDepth32Float_Stencil8);
    }
};

TEST_F(RasterApiScene, MatchesItsGolden)
{
    MTL::Texture* target = newTexture(kSize, kSize);
    MTL::Texture* depthStencil = newTexture(kSize, kSize, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::Texture* checker = upload(RasterFixtures::checkerTexture());
    MTL::Texture* gradient = upload(RasterFixtures::gradientTexture());

    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::RenderCommandEncoder* encoder =
        commands->renderCommandEncoderWithDescriptor(passOver(target, MTL::LoadActionClear, depthStencil));
    encoder->setRenderPipelineState(pipeline(MetalFixtures::kTextureFunction));
    encoder->setFragmentTexture(checker, 0);
    drawVertices(encoder, pixelQuad(4, 4, 20, 20));
    encoder->setFragmentTexture(gradient, 0);
    drawVertices(encoder, pixelQuad(14, 12, 38, 32));

    encoder->setRenderPipelineState(pipeline(MetalFixtures::kSolidFunction));
    std::vector<TestVertex> corners = pixelQuad(38, 4, 60, 28);
    // Top left red, top right and bottom right green and white, bottom left blue.
    const std::array<std::array<float, 4>, 6> colors{
        {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}, {0, 0, 1, 1}}};
    for (size_t i = 0; i < corners.size(); ++i) {
        corners[i].color = colors[i];
    }
    drawVertices(encoder, corners);

    // The clip: a transparent triangle that leaves the colour and marks the stencil.
    encoder->setDepthStencilState(newStencilState(MTL::CompareFunctionAlways, MTL::StencilOperationReplace));
    encoder->setStencilReferenceValue(1);
    drawVertices(encoder, {TestVertex{clipX(10), clipY(34), {}}, TestVertex{clipX(32), clipY(62), {}},
                           TestVertex{clipX(2), clipY(60), {}}});
    encoder->setDepthStencilState(newStencilState(MTL::CompareFunctionEqual, MTL::StencilOperationKeep));
    drawVertices(encoder, pixelQuad(0, 32, 32, 64, {0.9f, 0.8f, 0.1f, 1}));

    // The checker turned by 30 degrees about (48, 48).
    encoder->setDepthStencilState(newStencilState(MTL::CompareFunctionAlways, MTL::StencilOperationKeep));
    encoder->setRenderPipelineState(pipeline(MetalFixtures::kTextureFunction));
    encoder->setFragmentTexture(checker, 0);
    const TestVertex a{clipX(45.0718f), clipY(37.0718f), {}, 0, 0},
        b{clipX(58.9282f), clipY(45.0718f), {}, 1, 0}, c{clipX(50.9282f), clipY(58.9282f), {}, 1, 1},
        d{clipX(37.0718f), clipY(50.9282f), {}, 0, 1};
    drawVertices(encoder, {a, b, c, a, c, d});
    encoder->endEncoding();
    commitAndWait(commands);

    const std::vector<uint8_t> bytes = MetalTesting::readColor(target);
    ASSERT_EQ(bytes.size(), kSize * kSize * 4);
    const GoldenImages::PixelsView pixels{kSize, kSize, kSize * 4, bytes.data()};
    std::filesystem::create_directories(SCENE_FOLDER);
    EXPECT_TRUE(GoldenImages::writePng(std::filesystem::path(SCENE_FOLDER) / "raster-api-scene.png", pixels));
    EXPECT_TRUE(GoldenImages::matchesGolden(GOLDEN_FOLDER, "raster-api-scene", 1, pixels));
}

} // namespace
