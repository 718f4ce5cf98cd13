// The drawing context on flipped scratch contexts at scales 1 and 2, read back from the buffer: the
// draw-event rule, clipping, alpha and saved state, gradients, images, rectangles with negative
// sizes, transforms and paths. Strings have their own file.

#include "ChildProcess.h"
#include "DrawingCanvas.h"
#include "TempFolder.h"
#include "TestText.h"

#include "Basics/VorkError.h"
#include "UI/DrawingContext.h"
#include "UI/Path.h"
#include "UI/PngImage.h"
#include "UI/PngImageMac.h"
#include "UI/Region.h"
#include "UI/Svg.h"

#include <CGPlatform/Image.h>
#include <CoreFoundationTesting/MainBundle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>

using namespace DrawingTests;
using Pellix::DrawingContext;
using Pellix::Point;
using Pellix::Rect;

namespace {

// The exact text the unbound calls must print. The captured output is compared whole, so any extra
// output, even a newline, fails the case.
const char kOutsideDrawEvent[] = "Attempt to draw outside of Draw event";

// An image two pixels high, red over green.
std::shared_ptr<Pellix::PngImage> RedOverGreen(size_t width)
{
    // Rows are packed top row first, each pixel four bytes in the B, G, R, A order of Pixel. For
    // example, width 3 gives 12 red bytes, then 12 green bytes, 24 in all.
    std::vector<uint8_t> pixels;
    for (const Pixel& colour : {kRed, kGreen}) {
        for (size_t x = 0; x < width; ++x) {
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        }
    }
    // The CGImage is released once the PngImage has been made from it; callers only ever hold the
    // returned PngImage.
    CGImageRef image = CGPlatform::createImage(width, 2, std::move(pixels));
    std::shared_ptr<Pellix::PngImage> png = Pellix::PngImage::GetPngFromCGImage(image);
    CGImageRelease(image);
    return png;
}

// The box of the pixels that differ from the background, and how many they are.
struct Change
{
    PixelBox box;
    size_t count = 0;
};

// The box starts inverted (x0 = width, x1 = 0), so the first differing pixel sets it. Whole pixels
// are compared with the background rather than alpha alone, which lets an erase on a red
// background show as a change.
Change ChangedFrom(const Canvas& canvas, const Pixel& background)
{
    Change change{{canvas.width(), canvas.height(), 0, 0}, 0};
    for (int row = 0; row < canvas.height(); ++row) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (canvas.at(x, row) != background) {
                change.box = {std::min(change.box.x0, x), std::min(change.box.y0, row),
                              std::max(change.box.x1, x + 1), std::max(change.box.y1, row + 1)};
                ++change.count;
            }
        }
    }
    // Nothing differed, so the box is still inverted; it becomes the all-zero box so callers can
    // compare it with PixelBox{} as they do with Canvas::ink.
    if (change.box.empty()) {
        change.box = {};
    }
    return change;
}

// Opaque colours give alpha 255 where a pixel is fully covered and 0 where it is untouched. Any
// alpha strictly between them can only come from partial coverage at an antialiased edge.
bool HasPartialCoverage(const Canvas& canvas)
{
    for (int row = 0; row < canvas.height(); ++row) {
        for (int x = 0; x < canvas.width(); ++x) {
            const uint8_t alpha = canvas.at(x, row)[3];
            if (alpha != 0 && alpha != 255) {
                return true;
            }
        }
    }
    return false;
}

class DrawingContextTest : public testing::TestWithParam<double>
{
protected:
    double scale() const { return GetParam(); }
    // Rounds to the nearest pixel, halves away from zero. For example, 10.25 points at scale 2 is
    // 20.5, which becomes 21, and 4 points at scale 2 is 8.
    int px(double points) const { return static_cast<int>(std::lround(points * scale())); }
    // The device pixels of a rectangle in points, on a flipped context.
    PixelBox box(double x0, double y0, double x1, double y1) const
    {
        // On a flipped context point y grows down like memory rows, so each edge maps straight
        // across. For example, box(4, 6, 7, 8) at scale 2 is [8, 14) x [12, 16).
        return {px(x0), px(y0), px(x1), px(y1)};
    }
};

// The scale becomes part of each test's name, as x1 or x2.
INSTANTIATE_TEST_SUITE_P(Scales, DrawingContextTest, testing::Values(1.0, 2.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return "x" + std::to_string(static_cast<int>(info.param));
                         });

struct UnboundCase
{
    const char* name;
    std::function<void(DrawingContext&)> call;
};

