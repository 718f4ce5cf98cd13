/*
 * Stress test of a render loop. Each display-link callback queues drawFrame on the main run loop.
 * drawFrame takes a drawable, clears it to the frame's number and presents it. The main thread
 * advances a manual clock one refresh period at a time and reads the shown frames while drawing
 * goes on. It checks that the count never drops and that every frame is whole. At the end no tick
 * may have missed a drawable, and every drawn frame must have been shown.
 */
#include "DrawableFixture.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideo/CoreVideo.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

#include <atomic>
#include <chrono>

namespace {

using QuartzCoreTests::commitClear;

// 150 frame numbers fit in a byte, so each frame's grey level is its own number.
constexpr int kTicks = 150;

// Draws a frame on the main thread at every tick of the layer's display link, as a view's render
// loop does: a drawable, a pass that clears it to the frame's number, its presentation.
struct RenderLoop
{
    CA::MetalLayer* layer;
    MTL::CommandQueue* queue;
    std::atomic<int> drawn{0};
    // drawn plus missed counts every tick handled, and the main loop stops once that reaches
    // kTicks.
    std::atomic<int> missed{0};

    static CVReturn tick(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                         CVOptionFlags*, void* context)
    {
        auto* loop = static_cast<RenderLoop*>(context);
        CFRunLoopRef main = CFRunLoopGetMain();
        // The block runs only when the main loop runs, and the wake-up lets a sleeping loop pick
        // it up.
        CFRunLoopPerformBlock(main, kCFRunLoopDefaultMode, [loop] { loop->drawFrame(); });
        CFRunLoopWakeUp(main);
        return kCVReturnSuccess;
    }

    void drawFrame()
    {
        NS::AutoreleasePool pool;
        CA::MetalDrawable* drawable = layer->nextDrawable();
        if (!drawable) {
            missed.fetch_add(1);
            return;
        }
        // Numbers start at 1. A grey clear makes all colour bytes equal, so a frame's first byte
        // is its number, which the checks below read back.
        const int frame = drawn.fetch_add(1) + 1;
        commitClear(queue, drawable->texture(), static_cast<uint8_t>(frame));
        drawable->present();
    }
};

using DrawableStress = QuartzCoreTests::DrawableFixture;

TEST_F(DrawableStress, FramesTakenOnTheMainThreadAtEachTickAreShownFromTheCompletionThread)
{
    DarwinTesting::ManualClock clock;
    fLayer->setDrawableSize(CGSizeMake(16, 8));
    RenderLoop loop{fLayer, fQueue};
    CVDisplayLinkRef link = nullptr;
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    CVDisplayLinkSetOutputCallback(link, &RenderLoop::tick, &loop);
    ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
    // The period is truncated to whole nanoseconds and raised by one, so each step covers a full
    // refresh: 0.0166666 s becomes 16666667 ns.
    const auto period = std::chrono::nanoseconds(
        static_cast<int64_t>(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link) * 1e9) + 1);

    // The main thread reads what the completion thread shows while it draws.
    unsigned long seen = 0;
    while (loop.drawn.load() + loop.missed.load() < kTicks) {
        CoreFoundationTesting::advanceAndRun(clock, period);
        const unsigned long count = QuartzCoreTesting::presentedFrameCount(fLayer);
        EXPECT_GE(count, seen);
        seen = count;
        if (auto frame = QuartzCoreTesting::lastPresentedFrame(fLayer)) {
            // A 16 by 8 drawable at four bytes a pixel gives 512 bytes.
            ASSERT_EQ(frame->pixels.size(), 16u * 8u * 4u);
            // Every pixel must equal the first byte's grey, so a frame read mid-draw would fail as
            // torn.
            EXPECT_EQ(frame->pixels, QuartzCoreTests::clearedPixels(16, 8, frame->pixels[0]))
                << "shown whole";
        }
    }
    CVDisplayLinkStop(link);
    CVDisplayLinkRelease(link);
    // Drains drawFrame blocks queued before the link stopped, so the final counts are settled.
    CoreFoundationTesting::runUntilIdle();

    EXPECT_EQ(loop.missed.load(), 0) << "the pool of three keeps up: a wait never reaches its time-out";
    const unsigned long drawn = static_cast<unsigned long>(loop.drawn.load());
    // Frames are shown from the completion thread, so the count may catch up after drawing ends.
    ASSERT_TRUE(
        DarwinTesting::eventually([&] { return QuartzCoreTesting::presentedFrameCount(fLayer) == drawn; }));
    // The last frame shown is the last one drawn, because its level equals the drawn count.
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(fLayer)->pixels[0], static_cast<uint8_t>(drawn));
}

} // namespace
