// The view in a window of the headless AppKit model: its invalid region, its frame, scrolling,
// layout, the root pane's life, coordinate conversions, the hidden cursor, rendering figures and
// its place among other views.

#include "RecordingView.h"
#include "TempFolder.h"
#include "ViewWindow.h"

#include "UI/Metal/GPULayer.h"
#include "UI/Metal/GPULayerView.h"
#include "UI/PaneDerivedFrom.h"

#include <AppKit/NSScreen.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Windows.h>
#include <CoreGraphics/CGEvent.h>
#include <CoreGraphicsTesting/Displays.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <Metal/MTLCaptureManager.h>
#include <MetalTesting/GPUClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace ViewTesting;
using Pellix::Point;
using Pellix::Rect;
using Pellix::Region;

namespace {

using namespace std::chrono_literals;

// A pane with no behaviour of its own, used only to build trees.
class PlainPane : public Pellix::PaneDerivedFrom<PlainPane, Pellix::Pane>
{};

std::shared_ptr<Pellix::Pane> addChild(const std::shared_ptr<Pellix::Pane>& parent, Rect rect)
{
    auto child = std::make_shared<PlainPane>();
    parent->addPane(child);
    child->SetRect(rect);
    return child;
}

// An event created without a source carries the current pointer location. CFRelease balances the
// Create.
Point pointerLocation()
{
    CGEventRef event = CGEventCreate(nullptr);
    const CGPoint location = CGEventGetLocation(event);
    CFRelease(event);
    return {location.x, location.y};
}

void movePointer(Point to)
{
    // Posts a mouse-moved event at the HID tap, so the pointer location as seen by pointerLocation
    // follows it.
    CGEventRef event =
        CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPointMake(to.x, to.y), kCGMouseButtonLeft);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
}

// Invalidation.

struct InvalidationCase
{
    const char* name;
    double width;
    // Runs against a view `width` points wide and 10 high.
    std::function<void(Pellix::View&)> invalidate;
    // Empty: nothing was added.
    std::vector<Rect> added;
};

// In each case the first frames empty the view's invalid region. The test then checks that the
// invalidation left exactly the union of `added`, and that one more frame is drawn only when
// something was added.
TEST(ViewTest, InvalidationTable)
{
    const std::vector<InvalidationCase> cases = {
        {"a half-point rectangle grows to whole points",
         10,
         [](Pellix::View& v) {
             // The rectangle spans 0.5 to 1.5 on each axis. Outset to whole points, that is 0 to
             // 2, a 2 by 2 square.
             v.InvalRect({{0.5, 0.5}, 1, 1});
         },
         {{{0, 0}, 2, 2}}},
        {"a rectangle outside adds nothing",
         10,
         [](Pellix::View& v) {
             v.InvalRect({{20, 20}, 5, 5});
         },
         {}},
        {"a rectangle of negative size is normalised",
         10,
         [](Pellix::View& v) {
             // Origin 4 4 with size -2 -3 covers x from 2 to 4 and y from 1 to 4, which normalises
             // to origin 2 1 with size 2 by 3.
             v.InvalRect({{4, 4}, -2, -3});
         },
         {{{2, 1}, 2, 3}}},
        {"a region keeps its parts outside",
         10,
         [](Pellix::View& v) {
             // The region runs from 5 to 25, past the 10-point width, and is kept as given.
             v.InvalRegion(Region({{5, 5}, 20, 2}));
         },
         {{{5, 5}, 20, 2}}},
        {"Inval adds the local rectangle", 10, [](Pellix::View& v) { v.Inval(); }, {{{0, 0}, 10, 10}}},
        {"validateRegion requests nothing",
         10,
         [](Pellix::View& v) {
             v.validateRegion(Region({{0, 0}, 5, 5}));
         },
         {}},
    };
    for (const InvalidationCase& test : cases) {
        RecordingView view;
        ViewWindow window(view, onMainScreen(test.width, 10));
        runFrames();
        ASSERT_TRUE(view.getInvalRegion().IsEmpty()) << test.name;
        const std::size_t frames = framesOf(view);

        test.invalidate(view);

        Region expected;
        for (const Rect& rect : test.added) {
            expected.Union(rect);
        }
        EXPECT_TRUE(view.getInvalRegion().IsEqual(expected)) << test.name;
        runFrames();
        EXPECT_EQ(framesOf(view), frames + (test.added.empty() ? 0 : 1)) << test.name;
    }
}

