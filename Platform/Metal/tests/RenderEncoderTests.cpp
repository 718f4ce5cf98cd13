/*
 * Drives Metal through the test fixture and checks what MetalTesting's command log recorded and
 * what readback finds in the textures. Each test makes its textures, encodes into a command buffer
 * from the fixture's queue, commits and waits, then compares logged labels, events and resource
 * events, or read-back colour, depth and stencil bytes, with expectations. Two tests mirror the
 * rasteriser's: a stencil edit that leaves the colour, and the poison after a don't-care store.
 * The last one checks that a manual clock's advance does not return before a buffer committed from
 * its alarm completes.
 */
#include "MetalFixture.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/ManualClock.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/Readback.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace {

using MetalFixtures::MetalTest;
using MetalFixtures::quad;

TEST_F(MetalTest, CommandLogShowsAClearOnlyEncoder)
{
    // The log is made before the command buffer; the checks below read what it recorded.
    MetalTesting::CommandLog log;
    MTL::Texture* target = newTexture(4, 4);
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    commands->setLabel(CFSTR("Clear"));
    MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(passOver(target));
    encoder->setLabel(CFSTR("MyRenderEncoder"));
    encoder->endEncoding();
    commitAndWait(commands);

    const std::vector<MetalTesting::LoggedCommandBuffer> buffers = log.commandBuffers();
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].label, "Clear");
    ASSERT_EQ(buffers[0].encoders.size(), 1u);
    const MetalTesting::LoggedEncoder& logged = buffers[0].encoders[0];
    EXPECT_EQ(logged.kind, "render");
    EXPECT_EQ(logged.label, "MyRenderEncoder");
    ASSERT_EQ(logged.events.size(), 1u);
    EXPECT_NE(logged.events[0].find("colorAttachment"), std::string::npos);
    // The attachment event carries the raw load and store values and the clear colour of the
    // descriptor passOver built.
    EXPECT_NE(logged.events[0].find("load=2 store=1 clearColor=(0, 0, 0, 0)"), std::string::npos);
    // With the clear colour at zero, all 4 × 4 BGRA pixels read back as zeros.
    EXPECT_EQ(MetalTesting::readColor(target), std::vector<uint8_t>(4 * 4 * 4, 0));
}

TEST_F(MetalTest, CommandLogShowsBindingsDrawsAndFlushes)
{
    MetalTesting::CommandLog log;
    MTL::Texture* target = newTexture(4, 4);
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(passOver(target));
    encoder->setRenderPipelineState(newPipeline(MetalFixtures::kSolidFunction, true));
    const float bytes[4] = {};
    // Sixteen zero bytes at vertex index 2, logged as length=16 index=2.
    encoder->setVertexBytes(bytes, sizeof bytes, 2);
    encoder->setStencilReferenceValue(3);
    // drawVertices produces two events, the vertex buffer binding and a six-vertex draw, the last
    // two entries of starts.
    drawVertices(encoder, quad(-1, -1, 1, 1, {1, 0, 0, 1}));
    encoder->endEncoding();
    commitAndWait(commands);
    MTL::Buffer* managed = newBuffer(nullptr, 32, MTL::ResourceStorageModeManaged);
    // A managed buffer's modified range is logged among the resource events, apart from the
    // encoder's events.
    managed->didModifyRange(NSMakeRange(4, 8));

    const std::vector<std::string> events = log.commandBuffers().at(0).encoders.at(0).events;
    const std::vector<std::string> starts{"colorAttachment",
                                          "setRenderPipelineState",
                                          "setVertexBytes length=16 index=2",
                                          "setStencilReferenceValue 3",
                                          "setVertexBuffer",
                                          "drawPrimitives type=3 start=0 count=6"};
    ASSERT_EQ(events.size(), starts.size());
    for (size_t index = 0; index < starts.size(); ++index) {
        // rfind from position 0 matches only at the start, so each event must begin with its
        // expected text and come in this order.
        EXPECT_EQ(events[index].rfind(starts[index], 0), 0u) << events[index];
    }
    ASSERT_EQ(log.resourceEvents().size(), 1u);
    EXPECT_NE(log.resourceEvents()[0].find("location=4 length=8"), std::string::npos);
    const std::vector<uint8_t> pixels = MetalTesting::readColor(target);
    // The full-screen red quad leaves the first pixel as BGRA (0, 0, 255, 255).
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4),
              (std::vector<uint8_t>{0, 0, 255, 255}));
}

