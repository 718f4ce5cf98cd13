// The scroll pane inside a pane tree without a view: clamped scrolling, the wheel, clicks and
// content drags, the bars' layout and visibility, and the content's extent.

#include "ScrollTestPanes.h"

#include "UI/Metal/ScrollPaneLayer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace ScrollTests;

namespace {

// The scroll pane of a scene lies at (20, 30) of the parent.
Point inParent(const Point& p)
{
    // Shifts a point of the scroll pane into the parent's coordinates, which every dispatch call
    // on the parent takes: (50, 50) of the pane becomes (70, 80) of the parent.
    return {p.x + 20, p.y + 30};
}

// The 60 x 100 content fits the 100 x 100 pane, so the lowest allowed offset is (0, 0) on both
// axes and every delta, of either sign and however large, is clamped back to it.
TEST(ScrollPaneTest, ContentSmallerThanThePaneNeverScrolls)
{
    for (const Point delta : {Point{-10, 0}, Point{0, -10}, Point{10, 10}, Point{-500, -500}}) {
        Scene scene({{0, 0}, 60, 100});
        scene.scroll->scroll(delta);
        EXPECT_EQ(scene.offset(), "0 0") << describe(delta);
        EXPECT_EQ(scene.contentOrigin(), "0 0") << describe(delta);
        // A scroll that lands on the offset already held is not broadcast to the listener.
        EXPECT_EQ(scene.listener.fOffsetChanges, 0) << describe(delta);
    }
}

TEST(ScrollPaneTest, WheelMovesTheContentTheOtherWayClamped)
{
    struct Case
    {
        Point wheel;
        const char* offset;
        int broadcasts;
    };
    // Content 300 x 200 in a 100 x 100 pane: offsets from (-200, -100) to (0, 0).
    const Case cases[] = {
        {{10, 20}, "-10 -20", 1},
        {{-5, 0}, "0 0", 0},
        {{500, 40}, "-200 -40", 1},
        {{0, 1000}, "0 -100", 1},
    };
    // Each case gets a fresh scene, so the broadcast count starts from zero.
    for (const Case& test : cases) {
        Scene scene({{0, 0}, 300, 200});
        // The parent routes the wheel to the pane under the point. The wheel delta is subtracted
        // from the offset: (10, 20) gives (-10, -20), (500, 40) gives (-200, -40) after clamping
        // x, and (-5, 0) would give (5, 0), which clamps to the unchanged (0, 0) and so broadcasts
        // nothing.
        const std::shared_ptr<Pane> handler =
            scene.parent->dispatchDoMouseWheel(inParent({50, 50}), 0, test.wheel.x, test.wheel.y);
        EXPECT_EQ(handler, scene.scroll) << describe(test.wheel);
        EXPECT_EQ(scene.offset(), test.offset) << describe(test.wheel);
        EXPECT_EQ(scene.contentOrigin(), test.offset) << describe(test.wheel);
        EXPECT_EQ(scene.listener.fOffsetChanges, test.broadcasts) << describe(test.wheel);
    }
}

TEST(ScrollPaneTest, SetScrollPositionGoesToTheClampedPosition)
{
    Scene scene({{0, 0}, 300, 200});
    scene.scroll->setScrollPosition({-50, -60});
    EXPECT_EQ(scene.offset(), "-50 -60");
    // Each axis is clamped on its own: -900 goes to -200 and 5 goes to 0. Both calls changed the
    // offset, hence two broadcasts.
    scene.scroll->setScrollPosition({-900, 5});
    EXPECT_EQ(scene.offset(), "-200 0");
    EXPECT_EQ(scene.listener.fOffsetChanges, 2);
}

// The pane is never added to a parent. Its scroll call leaves the offset at (0, 0) even though the
// 400 x 400 child exceeds the 100 x 100 pane.
TEST(ScrollPaneTest, APaneWithoutContainerDoesNotScroll)
{
    auto scroll = std::make_shared<ScrollPane>();
    scroll->init();
    scroll->SetRect({{0, 0}, 100, 100});
    auto child = std::make_shared<ChildPane>();
    child->SetRect({{0, 0}, 400, 400});
    scroll->addPane(child);
    scroll->scroll({-30, -30});
    EXPECT_EQ(describe(scroll->getScrollPosition()), "0 0");
}

TEST(ScrollPaneTest, ClickWithinFivePointsReachesTheChildAsAMouseUp)
{
    struct Case
    {
        Point drag;
        const char* offset;
        std::vector<std::string> childLog;
    };
    // The child lies at (10, 10) of the content; the click at (30, 40) of the scroll pane.
    const Case cases[] = {
        {{30, 40}, "0 0", {"DoClick 20 30", "DoMouseUp 20 30"}},
        {{33, 44}, "0 0", {"DoClick 20 30", "DoMouseUp 20 30"}},
        {{26, 36}, "-4 -4", {"DoClick 20 30"}},
    };
    // Drag points are in the scroll pane's coordinates. A move of (3, 4) is exactly 5 points and
    // still counts as a click, so the child gets its mouse-up. A move of (-4, -4) is about 5.7
    // points and becomes a drag: the content follows the pointer and the child gets no mouse-up.
    for (const Case& test : cases) {
        Scene scene({{10, 10}, 300, 300});
        // The scroll pane, not the child, takes the click. The child has already logged its
        // DoClick at (20, 30) of itself, so it is told of the click at once, while its mouse-up
        // waits for the outcome.
        const std::shared_ptr<Pane> taker = scene.parent->dispatchDoClick(inParent({30, 40}), 0, false);
        ASSERT_EQ(taker, scene.scroll);
        EXPECT_TRUE(taker->dispatchDoTrack(test.drag, 0));
        EXPECT_TRUE(taker->DoMouseUp(test.drag, 0));
        EXPECT_EQ(scene.offset(), test.offset) << describe(test.drag);
        EXPECT_EQ(scene.child->fLog, test.childLog) << describe(test.drag);
    }
}

TEST(ScrollPaneTest, TheMouseUpOfAClickReachesOnlyAChildUnderTheClick)
{
    // A 40 x 40 pane scrolled by (-5, -5): the click at (15, 15) lies at (20, 20) of the content,
    // inside the child and outside the front pane, which would take any mouse-up.
    Scene scene({{10, 10}, 20, 20}, 3, {{20, 30}, 40, 40});
    auto front = std::make_shared<ChildPane>();
    front->SetRect({{50, 50}, 20, 20});
    scene.scroll->addPane(front);
    // The front pane, ending at (70, 70) of the content, makes the content larger than the 40 x 40
    // pane, so (-5, -5) is within range. The assert checks it.
    scene.scroll->scroll({-5, -5});
    ASSERT_EQ(scene.offset(), "-5 -5");
    const std::shared_ptr<Pane> taker = scene.parent->dispatchDoClick(inParent({15, 15}), 0, false);
    ASSERT_EQ(taker, scene.scroll);
    taker->DoMouseUp({15, 15}, 0);
    EXPECT_EQ(front->fLog, std::vector<std::string>{});
    EXPECT_EQ(scene.child->fLog, (std::vector<std::string>{"DoClick 10 10", "DoMouseUp 10 10"}));
}

// With kBarsOnlyWhileInside as the only option, the pane refuses the click. The parent's dispatch
// therefore finds no taker, and DoTrack neither takes the track nor scrolls.
TEST(ScrollPaneTest, DragToScrollOffLeavesClicksAndDragsAlone)
{
    Scene scene({{0, 0}, 300, 300}, Pellix::ScrollPane::kBarsOnlyWhileInside);
    EXPECT_EQ(scene.parent->dispatchDoClick(inParent({50, 50}), 0, false), nullptr);
    EXPECT_FALSE(scene.scroll->DoClick({50, 50}, 0, false));
    EXPECT_FALSE(scene.scroll->DoTrack({10, 10}, 0));
    EXPECT_EQ(scene.offset(), "0 0");
}

TEST(ScrollPaneTest, SupportedFeaturesFollowTheOptions)
{
    struct Case
    {
        unsigned int options;
        std::vector<bool> features; // 0 to 6
    };
    // Reading the table: feature 0 follows option bit 1 (options 1 and 7), feature 2 follows bit 2
    // (options 2 and 7), features 3 to 5 are always supported, and features 1 and 6 never are in
    // these cases.
    const Case cases[] = {
        {0, {false, false, false, true, true, true, false}},
        {1, {true, false, false, true, true, true, false}},
        {2, {false, false, true, true, true, true, false}},
        {7, {true, false, true, true, true, true, false}},
    };
    for (const Case& test : cases) {
        // Built on the stack and never initialised, yet SupportsFeature still answers.
        ScrollPane scroll(test.options);
        for (int f = 0; f < 7; ++f) {
            EXPECT_EQ(scroll.SupportsFeature(Pellix::ViewFeature(f)), test.features[f])
                << "options " << test.options << " feature " << f;
        }
    }
}

TEST(ScrollPaneTest, BarsAreLaidOutAlongTheEdges)
{
    Scene scene({{0, 0}, 300, 300}, 1);
    // The bars are 10 points thick. The horizontal one spans the full width along the bottom, and
    // the vertical one stops above it at 90.
    scene.addBars();
    EXPECT_EQ(describe(scene.horizontal->GetRect()), "0 90 100 10");
    EXPECT_EQ(describe(scene.vertical->GetRect()), "90 0 10 90");
    EXPECT_EQ(describe(scene.scroll->getVisibleBounds()), "0 0 90 90");
    // Resizing lays the bars out again: at 150 x 120 the horizontal bar sits at y 120 - 10 = 110,
    // and the vertical bar sits at x 150 - 10 = 140 with a height of 110.
    scene.scroll->SetDimensions(150, 120);
    EXPECT_EQ(describe(scene.horizontal->GetRect()), "0 110 150 10");
    EXPECT_EQ(describe(scene.vertical->GetRect()), "140 0 10 110");
}

TEST(ScrollPaneTest, VisibleBoundsLeaveOutShownBarsUnlessTheyOverlay)
{
    struct Case
    {
        unsigned int options;
        Rect content;
        const char* visible;
    };
    // With options 1, a bar takes 10 points off the visible bounds only when it is needed. 300 x
    // 50 overflows only horizontally, so just the height drops to 90. With options 5, both bars
    // are needed yet the full 100 x 100 stays visible.
    const Case cases[] = {
        {1, {{0, 0}, 300, 300}, "0 0 90 90"},
        {1, {{0, 0}, 300, 50}, "0 0 100 90"},
        {1, {{0, 0}, 50, 50}, "0 0 100 100"},
        {5, {{0, 0}, 300, 300}, "0 0 100 100"},
    };
    for (const Case& test : cases) {
        Scene scene(test.content, test.options);
        scene.addBars();
        EXPECT_EQ(describe(scene.scroll->getVisibleBounds()), test.visible) << describe(test.content);
    }
}

TEST(ScrollPaneTest, AnOffsetBeyondTheNewMinimumIsClampedByTheLayout)
{
    // At the start the content is 300 x 300 and the offset is scrolled to its limit of (-200,
    // -150).
    Scene scene({{0, 0}, 300, 300});
    scene.scroll->scroll({-200, -150});
    // At 250 x 200 the lowest offset becomes (-50, -100), so the layout clamps the offset and
    // moves the content origin with it.
    scene.scroll->SetDimensions(250, 200);
    EXPECT_EQ(scene.offset(), "-50 -100");
    EXPECT_EQ(scene.contentOrigin(), "-50 -100");
}

TEST(ScrollPaneTest, NeededBarsShowWhileThePointerIsInside)
{
    struct Case
    {
        Rect content;
        bool horizontal;
        bool vertical;
    };
    // The 100 x 101 case shows that one point of overflow is enough to need the vertical bar.
    const Case cases[] = {
        {{{0, 0}, 300, 300}, true, true},
        {{{0, 0}, 300, 100}, true, false},
        {{{0, 0}, 100, 101}, false, true},
        {{{0, 0}, 100, 100}, false, false},
    };
    for (const Case& test : cases) {
        Scene scene(test.content);
        scene.addBars();
        const auto shown = [&] {
            return std::make_pair(!scene.horizontal->isHidden(), !scene.vertical->isHidden());
        };
        EXPECT_EQ(shown(), std::make_pair(false, false)) << describe(test.content);
        // (50, 50) of the pane is inside it. (290, 290) of the parent is outside the pane, which
        // covers x 20 to 120 and y 30 to 130 there. No bar shows before the pointer has entered.
        scene.parent->dispatchDoMousePosition(0, inParent({50, 50}), 0);
        EXPECT_EQ(shown(), std::make_pair(test.horizontal, test.vertical)) << describe(test.content);
        scene.parent->dispatchDoMousePosition(0, {290, 290}, 0);
        EXPECT_EQ(shown(), std::make_pair(false, false)) << describe(test.content);
    }
}

TEST(ScrollPaneTest, NeededBarsAreAlwaysShownWithoutTheInsideOption)
{
    // Options 1 show the needed horizontal bar without any pointer position. The vertical bar
    // stays hidden because the height of 100 fits.
    Scene scene({{0, 0}, 300, 100}, 1);
    scene.addBars();
    EXPECT_FALSE(scene.horizontal->isHidden());
    EXPECT_TRUE(scene.vertical->isHidden());
}

TEST(ScrollPaneTest, OverlayBarsAppearForAnyOverflow)
{
    // Five points of horizontal overflow show the horizontal bar without any pointer position, and
    // the vertical bar stays hidden.
    Scene scene({{0, 0}, 105, 100}, 5);
    scene.addBars();
    EXPECT_FALSE(scene.horizontal->isHidden());
    EXPECT_TRUE(scene.vertical->isHidden());
}

TEST(ScrollPaneTest, ABarBeingDraggedHidesAtTheMouseUp)
{
    Scene scene({{0, 0}, 400, 400});
    scene.addBars();
    scene.parent->dispatchDoMousePosition(0, inParent({50, 50}), 0);
    // (5, 95) of the pane falls on the thumb at the start of the horizontal bar, which lies at y
    // 90, so the bar starts tracking.
    const std::shared_ptr<Pane> taker = scene.parent->dispatchDoClick(inParent({5, 95}), 0, false);
    ASSERT_EQ(taker, scene.horizontal);
    EXPECT_TRUE(scene.horizontal->isTracking());
    // The pointer leaves the pane. The tracking bar stays shown while the idle vertical bar hides
    // at once.
    scene.parent->dispatchDoMousePosition(0, {290, 290}, 0);
    EXPECT_FALSE(scene.horizontal->isHidden());
    EXPECT_TRUE(scene.vertical->isHidden());
    // The mouse-up is given in the bar's own coordinates.
    taker->DoMouseUp({5, 5}, 0);
    EXPECT_TRUE(scene.horizontal->isHidden());
}

TEST(ScrollPaneTest, AContentDragKeepsTheBarsShownUntilTheMouseUp)
{
    Scene scene({{0, 0}, 400, 400});
    scene.addBars();
    scene.parent->dispatchDoMousePosition(0, inParent({50, 50}), 0);
    const std::shared_ptr<Pane> taker = scene.parent->dispatchDoClick(inParent({50, 50}), 0, false);
    ASSERT_EQ(taker, scene.scroll);
    // During a content drag both bars stay shown after the pointer leaves, both while it moves and
    // until the mouse-up.
    scene.parent->dispatchDoMousePosition(0, {290, 290}, 0);
    EXPECT_FALSE(scene.horizontal->isHidden());
    taker->dispatchDoTrack({200, 50}, 0);
    EXPECT_FALSE(scene.horizontal->isHidden());
    taker->DoMouseUp({200, 50}, 0);
    EXPECT_TRUE(scene.horizontal->isHidden());
    EXPECT_TRUE(scene.vertical->isHidden());
}

TEST(ScrollPaneTest, AChildLeavingTheExtentEnlargesItOnce)
{
    struct Case
    {
        Rect moveTo;
        const char* bounds;
        int broadcasts;
    };
    const Case cases[] = {
        {{{50, 50}, 10, 10}, "0 0 200 150", 0},
        {{{250, 20}, 10, 10}, "0 0 260 150", 1},
        {{{20, 250}, 10, 30}, "0 0 200 280", 1},
        {{{-40, -40}, 10, 10}, "0 0 200 150", 0},
    };
    for (const Case& test : cases) {
        Scene scene({{0, 0}, 200, 150});
        auto small = std::make_shared<ChildPane>();
        small->SetRect({{0, 0}, 10, 10});
        scene.scroll->addPane(small);
        // The counter is reset, so only the broadcasts caused by the move are counted.
        scene.listener.fBoundsChanges = 0;
        // Only right and bottom edges past the extent grow it. The edge at 250 + 10 = 260 widens
        // it once, and 250 + 30 = 280 heightens it. A move inside, or to negative coordinates,
        // keeps (0, 0, 200, 150) and broadcasts nothing.
        small->SetRect(test.moveTo);
        EXPECT_EQ(describe(scene.scroll->getVirtualBounds()), test.bounds) << describe(test.moveTo);
        // The content pane's local rectangle always matches the extent.
        EXPECT_EQ(describe(scene.scroll->getContentPane()->GetLocalRect()), test.bounds)
            << describe(test.moveTo);
        EXPECT_EQ(scene.listener.fBoundsChanges, test.broadcasts) << describe(test.moveTo);
    }
}

TEST(ScrollPaneTest, RemovingAChildShrinksTheExtentAndStopsListeningToIt)
{
    Scene scene({{0, 0}, 50, 50});
    auto wide = std::make_shared<ChildPane>();
    wide->SetRect({{0, 0}, 400, 10});
    scene.scroll->addPane(wide);
    EXPECT_EQ(describe(scene.scroll->getVirtualBounds()), "0 0 400 50");
    // The extent is recomputed from the remaining children, back to the 50 x 50 of the scene's
    // child. The removed pane loses its ancestors and keeps no dependents, so the scroll pane no
    // longer hears its moves.
    scene.scroll->removePane(wide);
    EXPECT_EQ(describe(scene.scroll->getVirtualBounds()), "0 0 50 50");
    EXPECT_TRUE(wide->getAncestors().empty());
    EXPECT_TRUE(wide->implementation()->fDependents.empty());
}

TEST(ScrollPaneTest, ChildrenGoIntoTheContentInTheOrderAdded)
{
    Scene scene({{0, 0}, 10, 10});
    scene.addBars();
    std::vector<std::shared_ptr<Pane>> added{scene.child};
    for (int i = 0; i < 6; ++i) {
        added.push_back(std::make_shared<ChildPane>());
        // Panes added after the bars still go into the content pane, not after the bars.
        scene.scroll->addPane(added.back());
    }
    const std::shared_ptr<Pane> content = scene.scroll->getContentPane();
    for (unsigned long i = 0; i < added.size(); ++i) {
        EXPECT_EQ(content->getPaneAtIndex(i), added[i]) << i;
    }
    // The scroll pane's own children are the content pane, then the horizontal bar, then the
    // vertical bar.
    EXPECT_EQ(scene.scroll->getPaneAtIndex(0), content);
    EXPECT_EQ(scene.scroll->getPaneAtIndex(1), scene.horizontal);
    EXPECT_EQ(scene.scroll->getPaneAtIndex(2), scene.vertical);
}

TEST(ScrollPaneTest, APaneAddedBeforeInitIsDropped)
{
    auto scroll = std::make_shared<ScrollPane>();
    auto early = std::make_shared<ChildPane>();
    // init must come first: a pane added before it is lost. It ends up neither in the scroll pane,
    // nor in the content, nor in the extent.
    scroll->addPane(early);
    scroll->init();
    EXPECT_EQ(scroll->getPaneAtIndex(1), nullptr);
    EXPECT_EQ(scroll->getContentPane()->getPaneAtIndex(0), nullptr);
    EXPECT_EQ(describe(scroll->getVirtualBounds()), "0 0 0 0");
}

TEST(ScrollPaneTest, InitMakesAClickThroughContentPane)
{
    auto scroll = std::make_shared<ScrollPane>();
    EXPECT_EQ(describe(scroll->getVirtualBounds()), "0 0 0 0");
    // init creates the content pane as child 0. It is click-through, does not draw, and has a zero
    // rectangle until children are added.
    scroll->init();
    const std::shared_ptr<Pane> content = scroll->getContentPane();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(scroll->getPaneAtIndex(0), content);
    EXPECT_TRUE(content->isClickThroughEnabled());
    EXPECT_FALSE(content->doesDraw());
    EXPECT_EQ(describe(content->GetRect()), "0 0 0 0");
}

TEST(ScrollPaneTest, PanesNotOwnedBySharedPointersAreRefused)
{
    ScrollPane scroll;
    // Both calls need the scroll pane to be owned by a shared_ptr, so each scroll pane must be
    // made with make_shared first.
    EXPECT_THROW(scroll.init(), std::bad_weak_ptr);
    EXPECT_THROW(scroll.addScrollBar(std::make_shared<TestBar>(false)), std::bad_weak_ptr);
}

TEST(ScrollPaneTest, ALayerBackedPaneMakesAScrollPaneLayerAndDrawsNothingItself)
{
    Scene scene({{0, 0}, 300, 300});
    EXPECT_EQ(scene.scroll->getBufferedScrollImpl(), nullptr);
    scene.addBars();
    // Turning the layer on makes the scroll pane's texture layer the buffered scroll
    // implementation, and bars added beforehand get texture layers of their own.
    scene.scroll->setWantsTextureLayer(true);
    EXPECT_NE(scene.scroll->getBufferedScrollImpl(), nullptr);
    EXPECT_EQ(scene.scroll->getBufferedScrollImpl(), scene.scroll->getTextureLayer());
    EXPECT_TRUE(scene.horizontal->getTextureLayer() != nullptr);
    EXPECT_TRUE(scene.vertical->getTextureLayer() != nullptr);
}

} // namespace
