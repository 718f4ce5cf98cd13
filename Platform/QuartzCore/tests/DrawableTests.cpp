/*
 * Tests the drawables a Metal layer hands out. It checks their texture's size, format and usage.
 * It checks the cases where nextDrawable answers nil without using up one of the three places, and
 * that a frame is shown only once. It checks that a drawable taken and left during a display pass
 * comes back, and how the wait for a place behaves with and without the one-second time-out. It
 * checks that shown frames are written through FrameFolder. On the manual clock, a registered
 * deadline means a taker has begun to wait, and advancing the clock drives its time-out.
 */
#include "DrawableFixture.h"

#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <GoldenImages/PngFile.h>
#include <Metal/MTLTexture.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

using QuartzCoreTests::DrawableFixture;
using QuartzCoreTests::TakeOnAThread;

using Drawables = DrawableFixture;

TEST_F(Drawables, ADrawableIsARenderTargetOfTheDrawableSizeInWholePixels)
{
    EXPECT_TRUE(fLayer->framebufferOnly());
    // Fractional sizes are cut down to whole pixels: 5.9 by 2.2 gives a 5 by 2 texture.
    fLayer->setDrawableSize(CGSizeMake(5.9, 2.2));
    CA::MetalDrawable* drawable = take();
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(drawable->layer(), fLayer);
    MTL::Texture* texture = drawable->texture();
    EXPECT_EQ(texture->width(), 5u);
    EXPECT_EQ(texture->height(), 2u);
    EXPECT_EQ(texture->pixelFormat(), MTL::PixelFormatBGRA8Unorm);
    EXPECT_EQ(texture->usage(), MTL::TextureUsageRenderTarget);
    EXPECT_TRUE(texture->framebufferOnly());
    EXPECT_EQ(texture->device(), fDevice);
    drawable->release();

    // The new framebufferOnly setting applies to drawables taken afterwards.
    fLayer->setFramebufferOnly(false);
    drawable = take();
    ASSERT_NE(drawable, nullptr);
    EXPECT_FALSE(drawable->texture()->framebufferOnly());
    drawable->release();
}

TEST_F(Drawables, NoDrawableWithoutDeviceOrWholePixelsOrWhenTestsSaySoAndNoPlaceIsTaken)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        bool device;
        CGSize size;
        bool knob;
    };
    const Case cases[] = {
        {"no device", false, CGSizeMake(4, 3), false},
        {"zero width", true, CGSizeMake(0, 3), false},
        {"under a pixel high", true, CGSizeMake(4, 0.5), false},
        {"negative", true, CGSizeMake(-4, 3), false},
        {"not a number", true, CGSizeMake(nan, 3), false},
        {"past the device's largest texture", true, CGSizeMake(20000, 3), false},
        {"nextDrawable answering nil", true, CGSizeMake(4, 3), true},
    };
    for (const Case& c : cases) {
        // Four in a row: a nil answer that kept a place would leave the fourth waiting.
        for (int i = 0; i < 4; ++i) {
            // Device, size and knob are set again for each take, and the knob lasts only for that
            // one take.
            fLayer->setDevice(c.device ? fDevice : nullptr);
            fLayer->setDrawableSize(c.size);
            std::optional<QuartzCoreTesting::NilDrawables> knob;
            if (c.knob) {
                knob.emplace();
            }
            EXPECT_EQ(take(), nullptr) << c.name;
        }
    }
    // After every nil case, three takes must still succeed, so no nil answer used up a place.
    fLayer->setDevice(fDevice);
    fLayer->setDrawableSize(CGSizeMake(4, 3));
    releaseAll(takeAllThree());
}

TEST_F(Drawables, APresentedDrawableWithNothingPendingIsShownAtOnceAndOnlyOnce)
{
    // The scale is recorded on the frame, while width and height stay at the 4 by 3 drawable size.
    fLayer->setContentsScale(2.0);
    CA::MetalDrawable* drawable = take();
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 0u);
    // With no buffer pending, the frame is shown inside present() itself, so the count is already
    // 1.
    drawable->present();
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 1u);
    auto frame = QuartzCoreTesting::lastPresentedFrame(fLayer);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 4u);
    EXPECT_EQ(frame->height, 3u);
    EXPECT_EQ(frame->scale, 2.0);
    // 4 by 3 pixels at four bytes each gives 48 bytes.
    EXPECT_EQ(frame->pixels.size(), 4u * 3u * 4u);

    drawable->present();
    EXPECT_EQ(QuartzCoreTesting::presentedFrameCount(fLayer), 1u) << "a drawable is shown once";
    drawable->release();
}

// Takes a drawable at every display and neither presents nor keeps it, as a frame with nothing to
// draw does.
class TakingDelegate : public CA::LayerDelegate
{
public:
    void displayLayer(CA::Layer* layer) override
    {
        // The drawable is neither kept nor presented. Five passes with only three places would
        // leave the fourth empty unless each pass's drawable goes back.
        fTaken.push_back(static_cast<CA::MetalLayer*>(layer)->nextDrawable() != nullptr);
    }

    std::vector<bool> fTaken;
};