// Right after creation the whole 40 by 30 area is invalid. One frame draws once and empties the
// region.
TEST(ViewTest, NewViewIsWhollyInvalidUntilItsFirstFrame)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(40, 30));
    EXPECT_TRUE(view.getInvalRegion().Contains(Rect{{0, 0}, 40, 30}));

    runFrames();

    EXPECT_EQ(view.log(), Log{"view DoDraw"});
    EXPECT_TRUE(view.getInvalRegion().IsEmpty());
}

TEST(ViewTest, ViewWithoutWidthIgnoresEveryInvalidation)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(0, 10));
    // The region is captured first, because a new view's region is not empty. The test then checks
    // that none of the three calls below changes it and that no frame is drawn.
    const Region before = view.getInvalRegion();

    view.InvalRect({{0, 0}, 5, 5});
    view.InvalRegion(Region({{0, 0}, 5, 5}));
    view.Inval();
    runFrames();

    EXPECT_TRUE(view.getInvalRegion().IsEqual(before));
    EXPECT_EQ(framesOf(view), 0u);
}

// The frame.

TEST(ViewTest, MoveRedrawsNothingAndGrowingInvalidatesTheUncoveredStrip)
{
    RecordingView parent("parent");
    ViewWindow window(parent, onMainScreen(300, 300));
    RecordingView child("child");
    parent.addView(&child);
    child.SetRect({{10, 20}, 100, 100});
    runFrames();
    ASSERT_TRUE(parent.getInvalRegion().IsEmpty());
    ASSERT_TRUE(child.getInvalRegion().IsEmpty());

    // A move leaves both regions empty, so nothing is redrawn.
    child.MoveTo(30, 40);
    EXPECT_TRUE(parent.getInvalRegion().IsEmpty());
    EXPECT_TRUE(child.getInvalRegion().IsEmpty());
    EXPECT_EQ(child.GetRect().origin.x, 30);

    child.SetDimensions(120, 100);
    // The host also hands the panes the backing of the new size, and the root pane redraws whole.
    EXPECT_TRUE(child.getInvalRegion().Contains(Rect{{100, 0}, 20, 100}));
    EXPECT_TRUE(regionEquals(parent.getInvalRegion(), {{130, 40}, 20, 100}))
        << describe(parent.getInvalRegion().GetBoundingBox());
    EXPECT_EQ(describe(child.getRootPane()->GetRect()), "0 0 120 100");
}

// Scrolling.

TEST(ViewTest, ScrollInvalidatesTheExposedStrip)
{
    struct Case
    {
        Pellix::Size amount;
        Rect exposed;
    };
    // The rectangle is 20 20, 50 by 40. Scrolling 10 down exposes its top 10 rows, origin 20 20,
    // 50 by 10. Scrolling 5 left exposes the right 5 columns, x 65 to 70, at full height.
    for (const Case& test : {Case{{0, 10}, {{20, 20}, 50, 10}}, Case{{-5, 0}, {{65, 20}, 5, 40}}}) {
        RecordingView view;
        ViewWindow window(view, onMainScreen(100, 100));
        runFrames();

        const Pellix::Size scrolled = view.scrollRect({{20, 20}, 50, 40}, test.amount);

        EXPECT_EQ(scrolled.width, test.amount.width);
        EXPECT_EQ(scrolled.height, test.amount.height);
        EXPECT_TRUE(regionEquals(view.getInvalRegion(), test.exposed));
    }
}

TEST(ViewTest, InvalidPartMovesWithTheScrolledContent)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(100, 100));
    runFrames();
    view.InvalRect({{30, 30}, 10, 10});

    view.scrollRect({{20, 20}, 50, 50}, {0, 10});

    // The invalid 30 30 square moves down 10 to 30 40. It is expected grown by one point on every
    // side, giving 29 39 at 12 by 12, plus the exposed strip.
    Region expected({{29, 39}, 12, 12});
    expected.Union(Rect{{20, 20}, 50, 10});
    EXPECT_TRUE(view.getInvalRegion().IsEqual(expected));
}

// Layout.

TEST(ViewTest, CalcLayoutInsideRecalcLayoutDoesNothing)
{
    RecordingView view;
    // The nested call made during layout is ignored, so only one recalc is logged.
    view.onLayout = [&] { view.calcLayout(); };

    view.calcLayout();

    EXPECT_EQ(view.log(), Log{"view recalcLayout"});
}

