// The scroll pane in a view of a window, driven by the platform's mouse and wheel: clicks and drags
// of the content, wheel steps, the bars following the pointer, thumb drags, and the pixels moved by
// the view's renderer or by the pane's texture layer, at 1x and 2x.

#include "ScrollTestPanes.h"
#include "view/ViewWindow.h"

#include "UI/DrawingContext.h"
#include "UI/Metal/ScrollPaneLayer.h"

#include <AppKitTesting/Events.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ScrollTests;
using ViewTesting::onMainScreen;
using ViewTesting::onRetinaScreen;
using ViewTesting::rendererOf;
using ViewTesting::runFrames;

namespace {

constexpr double kViewWidth = 300;
constexpr double kViewHeight = 200;

// Half-point rows of distinct colours: at 2x every device row differs from its neighbours.
class StripedPane : public Pellix::PaneDerivedFrom<StripedPane, ChildPane>
{
public:
    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region&) override
    {
        const Rect r = GetLocalRect();
        for (int row = 0; row < r.height * 2; ++row) {
            context.FillRect({{0, row * 0.5}, r.width, 0.5},
                             {(row % 251) / 255.0, (row / 251) / 255.0, 0.5, 1});
        }
    }
};

// A view filling a window's 300 x 200 content, with a 100 x 100 scroll pane at (20, 30) of it
// holding one content child at (0, 0).
struct ViewScene
{
    Pellix::View view;
    ViewTesting::ViewWindow window;
    std::shared_ptr<ScrollPane> scroll;
    std::shared_ptr<ChildPane> child;
    std::shared_ptr<TestBar> horizontal;
    std::shared_ptr<TestBar> vertical;

    ViewScene(NS::Rect content, Pellix::Size childSize, unsigned int options = 3,
              std::shared_ptr<ChildPane> contentChild = std::make_shared<ChildPane>())
        : window(view, content), scroll(std::make_shared<ScrollPane>(options)), child(std::move(contentChild))
    {
        scroll->init();
        scroll->SetRect({{20, 30}, 100, 100});
        scroll->PlaceInView(&view, 20, 30);
        child->SetRect({{0, 0}, childSize.width, childSize.height});
        scroll->addPane(child);
        window.window()->setAcceptsMouseMovedEvents(true);
        window.window()->makeFirstResponder(view.getHostView());
        runFrames();
    }

    void addBars() { addBarsTo(*scroll, horizontal, vertical); }

    // A point of the scroll pane in the window's base coordinates.
    NS::Point at(const Point& p) const { return NS::Point{20 + p.x, kViewHeight - (30 + p.y)}; }
    NS::Window* nsWindow() const { return window.window(); }
    std::string offset() const { return describe(scroll->getScrollPosition()); }
};

TEST(ScrollPaneInViewTest, AClickReachesTheChildUnderItAsAMouseUp)
{
    ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {300, 300});
    AppKitTesting::mouseDown(scene.nsWindow(), scene.at({30, 40}));
    AppKitTesting::mouseDragged(scene.nsWindow(), scene.at({33, 44}));
    AppKitTesting::mouseUp(scene.nsWindow(), scene.at({33, 44}));
    EXPECT_EQ(scene.child->fLog, (std::vector<std::string>{"DoClick 30 40", "DoMouseUp 30 40"}));
    EXPECT_EQ(scene.offset(), "0 0");
    EXPECT_EQ(scene.view.getMouseDownPane(), nullptr);
}

TEST(ScrollPaneInViewTest, ADragScrollsTheContentWithThePointer)
{
    ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {300, 300});
    AppKitTesting::mouseDown(scene.nsWindow(), scene.at({50, 50}));
    const std::pair<Point, const char*> steps[] = {
        {{47, 46}, "0 0"}, {{44, 50}, "-6 0"}, {{40, 45}, "-10 -5"}, {{-300, -300}, "-200 -200"}};
    for (const auto& [p, offset] : steps) {
        AppKitTesting::mouseDragged(scene.nsWindow(), scene.at(p));
        EXPECT_EQ(scene.offset(), offset) << describe(p);
        EXPECT_EQ(describe(scene.scroll->getContentPane()->GetOrigin()), offset) << describe(p);
    }
    AppKitTesting::mouseUp(scene.nsWindow(), scene.at({-300, -300}));
    EXPECT_EQ(scene.child->fLog, std::vector<std::string>{"DoClick 50 50"});
    EXPECT_EQ(scene.view.getMouseDownPane(), nullptr);
}

