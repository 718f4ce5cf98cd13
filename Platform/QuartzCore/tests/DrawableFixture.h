#pragma once

// A Metal layer on the system's device, and drawables taken from it that the test owns.

#include <Foundation/NSObject.h>
#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLCommandQueue.h>
#include <Metal/MTLRenderCommandEncoder.h>
#include <Metal/MTLRenderPass.h>
#include <MetalTesting/Validation.h>
#include <QuartzCore/QuartzCore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace QuartzCoreTests {

// Commits a command buffer whose one pass clears `texture` to an opaque grey of `level` / 255.
inline void commitClear(MTL::CommandQueue* queue, MTL::Texture* texture, uint8_t level)
{
    NS::AutoreleasePool pool;
    MTL::CommandBuffer* buffer = queue->commandBuffer();
    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
    MTL::RenderPassColorAttachmentDescriptor* colour = pass->colorAttachments()->object(0);
    colour->setTexture(texture);
    colour->setLoadAction(MTL::LoadActionClear);
    colour->setStoreAction(MTL::StoreActionStore);
    const double value = level / 255.0;
    colour->setClearColor(MTL::ClearColorMake(value, value, value, 1.0));
    buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    buffer->commit();
}

// The pixels of a frame cleared by commitClear to `level`.
inline std::vector<uint8_t> clearedPixels(size_t width, size_t height, uint8_t level)
{
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), {level, level, level, 255});
    }
    return pixels;
}

class DrawableFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        fDevice = MTLCreateSystemDefaultDevice();
        ASSERT_NE(fDevice, nullptr);
        fLayer = new CA::MetalLayer;
        fLayer->setDevice(fDevice);
        fLayer->setDrawableSize(CGSizeMake(4, 3));
        fQueue = fDevice->newCommandQueue();
        ASSERT_NE(fQueue, nullptr);
    }
    void TearDown() override
    {
        for (const MetalTesting::Violation& violation : fValidation.unexpected()) {
            ADD_FAILURE() << "Metal validation: " << violation.rule << ": " << violation.detail;
        }
        if (fQueue) {
            fQueue->release();
        }
        fLayer->release();
        fDevice->release();
    }

    // The layer's next drawable, retained for the test; nil as nextDrawable answers.
    CA::MetalDrawable* take()
    {
        NS::AutoreleasePool pool;
        CA::MetalDrawable* drawable = fLayer->nextDrawable();
        if (drawable) {
            drawable->retain();
        }
        return drawable;
    }
    // As many drawables as the layer hands out at a time, retained for the test.
    std::vector<CA::MetalDrawable*> takeAllThree()
    {
        std::vector<CA::MetalDrawable*> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(take());
            EXPECT_NE(taken.back(), nullptr);
        }
        return taken;
    }
    static void releaseAll(const std::vector<CA::MetalDrawable*>& drawables)
    {
        for (CA::MetalDrawable* drawable : drawables) {
            if (drawable) {
                drawable->release();
            }
        }
    }

    MetalTesting::ValidationLog fValidation;
    MTL::Device* fDevice = nullptr;
    CA::MetalLayer* fLayer = nullptr;
    MTL::CommandQueue* fQueue = nullptr;
};

// nextDrawable on a thread of its own, which may wait there.
class TakeOnAThread
{
public:
    explicit TakeOnAThread(CA::MetalLayer* layer)
        : fThread([this, layer] {
              NS::AutoreleasePool pool;
              CA::MetalDrawable* drawable = layer->nextDrawable();
              if (drawable) {
                  drawable->retain();
              }
              fDrawable = drawable;
              fDone.store(true);
          })
    {}
    ~TakeOnAThread() { join(); }
    TakeOnAThread(const TakeOnAThread&) = delete;
    TakeOnAThread& operator=(const TakeOnAThread&) = delete;

    bool done() const { return fDone.load(); }
    // The drawable it took, owned by the caller; once done.
    CA::MetalDrawable* result()
    {
        join();
        return fDrawable;
    }

private:
    void join()
    {
        if (fThread.joinable()) {
            fThread.join();
        }
    }

    std::atomic<bool> fDone{false};
    CA::MetalDrawable* fDrawable = nullptr;
    std::thread fThread;
};

} // namespace QuartzCoreTests