TEST(ViewTest, NestedGuardsLayOutOnceAtTheLastEndWhenAsked)
{
    // Calls made inside nested guards are deferred until the outermost guard ends. Two calls then
    // yield one layout, and no calls yield none. The log is still empty after the inner guards
    // close.
    for (bool asked : {false, true}) {
        RecordingView view;
        {
            Pellix::View::WithCalcLayoutSuppressed outer(view);
            {
                Pellix::View::WithCalcLayoutSuppressed middle(view);
                Pellix::View::WithCalcLayoutSuppressed inner(view);
                if (asked) {
                    view.calcLayout();
                    view.calcLayout();
                }
            }
            EXPECT_TRUE(view.log().empty());
        }
        EXPECT_EQ(view.log(), asked ? Log{"view recalcLayout"} : Log{});
    }
}

TEST(ViewTest, ThrowingLayoutInTheGuardIsDroppedAndClearsTheFlags)
{
    RecordingView view;
    view.onLayout = [] { throw std::runtime_error("layout"); };
    {
        Pellix::View::WithCalcLayoutSuppressed guard(view);
        // The layout throws when the guard ends. The exception does not leave the block, and the
        // entry is still logged.
        view.calcLayout();
    }
    view.onLayout = nullptr;
    {
        // This guard, with no call inside, lays out nothing. That shows the throw cleared the
        // pending request, so the second entry comes only from the final calcLayout.
        Pellix::View::WithCalcLayoutSuppressed guard(view);
    }
    view.calcLayout();

    EXPECT_EQ(view.log(), (Log{"view recalcLayout", "view recalcLayout"}));
}

// The root pane.

TEST(ViewTest, RemovePaneTakesOnlyTheRootPane)
{
    RecordingView view;
    const std::shared_ptr<Pellix::Pane> root = view.getRootPane();
    const std::shared_ptr<Pellix::Pane> child = addChild(root, {{0, 0}, 10, 10});

    // Removing a non-root pane is ignored: the root stays and the child keeps its view. Removing
    // the root detaches the whole tree.
    view.removePane(child);
    EXPECT_EQ(view.getRootPane(), root);
    EXPECT_EQ(child->getRootView(), &view);

    view.removePane(root);
    EXPECT_EQ(view.getRootPane(), nullptr);
    EXPECT_EQ(root->getRootView(), nullptr);
    EXPECT_EQ(child->getRootView(), nullptr);
}

TEST(ViewTest, RootPaneKeptBeyondItsWindowForgetsTheView)
{
    std::shared_ptr<Pellix::Pane> root;
    std::shared_ptr<Pellix::Pane> grandchild;
    {
        RecordingView view;
        ViewWindow window(view, onMainScreen(100, 100));
        root = view.getRootPane();
        grandchild = addChild(addChild(root, {{10, 10}, 50, 50}), {{5, 5}, 10, 10});
        runFrames();
    }

    // After the view and window are gone, the kept panes report no view. Inval is then a no-op,
    // visibility still reads true, the view is not active, and StringWidth returns 0.
    EXPECT_EQ(root->getRootView(), nullptr);
    EXPECT_EQ(grandchild->getRootView(), nullptr);
    grandchild->Inval();
    root->Inval();
    EXPECT_TRUE(grandchild->IsVisible());
    EXPECT_FALSE(grandchild->IsViewActive());
    EXPECT_EQ(grandchild->StringWidth(L"width"), 0.0);
}

// Conversions.

TEST(ViewTest, DeviceConversionsFollowTheRenderersContext)
{
    RecordingView detached;
    // A view without a window converts with the identity, because the renderer has no context yet.
    EXPECT_EQ(describe(detached.localToDevice(Point{3, 4})), "3 4");
    EXPECT_EQ(describe(detached.deviceToLocal(Rect{{1, 2}, 3, 4})), "1 2 3 4");

    RecordingView view;
    ViewWindow window(view, onRetinaScreen(100, 50));
    // The renderer makes its store, and with it the context, in the first frame.
    runFrames();
    const Point device = view.localToDevice(Point{10, 20});
    // At scale 2, x 10 becomes 20. With a height of 50, 100 - device.y = 40 gives device y 60,
    // measured down from the top. A flipped rectangle may have a negative height, hence abs.
    EXPECT_EQ(device.x, 20);
    EXPECT_EQ(view.GetLocalRect().height * 2 - device.y, 40) << "flipped: y runs down from the top";
    EXPECT_EQ(describe(view.deviceToLocal(device)), "10 20");
    const Rect deviceRect = view.localToDevice(Rect{{10, 20}, 5, 5});
    EXPECT_EQ(deviceRect.width, 10);
    EXPECT_EQ(std::abs(deviceRect.height), 10);
    // 0.2 to 1.3 points is 0.4 to 2.6 pixels. Outset, that becomes 0 to 3 pixels, which is 0 to
    // 1.5 points.
    const Rect aligned = view.deviceAlignedLocalRect({{0.2, 0.2}, 1.1, 1.1}, Rect::AlignOutset);
    EXPECT_EQ(aligned.origin.x, 0);
    EXPECT_EQ(aligned.width, 1.5);
}

