/*
 * Tests texture selection through an argument buffer. SetUp renders two 1×1 sources, red and blue,
 * and encodes them into slots 0 and 1 of a managed buffer. draw() covers a 4×2 target with two
 * quads whose vertices name a slot and reads the pixels back. A half whose slot fails validation
 * stays transparent black.
 */
#include "MetalFixture.h"

#include <Foundation/NSBundle.h>
#include <MetalTesting/Readback.h>

namespace {

using MetalFixtures::MetalTest;
using MetalFixtures::quad;

class ArgumentBuffers : public MetalTest
{
protected:
    void SetUp() override
    {
        MetalTest::SetUp();
        fTarget = newTexture(4, 2);
        fPipeline = newPipeline(MetalFixtures::kArgumentFunction, false);
        NS::Error error = nullptr;
        MTL::Library* library = keep(fDevice->newDefaultLibraryWithBundle(NS::Bundle::mainBundle(), &error));
        MTL::Function* function = keep(library->newFunctionWithName(CFSTR("testArgumentTexture")));
        fEncoder = keep(function->newArgumentEncoderWithBufferIndex(0));
        // Managed storage: encoder writes reach the GPU copy only after didModifyRange, which is
        // why SetUp ends with one over the whole encoded length.
        fArguments = newBuffer(nullptr, fEncoder->encodedLength(), MTL::ResourceStorageModeManaged);
        fEncoder->setArgumentBuffer(fArguments, 0);
        for (const auto& [color, slot] : {std::pair{MTL::ClearColorMake(1, 0, 0, 1), 0u},
                                          std::pair{MTL::ClearColorMake(0, 0, 1, 1), 1u}}) {
            MTL::Texture* source = newTexture(1, 1);
            // The pass only clears, so each source ends up holding its clear colour: red for slot
            // 0, blue for slot 1.
            MTL::RenderPassDescriptor* pass = passOver(source);
            pass->colorAttachments()->object(0)->setClearColor(color);
            MTL::CommandBuffer* commands = fQueue->commandBuffer();
            commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
            commitAndWait(commands);
            fEncoder->setTexture(source, slot);
            fSources.push_back(source);
        }
        fArguments->didModifyRange(NSMakeRange(0, fEncoder->encodedLength()));
    }

    // Draws the left half with `leftSlot` and the right half with `rightSlot`, after making the
    // given textures resident.
    std::vector<uint8_t> draw(uint32_t leftSlot, uint32_t rightSlot,
                              const std::vector<MTL::Texture*>& resident)
    {
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(passOver(fTarget));
        encoder->setRenderPipelineState(fPipeline);
        encoder->setFragmentBuffer(fArguments, 0, 0);
        // Only listed textures are made resident, and leaving one out triggers missingUseResource.
        for (MTL::Texture* texture : resident) {
            encoder->useResource(texture, MTL::ResourceUsageSample);
        }
        // The left quad spans clip x −1..0 and the right 0..1, so pixels 0–1 of each row use
        // leftSlot and pixels 2–3 use rightSlot.
        std::vector<MetalFixtures::TestVertex> vertices = quad(-1, -1, 0, 1, {}, leftSlot);
        const std::vector<MetalFixtures::TestVertex> right = quad(0, -1, 1, 1, {}, rightSlot);
        vertices.insert(vertices.end(), right.begin(), right.end());
        drawVertices(encoder, vertices);
        encoder->endEncoding();
        commitAndWait(commands);
        return MetalTesting::readColor(fTarget);
    }

    MTL::Texture* fTarget = nullptr;
    MTL::RenderPipelineState* fPipeline = nullptr;
    MTL::ArgumentEncoder* fEncoder = nullptr;
    MTL::Buffer* fArguments = nullptr;
    std::vector<MTL::Texture*> fSources;
};

// Bytes are in BGRA order: red is 0,0,255,255 and blue 255,0,0,255.
const std::vector<uint8_t> kRed{0, 0, 255, 255};
const std::vector<uint8_t> kBlue{255, 0, 0, 255};
const std::vector<uint8_t> kCleared{0, 0, 0, 0};

std::vector<uint8_t> pixel(const std::vector<uint8_t>& pixels, size_t x)
{
    return {pixels.begin() + x * 4, pixels.begin() + x * 4 + 4};
}

TEST_F(ArgumentBuffers, EncoderSpansAThousandSlotsOnEveryTier)
{
    // 1024 slots of 8 bytes, the same stride that puts slot 2 at byte 16 below.
    EXPECT_EQ(fEncoder->encodedLength(), 8u * 1024u);
}

TEST_F(ArgumentBuffers, EachVertexSlotPicksItsTexture)
{
    const std::vector<uint8_t> pixels = draw(0, 1, fSources);
    EXPECT_EQ(pixel(pixels, 0), kRed);
    EXPECT_EQ(pixel(pixels, 3), kBlue);
}

TEST_F(ArgumentBuffers, SlotBeyondTheDeclaredCountIsReported)
{
    // kDeclaredSlots is one past the last valid slot, so the right half resolves no texture.
    const std::vector<uint8_t> pixels = draw(0, MetalFixtures::kDeclaredSlots, fSources);
    EXPECT_EQ(pixel(pixels, 0), kRed);
    EXPECT_EQ(pixel(pixels, 3), kCleared);
    EXPECT_EQ(fValidation.expect("argumentSlot"), 1u);
}

TEST_F(ArgumentBuffers, TextureWithoutUseResourceIsReported)
{
    const std::vector<uint8_t> pixels = draw(0, 1, {fSources[0]});
    EXPECT_EQ(pixel(pixels, 0), kRed);
    EXPECT_EQ(pixel(pixels, 3), kCleared);
    EXPECT_EQ(fValidation.expect("missingUseResource"), 1u);
}

TEST_F(ArgumentBuffers, StaleHandleIsReported)
{
    MTL::TextureDescriptor* descriptor =
        MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(MTL::PixelFormatBGRA8Unorm, 1, 1, false);
    // The texture's handle stays in slot 2 after release(), so drawing with it hits a stale
    // handle.
    MTL::Texture* gone = fDevice->newTextureWithDescriptor(descriptor);
    fEncoder->setTexture(gone, 2);
    // Flushes only slot 2: 8 bytes starting at 2 × 8 = 16.
    fArguments->didModifyRange(NSMakeRange(16, 8));
    gone->release();
    const std::vector<uint8_t> pixels = draw(2, 1, fSources);
    EXPECT_EQ(pixel(pixels, 0), kCleared);
    EXPECT_EQ(pixel(pixels, 3), kBlue);
    EXPECT_EQ(fValidation.expect("staleHandle"), 1u);
}

} // namespace