TEST(DrawingContextUnbound, EveryDrawingOperationFailsWithTheMessageAndLeavesTheContextAsItWas)
{
    Pellix::Path path;
    path.AddRect(0, 0, 4, 4);
    const Rect rect{{1, 1}, 4, 4};
    const std::shared_ptr<Pellix::PngImage> image = RedOverGreen(2);
    std::unique_ptr<Pellix::TextLayout> layout(Pellix::TextLayout::Create());
    // Each case calls one drawing or state operation on a context that has no draw-event info. The
    // lambdas capture path, rect, image and layout by reference, so those must outlive the loop.
    const std::vector<UnboundCase> cases = {
        {"DrawString", [&](DrawingContext& c) { c.DrawString(U(u"H"), rect, Pellix::kTextAlignLeft); }},
        {"DrawTextLayout",
         [&](DrawingContext& c) {
             c.DrawTextLayout(layout.get(), {0, 0});
         }},
        {"SetAlpha", [](DrawingContext& c) { c.SetAlpha(0.5f); }},
        {"GetAlpha", [](DrawingContext& c) { c.GetAlpha(); }},
        {"SaveGState", [](DrawingContext& c) { c.SaveGState(); }},
        {"RestoreGState", [](DrawingContext& c) { c.RestoreGState(); }},
        {"Clip(Rect)", [&](DrawingContext& c) { c.Clip(rect); }},
        {"Clip(Region)", [&](DrawingContext& c) { c.Clip(Pellix::Region(rect)); }},
        {"Clip(Path)", [&](DrawingContext& c) { c.Clip(path); }},
        {"Clip(Svg)", [](DrawingContext& c) { c.Clip(std::shared_ptr<Pellix::Svg>()); }},
        {"resetClip", [](DrawingContext& c) { c.resetClip(); }},
        {"scaleCTM",
         [](DrawingContext& c) {
             c.scaleCTM({2, 2});
         }},
        {"getScale", [](DrawingContext& c) { c.getScale(); }},
        {"getOrigin", [](DrawingContext& c) { c.getOrigin(); }},
        {"localToDevice(Point)",
         [](DrawingContext& c) {
             c.localToDevice(Point{1, 1});
         }},
        {"localToDevice(Rect)", [&](DrawingContext& c) { c.localToDevice(rect); }},
        {"deviceToLocal(Point)",
         [](DrawingContext& c) {
             c.deviceToLocal(Point{1, 1});
         }},
        {"deviceToLocal(Rect)", [&](DrawingContext& c) { c.deviceToLocal(rect); }},
        {"deviceAlignedLocalRect",
         [&](DrawingContext& c) { c.deviceAlignedLocalRect(rect, Rect::AlignOutset); }},
        {"FillRect", [&](DrawingContext& c) { c.FillRect(rect, kOpaqueRed); }},
        {"FrameRect", [&](DrawingContext& c) { c.FrameRect(rect, 1, kOpaqueRed); }},
        {"ClearRect", [&](DrawingContext& c) { c.ClearRect(rect); }},
        {"StrokePath",
         [&](DrawingContext& c) { c.StrokePath(path, 1, kOpaqueRed, DrawingContext::kAntiAliasOn); }},
        {"FillPath", [&](DrawingContext& c) { c.FillPath(path, kOpaqueRed); }},
        {"FillGradient(stops)",
         [&](DrawingContext& c) {
             c.FillGradient(rect, {{kOpaqueRed, 0}}, true);
         }},
        {"FillGradient(two)",
         [&](DrawingContext& c) { c.FillGradient(rect, 0, kOpaqueRed, 1, kOpaqueBlue, true); }},
        {"FillGradient(three)",
         [&](DrawingContext& c) {
             c.FillGradient(rect, 0, kOpaqueRed, 0.5, kOpaqueGreen, 1, kOpaqueBlue, false);
         }},
        {"DrawImage(Point)",
         [&](DrawingContext& c) {
             c.DrawImage(image, Point{0, 0});
         }},
        {"DrawImage(Rect)", [&](DrawingContext& c) { c.DrawImage(image, rect); }},
        {"DrawCGImage", [&](DrawingContext& c) { c.DrawCGImage(Pellix::GetCGImage(image), rect); }},
        {"TileImageHorizontal", [&](DrawingContext& c) { c.TileImageHorizontal(image, rect); }},
        {"makeThreadLocalContextWithSameBacking",
         [](DrawingContext& c) { c.makeThreadLocalContextWithSameBacking(1.0f); }},
    };
    // Fonts are pinned first so that the widths measured before and after each call come from the
    // same faces.
    pinDejaVu();
    for (const UnboundCase& unbound : cases) {
        // A fresh context for each case, so state left behind by one call cannot hide or cause a
        // failure in the next.
        DrawingContext context;
        // Measuring works without a draw event, so this width is the baseline for checking that
        // the failed call left the font alone.
        const double width = context.StringWidth(U(u"Hello"));

        testing::internal::CaptureStdout();
        int code = 0;
        // A call that returns without throwing leaves code at 0, which then fails the expectation
        // below.
        try {
            unbound.call(context);
        } catch (const Pellix::VorkError& error) {
            code = error.GetErrorCode();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kOutsideDrawEvent) << unbound.name;
        // The error code every unbound drawing call is expected to carry.
        EXPECT_EQ(code, -603) << unbound.name;

        // Unchanged: still unbound, in its font, and once bound at its full alpha with no saved state.
        EXPECT_EQ(context.GetDrawEventContextInfo(), nullptr) << unbound.name;
        EXPECT_EQ(context.StringWidth(U(u"Hello")), width) << unbound.name;
        Canvas canvas(8, 8, 1);
        // The context is bound to a real buffer only to inspect its state, with base alpha 1 so
        // GetAlpha should read exactly 1.
        context.SetDrawEventContextInfo(canvas.buffer(), canvas.context().GetDrawEventContextInfo(), 1.0f);
        EXPECT_EQ(context.GetAlpha(), 1.0f) << unbound.name;
        // The bold 30-point font changes the width. If the failed call had left a saved state,
        // this restore would bring back the earlier font and the width would no longer equal wide.
        context.SetupFont(Pellix::kFontBoldLocalizable, 30, kOpaqueBlack);
        const double wide = context.StringWidth(U(u"Hello"));
        context.RestoreGState();
        EXPECT_EQ(context.StringWidth(U(u"Hello")), wide) << unbound.name << " left a saved state";
        // Unbinding before the iteration ends matters because context was declared first and is
        // destroyed after canvas. Without it, the context would still refer to the canvas's buffer
        // as that buffer goes away.
        context.SetDrawEventContextInfo(nullptr, nullptr, 1.0f);
    }
}

