// DrawString on flipped scratch contexts at scales 1 and 2 and font sizes 10 and 20, DejaVu
// pinned: one line with its ascent centred in the rectangle, placed by the alignment.

#include "DrawingCanvas.h"
#include "TestText.h"

#include "UI/DrawingContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>

using namespace DrawingTests;
using Pellix::Rect;

namespace {

// Every rectangle starts at (5, 5) points and is 100 points wide; the canvas leaves room below for
// heights up to 60 and the descent.
constexpr double kLeft = 5;
constexpr double kTop = 5;
constexpr double kWidth = 100;

class DrawStringTest : public testing::TestWithParam<std::tuple<double, unsigned int>>
{
protected:
    // Pinning the font before each test keeps the metrics and ink positions the same on every
    // machine.
    void SetUp() override { pinDejaVu(); }

    double scale() const { return std::get<0>(GetParam()); }
    unsigned int size() const { return std::get<1>(GetParam()); }

    // The ink of the text drawn alone into the rectangle, in device pixels.
    PixelBox inkOf(const char16_t* text, const Rect& rect,
                   Pellix::TextAlignment alignment = Pellix::kTextAlignLeft) const
    {
        // A new canvas for each call, so the ink of earlier drawings never widens the box measured
        // here.
        Canvas canvas(kLeft + kWidth + 10, kTop + 80, scale());
        canvas.context().SetupFont(Pellix::kFontBoldLocalizable, size(), kOpaqueBlack);
        canvas.context().DrawString(U(text), rect, alignment);
        return canvas.ink();
    }

    Rect rectOfHeight(double height) const { return {{kLeft, kTop}, kWidth, height}; }

