// The scroll bar's thumb: its rectangle for the owner's offset and extent, clicks on and off it,
// dragging it against the bar's ends, and the owner changing.

#include "ScrollTestPanes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ScrollTests;

namespace {

TEST(ScrollBarTest, ThumbRectangles)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<TestBar>()> bar;
        const char* thumb;
    };
    // What the bars' owners need is kept alive until the thumbs are read.
    std::vector<std::shared_ptr<Scene>> scenes;
    std::vector<std::shared_ptr<Pane>> owners;
    const auto barOf = [&](Rect content, Point offset, bool vertical) {
        auto scene = std::make_shared<Scene>(content, 1);
        scene->addBars();
        scene->scroll->scroll(offset);
        scenes.push_back(scene);
        return vertical ? scene->vertical : scene->horizontal;
    };
    const Case cases[] = {
        {"no owner",
         [] {
             auto bar = std::make_shared<TestBar>(false);
             bar->SetRect({{0, 0}, 100, 10});
             return bar;
         },
         "0 0 0 0"},
        {"an owner without content",
         [&] {
             auto scroll = std::make_shared<ScrollPane>();
             scroll->SetRect({{0, 0}, 100, 100});
             auto bar = std::make_shared<TestBar>(false);
             bar->SetDimensions(0, 10);
             scroll->addScrollBar(bar);
             owners.push_back(scroll);
             return bar;
         },
         "0 0 0 0"},
        {"zero extent", [&] { return barOf({}, {}, false); }, "0 0 0 0"},
        {"zero extent, vertical", [&] { return barOf({}, {}, true); }, "0 0 0 0"},
        {"content as large as the pane",
         [&] {
             return barOf({{0, 0}, 100, 100}, {}, false);
         },
         "0 0 100 10"},
        {"content as large as the pane, vertical",
         [&] {
             return barOf({{0, 0}, 100, 100}, {}, true);
         },
         "0 0 10 90"},
        {"four times as wide, a quarter in",
         [&] {
             return barOf({{0, 0}, 400, 400}, {-100, 0}, false);
         },
         "25 0 25 10"},
        {"twice as high, at the end",
         [&] {
             return barOf({{0, 0}, 200, 200}, {0, -100}, true);
         },
         "0 45 10 45"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(describe(test.bar()->getThumbRect()), test.thumb) << test.name;
    }
}

// Content 400 x 400 in a 100 x 100 pane: the horizontal bar (0, 90, 100, 10) has the thumb
// (0, 0, 25, 10); a point of the thumb stands for 4 points of content.
struct ThumbScene : Scene
{
    ThumbScene() : Scene({{0, 0}, 400, 400}, 1) { addBars(); }

    // Clicks at p of the bar through the parent pane and answers who took it.
    std::shared_ptr<Pane> click(const Point& p)
    {
        return parent->dispatchDoClick({p.x + 20, p.y + 30 + 90}, 0, false);
    }
};

TEST(ScrollBarTest, AClickOutsideTheThumbDoesNotScroll)
{
    ThumbScene scene;
    const std::shared_ptr<Pane> taker = scene.click({60, 5});
    EXPECT_EQ(taker, scene.horizontal);
    EXPECT_FALSE(scene.horizontal->isTracking());
    EXPECT_FALSE(taker->dispatchDoTrack({80, 5}, 0));
    EXPECT_TRUE(taker->DoMouseUp({80, 5}, 0));
    EXPECT_EQ(scene.offset(), "0 0");
}

TEST(ScrollBarTest, TheThumbsEdgesTakeTheClick)
{
    for (const Point p : {Point{0, 0}, Point{25, 10}, Point{12, 5}}) {
        ThumbScene scene;
        scene.horizontal->DoClick(p, 0, false);
        EXPECT_TRUE(scene.horizontal->isTracking()) << describe(p);
    }
}

TEST(ScrollBarTest, DraggingTheThumbPastTheEndStopsTheContentAndKeepsTheTrackPoint)
{
    ThumbScene scene;
    const std::shared_ptr<Pane> taker = scene.click({10, 5});
    ASSERT_TRUE(scene.horizontal->isTracking());
    const std::pair<Point, const char*> steps[] = {
        {{30, 5}, "-80 0"},   // the thumb follows
        {{200, 5}, "-300 0"}, // stops at the end: the thumb moved by 55 only
        {{250, 5}, "-300 0"}, // beyond the end
        {{210, 5}, "-300 0"}, // back, but not past the point where the thumb stopped
        {{180, 5}, "-220 0"}, // past it: the thumb moves back by 20
        {{-500, 40}, "0 0"},  // to the start
    };
    for (const auto& [p, offset] : steps) {
        EXPECT_TRUE(taker->dispatchDoTrack(p, 0));
        EXPECT_EQ(scene.offset(), offset) << describe(p);
    }
    EXPECT_EQ(describe(scene.horizontal->getThumbRect()), "0 0 25 10");
}

TEST(ScrollBarTest, AVerticalThumbScrollsVertically)
{
    ThumbScene scene;
    // The vertical bar (90, 0, 10, 90) has the thumb (0, 0, 10, 22.5); a point stands for 400 / 90.
    scene.vertical->DoClick({5, 5}, 0, false);
    scene.vertical->DoTrack({40, 14}, 0);
    EXPECT_EQ(scene.offset(), "0 -40");
}

TEST(ScrollBarTest, SetOwnerMovesTheBarToTheNewOwnersListeners)
{
    ThumbScene scene;
    auto bar = std::make_shared<TestBar>(false);
    bar->setOwner(scene.scroll);
    EXPECT_EQ(scene.scroll->vork::Provider<Pellix::ScrollPaneListener>::implementation()->fDependents.size(),
              4u);
    auto second = std::make_shared<ThumbScene>();
    bar->setOwner(second->scroll);
    EXPECT_EQ(scene.scroll->vork::Provider<Pellix::ScrollPaneListener>::implementation()->fDependents.size(),
              3u);
    EXPECT_EQ(
        second->scroll->vork::Provider<Pellix::ScrollPaneListener>::implementation()->fDependents.size(), 4u);
    bar.reset();
    EXPECT_EQ(
        second->scroll->vork::Provider<Pellix::ScrollPaneListener>::implementation()->fDependents.size(), 3u);
}

TEST(ScrollBarTest, HideRequestsWaitForTheEndOfTracking)
{
    struct Case
    {
        bool tracking;
        std::vector<bool> hiddenAfterEachStep; // request hide, request show, request hide, mouse-up
    };
    const Case cases[] = {
        {false, {true, false, true, true}},
        {true, {false, false, false, true}},
    };
    for (const Case& test : cases) {
        ThumbScene scene;
        if (test.tracking) {
            scene.horizontal->DoClick({5, 5}, 0, false);
        }
        std::vector<bool> hidden;
        for (const bool hide : {true, false, true}) {
            scene.horizontal->setShouldHide(hide);
            hidden.push_back(scene.horizontal->isHidden());
        }
        scene.horizontal->DoMouseUp({5, 5}, 0);
        hidden.push_back(scene.horizontal->isHidden());
        EXPECT_EQ(hidden, test.hiddenAfterEachStep) << test.tracking;
    }
}

} // namespace