TEST(DrawingContextUnbound, MeasuresAndTransformsWithoutADrawEvent)
{
    pinDejaVu();
    DrawingContext unbound;
    // This canvas is only a bound reference: its context measures the same string so the two
    // results can be compared.
    Canvas canvas(8, 8, 1);
    // Every call below runs without a draw event, and the captured output must stay empty. These
    // operations neither print the message nor throw.
    testing::internal::CaptureStdout();
    const double width = unbound.StringWidth(U(u"Hello"));
    const double height = unbound.StringHeight(U(u"Hello"));
    double both[2] = {0, 0};
    unbound.StringWidthAndHeight(U(u"Hello"), both[0], both[1]);
    unbound.TranslateCTM(3, 4);
    unbound.RotateCTM(1);
    const Rect clip = unbound.getClipBoundingBox();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    // Measurement does not depend on binding: the unbound result must equal the bound one exactly.
    EXPECT_EQ(width, canvas.context().StringWidth(U(u"Hello")));
    EXPECT_EQ(height, canvas.context().StringHeight(U(u"Hello")));
    EXPECT_EQ(both[0], width);
    EXPECT_EQ(both[1], height);
    // The platform's answer without a context: the null rectangle.
    EXPECT_TRUE(std::isinf(clip.origin.x));
}

// Unbinds the context while a saved-state guard is alive.
void DestroySavedStateUnbound()
{
    Canvas canvas(8, 8, 1);
    DrawingContext& context = canvas.context();
    {
        // The guard saves state on a bound context. Its destructor then runs after the unbinding
        // on the next line.
        DrawingContext::WithSavedState saved(context);
        context.SetDrawEventContextInfo(nullptr, nullptr, 1.0f);
    }
    // This is reached only if the guard's destructor did not abort. Exit status 0 does not match
    // KilledBySignal(SIGABRT), so the death test fails.
    std::exit(0);
}

