/*
 * Tests when a presented drawable's frame is shown. Shown frames are compared with the layer's
 * presented-frame count and with pixels cleared to a known grey on a 4 by 3 drawable. Under a
 * manual GPU clock, a frame waits only for the command buffers committed before present(). Three
 * frames still on the GPU hold back a fourth nextDrawable. When a manual display link drives the
 * drawing, each tick gives exactly one frame.
 */
#include "DrawableFixture.h"

#include <CoreGraphicsTesting/Displays.h>
#include <CoreVideo/CoreVideo.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <MetalTesting/GPUClock.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

namespace {

using QuartzCoreTests::clearedPixels;
using QuartzCoreTests::commitClear;
using QuartzCoreTests::TakeOnAThread;

using DrawablePresentation = QuartzCoreTests::DrawableFixture;

TEST_F(DrawablePresentation, AFrameIsShownOnlyOnceTheCommandBufferWritingItHasCompleted)
{
    // Committed buffers complete only when the test calls completeNext, so each test chooses
    // exactly when a frame may be shown.
    MetalTesting::ManualGPUClock gpu;
    CA::MetalDrawable* drawable = take();
    ASSERT_NE(drawable, nullptr);
    commitClear(fQueue, drawable->texture(), 200);
    drawable->present();
    // A buffer committed after the presentation is not waited for.
    CA::MetalDrawable* other = take();
    ASSERT_NE(other, nullptr);
    commitClear(fQueue, other->texture(), 9);
    // Both clears here come after present(), so the frame shown must still read 200, not 9 or 7.
    commitClear(fQueue, drawable->texture(), 7);
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 0u);
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(fLayer), nullptr);

    // One completion shows the frame. The buffers for levels 9 and 7 stay pending, which the check
    // that two are pending confirms.
    ASSERT_TRUE(gpu.completeNext());
    ASSERT_TRUE(
        DarwinTesting::eventually([&] { return QuartzCoreTesting::presentedFrameCount(fLayer) == 1; }));
    auto frame = QuartzCoreTesting::lastPresentedFrame(fLayer);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pixels, clearedPixels(4, 3, 200));
    EXPECT_EQ(gpu.pendingCount(), 2u);
    drawable->release();
    other->release();
}

TEST_F(DrawablePresentation, AFrameWaitsForEveryBufferCommittedBeforeItsPresentation)
{
    MetalTesting::ManualGPUClock gpu;
    CA::MetalDrawable* drawable = take();
    ASSERT_NE(drawable, nullptr);
    commitClear(fQueue, drawable->texture(), 10);
    // Two buffers are committed before present(). After the first completes nothing is shown yet,
    // and the frame finally carries the second clear, 20.
    commitClear(fQueue, drawable->texture(), 20);
    drawable->present();
    drawable->release();

    ASSERT_TRUE(gpu.completeNext());
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 0u);
    ASSERT_TRUE(gpu.completeNext());
    ASSERT_TRUE(
        DarwinTesting::eventually([&] { return QuartzCoreTesting::presentedFrameCount(fLayer) == 1; }));
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(fLayer)->pixels, clearedPixels(4, 3, 20));
}

TEST_F(DrawablePresentation, WithThreeFramesOnTheGPUTheFourthDrawableWaitsForTheFirstToComplete)
{
    DarwinTesting::ManualClock clock;
    MetalTesting::ManualGPUClock gpu;
    // Three presented drawables whose buffers are all pending fill the pool, because none has come
    // back.
    for (uint8_t level : {1, 2, 3}) {
        NS::AutoreleasePool pool;
        CA::MetalDrawable* drawable = fLayer->nextDrawable();
        ASSERT_NE(drawable, nullptr);
        commitClear(fQueue, drawable->texture(), level);
        drawable->present();
    }
    // The fourth take runs on its own thread because it blocks. A deadline registered on the
    // manual clock shows that it has started waiting.
    TakeOnAThread fourth(fLayer);
    ASSERT_TRUE(DarwinTesting::eventually([&] { return clock.nextDeadline() != DarwinClock::kNever; }));
    EXPECT_FALSE(fourth.done());

    // Completing the level-1 buffer shows that frame and frees its place. result() joins the
    // thread, which then holds a drawable.
    ASSERT_TRUE(gpu.completeNext());
    CA::MetalDrawable* drawable = fourth.result();
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 1u);
    EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(fLayer)->pixels, clearedPixels(4, 3, 1));
    drawable->release();
}

// A view's render loop on a manual display link: one frame drawn at each tick.
struct TickDrawing
{
    CA::MetalLayer* layer;
    MTL::CommandQueue* queue;
    // Counts the frames drawn, and gives each frame its grey level: the nth tick clears to n.
    uint8_t ticks = 0;

    static CVReturn tick(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                         CVOptionFlags*, void* context)
    {
        auto* drawing = static_cast<TickDrawing*>(context);
        NS::AutoreleasePool pool;
        CA::MetalDrawable* drawable = drawing->layer->nextDrawable();
        // A tick that gets no drawable draws nothing and is not counted.
        if (drawable) {
            commitClear(drawing->queue, drawable->texture(), ++drawing->ticks);
            drawable->present();
        }
        return kCVReturnSuccess;
    }
};

TEST_F(DrawablePresentation, FramesDrawnOnTicksOfTheDisplayLinkAreShownOnePerTick)
{
    CoreVideoTesting::ManualLinks manual;
    TickDrawing drawing{fLayer, fQueue};
    CVDisplayLinkRef link = nullptr;
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    // The callback gets the address of `drawing`, so the link is stopped and released before
    // `drawing` leaves scope.
    CVDisplayLinkSetOutputCallback(link, &TickDrawing::tick, &drawing);
    ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
    const CGDirectDisplayID display = CoreGraphicsTesting::defaultDisplays().front().id;
    for (uint8_t tick = 1; tick <= 8; ++tick) {
        // Each fire must add exactly one frame. After fire n the count is n and the frame's level
        // is n.
        CoreVideoTesting::fire(display);
        ASSERT_TRUE(DarwinTesting::eventually(
            [&] { return QuartzCoreTesting::presentedFrameCount(fLayer) == tick; }));
        EXPECT_EQ(QuartzCoreTesting::lastPresentedFrame(fLayer)->pixels, clearedPixels(4, 3, tick));
    }
    CVDisplayLinkStop(link);
    CVDisplayLinkRelease(link);
    // Eight fires drew eight frames, so no tick was dropped or doubled.
    EXPECT_EQ(drawing.ticks, 8);
}

} // namespace
