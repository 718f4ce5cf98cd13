/*
 * Tests blit encoders. clear() fills a colour texture, or both planes of a depth-stencil texture,
 * with a cleared render pass, and blit() commits one blit encoder and waits for it. Each test then
 * reads back the result and checks every pixel or byte, or the blitBounds and blitFormats counts.
 */
#include "MetalFixture.h"

#include <MetalTesting/Readback.h>

#include <cmath>
#include <cstring>

namespace {

using MetalFixtures::MetalTest;

class Blits : public MetalTest
{
protected:
    // A render pass that clears the colour texture, or the depth and stencil planes, to the values.
    void clear(MTL::Texture* texture, MTL::ClearColor color, double depth = 1, uint32_t stencil = 0)
    {
        MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
        // Only BGRA8Unorm is treated as colour, and any other format goes through the depth and
        // stencil attachments.
        if (texture->pixelFormat() == MTL::PixelFormatBGRA8Unorm) {
            pass = passOver(texture);
            pass->colorAttachments()->object(0)->setClearColor(color);
        } else {
            // No colour target: the texture is bound as both depth and stencil with a clear load,
            // so the clear values set next are what lands.
            pass = passOver(nullptr, MTL::LoadActionClear, texture);
            pass->depthAttachment()->setClearDepth(depth);
            pass->stencilAttachment()->setClearStencil(stencil);
        }
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        commitAndWait(commands);
    }

    // Runs one blit encoder filled by `encode`.
    template <typename Encode>
    void blit(Encode encode)
    {
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        MTL::BlitCommandEncoder* encoder = commands->blitCommandEncoder();
        encode(encoder);
        encoder->endEncoding();
        commitAndWait(commands);
    }
};

TEST_F(Blits, TextureToTextureCopiesTheRegionExactly)
{
    MTL::Texture* source = newTexture(8, 8);
    MTL::Texture* destination = newTexture(8, 8);
    clear(source, MTL::ClearColorMake(1, 0, 0, 1));
    clear(destination, MTL::ClearColorMake(0, 0, 1, 1));
    blit([&](MTL::BlitCommandEncoder* encoder) {
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{1, 2, 0}, MTL::Size{3, 2, 1}, destination, 0, 0,
                                 MTL::Origin{4, 5, 0});
    });
    const std::vector<uint8_t> pixels = MetalTesting::readColor(destination);
    for (unsigned long y = 0; y < 8; ++y) {
        for (unsigned long x = 0; x < 8; ++x) {
            // The 3×2 region from (1,2) lands at (4,5), covering x 4–6 and y 5–6. Copied pixels
            // have red (byte 2) at 255 and blue (byte 0) at 0, and the rest the reverse.
            const bool copied = x >= 4 && x < 7 && y >= 5 && y < 7;
            EXPECT_EQ(pixels[(y * 8 + x) * 4 + 2], copied ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(pixels[(y * 8 + x) * 4 + 0], copied ? 0 : 255) << x << ", " << y;
        }
    }
}

TEST_F(Blits, DepthStencilCopiesBothPlanes)
{
    MTL::Texture* source = newTexture(4, 4, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::Texture* destination = newTexture(4, 4, MTL::PixelFormatDepth32Float_Stencil8);
    clear(source, {}, 0.25, 0x5C);
    clear(destination, {}, 1.0, 0);
    blit([&](MTL::BlitCommandEncoder* encoder) {
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{0, 0, 0}, MTL::Size{2, 4, 1}, destination, 0, 0,
                                 MTL::Origin{2, 0, 0});
    });
    const std::vector<float> depth = MetalTesting::readDepth(destination);
    const std::vector<uint8_t> stencil = MetalTesting::readStencil(destination);
    for (size_t pixel = 0; pixel < 16; ++pixel) {
        // pixel % 4 is the column of a 4-wide plane, so columns 2 and 3 hold the copy.
        const bool copied = pixel % 4 >= 2;
        EXPECT_EQ(depth[pixel], copied ? 0.25f : 1.0f) << pixel;
        EXPECT_EQ(stencil[pixel], copied ? 0x5C : 0) << pixel;
    }
}

TEST_F(Blits, TextureToBufferHonoursTheRowPitch)
{
    MTL::Texture* source = newTexture(4, 3);
    clear(source, MTL::ClearColorMake(0, 1, 0, 1));
    MTL::Buffer* buffer = newBuffer(nullptr, 1024);
    std::memset(buffer->contents(), 0xEE, 1024);
    blit([&](MTL::BlitCommandEncoder* encoder) {
        // Copies 2×2 pixels from (1,1) to offset 64 with 256 bytes per row, so each row writes 2 ×
        // 4 = 8 bytes.
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{1, 1, 0}, MTL::Size{2, 2, 1}, buffer, 64, 256,
                                 1024);
    });
    const auto* bytes = static_cast<const uint8_t*>(buffer->contents());
    for (size_t at = 0; at < 1024; ++at) {
        // For bytes below 64 the unsigned subtraction wraps, but the at >= 64 check rejects them
        // anyway.
        const size_t row = (at - 64) / 256;
        const bool inside = at >= 64 && row < 2 && (at - 64) % 256 < 8;
        // Green sets byte 1 and alpha byte 3 of each pixel. Only bytes 64–71 and 320–327 change,
        // and everything else keeps 0xEE.
        const uint8_t expected = inside ? (at % 4 == 1 || at % 4 == 3 ? 255 : 0) : 0xEE;
        ASSERT_EQ(bytes[at], expected) << at;
    }
}

