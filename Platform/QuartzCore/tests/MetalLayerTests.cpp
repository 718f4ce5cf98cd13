/*
 * Tests a Metal layer's own state and the frames presented to it through the testing hooks. The
 * layer retains its device and colour space once and lets them go on release. lastPresentedFrame
 * returns a frame that later presents leave unchanged. A frame whose pixel bytes do not equal
 * width times height times four is fatal. Presents and display marks from several threads still
 * leave whole frames and a bounded display count.
 */
#include <CoreFoundationTesting/RunLoop.h>
#include <DarwinTesting/Eventually.h>
#include <QuartzCore/QuartzCore.h>
#include <QuartzCoreTesting/Layers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QuartzCoreTesting::PresentedFrame frameOf(size_t width, size_t height, double scale, uint8_t value)
{
    // Each pixel has four bytes, all set to `value`; 3 by 2 gives 24 bytes.
    return {std::vector<uint8_t>(width * height * 4, value), width, height, scale};
}

TEST(MetalLayer, HoldsItsDeviceAndColourSpaceUntilReplacedOrGone)
{
    auto* layer = new CA::MetalLayer;
    EXPECT_EQ(layer->device(), nullptr);
    EXPECT_EQ(layer->colorspace(), nullptr);
    EXPECT_EQ(layer->pixelFormat(), MTL::PixelFormatBGRA8Unorm);
    EXPECT_TRUE(layer->allowsNextDrawableTimeout());

    MTL::Device* device = MTLCreateSystemDefaultDevice();
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Counts are compared with this baseline, not a fixed number, because the device's starting
    // count is whatever the system gave.
    const unsigned long deviceCount = device->retainCount();
    layer->setDevice(device);
    layer->setColorspace(space);
    EXPECT_EQ(layer->device(), device);
    EXPECT_EQ(device->retainCount(), deviceCount + 1);
    // Two references: the one from CGColorSpaceCreateDeviceRGB and the layer's.
    EXPECT_EQ(CFGetRetainCount(space), 2);

    // Setting the same objects again must not add a reference.
    layer->setDevice(device);
    layer->setColorspace(space);
    EXPECT_EQ(device->retainCount(), deviceCount + 1) << "setting the held device again keeps one reference";
    EXPECT_EQ(CFGetRetainCount(space), 2);

    layer->release();
    // Releasing the layer gives back its one reference to each.
    EXPECT_EQ(device->retainCount(), deviceCount);
    EXPECT_EQ(CFGetRetainCount(space), 1);
    device->release();
    CGColorSpaceRelease(space);
}

TEST(MetalLayer, TheLastPresentedFrameIsWhatItShows)
{
    auto* layer = new CA::MetalLayer;
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(layer), nullptr);

    QuartzCoreTesting::present(layer, frameOf(3, 2, 2.0, 7));
    auto first = QuartzCoreTesting::lastPresentedFrame(layer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 3u);
    EXPECT_EQ(first->height, 2u);
    EXPECT_EQ(first->scale, 2.0);
    EXPECT_EQ(first->pixels, std::vector<uint8_t>(24, 7));

    QuartzCoreTesting::present(layer, frameOf(1, 1, 1.0, 9));
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(layer)->pixels, std::vector<uint8_t>(4, 9));
    // The pointer read before the second present still sees its old 24 bytes of 7.
    EXPECT_EQ(first->pixels, std::vector<uint8_t>(24, 7)) << "a frame read earlier stays as it was";
    layer->release();
}

TEST(MetalLayer, AFrameWhosePixelsDoNotFitItsSizeIsRefused)
{
    auto* layer = new CA::MetalLayer;
    auto frame = frameOf(3, 2, 1.0, 0);
    // 23 bytes where 3 by 2 needs 24.
    frame.pixels.pop_back();
    EXPECT_DEATH(QuartzCoreTesting::present(layer, frame), "width x height");
    layer->release();
}

class Counter : public CA::LayerDelegate
{
public:
    void displayLayer(CA::Layer*) override { fDisplays.fetch_add(1); }
    std::atomic<int> fDisplays{0};
};

TEST(LayerStress, FramesAndMarksFromOtherThreadsWhileTheMainLoopDisplaysAndReads)
{
    constexpr int kThreads = 3;
    // Values are t * 500 + i cut to a byte, so they repeat: thread 1, round 10 gives 510, stored
    // as 254.
    constexpr int kRounds = 500;
    auto* layer = new CA::MetalLayer;
    Counter counter;
    layer->setDelegate(&counter);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                QuartzCoreTesting::present(layer, frameOf(4, 4, 1.0, static_cast<uint8_t>(t * kRounds + i)));
                layer->setNeedsDisplay();
            }
            finished.fetch_add(1);
        });
    }
    // Each try runs the main loop, so displays happen while the threads are still presenting and
    // marking, and checks the frame it reads.
    ASSERT_TRUE(DarwinTesting::eventually([&] {
        CoreFoundationTesting::runUntilIdle();
        if (auto frame = QuartzCoreTesting::lastPresentedFrame(layer)) {
            // Every frame is shown whole: one value in all its pixels.
            EXPECT_EQ(frame->pixels, std::vector<uint8_t>(64, frame->pixels[0]));
        }
        return finished.load() == kThreads;
    }));
    for (auto& thread : threads) {
        thread.join();
    }
    CoreFoundationTesting::runUntilIdle();
    // Marks made before a pass fold into one display, so there is at least one and at most one per
    // mark, 1500.
    EXPECT_GE(counter.fDisplays.load(), 1);
    EXPECT_LE(counter.fDisplays.load(), kThreads * kRounds);
    layer->setDelegate(nullptr);
    layer->release();
}

} // namespace
