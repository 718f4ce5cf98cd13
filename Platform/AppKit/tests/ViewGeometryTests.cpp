/*
 * Checks view geometry against one fixture: a flipped view A inside the content view holding an
 * unflipped view B, plus a hidden sibling. Tables of cases drive point and rect conversion, hit
 * testing and mouseInRect, with SCOPED_TRACE naming each failing case. FlippedView differs from
 * NS::View only in reporting itself flipped.
 */
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>

#include <gtest/gtest.h>

namespace {

class FlippedView : public NS::View
{
public:
    static FlippedView* make(NS::Rect frame) { return new FlippedView(frame); }
    bool isFlipped() const override { return true; }

private:
    using NS::View::View;
};

// A titled window at (100, 200) whose content holds a flipped view A at (10, 20, 200, 100) and, in A,
// an unflipped view B at (5, 10, 50, 40): B's top edge lies 10 points below A's top.
class ViewGeometry : public testing::Test
{
protected:
    ViewGeometry()
    {
        fWindow = NS::Window::initWithContentRect(NS::MakeRect(100, 200, 400, 300), NS::WindowStyleMaskTitled,
                                                  NS::BackingStoreBuffered, false);
        fA = FlippedView::make(NS::MakeRect(10, 20, 200, 100));
        fB = NS::View::create(NS::MakeRect(5, 10, 50, 40));
        fHidden = NS::View::create(NS::MakeRect(300, 0, 50, 50));
        fHidden->setHidden(true);
        fWindow->contentView()->addSubview(fA);
        fWindow->contentView()->addSubview(fHidden);
        fA->addSubview(fB);
    }
    ~ViewGeometry() override
    {
        fB->release();
        fA->release();
        fHidden->release();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    NS::Window* fWindow;
    NS::View* fA;
    NS::View* fB;
    NS::View* fHidden;
};

TEST_F(ViewGeometry, PointsConvertBetweenNestedFlippedAndUnflippedViewsTheWindowBaseAndTheScreen)
{
    struct Case
    {
        const char* name;
        NS::Point point;
        NS::View* from;
        NS::View* to;
        NS::Point expected;
    };
    // Worked through: A maps its point (x, y) to the base as (10 + x, 120 - y), since A is flipped
    // and its top sits at 20 + 100. B's origin is its lower left, which lies at y = 10 + 40 = 50
    // in A. So B's (0, 0) is A's (5, 50) and the base's (15, 70).
    const Case cases[] = {
        {"B's origin to the base", {0, 0}, fB, nullptr, {15, 70}},
        {"A's origin (its top left) to the base", {0, 0}, fA, nullptr, {10, 120}},
        {"B's top right to the base", {50, 40}, fB, nullptr, {65, 110}},
        {"the base to B", {15, 70}, nullptr, fB, {0, 0}},
        {"B's origin to A", {0, 0}, fB, fA, {5, 50}},
        {"A to B's top left", {5, 10}, fA, fB, {0, 40}},
        {"the content view to A", {10, 120}, fWindow->contentView(), fA, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null destination converts to the base with convertPointToView; otherwise
        // convertPointFromView is used, which with a null source reads the point as base
        // coordinates.
        const NS::Point converted = c.to != nullptr ? c.to->convertPointFromView(c.point, c.from)
                                                    : c.from->convertPointToView(c.point, nullptr);
        EXPECT_EQ(converted, c.expected);
        // When both views are given, each case is also checked in the other direction.
        if (c.from != nullptr && c.to != nullptr) {
            EXPECT_EQ(c.from->convertPointToView(c.point, c.to), c.expected);
        }
    }
    EXPECT_EQ(fB->convertRectToView(fB->bounds(), nullptr), NS::MakeRect(15, 70, 50, 40));
    // A 10-point square hanging from B's top left in A.
    EXPECT_EQ(fB->convertRectFromView(NS::MakeRect(5, 10, 10, 10), fA), NS::MakeRect(0, 30, 10, 10));
    // The content rect starts at screen (100, 200), so base (15, 70) lands at (115, 270).
    EXPECT_EQ(fWindow->convertPointToScreen(fB->convertPointToView(NS::Point{0, 0}, nullptr)),
              (NS::Point{115, 270}));
}

TEST_F(ViewGeometry, HitTestFindsTheDeepestShownViewWithTheEdgesOfEachCoordinateSystem)
{
    struct Case
    {
        const char* name;
        NS::Point point;
        NS::View* expected;
    };
    // In A, B spans y 10 to 50. Base y 70 maps to A's 50, the excluded edge, and base y 110 maps
    // to A's 10, the included one.
    const Case cases[] = {
        {"inside B", {15, 71}, fB},
        {"B's lower edge lies outside it in A's flipped coordinates", {15, 70}, fA},
        {"B's top edge", {15, 110}, fB},
        {"in A beside B", {12, 100}, fA},
        {"over the hidden view", {310, 10}, fWindow->contentView()},
        {"outside the content", {500, 10}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fWindow->contentView()->hitTest(c.point), c.expected);
    }
}

TEST_F(ViewGeometry, MouseInRectCountsTheLowerEdgeOnTheSideOfTheOrigin)
{
    const NS::Rect rect = NS::MakeRect(0, 0, 10, 10);
    struct Case
    {
        NS::Point point;
        bool inUnflipped;
        bool inFlipped;
    };
    // Taken together, an unflipped view counts y in (0, 10] and a flipped one counts y in [0, 10),
    // while both count x in [0, 10).
    const Case cases[] = {
        {{0, 0}, false, true},   {{0, 10}, true, false},  {{0, 5}, true, true},
        {{10, 5}, false, false}, {{-1, 5}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(fB->mouseInRect(c.point, rect), c.inUnflipped);
        EXPECT_EQ(fA->mouseInRect(c.point, rect), c.inFlipped);
    }
}

} // namespace