TEST(ViewTest, ViewToWindowAndScreenFlipToTopLeftOrigins)
{
    AppKitTesting::setMainScreen(NS::MakeRect(0, 0, 1440, 900), 25);
    RecordingView parent("parent");
    ViewWindow window(parent, onMainScreen(200, 100));
    RecordingView child("child");
    parent.addView(&child);
    child.SetRect({{30, 10}, 50, 50});

    // The child's origin 30 10 is added to 1 2. A view without a window returns 0 0 for both
    // conversions.
    EXPECT_EQ(describe(child.ViewToWindow({1, 2})), "31 12");
    EXPECT_EQ(describe(child.ViewToScreen({1, 2})), "131 712");

    RecordingView detached;
    EXPECT_EQ(describe(detached.ViewToWindow({1, 2})), "0 0");
    EXPECT_EQ(describe(detached.ViewToScreen({1, 2})), "0 0");
}

TEST(ViewTest, ShowMouseHidesAtThePointerAndPutsItBack)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(100, 100));
    movePointer({300, 400});

    // A second hide is absorbed: a single show below unhides the cursor and warps the pointer back
    // to the hide point, 300 400.
    view.ShowMouse(false);
    view.ShowMouse(false);
    EXPECT_TRUE(AppKitTesting::cursorHidden());
    EXPECT_EQ(describe(view.getHostView()->mouseHidePoint()), "300 400");
    EXPECT_TRUE(view.getHostView()->isMouseHidden());

    movePointer({10, 10});
    view.ShowMouse(true);
    EXPECT_FALSE(AppKitTesting::cursorHidden());
    EXPECT_EQ(describe(pointerLocation()), "300 400");

    movePointer({10, 10});
    // A show while the cursor is not hidden leaves the pointer where it is.
    view.ShowMouse(true);
    EXPECT_EQ(describe(pointerLocation()), "10 10");
    EXPECT_FALSE(view.getHostView()->isMouseHidden());
}

// Rendering.

TEST(ViewTest, SetAlphaRequestsTheSubviewsBeforeTheView)
{
    Log log;
    RecordingView parent("parent", &log);
    ViewWindow window(parent, onMainScreen(100, 100));
    RecordingView child("child", &log);
    parent.addView(&child);
    child.SetRect({{0, 0}, 50, 50});
    runFrames();
    log.clear();
    // Dirty without a request of their own, so that only SetAlpha asks for the frames.
    Pellix::GetInvalRegion(&parent)->Union(Rect{{0, 0}, 1, 1});
    Pellix::GetInvalRegion(&child)->Union(Rect{{0, 0}, 1, 1});

    parent.SetAlpha(0.5f);
    runFrames();

    EXPECT_EQ(parent.GetAlpha(), 0.5f);
    EXPECT_EQ(log, (Log{"child DoDraw", "parent DoDraw"}));
}

