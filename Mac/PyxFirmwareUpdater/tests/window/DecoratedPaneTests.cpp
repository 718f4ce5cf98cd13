// The decorated panes (solid colours, borders, progress bars) and the fades of a button's highlight,
// frame by frame on the manual clock and display link.

#include "UpdaterWindowFixture.h"

#include <BorderedPane.h>
#include <FloatAnimatable.h>
#include <ProgressBar.h>
#include <ProgressBarWithText.h>
#include <SolidColorPane.h>
#include <TextButton.h>
#include <TextPane.h>
#include <UpdaterColors.h>

#include <UI/TimingCurve.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Pellix::Rect;

namespace {

// Exact field-by-field equality with no tolerance.
bool SameRect(const Rect& a, const Rect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.width == b.width && a.height == b.height;
}

bool SameColor(const Pellix::RGBAColor& a, const Pellix::RGBAColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST(DecoratedPanes, BordersFrameThePaneAndFollowIt)
{
    auto pane = std::make_shared<BorderedPane<Pellix::Pane, TextColor, kAllBorders>>();
    pane->SetDimensions(100, 40);
    // Before initBorders, asking for a pane that is not among the subpanes gives ~0ul.
    EXPECT_EQ(pane->getIndexOfPane(nullptr), ~0ul);
    pane->initBorders(2);
    // The order is top, left, bottom, right, each 2 points thick: the bottom one sits at y 40 - 2
    // = 38 and the right one at x 100 - 2 = 98.
    const Rect expected[] = {{{0, 0}, 100, 2}, {{0, 0}, 2, 40}, {{0, 38}, 100, 2}, {{98, 0}, 2, 40}};
    for (size_t index = 0; index < 4; ++index) {
        EXPECT_TRUE(SameRect(pane->borders()[index]->GetRect(), expected[index])) << index;
        EXPECT_TRUE(SameColor(pane->borders()[index]->color(), TextColor));
    }
    // Index 4 is past the four borders and gives an empty rectangle.
    EXPECT_TRUE(SameRect(pane->getRectForBorder(4), {}));
    pane->SetRect({{5, 5}, 50, 20});
    // After the resize to 50 by 20, the right border moves to x 50 - 2 = 48 and takes the new
    // height of 20. Borders are placed in the pane's own coordinates, so the new origin (5, 5)
    // plays no part.
    EXPECT_TRUE(SameRect(pane->borders()[3]->GetRect(), {{48, 0}, 2, 20}));
    EXPECT_FALSE(pane->isOpaque());
}

TEST(DecoratedPanes, ASolidColourIsOpaqueOnlyWithFullAlphaAndKeepsItsLayers)
{
    auto solid = std::make_shared<SolidColorPane>(ButtonFillColor);
    // It is opaque only at full alpha: after setColor with alpha 0.5 it is not.
    EXPECT_TRUE(solid->isOpaque());
    solid->setColor({1, 0, 0, 0.5});
    EXPECT_FALSE(solid->isOpaque());
    // Requests to drop either layer are ignored, and both stay wanted.
    solid->setWantsTextureLayer(false);
    solid->setWantsGradientLayer(false);
    EXPECT_TRUE(solid->wantsTextureLayer());
    EXPECT_TRUE(solid->wantsGradientLayer());
    // The gradient layer has the single colour at both ends, so it draws flat.
    const auto layer = solid->createGradientLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(SameColor(layer->getGradient().start, {1, 0, 0, 0.5}));
    EXPECT_TRUE(SameColor(layer->getGradient().end, {1, 0, 0, 0.5}));
    EXPECT_TRUE(layer->getGradient().vertical);
}

TEST(DecoratedPanes, AProgressBarFillsItsRatioOfItsWidth)
{
    auto bar = std::make_shared<ProgressBar>();
    bar->init({200, 10}, {0, 1, 0, 1});
    const struct
    {
        double ratio;
        double fill;
    } rows[] = {{0.25, 50}, {1.5, 200}, {-1, 0}, {0.25, 50}};
    for (const auto& row : rows) {
        bar->setRatio(row.ratio);
        EXPECT_EQ(bar->fill()->GetRect().width, row.fill) << row.ratio;
    }
    bar->SetRect({{0, 0}, 300, 10});
    // Widening to 300 keeps the ratio of 0.25, so the fill becomes 0.25 × 300 = 75.
    EXPECT_EQ(bar->fill()->GetRect().width, 75);
    EXPECT_EQ(bar->frame()->GetRect().width, 300);
    // The frame is drawn over the fill.
    EXPECT_EQ(bar->getIndexOfPane(bar->fill()), 0u);
    EXPECT_EQ(bar->getIndexOfPane(bar->frame()), 1u);
}

class Fades : public UpdaterWindowTest
{
protected:
    Fades()
    {
        // The button is 210 by 35 and placed at (170, 100); one tick settles it before each test
        // starts.
        fButton->init(UString("Update now", UString::kUTF8), {210, 35});
        fButton->action = [this] { ++fActions; };
        fButton->PlaceInView(&rootView(), 170, 100);
        tick();
    }

    float highlight() const { return fButton->highlight()->GetAlpha(); }
    // Frames at `step` intervals over `span`.
    void frames(std::chrono::milliseconds step, std::chrono::milliseconds span)
    {
        // Each pass advances the clock by step and then ticks, so 50 ms steps over 300 ms give six
        // frames.
        for (auto elapsed = 0ms; elapsed < span; elapsed += step) {
            fClock.advance(step);
            tick();
        }
    }

    std::shared_ptr<TextButton> fButton = std::make_shared<TextButton>();
    int fActions = 0;
};

TEST_F(Fades, AFadeInFollowsTheCurveFrameByFrameAndEndsOnOne)
{
    const Pellix::TimingCurve curve = Pellix::TimingCurve::Default();
    // The pointer entering starts the highlight's fade-in.
    fButton->DoMousePosition(0, {10, 10}, 0);
    for (int frame = 0; frame < 10; ++frame) {
        tick();
        // Frame k falls at k × 25 ms of a 250 ms fade, so its progress is k / 10; frame 4, for
        // example, expects the curve's value at 0.4.
        EXPECT_FLOAT_EQ(highlight(), float(curve.getTransformedProgress(frame * 25 / 250.0))) << frame;
        fClock.advance(25ms);
    }
    // After ten advances of 25 ms, the full 250 ms has passed and the alpha is exactly 1.
    tick();
    EXPECT_EQ(highlight(), 1.0f);
}

TEST_F(Fades, AFadeToWhereThePaneIsStartsNothing)
{
    int completions = 0;
    // Fading in from alpha 1 starts no transition and never calls the completion. A highlight that
    // is in no view goes straight to alpha 1, also without calling it.
    fButton->highlight()->SetAlpha(1);
    fButton->highlight()->fadeIn(250, [&] { ++completions; });
    frames(50ms, 300ms);
    EXPECT_EQ(completions, 0);

    auto loose = std::make_shared<TextButton::Highlight>();
    loose->fadeIn(250, [&] { ++completions; });
    EXPECT_EQ(loose->GetAlpha(), 1.0f);
    EXPECT_EQ(completions, 0);
}

TEST_F(Fades, ACancelledFadeStopsWhereItIs)
{
    struct Row
    {
        const char* name;
        std::vector<int> moves;
        float settled;
    };
    // 0: the pointer enters; 1: it leaves; a frame runs between the moves only where said.
    const Row rows[] = {
        {"out and back in before the fade-out's first frame", {0, -1, 1, 0}, 1.0f},
        {"in and out before the fade-in's first frame", {0, 1}, 0.0f},
    };
    // Each row starts with the pointer out and alpha 0. In the first row a 300 ms frame runs after
    // the entry, then the pointer leaves and enters again before the fade-out's first frame, so
    // the highlight settles at 1. In the second row the pointer enters and leaves with no frame
    // between, so it settles at 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fButton->DoMousePosition(1, {}, 0);
        fButton->highlight()->SetAlpha(0);
        for (const int move : row.moves) {
            if (move < 0) {
                frames(300ms, 300ms);
                continue;
            }
            fButton->DoMousePosition(move, {10, 10}, 0);
        }
        frames(50ms, 400ms);
        EXPECT_EQ(highlight(), row.settled);
    }

    fButton->highlight()->fadeIn(250);
    tick();
    frames(50ms, 100ms);
    const float midway = highlight();
    EXPECT_GT(midway, 0.0f);
    EXPECT_LT(midway, 1.0f);
    // Cancelling freezes the alpha at its midway value, and later frames leave it there.
    fButton->highlight()->cancelFloatTransition();
    frames(50ms, 300ms);
    EXPECT_EQ(highlight(), midway);
}

TEST_F(Fades, DisablingHidesTheHighlightAndForgetsThePointer)
{
    fButton->DoMousePosition(0, {10, 10}, 0);
    frames(50ms, 100ms);
    // Disabling dims the label. After re-enabling, the highlight is 0 even 400 ms later, although
    // the pointer had entered, so that entry has been forgotten.
    fButton->Enable(false);
    EXPECT_TRUE(SameColor(fButton->label()->getTextColor(), DimmedTextColor));
    fButton->Enable(true);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 0.0f);
    EXPECT_TRUE(SameColor(fButton->label()->getTextColor(), TextColor));
    // The next entry lights it again.
    fButton->DoMousePosition(0, {10, 10}, 0);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 1.0f);

    // Disabled, it ignores the pointer.
    fButton->Enable(false);
    // Moves made while the button is disabled leave the highlight at 0.
    fButton->DoMousePosition(1, {10, 10}, 0);
    fButton->DoMousePosition(0, {10, 10}, 0);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 0.0f);
}