TEST_F(Drawables, ADrawableTakenInADisplayPassAndLeftGoesBackWhenThePassEnds)
{
    TakingDelegate delegate;
    fLayer->setDelegate(&delegate);
    for (int pass = 0; pass < 5; ++pass) {
        fLayer->setNeedsDisplay();
        CoreFoundationTesting::runUntilIdle();
    }
    fLayer->setDelegate(nullptr);
    EXPECT_EQ(delegate.fTaken, std::vector<bool>(5, true));
}

// How a drawable out comes back to its layer.
struct Return
{
    const char* name;
    // Gives one drawable back to its layer and drops the test's reference to it.
    std::function<void(CA::MetalDrawable*)> giveBack;
};

class DrawableReturns : public DrawableFixture, public testing::WithParamInterface<Return>
{};

TEST_P(DrawableReturns, WithThreeOutTheFourthWaitsUntilOneComesBack)
{
    DarwinTesting::ManualClock clock;
    std::vector<CA::MetalDrawable*> taken = takeAllThree();
    TakeOnAThread fourth(fLayer);
    // Its wait for a place registers the one-second deadline.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return clock.nextDeadline() != DarwinClock::kNever; }));
    EXPECT_FALSE(fourth.done());

    // Giving back the middle drawable frees a place, and the waiting thread then gets a drawable.
    GetParam().giveBack(taken[1]);
    CA::MetalDrawable* drawable = fourth.result();
    EXPECT_NE(drawable, nullptr);
    // taken[1] is left out because giveBack has already released it.
    releaseAll({taken[0], taken[2], drawable});
}

INSTANTIATE_TEST_SUITE_P(
    Drawables, DrawableReturns,
    testing::Values(Return{"Shown",
                           [](CA::MetalDrawable* drawable) {
                               drawable->present();
                               drawable->release();
                           }},
                    Return{"LetGoUnpresented", [](CA::MetalDrawable* drawable) { drawable->release(); }}),
    [](const testing::TestParamInfo<Return>& info) { return std::string(info.param.name); });

TEST_F(Drawables, WithTheTimeOutAllowedTheWaitGivesUpAfterOneSecondOfTheClock)
{
    DarwinTesting::ManualClock clock;
    std::vector<CA::MetalDrawable*> taken = takeAllThree();
    TakeOnAThread fourth(fLayer);
    ASSERT_TRUE(DarwinTesting::eventually([&] { return clock.nextDeadline() != DarwinClock::kNever; }));
    // After 999 ms the taker still waits. One more millisecond reaches the full second, and the
    // wait ends with nil.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(fourth.done());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fourth.result(), nullptr);
    releaseAll(taken);
}

TEST_F(Drawables, WithoutTheTimeOutTheWaitOutlastsTheSecond)
{
    DarwinTesting::ManualClock clock;
    // With the time-out off no deadline is awaited, and even five seconds on the clock leave the
    // taker waiting.
    fLayer->setAllowsNextDrawableTimeout(false);
    std::vector<CA::MetalDrawable*> taken = takeAllThree();
    TakeOnAThread fourth(fLayer);
    clock.advance(std::chrono::seconds(5));
    EXPECT_FALSE(fourth.done());
    // With nothing pending this frame is shown at once, and its place goes to the waiting thread.
    taken[0]->present();
    CA::MetalDrawable* drawable = fourth.result();
    EXPECT_NE(drawable, nullptr);
    taken.push_back(drawable);
    releaseAll(taken);
}

class ShownFrames : public DrawableFixture
{
protected:
    void SetUp() override
    {
        DrawableFixture::SetUp();
        // mkdtemp fills in the XXXXXX in place, so the pattern becomes a new folder. FrameFolder
        // creates "shown" inside it, and TearDown removes the whole parent.
        std::string pattern = (std::filesystem::temp_directory_path() / "frames-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = std::filesystem::path(pattern) / "shown";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(fFolder.parent_path());
        DrawableFixture::TearDown();
    }

    std::filesystem::path fFolder;
};

TEST_F(ShownFrames, EveryFrameShownWhileItLivesIsWrittenInTheOrderShown)
{
    {
        // The inner scope destroys the FrameFolder, clearing its observer, before the `after`
        // frame is presented.
        QuartzCoreTesting::FrameFolder folder(fFolder);
        CA::MetalDrawable* drawable = take();
        ASSERT_NE(drawable, nullptr);
        drawable->present();
        drawable->release();
        // A 2 by 1 frame of eight bytes is handed straight to the layer, bypassing any drawable.
        QuartzCoreTesting::PresentedFrame handed{{1, 2, 3, 255, 4, 5, 6, 255}, 2, 1, 1.0};
        QuartzCoreTesting::present(fLayer, handed);
        EXPECT_EQ(folder.written(), 2u);
    }
    QuartzCoreTesting::PresentedFrame after{{0, 0, 0, 0}, 1, 1, 1.0};
    // Presented after the FrameFolder is gone, so it must not add a third file.
    QuartzCoreTesting::present(fLayer, after);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fFolder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-00001.png", "frame-00002.png"}));
    auto first = GoldenImages::readPng(fFolder / "frame-00001.png");
    ASSERT_TRUE(first);
    // The first file is the drawable's frame, at the layer's 4 by 3 size.
    EXPECT_EQ(first->width, 4u);
    EXPECT_EQ(first->height, 3u);
    auto second = GoldenImages::readPng(fFolder / "frame-00002.png");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

} // namespace