TEST(ViewTest, PerformanceFiguresAverageTheLastTwoSeconds)
{
    DarwinTesting::ManualClock clock;
    RecordingView view;
    // Every draw advances the clock by 2 ms.
    view.onDraw = [&] { clock.advance(2ms); };
    {
        MetalTesting::ManualGPUClock gpu;
        ViewWindow window(view, onMainScreen(100, 100));
        window.window()->makeKeyAndOrderFront(nullptr);
        clock.advance(3s);
        // Each frame takes 5 ms on the GPU, before the wait for the next one.
        for (auto wait : {0ms, 5ms, 25ms}) {
            clock.advance(wait);
            view.Inval();
            CoreFoundationTesting::runUntilIdle();
            while (gpu.pendingCount() > 0) {
                clock.advance(5ms);
                gpu.completeNext();
            }
        }
        AppKitTesting::mouseDown(window.window(), {50, 50});
        // Drags come 5 ms and then 7 ms apart, averaging 6 ms.
        for (auto wait : {5ms, 7ms, 0ms}) {
            AppKitTesting::mouseDragged(window.window(), {51, 50});
            clock.advance(wait);
        }
        AppKitTesting::mouseUp(window.window(), {51, 50});
        clock.advance(1ms);

        const Pellix::View::PerformanceStats stats = view.getPerformanceStats();
        EXPECT_EQ(stats.refreshPeriod, 16'666'666u);
        // Frames start at 0, 12 and 44 ms and take 2 ms each.
        EXPECT_EQ(stats.averageDrawInterval, 22'000'000u);
        EXPECT_EQ(stats.averageDragInterval, 6'000'000u);
        EXPECT_EQ(stats.averageDrawDuration, 2'000'000u);
        EXPECT_EQ(stats.averageCommandBufferDuration, 5'000'000u);

        // Two more seconds push every sample out of the window, so all averages drop to 0 while
        // the refresh period stays.
        clock.advance(2s);
        const Pellix::View::PerformanceStats later = view.getPerformanceStats();
        EXPECT_EQ(later.refreshPeriod, 16'666'666u);
        EXPECT_EQ(later.averageDrawInterval, 0u);
        EXPECT_EQ(later.averageDragInterval, 0u);
        EXPECT_EQ(later.averageDrawDuration, 0u);
        EXPECT_EQ(later.averageCommandBufferDuration, 0u);
    }
}

// Runs in a folder of its own, where the relative trace document lands, and returns to the folder
// it was in.
class InFolder
{
public:
    // Swaps the current folder for the object's lifetime. Copying is deleted so that only one
    // destructor restores the previous folder.
    explicit InFolder(const std::filesystem::path& folder) : fPrevious(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(fPrevious); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path fPrevious;
};

TEST(ViewTest, CaptureGpuFrameHandsTheRendererATraceAndDrawsAFrame)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(100, 100));
    runFrames();
    const std::size_t frames = framesOf(view);

    const TempFolder folder;
    // The trace is written to the relative path Captures/frameCapture.gputrace, so the folder must
    // exist in the current folder.
    std::filesystem::create_directory(folder.path() / "Captures");
    const InFolder inside(folder.path());
    DarwinTesting::LogCapture log;
    view.captureGpuFrame();
    runFrames();

    // The renderer began a capture, and the frame drawn for it ended it, leaving that frame's one
    // command buffer, which draws, in the trace document.
    const std::vector<std::string> lines = log.texts(DarwinTesting::LogSource::NSLog);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(lines.front().rfind("Retain count: ", 0), 0u);
    EXPECT_FALSE(MTL::CaptureManager::sharedCaptureManager()->isCapturing());
    EXPECT_EQ(framesOf(view), frames + 1);
    const std::string trace = TempFolder::read("Captures/frameCapture.gputrace");
    EXPECT_EQ(trace.rfind("commandBuffer ", 0), 0u) << trace;
    // The trace starts with "commandBuffer " and holds no second occurrence, so it contains
    // exactly one command buffer.
    EXPECT_EQ(trace.find("commandBuffer ", 1), std::string::npos) << trace;
    EXPECT_NE(trace.find("drawPrimitives"), std::string::npos) << trace;
}

TEST(ViewTest, GpuLayerDetachesItsLayerViewWhenDestroyed)
{
    RecordingView view;
    ViewWindow window(view, onMainScreen(100, 100));
    ASSERT_TRUE(view.canRequestGpuLayer());
    std::shared_ptr<Pellix::GPULayer> layer = view.requestGpuLayer();
    ASSERT_NE(layer, nullptr);
    Pellix::GPULayerView* layerView = layer->layerView();
    // The retain keeps the layer view alive after the layer is reset. The release at the end
    // balances it.
    layerView->retain();
    EXPECT_EQ(layer->owner(), view.getHostView());
    runFrames();
    const std::size_t frames = framesOf(view);
    layerView->inval();
    runFrames();
    EXPECT_EQ(framesOf(view), frames + 1);

    // Destroying the layer clears the layer view's owner, after which inval draws no frame.
    layer.reset();

    EXPECT_EQ(layerView->getOwner(), nullptr);
    // Without its delegate the layer view asks nobody for a frame.
    layerView->inval();
    runFrames();
    EXPECT_EQ(framesOf(view), frames + 1);
    layerView->release();
}