    // The font's ascent and descent in points.
    std::pair<double, double> metrics() const
    {
        std::unique_ptr<Pellix::TextLayout> layout(Pellix::TextLayout::Create());
        layout->SetFont(Pellix::kFontBoldLocalizable, size());
        return {layout->GetAscent(), layout->GetDescent()};
    }
};

INSTANTIATE_TEST_SUITE_P(ScalesAndSizes, DrawStringTest,
                         testing::Combine(testing::Values(1.0, 2.0), testing::Values(10u, 20u)),
                         [](const testing::TestParamInfo<std::tuple<double, unsigned int>>& info) {
                             return "x" + std::to_string(static_cast<int>(std::get<0>(info.param))) +
                                    "_size" + std::to_string(std::get<1>(info.param));
                         });

TEST_P(DrawStringTest, EmptyTextOrRectangleWithoutAreaDrawsNothing)
{
    // Empty text, zero height, zero width and negative height must each leave the canvas blank.
    EXPECT_EQ(inkOf(u"", rectOfHeight(20)), PixelBox{});
    EXPECT_EQ(inkOf(u"H", rectOfHeight(0)), PixelBox{});
    EXPECT_EQ(inkOf(u"H", {{kLeft, kTop}, 0, 20}), PixelBox{});
    EXPECT_EQ(inkOf(u"H", rectOfHeight(-20)), PixelBox{});
}

TEST_P(DrawStringTest, CapitalIsCentredVertically)
{
    for (int height = 12; height <= 60; ++height) {
        const PixelBox ink = inkOf(u"H", rectOfHeight(height));
        ASSERT_FALSE(ink.empty()) << height;
        // The ink's pixel centre divided by the scale gives points; at height 20 it must lie
        // within 1.5 of 5 + 10 = 15.
        const double inkCentre = (ink.y0 + ink.y1) * 0.5 / scale();
        EXPECT_NEAR(inkCentre, kTop + height * 0.5, 1.5) << "height " << height << ", ink " << ink;
    }
}

TEST_P(DrawStringTest, DescendersStayInsideRectanglesOfAscentAndTwoDescents)
{
    const auto [ascent, descent] = metrics();
    ASSERT_GT(descent, 0);
    // Heights start at the first whole number that fits the ascent plus two descents, the least
    // the text is promised to fit in.
    for (int height = static_cast<int>(std::ceil(ascent + 2 * descent)); height <= 60; ++height) {
        const PixelBox ink = inkOf(u"Hg", rectOfHeight(height));
        // The rectangle in device pixels, truncated like the ink box, so edges line up at both
        // scales.
        const PixelBox inside{static_cast<int>(kLeft * scale()), static_cast<int>(kTop * scale()),
                              static_cast<int>((kLeft + kWidth) * scale()),
                              static_cast<int>((kTop + height) * scale())};
        ASSERT_FALSE(ink.empty()) << height;
        EXPECT_GE(ink.y0, inside.y0) << "height " << height << ", ink " << ink;
        EXPECT_LE(ink.y1, inside.y1) << "height " << height << ", ink " << ink;
        EXPECT_GE(ink.x0, inside.x0) << "height " << height << ", ink " << ink;
    }
}

TEST_P(DrawStringTest, TallerRectangleMovesTheTextDownByHalfTheDifference)
{
    for (int height : {12, 17, 30}) {
        const PixelBox ink = inkOf(u"Hg", rectOfHeight(height));
        for (int k : {1, 4, 9}) {
            // Centring means adding 2k points of height moves the text down k points, k × scale
            // pixels, within one pixel; 12 to 14 moves it one point.
            const PixelBox lower = inkOf(u"Hg", rectOfHeight(height + 2 * k));
            const double moved = k * scale();
            EXPECT_NEAR(lower.y0 - ink.y0, moved, 1) << height << " + 2 x " << k;
            EXPECT_NEAR(lower.y1 - ink.y1, moved, 1) << height << " + 2 x " << k;
            EXPECT_EQ(lower.x0, ink.x0) << height << " + 2 x " << k;
        }
    }
}

TEST_P(DrawStringTest, AlignmentPlacesTheTextInTheRectangle)
{
    const Rect rect = rectOfHeight(24);
    // The side bearings of "H" are below a fifth of the size.
    const double bearing = 0.2 * size() * scale();
    const double left = kLeft * scale();
    const double right = (kLeft + kWidth) * scale();

    const PixelBox leftInk = inkOf(u"H", rect, Pellix::kTextAlignLeft);
    EXPECT_GE(leftInk.x0, left);
    EXPECT_LE(leftInk.x0, left + bearing);

    const PixelBox rightInk = inkOf(u"H", rect, Pellix::kTextAlignRight);
    EXPECT_LE(rightInk.x1, right);
    EXPECT_GE(rightInk.x1, right - bearing);

    const PixelBox centreInk = inkOf(u"H", rect, Pellix::kTextAlignCenter);
    // Within one point, expressed in pixels.
    EXPECT_NEAR((centreInk.x0 + centreInk.x1) * 0.5, (left + right) * 0.5, scale());

    // Alignment must move the text only sideways, never up or down.
    EXPECT_EQ(leftInk.y0, rightInk.y0);
    EXPECT_EQ(leftInk.y0, centreInk.y0);
}

TEST_P(DrawStringTest, LayoutIsDrawnWithItsTopAtThePoint)
{
    const auto [ascent, descent] = metrics();
    std::unique_ptr<Pellix::TextLayout> layout(Pellix::TextLayout::Create());
    layout->SetFont(Pellix::kFontBoldLocalizable, size());
    layout->SetText(U(u"Hg"));
    PixelBox inks[2];
    const double tops[2] = {5, 12};
    for (int i = 0; i < 2; ++i) {
        Canvas canvas(60, 60, scale());
        canvas.context().DrawTextLayout(layout.get(), {5, tops[i]});
        // A null layout is expected to draw nothing, so the ink stays that of the first call.
        canvas.context().DrawTextLayout(nullptr, {5, tops[i]});
        inks[i] = canvas.ink();
        ASSERT_FALSE(inks[i].empty()) << tops[i];
        EXPECT_GE(inks[i].y0, tops[i] * scale()) << tops[i];
        EXPECT_LE(inks[i].y1, std::ceil((tops[i] + ascent + descent) * scale())) << tops[i];
    }
    // The tops differ by 7 points, so the ink must move exactly 7 × scale pixels.
    EXPECT_EQ(inks[1].y0 - inks[0].y0, 7 * scale());
    EXPECT_EQ(inks[1].y1 - inks[0].y1, 7 * scale());
}

} // namespace
