// The renderer's frames under the completion thread: the main thread encodes frame after frame,
// taking vertex buffers, argument buffers and encoders from the free lists and opening passes on
// its store, while Metal's completion thread releases earlier frames' transactions, which gives all
// of it back. Every frame completes and in the end every element is free again.

#include "RendererFixture.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/PlatformViewBackingProperties.h"

#include <DarwinTesting/Eventually.h>
#include <Metal/Metal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Named, so that none of its names meets another file's in a unity build.
namespace RendererStressTests {

using Pellix::Rect;
using RendererFixture::FakeLayer;
using RendererFixture::SolidLayer;
using Buffer = Cocoa::shared_objc<MTL::Buffer>;

constexpr int kFrames = 600;

class RendererStress : public RendererFixture::RendererTest
{};

TEST_F(RendererStress, FreeListsPoppedHerePushedFromTheCompletionThread)
{
    Pellix::FreeList<Buffer> list;
    for (int i = 0; i < 2; ++i) {
        list.insert(Buffer(device->newBufferWithLength(64, MTL::ResourceStorageModeShared)));
    }
    MTL::CommandQueue* queue = Pellix::MetalUtils::demandCommandQueue(device.get());
    auto completed = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < kFrames; ++round) {
        NS::AutoreleasePool pool;
        auto transaction = std::make_shared<Pellix::FreeListRenderTransaction<Buffer>>(list, list.pop());
        MTL::CommandBuffer* commands = queue->commandBuffer();
        commands->addCompletedHandler([transaction, completed](MTL::CommandBuffer*) mutable {
            transaction.reset();
            completed->fetch_add(1);
        });
        transaction.reset();
        commands->commit();
    }
    ASSERT_TRUE(DarwinTesting::eventually([&] { return completed->load() == kFrames; }));
    EXPECT_EQ(list.freeCount(), list.size());
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(RendererStress, FramesEncodeWhileTheCompletionThreadReleasesEarlierOnes)
{
    auto red =
        std::make_shared<SolidLayer>(device.get(), Rect{{10, 5}, 20, 10}, Pellix::RGBAColor{1, 0, 0, 1});
    auto mask = std::make_shared<FakeLayer>(
        RendererFixture::quad(Rect{{0, 0}, 20, 20}, MetalDrawing::colorVertex(0, 0, {1, 1, 1, 1})));
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    blur->updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));
    blur->setViewportSize({20, 20});
    auto result = std::make_shared<FakeLayer>(
        RendererFixture::quad(Rect{{0, 0}, 20, 20}, MetalDrawing::textureVertex(0)));
    int frame = 0;
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) {
        if (frame % 2 == 0) {
            collector.beginStencilPush();
            collector.addLayer(mask->triangles, mask, Pellix::Region(Rect{{0, 0}, 20, 20}));
            collector.endStencilPush();
        }
        red->collect(collector);
        if (frame % 2 == 0) {
            collector.popStencil();
        }
        if (frame % 3 == 0) {
            collector.pushFilter(blur, result, Rect{{0, 0}, 20, 20}, true);
            red->collect(collector);
            collector.popFilter();
        }
    };
    for (frame = 0; frame < kFrames; ++frame) {
        client.dirty = frame % 4 != 0;
        draw();
    }
    ASSERT_TRUE(DarwinTesting::eventually([&] {
        return renderer->vertexBuffers().freeCount() == renderer->vertexBuffers().size() &&
               renderer->argumentBuffers().freeCount() == renderer->argumentBuffers().size() &&
               renderer->argumentEncoders().freeCount() == renderer->argumentEncoders().size();
    }));
}

} // namespace RendererStressTests