TEST_F(Blits, FillBufferFillsTheRange)
{
    MTL::Buffer* buffer = newBuffer(nullptr, 64);
    // NSMakeRange(8, 16) means location 8, length 16, so bytes 8–23 are filled.
    blit([&](MTL::BlitCommandEncoder* encoder) { encoder->fillBuffer(buffer, NSMakeRange(8, 16), 0xAB); });
    const auto* bytes = static_cast<const uint8_t*>(buffer->contents());
    for (size_t at = 0; at < 64; ++at) {
        EXPECT_EQ(bytes[at], at >= 8 && at < 24 ? 0xAB : 0) << at;
    }
}

TEST_F(Blits, OutOfBoundsRegionsAreReportedAndSkipped)
{
    MTL::Texture* source = newTexture(4, 4);
    MTL::Texture* destination = newTexture(4, 4);
    MTL::Buffer* buffer = newBuffer(nullptr, 64);
    // Four commands, each out of bounds. The first reads source x 3 + 2 > 4. The second writes
    // destination y 3 + 2 > 4. The third needs 3 × 32 + 16 = 112 bytes of a 64-byte buffer. The
    // fill reaches 60 + 8 = 68.
    blit([&](MTL::BlitCommandEncoder* encoder) {
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{3, 0, 0}, MTL::Size{2, 1, 1}, destination, 0, 0,
                                 MTL::Origin{0, 0, 0});
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{0, 0, 0}, MTL::Size{2, 2, 1}, destination, 0, 0,
                                 MTL::Origin{0, 3, 0});
        encoder->copyFromTexture(source, 0, 0, MTL::Origin{0, 0, 0}, MTL::Size{4, 4, 1}, buffer, 0, 32,
                                 64 * 4);
        encoder->fillBuffer(buffer, NSMakeRange(60, 8), 1);
    });
    EXPECT_EQ(fValidation.expect("blitBounds"), 4u);
    const auto* bytes = static_cast<const uint8_t*>(buffer->contents());
    // Every command was skipped, so the buffer keeps the all-zero contents that
    // FillBufferFillsTheRange also relies on.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), std::vector<uint8_t>(64, 0));
}

TEST_F(Blits, DifferentFormatsAreReported)
{
    MTL::Texture* color = newTexture(4, 4);
    MTL::Texture* depth = newTexture(4, 4, MTL::PixelFormatDepth32Float_Stencil8);
    blit([&](MTL::BlitCommandEncoder* encoder) {
        // Copying BGRA8Unorm into Depth32Float_Stencil8 mismatches formats and is reported once.
        encoder->copyFromTexture(color, 0, 0, MTL::Origin{}, MTL::Size{1, 1, 1}, depth, 0, 0, MTL::Origin{});
    });
    EXPECT_EQ(fValidation.expect("blitFormats"), 1u);
}

} // namespace