TEST(DrawingContextUnboundDeathTest, SavedStateDestroyedOnAnUnboundContextEndsTheProcess)
{
    // The threadsafe style runs the death-test child by re-executing the test binary instead of
    // forking this process. The previous style is put back afterwards so later tests keep it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DestroySavedStateUnbound(), testing::KilledBySignal(SIGABRT), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_P(DrawingContextTest, SavedStateGuardRestoresTheClip)
{
    Canvas canvas(12, 12, scale());
    DrawingContext& context = canvas.context();
    {
        // The clip to 2 x 2 points is undone when the guard goes out of scope. The fill below must
        // therefore reach all 12 x 12 points.
        DrawingContext::WithSavedState saved(context);
        context.Clip(Rect{{0, 0}, 2, 2});
    }
    context.FillRect({{0, 0}, 12, 12}, kOpaqueRed);
    EXPECT_TRUE(canvas.onlyBoxIs(box(0, 0, 12, 12), kRed));
}

TEST_P(DrawingContextTest, AnEmptyRegionLetsNothingBeDrawn)
{
    Canvas canvas(16, 16, scale());
    // An empty region clips everything away, so the following full-canvas fill must leave every
    // pixel clear.
    canvas.context().Clip(Pellix::Region());
    canvas.context().FillRect({{0, 0}, 16, 16}, kOpaqueRed);
    EXPECT_EQ(canvas.ink(), PixelBox{});
}

TEST_P(DrawingContextTest, RectangleAndRegionClipsGrowToWholeDevicePixels)
{
    const Rect quarterOff{{0.25, 0.25}, 10, 10};
    const std::vector<std::pair<const char*, std::function<void(DrawingContext&)>>> clips = {
        {"Rect", [&](DrawingContext& c) { c.Clip(quarterOff); }},
        {"Region", [&](DrawingContext& c) { c.Clip(Pellix::Region(quarterOff)); }},
    };
    // 10.25 points end inside pixel 10 at scale 1 and inside pixel 20 at scale 2.
    const int side = scale() == 1 ? 11 : 21;
    for (const auto& [name, clip] : clips) {
        Canvas canvas(16, 16, scale());
        clip(canvas.context());
        canvas.context().FillRect({{0, 0}, 16, 16}, kOpaqueRed);
        // onlyBoxIs also demands every pixel outside the box stay clear, so a clip that grew too
        // far fails as well as one that grew too little.
        EXPECT_TRUE(canvas.onlyBoxIs({0, 0, side, side}, kRed)) << name << ": " << canvas.ink();
    }
}

TEST_P(DrawingContextTest, PathClipFollowsTheShape)
{
    Canvas canvas(16, 16, scale());
    Pellix::Path twoSquares;
    twoSquares.AddRect(2, 2, 4, 4);
    twoSquares.AddRect(10, 2, 4, 4);
    canvas.context().Clip(twoSquares);
    canvas.context().FillRect({{0, 0}, 16, 16}, kOpaqueRed);
    // The ink box spans both squares, x 2 to 14 and y 2 to 6. The count and the gap pixel below
    // show the space between them stayed empty.
    EXPECT_EQ(canvas.ink(), box(2, 2, 14, 6));
    // Only the two squares are filled. For example, at scale 2 that is 2 * 8 * 8 = 128 red pixels.
    EXPECT_EQ(canvas.count(kRed), static_cast<size_t>(2 * px(4) * px(4)));
    // Point (8, 4) lies in the gap between the squares, at x 6 to 10.
    EXPECT_EQ(canvas.at(px(8), px(4)), kClear);
}

// The vector image's resources live in a main bundle, which the loader remembers: each case runs in
// a process of its own.
class SvgClipTest : public testing::TestWithParam<double>
{
protected:
    // Writes the document as name.svg into the Resources folder of a temporary Images.app, then
    // makes that app the main bundle. This must happen before any Svg named name is made.
    void useBundleWith(const std::string& name, const std::string& document) const
    {
        const std::filesystem::path resources = fFolder.path() / "Images.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        std::ofstream(resources / (name + ".svg")) << document;
        CoreFoundationTesting::setMainBundle((fFolder.path() / "Images.app").string());
    }

    // Each test gets its own folder, so the bundles written by different cases never mix.
    TempFolder fFolder;
};

INSTANTIATE_TEST_SUITE_P(Scales, SvgClipTest, testing::Values(1.0, 2.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return "x" + std::to_string(static_cast<int>(info.param));
                         });

TEST_P(SvgClipTest, ClipsToTheImagesCoverageUpright)
{
    const double scale = GetParam();
    RunInChildProcess([&] {
        // Opaque in its top half only.
        useBundleWith("topHalf", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                                 "<rect x='0' y='0' width='20' height='10' fill='black'/></svg>");
        // The 20 x 20 image is used as the clip at the canvas's top-left, and the fill covers the
        // whole 30 x 30 canvas.
        Canvas canvas(30, 30, scale);
        canvas.context().Clip(std::make_shared<Pellix::Svg>(U(u"topHalf"), Pellix::Size{20, 20}));
        canvas.context().FillRect({{0, 0}, 30, 30}, kOpaqueRed);
        // The opaque rect is the image's top half, so on an upright result only the top half of
        // the image area is red. For example, at scale 2 that is [0, 40) x [0, 20).
        const int side = static_cast<int>(20 * scale);
        const bool exact = canvas.onlyBoxIs({0, 0, side, side / 2}, kRed);
        // The ink box is written to standard error so a failing case shows where the fill actually
        // landed.
        std::cerr << "ink " << canvas.ink() << "\n";
        return exact;
    });
}

TEST_P(SvgClipTest, AnImageThatIsNotFoundLetsNothingBeDrawn)
{
    const double scale = GetParam();
    RunInChildProcess([&] {
        // The bundle holds only "present", so the lookup for "absent" below finds no image.
        useBundleWith("present", "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'/>");
        Canvas canvas(30, 30, scale);
        canvas.context().Clip(std::make_shared<Pellix::Svg>(U(u"absent"), Pellix::Size{20, 20}));
        canvas.context().FillRect({{0, 0}, 30, 30}, kOpaqueRed);
        std::cerr << "ink " << canvas.ink() << "\n";
        return canvas.ink() == PixelBox{};
    });
}

TEST_P(DrawingContextTest, AlphaIsTheBaseAlphaTimesTheSetAlpha)
{
    Canvas canvas(8, 8, scale());
    DrawingContext& context = canvas.context();
    context.FillRect({{0, 0}, 8, 8}, kOpaqueBlack);
    // Rebinding with the same buffer and context info only changes the base alpha, to 0.8.
    // SetAlpha then multiplies it: 0.8 * 0.5 = 0.4.
    context.SetDrawEventContextInfo(canvas.buffer(), context.GetDrawEventContextInfo(), 0.8f);
    context.SetAlpha(0.5f);
    EXPECT_FLOAT_EQ(context.GetAlpha(), 0.4f);

    // White at alpha 0.4 over opaque black gives each colour channel 0.4 * 255 = 102, within 1.
    // Alpha stays 255 because the background was already opaque.
    context.FillRect({{0, 0}, 8, 8}, kOpaqueWhite);
    const Pixel grey = canvas.at(px(4), px(4));
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(grey[channel], 0.4 * 255, 1) << channel;
    }
    EXPECT_EQ(grey[3], 255);
}

