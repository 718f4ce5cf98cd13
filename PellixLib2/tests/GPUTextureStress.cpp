// One thread draws into a GPU texture while the main thread has the GPU copy it out and then
// overwrite it, each GPU pass ending on the completion thread. The two kinds of pass exclude each
// other: every copy shows one whole fill, and no GPU write lands while a drawing pass reads back
// what it drew.

#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/PlatformViewBackingProperties.h"

#include <DarwinTesting/Eventually.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace GPUTextureStressTests {

constexpr int kDraws = 300;
constexpr int kCopies = 300;
constexpr unsigned long kSide = 256;

using Pixel = std::array<uint8_t, 4>;

// Every pixel of the rows equals `pixel`.
bool isFilledWith(const uint8_t* rows, unsigned long bytesPerRow, const Pixel& pixel)
{
    for (unsigned long y = 0; y < kSide; ++y) {
        for (unsigned long x = 0; x < kSide; ++x) {
            if (std::memcmp(rows + y * bytesPerRow + x * 4, pixel.data(), 4) != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(GPUTextureStress, DrawingAndGpuPassesOnOneTextureNeverOverlap)
{
    NS::AutoreleasePool pool;
    // Shared storage: the GPU's writes land in the very memory the drawing thread checks.
    MetalTesting::DeviceConfiguration shared;
    shared.managedStorage = false;
    Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(shared));
    Cocoa::scoped_objc<MTL::CommandQueue> queue(device->newCommandQueue());
    CGColorSpaceRef colorSpace = CGColorSpaceCreateDeviceRGB();
    Pellix::GPU::Texture texture(
        Pellix::PlatformViewBackingProperties({device.get(), 1.0, colorSpace, true}));
    texture.setNominalSize({kSide, kSide});
    // The first pass makes the store, on this thread as the store wants.
    texture.beginDraw();
    texture.endDraw();
    MetalBackingStore* backing = texture.impl()->getBackingStore();

    // Each draw fills the texture with its own red and reads it back inside its pass.
    std::atomic<int> disturbedDraws{0};
    std::thread drawing([&] {
        for (int draw = 0; draw < kDraws; ++draw) {
            texture.beginDraw();
            texture.FillRect(Pellix::Rect{{0, 0}, kSide, kSide}, {(draw % 256) / 255.0, 0, 1, 1});
            const std::shared_ptr<BackingStore> store = backing->getBackingStoreImmediately();
            if (!isFilledWith(store->getPixels(), store->getBytesPerRow(),
                              Pixel{255, 0, static_cast<uint8_t>(draw % 256), 255})) {
                ++disturbedDraws;
            }
            texture.endDraw();
        }
    });

    // Each GPU pass copies the texture out, then fills its memory with one byte value.
    std::atomic<int> completed{0};
    std::atomic<int> tornCopies{0};
    for (int copy = 0; copy < kCopies; ++copy) {
        NS::AutoreleasePool iteration;
        auto transactions = std::make_shared<std::vector<std::shared_ptr<Pellix::RenderTransaction>>>();
        Cocoa::scoped_objc<MTL::Texture> shared(texture.impl()->getTexture(*transactions));
        if (!shared) {
            ADD_FAILURE() << "no texture for copy " << copy;
            break;
        }
        MTL::Buffer* pixels = std::static_pointer_cast<Pellix::GpuRenderTransaction>(transactions->back())
                                  ->getBackingStore()
                                  ->getSharedBuffer();
        MTL::Buffer* target = device->newBufferWithLength(kSide * kSide * 4, MTL::ResourceStorageModeShared);
        MTL::CommandBuffer* commandBuffer = queue->commandBuffer();
        MTL::BlitCommandEncoder* blit = commandBuffer->blitCommandEncoder();
        blit->copyFromTexture(shared.get(), 0, 0, MTL::Origin{0, 0, 0}, MTL::Size{kSide, kSide, 1}, target, 0,
                              kSide * 4, kSide * kSide * 4);
        blit->fillBuffer(pixels, NSMakeRange(0, pixels->length()), static_cast<uint8_t>(copy % 256));
        blit->endEncoding();
        commandBuffer->addCompletedHandler(
            [transactions, target, &completed, &tornCopies](MTL::CommandBuffer*) {
                transactions->clear();
                const auto* copied = static_cast<const uint8_t*>(target->contents());
                if (!isFilledWith(copied, kSide * 4, Pixel{copied[0], copied[1], copied[2], copied[3]})) {
                    ++tornCopies;
                }
                target->release();
                ++completed;
            });
        commandBuffer->commit();
    }
    drawing.join();
    ASSERT_TRUE(DarwinTesting::eventually([&] { return completed.load() == kCopies; }));
    EXPECT_EQ(tornCopies.load(), 0);
    EXPECT_EQ(disturbedDraws.load(), 0);
    CGColorSpaceRelease(colorSpace);
}

} // namespace GPUTextureStressTests
