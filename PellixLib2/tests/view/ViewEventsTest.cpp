// Input through the view's dispatch to its panes and its own handlers, and the panes interested in
// every mouse event.

#include "RecordingView.h"

#include "PaneTestPanes.h"

#include "UI/ViewMacCocoa.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

using PaneTests::makePane;
using PaneTests::RecordingPane;
using Pellix::Point;
using ViewTesting::Log;
using ViewTesting::RecordingView;

// Notes its own dispatcher of mouse-ups, which the view must pass by for the pane holding the mouse.
class DispatchNotingPane : public Pellix::PaneDerivedFrom<DispatchNotingPane, RecordingPane>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;

    // Writes its entry before forwarding to RecordingPane's dispatcher. A "dispatchDoMouseUp"
    // entry in the log therefore shows that the view went through this dispatcher. The third
    // dispatch case expects no such entry.
    bool dispatchDoMouseUp(const Point& p, unsigned int modifiers) override
    {
        fLog->push_back(fName + " dispatchDoMouseUp");
        return RecordingPane::dispatchDoMouseUp(p, modifiers);
    }
};

// Notes the mouse events it is told of, and runs a hook while told of a move.
class InterestedPane : public Pellix::PaneDerivedFrom<InterestedPane, RecordingPane>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;

    // The modifiers are ignored. " held" is appended only when the view passes a mouse-down pane,
    // so the log shows whether a pane held the mouse at the time.
    void mouseDownDidOccur(const Point& p, unsigned int, std::shared_ptr<Pellix::Pane> mouseDownPane) override
    {
        fLog->push_back(fName + " down " + PaneTests::describe(p) + (mouseDownPane ? " held" : ""));
    }
    void mouseUpDidOccur(const Point& p) override
    {
        fLog->push_back(fName + " up " + PaneTests::describe(p));
    }
    void mouseMoveDidOccur(const Point& p) override
    {
        fLog->push_back(fName + " moved " + PaneTests::describe(p));
        // An empty hook is skipped. A set hook runs after the entry is logged, so a test can
        // change the interest set in the middle of a notification.
        if (onMove) {
            onMove();
        }
    }

    std::function<void()> onMove;
};

// Each case gets a fresh view and log. The log is declared before the view, so log.get() is valid
// when the view is built and stays valid until the view is destroyed. The panes share ownership of
// the log through the shared_ptr.
struct Scene
{
    std::shared_ptr<Log> log = std::make_shared<Log>();
    RecordingView view{"view", log.get()};

    // Gives the root pane a 300 by 200 rectangle, so every pane the cases add lies inside it.
    Scene() { view.getRootPane()->SetRect({{0, 0}, 300, 200}); }

    // In the expected logs, a pane that takes an event keeps it: with `takes` set, the view's own
    // handler is not logged. Without it, the event also reaches the view.
    template <typename P = RecordingPane>
    std::shared_ptr<P> add(const std::string& name, const Pellix::Rect& rect, bool takes = false)
    {
        auto pane = std::make_shared<P>(name, log);
        pane->SetRect(rect);
        pane->fTakes = takes;
        view.getRootPane()->addPane(pane);
        // Only what the test does next counts.
        log->clear();
        return pane;
    }
};

struct DispatchCase
{
    const char* name;
    std::function<void(Scene&)> run;
    Log expected;
};

