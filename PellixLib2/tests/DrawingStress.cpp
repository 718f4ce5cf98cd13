// Eight threads draw at once through thread-local contexts into the pixels of one scratch context,
// each in a stripe of its own, as the pane drawing threads do: every stripe must come out byte for
// byte as one thread alone draws it, and nothing outside the stripes may change.

#include "DrawingCanvas.h"

#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/Region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace DrawingTests;
using Pellix::DrawingContext;
using Pellix::Rect;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr double kSide = 512;
constexpr double kScale = 2;
constexpr double kMargin = 16;
// Inner square is 512 − 2 × 16 = 480 points, and each of the eight stripes is 480 / 8 = 60 points
// high. At scale 2 a stripe is 120 pixel rows of 960 pixels.
constexpr double kInner = kSide - 2 * kMargin;
constexpr double kStripe = kInner / kThreads;
// Byte the whole buffer starts as. Any margin byte that differs from it counts as drawn over.
constexpr uint8_t kUntouched = 0x5A;

// A draw pass translated and clipped to the area inside the margin, over untouched pixels.
class Pass
{
public:
    // Fills every byte with kUntouched, then translates and clips the parent. Each pass starts
    // from the same pixels, and a stripe's coordinates 0 to 480 land inside the margin.
    Pass() : fCanvas(kSide, kSide, kScale)
    {
        const ScrollableBuffer& buffer = *fCanvas.buffer();
        // Uses bytesPerRow rather than width × 4, so any row padding is filled too.
        std::memset(buffer.getPixels(), kUntouched, buffer.getBytesPerRow() * fCanvas.height());
        parent().TranslateCTM(kMargin, kMargin);
        // The clip rectangle is given after the translation, so it stands for the square from 16
        // to 496 points.
        parent().Clip(Rect{{0, 0}, kInner, kInner});
    }

    DrawingContext& parent() { return fCanvas.context(); }
    const Canvas& canvas() const { return fCanvas; }

    // The bytes of the stripe's rows inside the margin.
    std::string stripeBytes(int stripe) const
    {
        std::string bytes;
        // For stripe 3: top = (16 + 180) × 2 = 392, bottom = (16 + 240) × 2 = 512, left = 32,
        // right = 992. That gives 120 rows of 960 × 4 = 3840 bytes.
        const int top = static_cast<int>((kMargin + stripe * kStripe) * kScale);
        const int bottom = static_cast<int>((kMargin + (stripe + 1) * kStripe) * kScale);
        const int left = static_cast<int>(kMargin * kScale);
        const int right = static_cast<int>((kMargin + kInner) * kScale);
        for (int row = top; row < bottom; ++row) {
            const uint8_t* start = &rowStart(row)[left * 4];
            bytes.append(reinterpret_cast<const char*>(start), (right - left) * 4);
        }
        return bytes;
    }

    // How many bytes of the margin are no longer untouched.
    size_t changedMarginBytes() const
    {
        // Margin pixels are those whose row or column lies outside [32, 992). Each of a pixel's 4
        // bytes is counted on its own, so one changed pixel adds up to 4.
        const int margin = static_cast<int>(kMargin * kScale);
        const int far = static_cast<int>((kMargin + kInner) * kScale);
        size_t changed = 0;
        for (int row = 0; row < fCanvas.height(); ++row) {
            const bool marginRow = row < margin || row >= far;
            for (int x = 0; x < fCanvas.width(); ++x) {
                if (marginRow || x < margin || x >= far) {
                    for (int byte = 0; byte < 4; ++byte) {
                        changed += rowStart(row)[x * 4 + byte] != kUntouched;
                    }
                }
            }
        }
        return changed;
    }

private:
    const uint8_t* rowStart(int row) const
    {
        // Casts to size_t before multiplying, so the offset is computed in size_t.
        return fCanvas.buffer()->getPixels() + static_cast<size_t>(row) * fCanvas.buffer()->getBytesPerRow();
    }

    Canvas fCanvas;
};