TEST_P(DrawingContextTest, RestoreBringsBackTheEarlierFontAndColour)
{
    pinDejaVu();
    Canvas canvas(40, 30, scale());
    DrawingContext& context = canvas.context();
    const double width = context.StringWidth(U(u"Hello"));

    // Saving before SetupFont lets the restore bring back both the earlier font (checked by width)
    // and the earlier colour (checked by the ink below).
    context.SaveGState();
    context.SetupFont(Pellix::kFontBold, 24, kOpaqueRed);
    EXPECT_NE(context.StringWidth(U(u"Hello")), width);
    context.RestoreGState();
    EXPECT_EQ(context.StringWidth(U(u"Hello")), width);

    context.DrawString(U(u"H"), {{2, 2}, 30, 20}, Pellix::kTextAlignLeft);
    ASSERT_FALSE(canvas.ink().empty());
    // Byte 2 of a Pixel is red. Any red at all would mean the red colour set between save and
    // restore survived the restore.
    for (int row = 0; row < canvas.height(); ++row) {
        for (int x = 0; x < canvas.width(); ++x) {
            EXPECT_EQ(canvas.at(x, row)[2], 0) << "red ink at " << x << ", " << row;
        }
    }
}

TEST_P(DrawingContextTest, GradientsRunFromTheFirstStopAtTheBottomOrLeft)
{
    struct Case
    {
        const char* name;
        Rect rect;
        bool horizontal;
        // Where the first stop's and the last stop's colours show, in points.
        Point first;
        Point last;
    };
    // The sample points sit a quarter point inside the rectangle's edges. On this flipped context
    // the bottom edge is y 24, so the vertical first stop is read at y 23.75.
    const std::vector<Case> cases = {
        {"vertical", {{4, 4}, 20, 20}, false, {14, 23.75}, {14, 4.25}},
        {"vertical, negative height", {{4, 24}, 20, -20}, false, {14, 23.75}, {14, 4.25}},
        {"horizontal", {{4, 4}, 20, 20}, true, {4.25, 14}, {23.75, 14}},
    };
    for (const Case& gradient : cases) {
        Canvas canvas(28, 28, scale());
        canvas.context().FillGradient(gradient.rect, 0, kOpaqueRed, 1, kOpaqueBlue, gradient.horizontal);
        EXPECT_EQ(canvas.ink(), box(4, 4, 24, 24)) << gradient.name;
        // Truncation, not px, keeps the sample inside the box. For example, 23.75 at scale 2 is
        // 47.5, which becomes 47, the last row of [8, 48); at scale 1 it is 23, the last row of
        // [4, 24).
        const Pixel first = canvas.at(static_cast<int>(gradient.first.x * scale()),
                                      static_cast<int>(gradient.first.y * scale()));
        const Pixel last = canvas.at(static_cast<int>(gradient.last.x * scale()),
                                     static_cast<int>(gradient.last.y * scale()));
        // The first stop is red, so the red byte is near 255 and the blue byte near 0. The last
        // stop is the reverse.
        EXPECT_GE(first[2], 240) << gradient.name;
        EXPECT_LE(first[0], 15) << gradient.name;
        EXPECT_GE(last[0], 240) << gradient.name;
        EXPECT_LE(last[2], 15) << gradient.name;
    }
}

TEST_P(DrawingContextTest, ImagesLandUpright)
{
    // The image is 3 wide and 2 high, red over green. Every draw below places it at x 4 to 7, y 6
    // to 8 points.
    const std::shared_ptr<Pellix::PngImage> image = RedOverGreen(3);
    const std::vector<std::pair<const char*, std::function<void(DrawingContext&)>>> draws = {
        {"DrawImage at a point",
         [&](DrawingContext& c) {
             c.DrawImage(image, Point{4, 6});
         }},
        {"DrawImage into a rectangle",
         [&](DrawingContext& c) {
             c.DrawImage(image, Rect{{4, 6}, 3, 2});
         }},
        {"DrawImage into a negative rectangle",
         [&](DrawingContext& c) {
             // The corner 7, 8 with size -3, -2 spans the same area as origin 4, 6 with size 3, 2,
             // and must land the same way up.
             c.DrawImage(image, Rect{{7, 8}, -3, -2});
         }},
        {"DrawCGImage",
         [&](DrawingContext& c) {
             c.DrawCGImage(Pellix::GetCGImage(image), Rect{{4, 6}, 3, 2});
         }},
    };
    for (const auto& [name, draw] : draws) {
        Canvas canvas(12, 12, scale());
        draw(canvas.context());
        EXPECT_EQ(canvas.ink(), box(4, 6, 7, 8)) << name;
        // Checks the first and last pixel rows of the image area. For example, at scale 2 rows 12
        // (red) and 15 (green) across columns 8 to 13.
        for (int x = px(4); x < px(7); ++x) {
            EXPECT_EQ(canvas.at(x, px(6)), kRed) << name << " top row, column " << x;
            EXPECT_EQ(canvas.at(x, px(8) - 1), kGreen) << name << " bottom row, column " << x;
        }
    }
}