TEST(ViewEventsTest, DispatchTable)
{
    // Pane coordinates are view coordinates minus the pane's origin. A click at 15 15 on a pane at
    // 10 10 is logged as "a DoClick 5 5".
    const std::vector<DispatchCase> cases = {
        {"a click no pane takes reaches the view, its mouse-up the root pane's dispatcher and then the view",
         [](Scene& s) {
             s.add("a", {{10, 10}, 20, 20});
             EXPECT_TRUE(s.view.dispatchDoClick({15, 15}, 0, false));
             EXPECT_EQ(s.view.getMouseDownPane(), nullptr);
             // The modifiers 0x0200 are logged by the view in decimal, as 512.
             EXPECT_TRUE(s.view.dispatchDoMouseUp({15, 15}, 0x0200));
         },
         {"a DoClick 5 5", "view DoClick 15 15", "a DoMouseUp 5 5", "view DoMouseUp 512"}},
        {"the pane holding the mouse gets the drags and the mouse-up outside it, in its coordinates",
         [](Scene& s) {
             auto a = s.add("a", {{10, 10}, 20, 20}, true);
             s.add("b", {{100, 100}, 50, 50}, true);
             EXPECT_TRUE(s.view.dispatchDoClick({15, 15}, 0, false));
             EXPECT_EQ(s.view.getMouseDownPane(), a);
             // The point 120 120 lies inside b (100 to 150), yet the drag goes to a, the pane
             // holding the mouse. It arrives in a's coordinates, 110 110. The mouse-up at 200 5
             // becomes 190 -5 in the same way, even though it is outside a.
             EXPECT_TRUE(s.view.dispatchDoTrack({120, 120}, 0));
             EXPECT_TRUE(s.view.dispatchDoMouseUp({200, 5}, 0));
             EXPECT_EQ(s.view.getMouseDownPane(), nullptr);
         },
         {"a DoClick 5 5", "a DoTrack 110 110", "a DoMouseUp 190 -5"}},
        {"the mouse-up goes to the holding pane's DoMouseUp, not its dispatcher",
         [](Scene& s) {
             s.add<DispatchNotingPane>("a", {{10, 10}, 20, 20}, true);
             s.view.dispatchDoClick({15, 15}, 0, false);
             s.view.dispatchDoMouseUp({16, 16}, 0);
         },
         {"a DoClick 5 5", "a DoMouseUp 6 6"}},
        {"without a holding pane a drag reaches the view",
         [](Scene& s) {
             EXPECT_TRUE(s.view.dispatchDoTrack({7, 8}, 0));
         },
         {"view DoTrack 7 8"}},
        {"the view hears the position also when a pane handled it",
         [](Scene& s) {
             auto a = s.add("a", {{10, 10}, 20, 20});
             // With these feature numbers the pane receives the position at local 5 5. The
             // expected log shows the view still gets it afterwards, at 15 15.
             a->fFeatures = {0, 2, 5};
             s.view.dispatchDoMousePosition(0, {15, 15}, 0);
         },
         {"a DoMousePosition 0 5 5", "view DoMousePosition 0 15 15"}},
        {"text goes to the panes first, then to the view",
         [](Scene& s) {
             s.add("a", {{10, 10}, 20, 20});
             // The pane does not take the text, so it passes on to the view, which logs 0x0100 as
             // 256 along with the 27. The call then returns false.
             EXPECT_FALSE(s.view.dispatchDoTextInput(L"x", 0x0100, 27));
         },
         {"a DoTextInput", "view DoTextInput 256 27"}},
        {"text a pane takes ends there",
         [](Scene& s) {
             s.add("a", {{10, 10}, 20, 20}, true);
             EXPECT_TRUE(s.view.dispatchDoTextInput(L"x", 0, 13));
         },
         {"a DoTextInput"}},
    };
    // Each case runs in its own Scene, so no log entries carry over between cases. The case name
    // is printed when a comparison fails.
    for (const DispatchCase& test : cases) {
        Scene scene;
        test.run(scene);
        EXPECT_EQ(*scene.log, test.expected) << test.name;
    }
}

TEST(ViewEventsTest, UnclaimedWheelReachesOnlyAViewThatTakesWheels)
{
    struct Case
    {
        std::vector<Pellix::ViewFeature> features;
        bool reaches;
    };
    // The dispatch returns true in all three cases. The view's DoMouseWheel is logged only when
    // its extra features include either wheel feature. Pane a has no features and lies outside 50
    // 60.
    for (const Case& test : {Case{{}, false}, Case{{Pellix::kViewFeatureWheel}, true},
                             Case{{Pellix::kViewFeatureWheelAlternate}, true}}) {
        Scene scene;
        scene.add("a", {{10, 10}, 20, 20});
        scene.view.extraFeatures = test.features;

        EXPECT_TRUE(scene.view.dispatchDoMouseWheel({50, 60}, 0, 1, -2));

        EXPECT_EQ(*scene.log, test.reaches ? Log{"view DoMouseWheel 50 60 1 -2"} : Log{});
    }
}

TEST(ViewEventsTest, WheelAPaneTakesEndsThere)
{
    Scene scene;
    auto a = scene.add("a", {{10, 10}, 20, 20});
    // Pane a sits under 15 15 and takes the wheel. The log holds only its local 5 5 entry, even
    // though the view also takes wheels.
    a->fFeatures = {3};
    scene.view.extraFeatures = {Pellix::kViewFeatureWheel};

    EXPECT_TRUE(scene.view.dispatchDoMouseWheel({15, 15}, 0, 0, 3));

    EXPECT_EQ(*scene.log, Log{"a DoMouseWheel 5 5"});
}