// A transparent output under "one / one minus source alpha" leaves the colour alone while the
// stencil rises under the quad: how a stencil edit must draw.
TEST_F(MetalTest, StencilRisesUnderAQuadThatLeavesTheColour)
{
    MTL::Texture* target = newTexture(4, 4);
    MTL::Texture* depthStencil = newTexture(4, 4, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::RenderPassDescriptor* pass = passOver(target, MTL::LoadActionClear, depthStencil);
    pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColorMake(0, 0.5, 0, 1));
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(
        newPipeline(MetalFixtures::kSolidFunction, true, MTL::PixelFormatDepth32Float_Stencil8));
    encoder->setDepthStencilState(
        newStencilState(MTL::CompareFunctionAlways, MTL::StencilOperationIncrementWrap));
    // Clip x from -1 to 0 covers the left half, columns 0 and 1 of the 4 × 4 target; the output
    // colour is fully transparent.
    drawVertices(encoder, quad(-1, -1, 0, 1, {0, 0, 0, 0}));
    encoder->endEncoding();
    commitAndWait(commands);

    const std::vector<uint8_t> colour = MetalTesting::readColor(target);
    const std::vector<uint8_t> stencil = MetalTesting::readStencil(depthStencil);
    for (size_t pixel = 0; pixel < 16; ++pixel) {
        // Pixels are row-major, so pixel % 4 is the column: columns 0 and 1 rise to 1, the others
        // stay 0.
        EXPECT_EQ(stencil[pixel], pixel % 4 < 2 ? 1 : 0) << pixel;
        // The green clear of 0.5 reads back as 128 (127.5 rounded) in every pixel, under the quad
        // as well.
        EXPECT_EQ(colour[pixel * 4 + 1], 128) << pixel;
    }
}

TEST_F(MetalTest, ALoadAfterADontCareStoreReadsThePoison)
{
    MTL::Texture* target = newTexture(2, 2);
    MTL::Texture* depthStencil = newTexture(2, 2, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::RenderPassDescriptor* first = passOver(target, MTL::LoadActionClear, depthStencil);
    // Clear, then discard: every attachment of the first encoder stores don't-care.
    first->colorAttachments()->object(0)->setStoreAction(MTL::StoreActionDontCare);
    first->depthAttachment()->setStoreAction(MTL::StoreActionDontCare);
    first->stencilAttachment()->setStoreAction(MTL::StoreActionDontCare);
    commands->renderCommandEncoderWithDescriptor(first)->endEncoding();
    // The second encoder loads what the first left, inside the same command buffer.
    commands->renderCommandEncoderWithDescriptor(passOver(target, MTL::LoadActionLoad, depthStencil))
        ->endEncoding();
    commitAndWait(commands);
    const std::vector<uint8_t> colour = MetalTesting::readColor(target);
    EXPECT_EQ(std::vector<uint8_t>(colour.begin(), colour.begin() + 4),
              (std::vector<uint8_t>{255, 0, 255, 255}));
    // The stencil poison 0xA5 and NaN depth match what RasterLoadStore expects from the
    // rasteriser.
    EXPECT_EQ(MetalTesting::readStencil(depthStencil), std::vector<uint8_t>(4, 0xA5));
    for (const float depth : MetalTesting::readDepth(depthStencil)) {
        EXPECT_TRUE(std::isnan(depth));
    }
}

TEST_F(MetalTest, ClockAdvanceWaitsForTheBuffersItCommitted)
{
    DarwinTesting::ManualClock clock;
    std::atomic<bool> completed{false};
    MTL::CommandQueue* queue = fQueue;
    // The alarm fires on the manual clock's advance and commits an empty command buffer from
    // inside its callback.
    DarwinClock::scheduleAlarm(
        DarwinClock::deadlineAfterSeconds(0.001),
        [queue, &completed] {
            // The callback runs outside the test body, so it drains the autoreleased objects it
            // creates in a pool of its own.
            NS::AutoreleasePool pool;
            MTL::CommandBuffer* commands = queue->commandBuffer();
            // Completed handlers may run on another thread, so the flag is atomic.
            commands->addCompletedHandler([&completed](MTL::CommandBuffer*) { completed = true; });
            commands->commit();
        },
        "commit on the alarm");
    clock.advance(std::chrono::milliseconds(1));
    // Checked right after advance returns, with no wait here: only passes if the advance waited
    // for the committed buffer to complete.
    EXPECT_TRUE(completed.load());
}

} // namespace