TEST(ScrollPaneInViewTest, WheelStepsMoveTheContentClamped)
{
    struct Case
    {
        double deltaX;
        double deltaY;
        bool precise;
        int steps;
        const char* offset;
    };
    // A line is 30 points; precise deltas are points. The content is 300 x 300.
    const Case cases[] = {
        {0, -1, false, 3, "0 -90"},   {-1, 0, false, 1, "-30 0"},         {0, 1, false, 2, "0 0"},
        {-7, -12, true, 1, "-7 -12"}, {-150, -150, true, 2, "-200 -200"},
    };
    for (const Case& test : cases) {
        ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {300, 300});
        for (int i = 0; i < test.steps; ++i) {
            AppKitTesting::scrollWheel(scene.nsWindow(), scene.at({50, 50}), test.deltaX, test.deltaY,
                                       test.precise);
        }
        EXPECT_EQ(scene.offset(), test.offset) << test.deltaX << " " << test.deltaY;
    }
}

TEST(ScrollPaneInViewTest, ScrollingInvalidatesTheExposedStripAndTheBars)
{
    ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {300, 300}, 1);
    scene.addBars();
    runFrames();
    ASSERT_TRUE(scene.view.getInvalRegion().IsEmpty());
    scene.scroll->scroll({0, -10});
    const Pellix::Region invalid = scene.view.getInvalRegion();
    // The pane's visible part is (20, 30, 90, 90) of the view: the bottom 10 points of it came
    // into view, and both bars repaint their thumbs.
    EXPECT_TRUE(invalid.Contains(Rect{{20, 110}, 90, 10}));
    EXPECT_TRUE(invalid.Contains(Rect{{20, 120}, 100, 10}));
    EXPECT_TRUE(invalid.Contains(Rect{{110, 30}, 10, 90}));
    EXPECT_FALSE(invalid.Contains(Rect{{20, 30}, 90, 70}));
}

TEST(ScrollPaneInViewTest, BarsFollowThePointerInAndOut)
{
    ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {300, 100});
    scene.addBars();
    AppKitTesting::mouseMoved(scene.nsWindow(), scene.at({50, 50}));
    EXPECT_FALSE(scene.horizontal->isHidden());
    EXPECT_TRUE(scene.vertical->isHidden());
    AppKitTesting::mouseMoved(scene.nsWindow(), scene.at({150, 50}));
    EXPECT_TRUE(scene.horizontal->isHidden());
    AppKitTesting::mouseMoved(scene.nsWindow(), scene.at({99, 99}));
    EXPECT_FALSE(scene.horizontal->isHidden());
}

TEST(ScrollPaneInViewTest, AThumbDraggedOutOfThePaneStopsAtTheEndAndHidesAtTheMouseUp)
{
    // Content 400 wide: the thumb is (0, 0, 25, 10) of the bar at (0, 90) of the pane.
    ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {400, 100});
    scene.addBars();
    AppKitTesting::mouseMoved(scene.nsWindow(), scene.at({10, 95}));
    ASSERT_FALSE(scene.horizontal->isHidden());
    AppKitTesting::mouseDown(scene.nsWindow(), scene.at({10, 95}));
    AppKitTesting::mouseDragged(scene.nsWindow(), scene.at({30, 95}));
    EXPECT_EQ(scene.offset(), "-80 0");
    AppKitTesting::mouseDragged(scene.nsWindow(), scene.at({250, 150}));
    EXPECT_EQ(scene.offset(), "-300 0");
    EXPECT_FALSE(scene.horizontal->isHidden());
    // The thumb stopped at the end with the pointer at 250: coming back to 255 does not move it.
    for (const double x : {260.0, 255.0}) {
        AppKitTesting::mouseDragged(scene.nsWindow(), scene.at({x, 150}));
        EXPECT_EQ(scene.offset(), "-300 0") << x;
    }
    AppKitTesting::mouseUp(scene.nsWindow(), scene.at({255, 150}));
    EXPECT_TRUE(scene.horizontal->isHidden());
}

