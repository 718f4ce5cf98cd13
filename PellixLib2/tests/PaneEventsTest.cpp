// The routing of input through a pane's children: hit tests front to back, click-through, hidden
// panes, wheel and text, the search for a supporting pane and the pointer's enter/leave reports.

#include "PaneTestPanes.h"

#include <gtest/gtest.h>

using namespace PaneTests;

namespace {

// parent (0, 0, 100, 100) with back (10, 10, 40, 40) under front (30, 30, 40, 40); both cover
// (30..50, 30..50).
struct EventScene
{
    // The three panes share this log, so it holds their calls in the order they happened; each
    // test clears it after setup so that only the event's calls are compared.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // In parent coordinates back spans 10..50 and front spans 30..70 on both axes, so the two
    // overlap on 30..50.
    std::shared_ptr<RecordingPane> parent = makePane("parent", log, {{0, 0}, 100, 100});
    std::shared_ptr<RecordingPane> back = makePane("back", log, {{10, 10}, 40, 40});
    std::shared_ptr<RecordingPane> front = makePane("front", log, {{30, 30}, 40, 40});

    // Back is added before front, and the cases below show the later child is asked first, so
    // front counts as the front-most child.
    EventScene() { parent->addPanes(back, front); }
};

// The static_cast holds only because every pane in these scenes is a RecordingPane; a null result
// becomes "null" so that cases can compare names as strings.
std::string nameOf(const std::shared_ptr<Pane>& pane)
{
    return pane ? static_cast<RecordingPane&>(*pane).fName : "null";
}

// The point is in parent coordinates; the returned name is the pane that took the click, or "null"
// if no pane did.
std::string click(EventScene& scene, Point p)
{
    return nameOf(scene.parent->dispatchDoClick(p, 0, false));
}

TEST(PaneEvents, Dispatch)
{
    // Each case runs setup, then the event, then compares the event's returned string with result
    // and the log with calls.
    struct Case
    {
        const char* name;
        std::function<void(EventScene&)> setup;
        std::function<std::string(EventScene&)> event;
        Log calls;
        std::string result;
    };
    const Case cases[] = {
        {"the front child is asked first",
         [](EventScene& s) { s.front->fTakes = true; },
         [](EventScene& s) {
             // (35, 35) lies in both children; front's origin is (30, 30), so front is asked at
             // local (5, 5) and takes the click, and back is never asked.
             return click(s, {35, 35});
         },
         {"front DoClick 5 5"},
         "front"},
        {"the back child when the front one declines",
         [](EventScene& s) { s.back->fTakes = true; },
         [](EventScene& s) {
             // Front has fTakes false, so it declines and back is asked next at (35-10, 35-10) =
             // (25, 25).
             return click(s, {35, 35});
         },
         {"front DoClick 5 5", "back DoClick 25 25"},
         "back"},
        {"right edge hits",
         [](EventScene& s) { s.back->fTakes = true; },
         [](EventScene& s) {
             // Back's right edge is at 10 + 40 = 50, so x = 50 still hits it; y = 20 is above
             // front's top at 30, so front is not asked.
             return click(s, {50, 20});
         },
         {"back DoClick 40 10"},
         "back"},
        {"bottom edge hits",
         [](EventScene& s) { s.back->fTakes = true; },
         [](EventScene& s) {
             // The same as the right edge, on the bottom: y = 50 is back's bottom edge and x = 20
             // is left of front.
             return click(s, {20, 50});
         },
         {"back DoClick 10 40"},
         "back"},
        {"a child without width is never hit",
         [](EventScene& s) {
             s.back->SetDimensions(0, 40);
             s.back->fTakes = true;
         },
         [](EventScene& s) {
             // A zero-width back does not cover (10, 20), so only the parent is asked; it has
             // fTakes false, so nothing takes the click.
             return click(s, {10, 20});
         },
         {"parent DoClick 10 20"},
         "null"},
        {"click-through passes to the sibling behind",
         [](EventScene& s) {
             s.front->EnableClickThrough(true);
             s.front->fTakes = true;
             s.back->fTakes = true;
         },
         [](EventScene& s) {
             // The log has no front entry, so a click-through child is skipped without being
             // asked, even with fTakes set.
             return click(s, {35, 35});
         },
         {"back DoClick 25 25"},
         "back"},
        {"click-through with nothing behind is null",
         [](EventScene& s) {
             s.front->EnableClickThrough(true);
             s.front->fTakes = true;
         },
         [](EventScene& s) {
             // (65, 65) lies in front only; front is skipped and the parent declines, so the
             // result is null.
             return click(s, {65, 65});
         },
         {"parent DoClick 65 65"},
         "null"},
        {"a hidden child gets no click",
         [](EventScene& s) { s.front->ShowHide(false); },
         [](EventScene& s) {
             return click(s, {35, 35});
         },
         {"back DoClick 25 25", "parent DoClick 35 35"},
         "null"},
        {"a hidden pane gets no track",
         [](EventScene& s) { s.front->ShowHide(false); },
         [](EventScene& s) {
             // Dispatching to a hidden pane returns 0 without calling its DoTrack.
             return std::to_string(s.front->dispatchDoTrack({1, 1}, 0));
         },
         {},
         "0"},
        {"track does not descend",
         [](EventScene& s) { s.parent->fTakes = true; },
         [](EventScene& s) {
             // Both children cover (35, 35), but only the parent's DoTrack runs.
             return std::to_string(s.parent->dispatchDoTrack({35, 35}, 0));
         },
         {"parent DoTrack 35 35"},
         "1"},
        {"a hidden child still gets mouse-up",
         [](EventScene& s) { s.front->ShowHide(false); },
         [](EventScene& s) {
             // Mouse-up reaches every child front to back, the hidden one included, each in its
             // own local coordinates, and then the parent.
             return std::to_string(s.parent->dispatchDoMouseUp({35, 35}, 0));
         },
         {"front DoMouseUp 5 5", "back DoMouseUp 25 25", "parent DoMouseUp 35 35"},
         "0"},
        {"a hidden child gets no wheel",
         [](EventScene& s) {
             s.front->ShowHide(false);
             // Front supports feature 3 here, so only its being hidden keeps the wheel from
             // reaching it.
             s.front->fFeatures = {3};
         },
         [](EventScene& s) {
             return nameOf(s.parent->dispatchDoMouseWheel({35, 35}, 0, 1, 1));
         },
         {},
         "null"},
        {"wheel without features 3 and 4 is not handled",
         [](EventScene&) {},
         [](EventScene& s) {
             // No pane supports feature 3 or 4, so no DoMouseWheel runs at all, not even the
             // parent's.
             return nameOf(s.parent->dispatchDoMouseWheel({35, 35}, 0, 1, 1));
         },
         {},
         "null"},
        {"wheel goes to the front-most taker",
         [](EventScene& s) { s.back->fFeatures = {4}; },
         [](EventScene& s) {
             // Front lacks the features and is skipped without a call; once back takes the wheel,
             // the parent is not called.
             return nameOf(s.parent->dispatchDoMouseWheel({35, 35}, 0, 1, 1));
         },
         {"back DoMouseWheel 25 25"},
         "back"},
        {"text goes to every child front to back, then to the pane",
         [](EventScene&) {},
         [](EventScene& s) { return std::to_string(s.parent->dispatchDoTextInput(UString(), 0, 0)); },
         {"front DoTextInput", "back DoTextInput", "parent DoTextInput"},
         "0"},
        {"a hidden child gets no text",
         [](EventScene& s) { s.back->ShowHide(false); },
         [](EventScene& s) { return std::to_string(s.parent->dispatchDoTextInput(UString(), 0, 0)); },
         {"front DoTextInput", "parent DoTextInput"},
         "0"},
        {"positional features find the front-most deepest pane",
         [](EventScene& s) {
             // Inner sits at (5, 5) inside front, which is (35..45, 35..45) in parent coordinates,
             // so (36, 36) lies inside it.
             s.front->addPane(makePane("inner", s.log, {{5, 5}, 10, 10}));
         },
         [](EventScene& s) {
             // The feature search makes no logged calls, so the expected log is empty.
             return nameOf(s.parent->dispatchSupportsFeature(Pellix::ViewFeature{0}, {36, 36}));
         },
         {},
         "inner"},
        {"wheel features under the point",
         [](EventScene& s) { s.back->fFeatures = {3}; },
         [](EventScene& s) {
             return nameOf(s.parent->dispatchSupportsFeature(Pellix::ViewFeature{3}, {35, 35}));
         },
         {},
         "back"},
        {"other features anywhere in the subtree, children first",
         [](EventScene& s) {
             s.back->fFeatures = {2};
             s.parent->fFeatures = {2};
         },
         [](EventScene& s) {
             // (95, 95) lies outside both children, yet back is found, and it is found before the
             // parent, which also supports feature 2.
             return nameOf(s.parent->dispatchSupportsFeature(Pellix::ViewFeature{2}, {95, 95}));
         },
         {},
         "back"},
    };
    for (const Case& test : cases) {
        // Each case gets a fresh scene, so no setup carries over into the next case.
        EventScene scene;
        test.setup(scene);
        scene.log->clear();
        EXPECT_EQ(test.event(scene), test.result) << test.name;
        EXPECT_EQ(*scene.log, test.calls) << test.name;
    }
}

TEST(PaneEvents, PointerReports)
{
    struct Case
    {
        const char* name;
        std::function<void(EventScene&)> before;
        std::function<void(EventScene&)> event;
        Log calls;
    };
    // The first argument is 0, the value the cases use for an ordinary move; 1 appears in the
    // leave reports.
    const auto move = [](Point p) {
        return [p](EventScene& s) { s.parent->dispatchDoMousePosition(0, p, 0); };
    };
    const Case cases[] = {
        {"from back into front",
         move({15, 15}),
         move({65, 65}),
         {"back DoMousePosition 1 55 55", "front DoMousePosition 0 35 35", "parent DoMousePosition 0 65 65"}},
        {"within front",
         move({65, 65}),
         move({66, 66}),
         {"front DoMousePosition 0 36 36", "parent DoMousePosition 0 66 66"}},
        {"a leave report empties the set",
         move({15, 15}),
         [](EventScene& s) {
             // This leave report tells back, the child the pointer was last in; the second report
             // reaches only the parent, because the first emptied the set.
             s.parent->dispatchDoMousePosition(1, {99, 99}, 0);
             s.parent->dispatchDoMousePosition(1, {99, 99}, 0);
         },
         {"back DoMousePosition 1 89 89", "parent DoMousePosition 1 99 99",
          "parent DoMousePosition 1 99 99"}},
        {"removePane drops a child without a leave report",
         [](EventScene& s) {
             s.parent->dispatchDoMousePosition(0, {15, 15}, 0);
             // Back was in the set when it was removed, but the later move at (90, 90) gives it no
             // leave report.
             s.parent->removePane(s.back);
         },
         move({90, 90}),
         {"parent DoMousePosition 0 90 90"}},
        {"clearSubPanes drops the children without a leave report",
         [](EventScene& s) {
             s.parent->dispatchDoMousePosition(0, {15, 15}, 0);
             s.parent->clearSubPanes();
         },
         move({90, 90}),
         {"parent DoMousePosition 0 90 90"}},
        {"a hidden pane gets no report",
         [](EventScene& s) { s.back->ShowHide(false); },
         move({15, 15}),
         {"parent DoMousePosition 0 15 15"}},
    };
    for (const Case& test : cases) {
        EventScene scene;
        // Feature 2 on both children makes them receive position reports; the next test shows that
        // without it they get none.
        scene.back->fFeatures = {2};
        scene.front->fFeatures = {2};
        test.before(scene);
        scene.log->clear();
        test.event(scene);
        EXPECT_EQ(*scene.log, test.calls) << test.name;
    }
}

TEST(PaneEvents, PointerReportsSkipSubtreesWithoutTrackingAndReachOverlappingChildren)
{
    EventScene untracked;
    untracked.parent->dispatchDoMousePosition(0, {35, 35}, 0);
    // Neither child supports feature 2, so only the parent hears the move, although (35, 35) lies
    // in both children.
    EXPECT_EQ(*untracked.log, Log{"parent DoMousePosition 0 35 35"});

    // A child tracks when a pane of its subtree does.
    EventScene overlapping;
    overlapping.back->fFeatures = {2};
    // Tracker lies at front's local (0, 0), away from the point, and has no log; front still
    // receives a report because a pane of its subtree supports feature 2.
    overlapping.front->addPane(makePane("tracker", nullptr, {{0, 0}, 1, 1}));
    std::static_pointer_cast<RecordingPane>(overlapping.front->getPaneAtIndex(0))->fFeatures = {2};
    overlapping.parent->dispatchDoMousePosition(0, {35, 35}, 0);
    // Sorting removes the order between the two overlapping children; the check is only that both
    // are reached.
    std::sort(overlapping.log->begin(), overlapping.log->end());
    EXPECT_EQ(*overlapping.log, (Log{"back DoMousePosition 0 25 25", "front DoMousePosition 0 5 5",
                                     "parent DoMousePosition 0 35 35"}));
}

} // namespace