TEST_P(DrawingContextTest, TilingRepeatsTheImageUpToTheRightEdge)
{
    Canvas canvas(16, 10, scale());
    // Copies at 2, 5, 8 and 11; the last is cut at 12.
    canvas.context().TileImageHorizontal(RedOverGreen(3), {{2, 5}, 10, 2});
    // The fourth copy, at 11, is cut at 12, so nothing reaches past the rectangle's right edge.
    EXPECT_EQ(canvas.ink(), box(2, 5, 12, 7));
    for (int x = px(2); x < px(12); ++x) {
        EXPECT_EQ(canvas.at(x, px(5)), kRed) << x;
        EXPECT_EQ(canvas.at(x, px(7) - 1), kGreen) << x;
    }
}

TEST_P(DrawingContextTest, ImagesWithoutPixelsDrawNothingAndKeepTheState)
{
    // An image pointer that is null, and an image object made with no frame. Neither has pixels to
    // draw.
    const std::vector<std::pair<const char*, std::shared_ptr<Pellix::PngImage>>> images = {
        {"empty pointer", nullptr},
        {"zero frame", std::make_shared<Pellix::PngImageMac>(nullptr)},
    };
    const std::vector<
        std::pair<const char*, std::function<void(DrawingContext&, std::shared_ptr<Pellix::PngImage>)>>>
        draws = {
            {"DrawImage(Point)",
             [](DrawingContext& c, auto image) {
                 c.DrawImage(image, Point{2, 2});
             }},
            {"DrawImage(Rect)",
             [](DrawingContext& c, auto image) {
                 c.DrawImage(image, Rect{{2, 2}, 4, 4});
             }},
            {"TileImageHorizontal",
             [](DrawingContext& c, auto image) {
                 c.TileImageHorizontal(image, Rect{{2, 2}, 8, 4});
             }},
        };
    for (const auto& [imageName, image] : images) {
        for (const auto& [drawName, draw] : draws) {
            Canvas canvas(12, 12, scale());
            DrawingContext& context = canvas.context();
            // The translation makes the origin something other than the default. A transform the
            // draw applied but did not undo would then show in getOrigin.
            context.TranslateCTM(1, 1);
            const Point origin = context.getOrigin();
            draw(context, image);
            EXPECT_EQ(canvas.ink(), PixelBox{}) << drawName << ", " << imageName;
            EXPECT_EQ(context.getOrigin().x, origin.x) << drawName << ", " << imageName;
            EXPECT_EQ(context.getOrigin().y, origin.y) << drawName << ", " << imageName;
            // No clip left behind.
            context.FillRect({{-1, -1}, 12, 12}, kOpaqueRed);
            EXPECT_TRUE(canvas.onlyBoxIs(box(0, 0, 12, 12), kRed)) << drawName << ", " << imageName;
        }
    }
}

TEST_P(DrawingContextTest, NegativeSizesCoverTheAreaBetweenTheEdges)
{
    // Origin 10 with size -4 covers 6 to 10 on both axes, the same area as {{6, 6}, 4, 4}.
    const Rect backwards{{10, 10}, -4, -4};
    struct Case
    {
        const char* name;
        Pixel background;
        std::function<void(DrawingContext&)> draw;
        PixelBox changed;
        bool solid;
    };
    const std::vector<Case> cases = {
        {"FillRect", kClear, [&](DrawingContext& c) { c.FillRect(backwards, kOpaqueRed); }, box(6, 6, 10, 10),
         true},
        {"ClearRect", kRed, [&](DrawingContext& c) { c.ClearRect(backwards); }, box(6, 6, 10, 10), true},
        // A line of 2 centred on the edges at 6 and 10.
        {"FrameRect", kClear, [&](DrawingContext& c) { c.FrameRect(backwards, 2, kOpaqueRed); },
         box(5, 5, 11, 11), false},
    };
    for (const Case& rect : cases) {
        Canvas canvas(16, 16, scale());
        // Only the ClearRect case starts from solid red, so that its erasing shows up as changed
        // pixels.
        if (rect.background == kRed) {
            canvas.context().FillRect({{0, 0}, 16, 16}, kOpaqueRed);
        }
        rect.draw(canvas.context());
        const Change change = ChangedFrom(canvas, rect.background);
        EXPECT_EQ(change.box, rect.changed) << rect.name;
        // FrameRect is left out of the count because its frame is hollow. The solid cases must
        // change exactly px(4) squared pixels, for example 64 at scale 2.
        if (rect.solid) {
            EXPECT_EQ(change.count, static_cast<size_t>(px(4) * px(4))) << rect.name;
        }
    }
}

struct TransformCase
{
    const char* name;
    std::function<void(DrawingContext&)> apply;
    Point scale;  // in device pixels per point, over the canvas scale
    Point origin; // in points
    // Where user (1, 2) lands, as a function of the canvas scale and pixel height.
    std::function<Point(double, double)> device;
};

