// The main thread encodes blurred frames and resizes the blur between them while the GPU completes
// earlier frames and releases their transactions on its completion thread: a rebuild of the
// textures always waits for every frame that used the old ones, and every frame completes.

#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/PlatformViewBackingProperties.h"

#include <DarwinTesting/Eventually.h>
#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace BlurStressTests {

constexpr int kFrames = 300;

using Transactions = std::vector<std::shared_ptr<Pellix::RenderTransaction>>;

TEST(BlurStress, ResizesBetweenFramesWaitForTheFramesInFlight)
{
    NS::AutoreleasePool pool;
    Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{}));
    MTL::CommandQueue* queue = Pellix::MetalUtils::demandCommandQueue(device.get());
    auto blur = std::make_unique<Pellix::GPU::GaussianBlur>();
    Pellix::GPU::ImageFilter::Impl* filter = blur->getImpl();
    blur->updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));

    auto completed = std::make_shared<std::atomic<int>>(0);
    int committed = 0;
    int rebuildsBeforeCompletion = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        NS::AutoreleasePool framePool;
        const bool resized = frame % 3 == 0;
        if (resized) {
            const double side = 8 + frame % 7;
            blur->setViewportSize({side, side + 3});
        }
        auto transactions = std::make_shared<Transactions>();
        Cocoa::scoped_objc<MTL::Texture> target(filter->getIntermediateRenderTarget(*transactions));
        Cocoa::scoped_objc<MTL::Texture> depthStencil(filter->getDepthStencilBuffer());
        ASSERT_NE(target.get(), nullptr);
        ASSERT_NE(depthStencil.get(), nullptr);
        // A rebuild returns only once the frames that used the old textures have all completed.
        if (resized && completed->load() != committed) {
            ++rebuildsBeforeCompletion;
        }
        MTL::CommandBuffer* commands = queue->commandBuffer();
        filter->applyFilter(commands, frame % 2, *transactions);
        commands->addCompletedHandler([completed, transactions](MTL::CommandBuffer*) {
            completed->fetch_add(1);
            transactions->clear();
        });
        commands->commit();
        ++committed;
    }
    EXPECT_EQ(rebuildsBeforeCompletion, 0);
    ASSERT_TRUE(DarwinTesting::eventually([&] { return completed->load() == kFrames; }));
    blur.reset();
}

} // namespace BlurStressTests