// The backing's pixels of a frame, row by row from the top.
std::vector<std::uint32_t> pixelsOf(Pellix::View& view)
{
    const ScrollableBuffer& backing = *ViewTesting::backingOf(&rendererOf(view));
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < backing.getPixelHeight(); ++y) {
        for (int x = 0; x < backing.getPixelWidth(); ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, backing.get_unscoped_pixel_ptr(x, y), sizeof pixel);
            pixels.push_back(pixel);
        }
    }
    return pixels;
}

TEST(ScrollPaneInViewTest, TheLayerBackedPathAppliesDeviceAlignedDeltas)
{
    struct Case
    {
        NS::Rect content;
        // The offset after each scroll.
        std::vector<std::string> offsets;
    };
    // Two scrolls of (0, -10.3) and one of (0, -500), aligned to device pixels and clamped.
    const Case cases[] = {
        {onMainScreen(kViewWidth, kViewHeight), {"0 -10", "0 -21", "0 -300"}},
        {onRetinaScreen(kViewWidth, kViewHeight), {"0 -10.5", "0 -20.5", "0 -300"}},
    };
    for (const Case& test : cases) {
        ViewScene scene(test.content, {100, 400});
        scene.scroll->setWantsTextureLayer(true);
        const std::shared_ptr<Pellix::ScrollPaneLayer> layer = scene.scroll->getBufferedScrollImpl();
        ASSERT_NE(layer, nullptr);
        runFrames();
        const std::vector<std::uint32_t> before = pixelsOf(scene.view);
        std::vector<std::string> offsets;
        for (const Point delta : {Point{0, -10.3}, Point{0, -10.3}, Point{0, -500}}) {
            scene.scroll->scroll(delta);
            offsets.push_back(scene.offset());
            EXPECT_EQ(describe(scene.scroll->getContentPane()->GetOrigin()), offsets.back());
        }
        EXPECT_EQ(offsets, test.offsets);
        // The view's own pixels stay where they are.
        EXPECT_EQ(pixelsOf(scene.view), before);
    }
}

TEST(ScrollPaneInViewTest, ALayerBackedPaneLeavesItsContentToItsLayer)
{
    for (const bool layerBacked : {false, true}) {
        ViewScene scene(onMainScreen(kViewWidth, kViewHeight), {100, 400}, 3,
                        std::make_shared<StripedPane>());
        scene.scroll->setWantsTextureLayer(layerBacked);
        scene.view.Inval();
        runFrames();
        // The middle of the pane, at (70, 80) of the view.
        const std::uint32_t pixel = pixelsOf(scene.view)[80 * static_cast<int>(kViewWidth) + 70];
        EXPECT_EQ(pixel != 0, !layerBacked) << layerBacked;
    }
}

TEST(ScrollPaneInViewTest, ThreeScrollsOfAThirdOfAPixelMoveThePanesRowsByOnePointAt2x)
{
    ViewScene scene(onRetinaScreen(kViewWidth, kViewHeight), {100, 400}, 3, std::make_shared<StripedPane>());
    const int width = static_cast<int>(kViewWidth * 2);
    const std::vector<std::uint32_t> before = pixelsOf(scene.view);
    for (int i = 0; i < 3; ++i) {
        AppKitTesting::scrollWheel(scene.nsWindow(), scene.at({50, 50}), 0, -0.3, true);
    }
    const std::vector<std::uint32_t> after = pixelsOf(scene.view);
    EXPECT_EQ(scene.offset(), "0 -1");
    // The pane covers device columns 40 to 240 and rows 60 to 260: its rows moved up by two, and
    // nothing outside it changed. The last two rows are exposed, to be redrawn.
    for (int y = 0; y < kViewHeight * 2; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inPane = x >= 40 && x < 240 && y >= 60 && y < 260;
            if (inPane && y >= 258) {
                continue;
            }
            const std::uint32_t expected = inPane ? before[(y + 2) * width + x] : before[y * width + x];
            ASSERT_EQ(after[y * width + x], expected) << x << ", " << y;
        }
    }
}

} // namespace
