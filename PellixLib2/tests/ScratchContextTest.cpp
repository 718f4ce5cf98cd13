// Scratch contexts over a buffer or without a view, their snapshots, and the thread-local contexts
// made over the same pixels.

#include "DrawingCanvas.h"
#include "TestText.h"

#include "Basics/VorkError.h"
#include "UI/PngImage.h"

#include <CGPlatform/Image.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace DrawingTests;
using Pellix::DrawingContext;
using Pellix::Rect;
using Pellix::ScratchDrawingContext;

namespace {

// Whether drawing fails with the draw-event error.
bool RefusesToDraw(DrawingContext& context)
{
    // Stdout is captured so that whatever the failed draw prints stays out of the test log, and
    // the captured text is then thrown away.
    testing::internal::CaptureStdout();
    int code = 0;
    try {
        context.FillRect({{0, 0}, 4, 4}, kOpaqueRed);
    } catch (const Pellix::VorkError& error) {
        code = error.GetErrorCode();
    }
    testing::internal::GetCapturedStdout();
    // Any other error code, or no exception at all, gives false.
    return code == -603;
}

TEST(ScratchContext, SizeIsThePixelSizeOverTheScale)
{
    // 100 x 50 points at scale 2 make 200 x 100 pixels.
    auto buffer = std::make_shared<ScrollableBuffer>(CGSizeMake(100, 50), 2.0, 64);
    ASSERT_EQ(buffer->getPixelWidth(), 200);
    // getSize divides the buffer's pixel size by the scale passed here: 200 / 2 = 100 and 100 / 2
    // = 50.
    ScratchDrawingContext context(buffer, true, nullptr, 2.0);
    EXPECT_EQ(context.getSize().width, 100);
    EXPECT_EQ(context.getSize().height, 50);
    EXPECT_NE(context.GetDrawEventContextInfo(), nullptr);
}

TEST(ScratchContext, WithoutPixelsItIsUnboundAndEmpty)
{
    pinDejaVu();
    ScratchDrawingContext noBuffer(nullptr, true, nullptr, 2.0);
    ScratchDrawingContext emptyBuffer(std::make_shared<ScrollableBuffer>(CGSizeMake(0, 0), 2.0, 64), true,
                                      nullptr, 2.0);
    // A context for a null view that asks for 100 x 50 still reports a size of zero.
    ScratchDrawingContext noView(static_cast<Pellix::View*>(nullptr), {100, 50});
    for (ScratchDrawingContext* context : {&noBuffer, &emptyBuffer, &noView}) {
        EXPECT_EQ(context->getSize().width, 0);
        EXPECT_EQ(context->getSize().height, 0);
        EXPECT_EQ(context->GetDrawEventContextInfo(), nullptr);
        EXPECT_EQ(context->getBitmap(), nullptr);
        // Without pixels, FillRect throws, yet StringWidth still returns a positive width.
        EXPECT_TRUE(RefusesToDraw(*context));
        EXPECT_GT(context->StringWidth(U(u"Hello")), 0);
    }
}

TEST(ScratchContext, OnlyAFlippedContextDrawsTheOriginIntoTheFirstMemoryRow)
{
    for (bool flipped : {true, false}) {
        // Each canvas is 10 x 10 points at scale 2, so a 1 x 1 point fill covers 2 x 2 = 4 pixels
        // in either orientation.
        Canvas canvas(10, 10, 2, flipped);
        canvas.context().FillRect({{0, 0}, 1, 1}, kOpaqueRed);
        const int lastRow = canvas.height() - 1;
        // canvas.at reads rows in memory order: a flipped context puts point (0, 0) in row 0, an
        // unflipped one puts it in the last row.
        EXPECT_EQ(canvas.at(0, 0), flipped ? kRed : kClear) << flipped;
        EXPECT_EQ(canvas.at(0, lastRow), flipped ? kClear : kRed) << flipped;
        EXPECT_EQ(canvas.count(kRed), 4u) << flipped;
    }
}

TEST(ScratchContext, BitmapIsASnapshot)
{
    Canvas canvas(4, 3, 2);
    canvas.context().FillRect({{0, 0}, 4, 3}, kOpaqueRed);
    // getBitmap copies the pixels as they are at this moment, so the blue fill that follows must
    // not appear in it.
    const std::shared_ptr<Pellix::PngImage> bitmap = canvas.context().getBitmap();
    canvas.context().FillRect({{0, 0}, 4, 3}, kOpaqueBlue);

    ASSERT_NE(bitmap, nullptr);
    // The bitmap's size is in pixels: 4 x 3 points at scale 2 give 8 x 6.
    EXPECT_EQ(bitmap->GetWidth(), 8.0f);
    EXPECT_EQ(bitmap->GetHeight(), 6.0f);
    const uint8_t* pixels = CGPlatform::imagePixels(Pellix::GetCGImage(bitmap));
    ASSERT_NE(pixels, nullptr);
    // Each pixel takes 4 bytes, and all 48 pixels must still hold the red fill.
    for (size_t i = 0; i < 8 * 6; ++i) {
        EXPECT_EQ(std::memcmp(pixels + i * 4, kRed.data(), 4), 0) << i;
    }
    // The canvas itself did take the blue fill.
    EXPECT_EQ(canvas.at(0, 0), kBlue);
}

class ThreadLocalContextTest : public testing::TestWithParam<double>
{
protected:
    double scale() const { return GetParam(); }
    // Converts points to device pixels at the suite's scale, truncating toward zero.
    int px(double points) const { return static_cast<int>(points * scale()); }
};

INSTANTIATE_TEST_SUITE_P(Scales, ThreadLocalContextTest, testing::Values(1.0, 2.0),
                         [](const testing::TestParamInfo<double>& info) {
                             // Names the instances x1 and x2 from the integer part of the scale.
                             return "x" + std::to_string(static_cast<int>(info.param));
                         });

TEST_P(ThreadLocalContextTest, DrawsAtTheParentsCoordinatesIntoItsPixelsWithoutItsClip)
{
    pinDejaVu();
    Canvas canvas(40, 40, scale());
    DrawingContext& parent = canvas.context();
    parent.TranslateCTM(10, 20);
    // The parent gets a translation, a clip and a font, so the test can see which of them the
    // local context inherits and that changes made in the local context leave the parent alone.
    parent.Clip(Rect{{0, 0}, 5, 5});
    parent.SetupFont(Pellix::kFontBold, 17, kOpaqueBlue);
    const double width = parent.StringWidth(U(u"Hello"));
    const Pellix::Point origin = parent.getOrigin();
    const Rect clip = parent.getClipBoundingBox();

    {
        // The local context shares the parent's pixels. It starts with the parent's translation
        // and font but not its clip, and it is destroyed at the end of the block, before the
        // pixels are read.
        std::unique_ptr<DrawingContext> local = parent.makeThreadLocalContextWithSameBacking(scale());
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->StringWidth(U(u"Hello")), width);
        // Inside the parent's clip and outside it.
        local->FillRect({{1, 1}, 2, 2}, kOpaqueRed);
        // This rect lies outside the parent's 5 x 5 clip, so it only reaches the pixels because
        // the clip is not inherited.
        local->FillRect({{8, 1}, 2, 2}, kOpaqueGreen);
        local->SetupFont(Pellix::kFontRegular, 30, kOpaqueRed);
        local->TranslateCTM(3, 3);
        local->Clip(Rect{{0, 0}, 1, 1});
    }

    // With the parent's translation of (10, 20), local point (1, 1) is canvas point (11, 21) and
    // (8, 1) is (18, 21).
    EXPECT_EQ(canvas.at(px(11), px(21)), kRed);
    EXPECT_EQ(canvas.at(px(18), px(21)), kGreen);
    // Each fill covers 2 x 2 points, which is 4 pixels at 1x and 16 at 2x.
    EXPECT_EQ(canvas.count(kRed), static_cast<size_t>(px(2) * px(2)));
    EXPECT_EQ(canvas.count(kGreen), static_cast<size_t>(px(2) * px(2)));

    // The parent is as it was.
    EXPECT_EQ(parent.StringWidth(U(u"Hello")), width);
    EXPECT_EQ(parent.getOrigin().x, origin.x);
    EXPECT_EQ(parent.getOrigin().y, origin.y);
    const Rect clipAfter = parent.getClipBoundingBox();
    EXPECT_EQ(clipAfter.origin.x, clip.origin.x);
    EXPECT_EQ(clipAfter.origin.y, clip.origin.y);
    EXPECT_EQ(clipAfter.width, clip.width);
    EXPECT_EQ(clipAfter.height, clip.height);
}

} // namespace