// Among other views.

class ParentListener : public Pellix::ViewListener
{
public:
    // Records each view whose parent changed, in order.
    void parentViewChanged(Pellix::View* view) override { changed.push_back(view); }
    std::vector<Pellix::View*> changed;
};

TEST(ViewTest, AddingAndRemovingBroadcastAndRemovingStopsTheDisplayLink)
{
    RecordingView parent("parent");
    ViewWindow window(parent, onMainScreen(100, 100));
    RecordingView child("child");
    ParentListener listener;
    child.AddDependentImpl(&listener);

    // Adding and removing the child each notify the listener, hence two entries. Removing the
    // window's parent view drops its display link.
    parent.addView(&child);
    EXPECT_EQ(child.getContainer(), &parent);
    EXPECT_EQ(child.getHostView()->superview(), parent.getHostView());
    ASSERT_NE(parent.getHostView()->displayLink(), nullptr);

    child.RemoveFromSuperview();
    parent.RemoveFromSuperview();

    EXPECT_EQ(listener.changed, (std::vector<Pellix::View*>{&child, &child}));
    EXPECT_EQ(child.getContainer(), nullptr);
    EXPECT_EQ(child.getHostView()->superview(), nullptr);
    EXPECT_EQ(parent.getHostView()->displayLink(), nullptr);
}

TEST(ViewTest, SubviewOutlivingItsParentForgetsIt)
{
    RecordingView child("child");
    {
        // When the parent is destroyed, the child's container is cleared. A later removal from its
        // superview leaves no superview.
        RecordingView parent("parent");
        parent.addView(&child);
        ASSERT_EQ(child.getContainer(), &parent);
    }
    EXPECT_EQ(child.getContainer(), nullptr);
    child.RemoveFromSuperview();
    EXPECT_EQ(child.getHostView()->superview(), nullptr);
}

TEST(ViewTest, ContainerIsAnotherHostsView)
{
    RecordingView view;
    // A host view whose parent is its own view yields no container.
    view.getHostView()->setPellixParentView(&view);
    EXPECT_EQ(view.getContainer(), nullptr);
}

TEST(ViewTest, IterateSubViewsStopsAtTheFirstTrue)
{
    RecordingView parent("parent");
    RecordingView first("first");
    RecordingView second("second");
    RecordingView third("third");
    for (RecordingView* child : {&first, &second, &third}) {
        parent.addView(child);
    }
    std::vector<Pellix::View*> seen;

    // Visits subviews in the order they were added, stops at the first true, and returns true. The
    // reverse walk below visits all three when none returns true, and returns false.
    EXPECT_TRUE(parent.IterateSubViews([&](Pellix::View* view) {
        seen.push_back(view);
        return view == &second;
    }));
    EXPECT_EQ(seen, (std::vector<Pellix::View*>{&first, &second}));
    seen.clear();
    EXPECT_FALSE(parent.ReverseIterateSubViews([&](Pellix::View* view) {
        seen.push_back(view);
        return false;
    }));
    EXPECT_EQ(seen, (std::vector<Pellix::View*>{&third, &second, &first}));
}

TEST(ViewTest, EmptyToolTipRemovesThemAll)
{
    RecordingView view;
    view.SetToolTip(L"Level");
    EXPECT_NE(view.getHostView()->toolTip(), nullptr);
    // An empty string removes the tooltip instead of setting an empty one.
    view.SetToolTip(L"");
    EXPECT_EQ(view.getHostView()->toolTip(), nullptr);
}

TEST(ViewTest, KeyFocusMakesTheHostFirstResponderAndMovesOnWhenDropped)
{
    RecordingView parent("parent");
    ViewWindow window(parent, onMainScreen(100, 100));
    RecordingView first("first");
    RecordingView second("second");
    parent.addView(&first);
    parent.addView(&second);
    first.SetRect({{0, 0}, 10, 10});
    second.SetRect({{20, 0}, 10, 10});

    first.EnableKeyFocus(true);
    EXPECT_EQ(window.window()->firstResponder(), first.getHostView());

    // When focus is dropped, first responder moves to the next subview, the second view.
    first.EnableKeyFocus(false);
    EXPECT_EQ(window.window()->firstResponder(), second.getHostView());
}

} // namespace