TEST_P(DrawingContextTest, MatrixQueriesFollowTranslationScaleAndRotation)
{
    // Each expected device point is user (1, 2) moved by the transform into points, then scaled by
    // s. Its y is taken from the bottom of the canvas: h minus the point's y times s.
    const std::vector<TransformCase> cases = {
        {"translated",
         [](DrawingContext& c) { c.TranslateCTM(10, 5); },
         {1, 1},
         {10, 5},
         [](double s, double h) {
             // Translating by (10, 5) moves (1, 2) to (11, 7) points. At scale 2 with h 80, that
             // is device (22, 66).
             return Point{11 * s, h - 7 * s};
         }},
        {"scaled",
         [](DrawingContext& c) {
             c.scaleCTM({2, 3});
         },
         {2, 3},
         {0, 0},
         [](double s, double h) {
             // Scaling by (2, 3) moves (1, 2) to (2, 6) points.
             return Point{2 * s, h - 6 * s};
         }},
        {"rotated",
         [](DrawingContext& c) { c.RotateCTM(std::numbers::pi / 2); },
         {1, 1},
         {0, 0},
         [](double s, double h) {
             // A quarter turn moves (1, 2) to (-2, 1) points, left of the canvas, so device x is
             // negative.
             return Point{-2 * s, h - s};
         }},
    };
    for (const TransformCase& transform : cases) {
        Canvas canvas(40, 40, scale());
        DrawingContext& context = canvas.context();
        // This is the pixel height, for example 80 at scale 2, matching the device units that
        // localToDevice returns.
        const double height = canvas.height();
        transform.apply(context);

        // The reported scale includes the canvas scale. The rotation case still expects 1 per
        // axis, times the scale.
        EXPECT_NEAR(context.getScale().x, transform.scale.x * scale(), 1e-9) << transform.name;
        EXPECT_NEAR(context.getScale().y, transform.scale.y * scale(), 1e-9) << transform.name;
        EXPECT_NEAR(context.getOrigin().x, transform.origin.x, 1e-9) << transform.name;
        EXPECT_NEAR(context.getOrigin().y, transform.origin.y, 1e-9) << transform.name;

        const Point device = context.localToDevice(Point{1, 2});
        const Point expected = transform.device(scale(), height);
        EXPECT_NEAR(device.x, expected.x, 1e-9) << transform.name;
        EXPECT_NEAR(device.y, expected.y, 1e-9) << transform.name;
        // Converting back must recover (1, 2), which shows deviceToLocal inverts localToDevice for
        // each transform.
        const Point back = context.deviceToLocal(device);
        EXPECT_NEAR(back.x, 1, 1e-9) << transform.name;
        EXPECT_NEAR(back.y, 2, 1e-9) << transform.name;

        // A rectangle converts to the box around its corners, and back.
        const Rect deviceRect = context.localToDevice(Rect{{1, 2}, 0, 0});
        EXPECT_NEAR(deviceRect.origin.x, expected.x, 1e-9) << transform.name;
        EXPECT_NEAR(deviceRect.origin.y, expected.y, 1e-9) << transform.name;
        const Rect localRect = context.deviceToLocal(Rect{{expected.x, expected.y}, 0, 0});
        EXPECT_NEAR(localRect.origin.x, 1, 1e-9) << transform.name;
        EXPECT_NEAR(localRect.origin.y, 2, 1e-9) << transform.name;
    }
}

TEST_P(DrawingContextTest, DeviceAlignedRectanglesSnapInDeviceSpace)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawingContext&)> apply;
        Rect::AlignmentOptions option;
        // {0.3, 0.3, 1, 1} aligned, at scales 1 and 2.
        Rect atScale[2];
    };
    const std::vector<Case> cases = {
        // Device x 10.3 .. 11.3 grows to 10 .. 12 at scale 1; 20.6 .. 22.6 to 20 .. 23 at scale 2.
        {"translated, outset",
         [](DrawingContext& c) { c.TranslateCTM(10, 5); },
         Rect::AlignOutset,
         {{{0, 0}, 2, 2}, {{0, 0}, 1.5, 1.5}}},
        // 10.3 .. 11.3 goes to 10 .. 11; 20.6 .. 22.6 to 21 .. 23.
        {"translated, nearest",
         [](DrawingContext& c) { c.TranslateCTM(10, 5); },
         Rect::AlignNearest,
         {{{0, 0}, 1, 1}, {{0.5, 0.5}, 1, 1}}},
        // x: 0.6 .. 2.6 grows to 0 .. 3 and 1.2 .. 5.2 to 1 .. 6; y: 0.9 .. 3.9 grows to 0 .. 4 and
        // 1.8 .. 7.8 to 1 .. 8.
        {"scaled, outset",
         [](DrawingContext& c) {
             c.scaleCTM({2, 3});
         },
         Rect::AlignOutset,
         {{{0, 0}, 1.5, 4.0 / 3}, {{0.25, 1.0 / 6}, 1.25, 7.0 / 6}}},
        // Device x is -y: -1.3 .. -0.3 grows to -2 .. 0 and -2.6 .. -0.6 to -3 .. 0.
        {"rotated, outset",
         [](DrawingContext& c) { c.RotateCTM(std::numbers::pi / 2); },
         Rect::AlignOutset,
         {{{0, 0}, 2, 2}, {{0, 0}, 1.5, 1.5}}},
    };
    for (const Case& aligned : cases) {
        Canvas canvas(40, 40, scale());
        aligned.apply(canvas.context());
        const Rect result = canvas.context().deviceAlignedLocalRect({{0.3, 0.3}, 1, 1}, aligned.option);
        // Index 0 holds the scale-1 result and index 1 the scale-2 result.
        const Rect& expected = aligned.atScale[scale() == 1 ? 0 : 1];
        EXPECT_NEAR(result.origin.x, expected.origin.x, 1e-9) << aligned.name;
        EXPECT_NEAR(result.origin.y, expected.origin.y, 1e-9) << aligned.name;
        EXPECT_NEAR(result.width, expected.width, 1e-9) << aligned.name;
        EXPECT_NEAR(result.height, expected.height, 1e-9) << aligned.name;
    }
}