TEST_F(Fades, AButtonTakenOutOfItsViewComesBackUnlit)
{
    fButton->DoMousePosition(0, {10, 10}, 0);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 1.0f);
    // Removed and placed again, the button shows a highlight of 0 although the pointer last
    // entered it; a new entry lights it again.
    fButton->RemoveFromSuperview();
    fButton->PlaceInView(&rootView(), 170, 100);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 0.0f);
    fButton->DoMousePosition(0, {10, 10}, 0);
    frames(50ms, 400ms);
    EXPECT_EQ(highlight(), 1.0f);
}

TEST_F(Fades, PressingLightensTheFillUntilTheRelease)
{
    const Pellix::Point inside{10, 10};
    const Pellix::Point outside{300, 10};
    // A press inside shows the click colour. Tracking outside goes back to the fill colour, and
    // tracking inside shows the click colour again. A release outside runs no action, while a
    // press and release inside run it once.
    EXPECT_TRUE(fButton->DoClick(inside, 0, false));
    EXPECT_TRUE(SameColor(fButton->label()->getBackgroundColor(), ButtonClickColor));
    EXPECT_TRUE(fButton->DoTrack(outside, 0));
    EXPECT_TRUE(SameColor(fButton->label()->getBackgroundColor(), ButtonFillColor));
    EXPECT_TRUE(fButton->DoTrack(inside, 0));
    EXPECT_TRUE(SameColor(fButton->label()->getBackgroundColor(), ButtonClickColor));
    EXPECT_TRUE(fButton->DoMouseUp(outside, 0));
    EXPECT_TRUE(SameColor(fButton->label()->getBackgroundColor(), ButtonFillColor));
    EXPECT_EQ(fActions, 0);
    fButton->DoClick(inside, 0, false);
    fButton->DoMouseUp(inside, 0);
    EXPECT_EQ(fActions, 1);
    EXPECT_TRUE(SameColor(fButton->label()->getBackgroundColor(), ButtonFillColor));

    // Of features 0 to 5, only 0, 2 and 5 are reported as supported.
    for (int feature = 0; feature <= 5; ++feature) {
        EXPECT_EQ(fButton->SupportsFeature(Pellix::ViewFeature(feature)),
                  feature == 0 || feature == 2 || feature == 5)
            << feature;
    }
    // Both children always have the button's size.
    EXPECT_EQ(fButton->label()->GetDimensions().width, 210);
    EXPECT_EQ(fButton->highlight()->GetDimensions().height, 35);
}

TEST_F(Fades, ALabelledBarCentresItsTextTenPointsBelowTheBar)
{
    auto labelled = std::make_shared<ProgressBarWithText>();
    labelled->init({300, 12});
    const std::shared_ptr<TextPane>& text = labelled->label()->centerPane();
    text->setText(UString("Acquiring: 50%", UString::kUTF8));
    labelled->PlaceInView(&rootView(), 0, 0);
    EXPECT_EQ(labelled->bar()->GetRect().width, 300);
    // The label's y of 22 is the bar's height of 12 plus 10.
    EXPECT_EQ(labelled->label()->GetRect().origin.y, 22);
    // The text pane is as wide as its text, with as much room on its left as on its right.
    const Rect shown = text->GetRect();
    EXPECT_GT(shown.width, 0);
    EXPECT_LT(shown.width, 300);
    // Centred means equal room on both sides: x = (300 - width) / 2.
    EXPECT_EQ(shown.origin.x, (300 - shown.width) / 2);
}

} // namespace
