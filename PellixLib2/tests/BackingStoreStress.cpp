// Eight threads take CPU and GPU passes on one store while another thread resizes it, the GPU
// passes writing into the store's memory on the GPU and ending on the completion thread. A pass of
// one kind never sees a pass of the other kind open, every wait is woken (each thread ends), and
// under the thread sanitizer the exclusion orders the GPU's writes against the CPU's.

#include "BackingStorePasses.h"

#include "UI/Metal/MetalBackingStore.h"

#include <DarwinTesting/Eventually.h>
#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace BackingStoreStressTests {

constexpr int kThreads = 8;
constexpr int kPassesPerThread = 150;

// Each thread owns one pixel of the first row; the surfaces are all wider than the threads.
void cpuPass(MetalBackingStore* store, int thread, std::atomic<int>& overlaps)
{
    const std::shared_ptr<Pellix::CpuRenderTransaction> pass = store->newCpuRenderTransaction();
    if (BackingStorePasses::openPasses(store).gpu != 0) {
        ++overlaps;
    }
    if (const std::shared_ptr<BackingStore> pixels = pass->getBackingStore()) {
        std::memset(pixels->getPixels() + thread * 4, thread, 4);
    }
}

// Fills the thread's pixel on the GPU; the pass ends when the command buffer has completed.
void gpuPass(MetalBackingStore* store, int thread, std::atomic<int>& overlaps)
{
    NS::AutoreleasePool pool;
    std::shared_ptr<Pellix::GpuRenderTransaction> pass = store->newGpuRenderTransaction();
    if (BackingStorePasses::openPasses(store).cpu != 0) {
        ++overlaps;
    }
    const std::shared_ptr<BackingStore> pixels = pass->getBackingStore();
    MTL::CommandBuffer* commands = store->getCommandBuffer();
    if (!pixels || !commands) {
        return;
    }
    MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
    blit->fillBuffer(pixels->getSharedBuffer(), NSMakeRange(static_cast<unsigned long>(thread) * 4, 4),
                     static_cast<uint8_t>(thread + 100));
    blit->endEncoding();
    commands->addCompletedHandler([pass](MTL::CommandBuffer*) { pass->setComplete(); });
    commands->commit();
    commands->release();
}

TEST(BackingStoreStress, PassesOfBothKindsOnManyThreadsNeverOverlapWhileTheStoreIsResized)
{
    NS::AutoreleasePool pool;
    // Shared storage: the GPU writes the memory the CPU passes write.
    MetalTesting::DeviceConfiguration configuration;
    configuration.managedStorage = false;
    Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(configuration));
    CGColorSpaceRef colorSpace = CGColorSpaceCreateDeviceRGB();
    Cocoa::scoped_objc<MetalBackingStore> store(
        MetalBackingStore::alloc()->initWithDevice(device.get(), 1.0, colorSpace, false));
    store->updateBacking(CGSize{64, 32}, 1.0, colorSpace, false);

    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int pass = 0; pass < kPassesPerThread; ++pass) {
                if ((pass + thread) % 2 == 0) {
                    cpuPass(store.get(), thread, overlaps);
                } else {
                    gpuPass(store.get(), thread, overlaps);
                }
            }
            ++finished;
        });
    }

    // The resizing thread plays the main thread: it grows, shrinks and flips the surface until every
    // pass thread has ended. This thread only watches, so that a lost wake-up anywhere fails.
    std::atomic<bool> resizingEnded{false};
    std::thread resizing([&] {
        const std::array<CGSize, 3> sizes{CGSize{64, 32}, CGSize{96, 48}, CGSize{40, 20}};
        for (int resize = 0; finished.load() < kThreads; ++resize) {
            store->updateBacking(sizes[resize % sizes.size()], 1.0 + resize % 2, colorSpace, resize % 5 == 0);
            std::this_thread::yield();
        }
        resizingEnded = true;
    });
    threads.push_back(std::move(resizing));
    const bool allEnded =
        DarwinTesting::eventually([&] { return finished.load() == kThreads && resizingEnded.load(); });
    if (!allEnded) {
        // A lost wake-up leaves its thread blocked for ever: nothing can be joined or torn down.
        ADD_FAILURE() << finished.load() << " of " << kThreads << " pass threads ended"
                      << (resizingEnded ? "" : "; the resizing thread did not");
        std::abort();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    store->waitForAllBackingStoreOpsToFinish();
    EXPECT_EQ(BackingStorePasses::openPasses(store.get()), (BackingStorePasses::OpenPasses{0, 0}));
    CGColorSpaceRelease(colorSpace);
}

} // namespace BackingStoreStressTests