TEST(ViewEventsTest, FeatureNotCoveredByAPaneIsTheViewsOwn)
{
    Scene scene;
    auto a = scene.add("a", {{100, 100}, 20, 20});
    // The pane covers 100 to 120. The click feature at 0 0, where no pane lies, is still reported
    // as supported. The wheel at 0 0 is reported only once the view's extra features include it.
    a->fFeatures = {0, 3};

    EXPECT_TRUE(scene.view.dispatchSupportsFeature(Pellix::kViewFeatureClick, {0, 0}));
    EXPECT_TRUE(scene.view.dispatchSupportsFeature(Pellix::kViewFeatureWheel, {110, 110}));
    EXPECT_FALSE(scene.view.dispatchSupportsFeature(Pellix::kViewFeatureWheel, {0, 0}));
    scene.view.extraFeatures = {Pellix::kViewFeatureWheel};
    EXPECT_TRUE(scene.view.dispatchSupportsFeature(Pellix::kViewFeatureWheel, {0, 0}));
}

TEST(ViewEventsTest, HiddenCursorHandsTheHoldingPaneTheMovementUnconverted)
{
    // The pane at 100 50 holds the mouse after the click. With the cursor hidden, 3 -2 reaches it
    // unchanged as movement. With the cursor shown, it is converted to pane coordinates: 3 - 100 =
    // -97 and -2 - 50 = -52.
    for (bool hidden : {true, false}) {
        Scene scene;
        scene.add("a", {{100, 50}, 20, 20}, true);
        scene.view.dispatchDoClick({105, 55}, 0, false);
        scene.view.getHostView()->setMouseHidden(hidden, {0, 0});

        scene.view.dispatchDoTrack({3, -2}, 0);

        EXPECT_EQ(scene.log->back(), hidden ? "a DoTrack 3 -2" : "a DoTrack -97 -52");
    }
}

TEST(ViewEventsTest, InterestedPanesHearEveryMouseEvent)
{
    Scene scene;
    auto held = scene.add("held", {{10, 10}, 20, 20}, true);
    auto watcher = std::make_shared<InterestedPane>("watcher", scene.log);
    // The watcher is added twice but told once per event, so a repeated add does not duplicate it.
    scene.view.addMouseEventInterest(watcher);
    scene.view.addMouseEventInterest(watcher);
    // The click makes `held` the mouse-down pane, which is why the down notice carries " held".
    // Clearing the log afterwards drops the click's own entries.
    scene.view.dispatchDoClick({15, 15}, 0, false);
    scene.log->clear();

    Pellix::NotifyPanesOfMouseDown(&scene.view, {15, 15}, 0);
    Pellix::NotifyPanesOfMouseMoved(&scene.view, {16, 16});
    Pellix::NotifyPanesOfMouseUp(&scene.view, {17, 17});
    scene.view.removeMouseEventInterest(watcher);
    // Nothing is logged after the removal, and a null view tells no one. This is why the log ends
    // at 17 17.
    Pellix::NotifyPanesOfMouseUp(&scene.view, {18, 18});
    Pellix::NotifyPanesOfMouseUp(nullptr, {18, 18});

    EXPECT_EQ(*scene.log, (Log{"watcher down 15 15 held", "watcher moved 16 16", "watcher up 17 17"}));
}

TEST(ViewEventsTest, PanesMayJoinAndLeaveWhileTold)
{
    Scene scene;
    auto first = std::make_shared<InterestedPane>("first", scene.log);
    auto second = std::make_shared<InterestedPane>("second", scene.log);
    auto late = std::make_shared<InterestedPane>("late", scene.log);
    // The walk goes in pointer order: whichever is told first changes the set.
    for (const auto& pane : {first, second}) {
        // Each hook removes its own pane and adds `late`. Both panes are still told in this walk,
        // and `late` is not. A multiset is used because the order of the two depends on pointer
        // values.
        pane->onMove = [&scene, pane, late] {
            scene.view.removeMouseEventInterest(pane);
            scene.view.addMouseEventInterest(late);
        };
        scene.view.addMouseEventInterest(pane);
    }

    scene.view.sendMouseMovedNotifications({1, 1});
    const std::multiset<std::string> told(scene.log->begin(), scene.log->end());
    EXPECT_EQ(told, (std::multiset<std::string>{"first moved 1 1", "second moved 1 1"}));

    scene.log->clear();
    for (const auto& pane : {first, second}) {
        // Clearing the hooks also drops the pane pointers they captured. Both panes removed
        // themselves, so the second walk reaches only `late`, which was added during the first
        // walk.
        pane->onMove = nullptr;
    }
    scene.view.sendMouseMovedNotifications({2, 2});
    EXPECT_EQ(*scene.log, Log{"late moved 2 2"});
}

} // namespace