TEST_P(DrawingContextTest, InvertedContextsTranslateAndFlipUntilDestroyed)
{
    Canvas canvas(40, 40, scale());
    DrawingContext& context = canvas.context();
    const double s = scale();
    const double h = canvas.height();
    {
        // Inside this guard, local (0, 0) sits at point (5, 7), and a step of 1 in y moves up
        // rather than down.
        DrawingContext::WithInvertedContext inverted(context, 5, 7);
        EXPECT_NEAR(context.localToDevice(Point{0, 0}).x, 5 * s, 1e-9);
        EXPECT_NEAR(context.localToDevice(Point{0, 0}).y, h - 7 * s, 1e-9);
        // y now grows upward.
        EXPECT_NEAR(context.localToDevice(Point{0, 1}).y, h - 6 * s, 1e-9);
    }
    // Once the guard is destroyed, (0, 1) is back one point below the top edge: h - s.
    EXPECT_NEAR(context.localToDevice(Point{0, 1}).y, h - s, 1e-9);
    {
        Pellix::WithInvertedCGContext translated(context.GetDrawEventContextInfo(), 5, 7);
        EXPECT_NEAR(context.localToDevice(Point{0, 1}).x, 5 * s, 1e-9);
        // Through this guard, (0, 1) lands 8 points down, 7 plus 1. As localToDevice sees it, y
        // still grows downward here.
        EXPECT_NEAR(context.localToDevice(Point{0, 1}).y, h - 8 * s, 1e-9);
    }
    EXPECT_NEAR(context.localToDevice(Point{0, 1}).x, 0, 1e-9);
    EXPECT_NEAR(context.localToDevice(Point{0, 1}).y, h - s, 1e-9);
}

TEST_P(DrawingContextTest, StrokesAntialiasOnlyInModeOne)
{
    Pellix::Path diagonal;
    // A diagonal stroke crosses pixels partially, so any antialiasing must leave some alpha
    // strictly between 0 and 255.
    diagonal.CreateSubpath(2, 3);
    diagonal.AddLine(30, 17);
    for (int mode : {0, 1, 2}) {
        Canvas canvas(32, 20, scale());
        canvas.context().StrokePath(diagonal, 1.5, kOpaqueRed,
                                    static_cast<DrawingContext::AntiAliasMode>(mode));
        ASSERT_FALSE(canvas.ink().empty()) << mode;
        // Mode 1 must show partial coverage, and modes 0 and 2 must not, while all three still
        // draw something.
        EXPECT_EQ(HasPartialCoverage(canvas), mode == 1) << mode;
    }
}

TEST_P(DrawingContextTest, FillingAPathRestoresTheState)
{
    Canvas canvas(32, 20, scale());
    DrawingContext& context = canvas.context();
    Pellix::Path nothing;
    // Antialiasing off, as a mode-0 stroke leaves it.
    context.StrokePath(nothing, 1, kOpaqueRed, DrawingContext::kAntiAliasOff);
    Pellix::Path triangle;
    triangle.CreateSubpath(2, 2);
    triangle.AddLine(14, 3);
    triangle.AddLine(5, 17);
    triangle.CloseSubpath();
    context.FillPath(triangle, kOpaqueGreen);
    // The fill is antialiased even though antialiasing was off before it.
    EXPECT_TRUE(HasPartialCoverage(canvas)) << "the fill is antialiased";

    Canvas plain(32, 20, scale());
    plain.context().StrokePath(nothing, 1, kOpaqueRed, DrawingContext::kAntiAliasOff);
    plain.context().FillPath(triangle, kOpaqueGreen);
    // Clearing removes the triangle's pixels, so any partial coverage after this can only come
    // from the blue rectangle.
    plain.context().ClearRect({{0, 0}, 32, 20});
    // The edges at 16.3 and 26.7 fall inside pixels. With antialiasing left on after the fill they
    // would be partly covered; with it off, every pixel is either solid blue or clear.
    plain.context().FillRect({{16.3, 2.3}, 10.4, 10.4}, kOpaqueBlue);
    EXPECT_FALSE(HasPartialCoverage(plain)) << "antialiasing stayed on after the fill";
    EXPECT_EQ(plain.at(px(20), px(6)), kBlue);
}

} // namespace