// One stripe's drawing, round after round; answers the rounds drawn.
int DrawStripe(DrawingContext& context, int stripe)
{
    // Coordinates are in the parent's translated space, so stripe s covers points 60s to 60s + 60
    // across the full 480 width.
    const double top = stripe * kStripe;
    const Rect area{{0, top}, kInner, kStripe};
    // Colour differs per stripe, for example green 1 at stripe 0 and red 0.875 at stripe 7, so a
    // stripe drawn in the wrong place would not match.
    const Pellix::RGBAColor colour{stripe / 8.0, 1 - stripe / 8.0, 0.5, 1};
    // A font and size no other test uses, so the threads meet the font cache cold.
    context.SetupFont(Pellix::kFontBoldItalic, 13, colour);
    int rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Saving and restoring each round lets every round's clips start from the stripe's state
        // instead of narrowing on the previous round's.
        DrawingContext::WithSavedState saved(context);
        context.Clip(area);

        Pellix::Region shape(area);
        // The notch starts half a point off the grid and is 15.25 high, so clip edges fall inside
        // pixels. In round 11 it starts at x = 407 % 400 + 0.5 = 7.5.
        const Pellix::Region notch(Rect{{(round * 37) % 400 + 0.5, top + 10}, 30, 15.25});
        shape.Diff(notch);
        Pellix::Region band(Rect{{0, top + round % 40}, kInner, 12});
        band.XOr(notch);
        shape.Intersect(band);
        shape.Union(Pellix::Region(Rect{{static_cast<double>((round * 53) % 450), top + 30}, 25, 25}));
        context.Clip(shape);

        // x is at most 439, so the star's x + 40 stays below 480, within the stripe.
        const double x = (round * 17) % 440;
        // At alpha 0.75 each fill blends over earlier rounds. The stripe's bytes therefore depend
        // on drawing every round in order.
        context.FillRect({{x, top + 2}, 30.5, 40}, {round / 200.0, 0.2, 1 - round / 200.0, 0.75});
        Pellix::Path star;
        star.CreateSubpath(x, top + 5);
        star.AddLine(x + 20, top + 50);
        star.AddLine(x + 35, top + 8);
        star.AddLine(x + 2, top + 35);
        star.AddLine(x + 40, top + 30);
        star.CloseSubpath();
        context.StrokePath(star, 1.5, colour, DrawingContext::kAntiAliasOn);

        const UString label(std::to_wstring(round).insert(0, L"Round ").c_str());
        // Width is measured through the same thread-local context, and the rectangle gets 2 points
        // of room beyond it.
        const double width = context.StringWidth(label);
        context.DrawString(label, {{static_cast<double>((round * 29) % 400), top + 20}, width + 2, 20},
                           Pellix::kTextAlignLeft);
        ++rounds;
    }
    return rounds;
}

TEST(DrawingStress, ThreadLocalContextsDrawTheirStripesAsOneThreadDoes)
{
    pinDejaVu();
    Pass threaded;
    // All eight contexts are made on this thread before any thread starts, each drawing into the
    // threaded pass's pixels.
    std::vector<std::unique_ptr<DrawingContext>> contexts;
    for (int stripe = 0; stripe < kThreads; ++stripe) {
        contexts.push_back(
            threaded.parent().makeThreadLocalContextWithSameBacking(static_cast<float>(kScale)));
    }
    std::atomic<int> rounds = 0;
    // Every thread waits at the latch, so all eight begin drawing together.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int stripe = 0; stripe < kThreads; ++stripe) {
        threads.emplace_back([&, stripe] {
            start.arrive_and_wait();
            rounds += DrawStripe(*contexts[stripe], stripe);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Confirms every thread finished all 200 rounds before the pixels are compared.
    EXPECT_EQ(rounds, kThreads * kRounds);

    Pass alone;
    // Reference: the same stripes drawn one after another on this thread, each through a new
    // thread-local context that is destroyed after its stripe.
    for (int stripe = 0; stripe < kThreads; ++stripe) {
        DrawStripe(*alone.parent().makeThreadLocalContextWithSameBacking(static_cast<float>(kScale)), stripe);
    }
    const Pass blank;
    for (int stripe = 0; stripe < kThreads; ++stripe) {
        const std::string expected = alone.stripeBytes(stripe);
        // Compared against a never-drawn pass, so an empty stripe cannot pass by matching an
        // equally empty threaded one.
        ASSERT_NE(expected, blank.stripeBytes(stripe)) << "stripe " << stripe << " was not drawn";
        // With == inside EXPECT_TRUE, a mismatch reports only the stripe number rather than two
        // 460800-byte strings.
        EXPECT_TRUE(threaded.stripeBytes(stripe) == expected) << "stripe " << stripe;
    }
    EXPECT_EQ(threaded.changedMarginBytes(), 0u);
    EXPECT_EQ(alone.changedMarginBytes(), 0u);
}

} // namespace
