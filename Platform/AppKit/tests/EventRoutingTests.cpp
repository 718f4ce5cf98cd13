/*
 * Drives mouse, key, scroll and tracking events through AppKitTesting helpers into windows and
 * checks which view received each one. Each RoutedView appends "<name> <message>" to the shared
 * gRouted log and keeps the last event it saw. Tests can therefore compare the log's order and
 * then query that event's click count, location, deltas or modifiers. The EventRouting fixture
 * clears the log before building its windows, so each test starts with an empty log and the first
 * window key.
 */
#include <AppKit/NSApplication.h>
#include <AppKit/NSCursor.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Windows.h>
#include <CoreGraphics/CGEvent.h>
#include <Foundation/NSException.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by every RoutedView, so it keeps the order of messages across views and tracking owners
// alike.
std::vector<std::string> gRouted;

// A view that records the messages it takes, under its name.
class RoutedView : public NS::View
{
public:
    static RoutedView* make(const char* name, NS::Rect frame) { return new RoutedView(name, frame); }

    void mouseDown(NS::Event* event) override { note("mouseDown", event); }
    void mouseDragged(NS::Event* event) override { note("mouseDragged", event); }
    void mouseUp(NS::Event* event) override { note("mouseUp", event); }
    void mouseMoved(NS::Event* event) override { note("mouseMoved", event); }
    void mouseEntered(NS::Event* event) override { note("mouseEntered", event); }
    void mouseExited(NS::Event* event) override { note("mouseExited", event); }
    void scrollWheel(NS::Event* event) override { note("scrollWheel", event); }
    // With fTakesKeys false the key goes to NS::View::keyDown, which in the key test carries it on
    // to the window, whose beep is counted.
    void keyDown(NS::Event* event) override
    {
        if (fTakesKeys) {
            note("keyDown", event);
        } else {
            NS::View::keyDown(event);
        }
    }
    bool acceptsFirstMouse(NS::Event*) override { return fAcceptsFirstMouse; }
    bool acceptsFirstResponder() override { return fAcceptsFirstResponder; }

    bool fAcceptsFirstMouse = false;
    bool fAcceptsFirstResponder = false;
    bool fTakesKeys = true;
    // Kept retained by note() until replaced or until the view is destroyed, so tests can inspect
    // it after dispatch returns.
    NS::Event* fLastEvent = nullptr;

private:
    RoutedView(const char* name, NS::Rect frame) : NS::View(frame), fName(name) {}
    ~RoutedView() override
    {
        if (fLastEvent != nullptr) {
            fLastEvent->release();
        }
    }
    // Retains the new event before releasing the old one, so noting the same event twice never
    // drops it to zero in between.
    void note(const char* message, NS::Event* event)
    {
        gRouted.push_back(fName + " " + message);
        event->retain();
        if (fLastEvent != nullptr) {
            fLastEvent->release();
        }
        fLastEvent = event;
    }

    const std::string fName;
};

// Two titled windows side by side on the main screen, each with a 100 x 100 view at (50, 50).
class EventRouting : public testing::Test
{
protected:
    // Window i's content starts at x = 100 + 500 i, so the windows sit at 100 and 600 and do not
    // overlap. Each view covers window points 50 to 150 on both axes.
    EventRouting()
    {
        gRouted.clear();
        for (int i = 0; i < 2; ++i) {
            fWindows[i] =
                NS::Window::initWithContentRect(NS::MakeRect(100 + 500 * i, 100, 400, 300),
                                                NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
            fViews[i] = RoutedView::make(i == 0 ? "first" : "second", NS::MakeRect(50, 50, 100, 100));
            fWindows[i]->contentView()->addSubview(fViews[i]);
        }
        fWindows[0]->makeKeyAndOrderFront(nullptr);
    }
    ~EventRouting() override
    {
        for (int i = 0; i < 2; ++i) {
            fViews[i]->release();
            fWindows[i]->release();
        }
        AppKitTesting::resetApplication();
    }

    NS::Window* fWindows[2];
    RoutedView* fViews[2];
};

TEST_F(EventRouting, AClickOnAnInactiveWindowOnlyActivatesItUnlessTheViewAcceptsTheFirstMouse)
{
    // The first click lands on the inactive second window, which becomes key. Its view refuses the
    // first mouse, so it gets neither mouseDown nor mouseUp.
    AppKitTesting::mouseDown(fWindows[1], NS::Point{60, 60});
    AppKitTesting::mouseUp(fWindows[1], NS::Point{60, 60});
    EXPECT_TRUE(fWindows[1]->isKeyWindow());
    EXPECT_TRUE(gRouted.empty());

    // The first window is now inactive, so this double click (click count 2) is also a first
    // click. It reaches the view only because fAcceptsFirstMouse is now true.
    fViews[0]->fAcceptsFirstMouse = true;
    AppKitTesting::mouseDown(fWindows[0], NS::Point{60, 60}, 2);
    EXPECT_TRUE(fWindows[0]->isKeyWindow());
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first mouseDown"}));
    EXPECT_EQ(fViews[0]->fLastEvent->clickCount(), 2);
    EXPECT_EQ(fViews[0]->fLastEvent->window(), fWindows[0]);
}

TEST_F(EventRouting, DragsAndTheMouseUpGoToTheViewThatTookTheMouseDown)
{
    // The drag ends at (300, 250), outside the view's 50-150 square, yet it still goes to the view
    // that took the mouseDown. The screen location is content origin plus point: (100 + 300, 100 +
    // 250) = (400, 350).
    AppKitTesting::mouseDown(fWindows[0], NS::Point{60, 60}, 1, NS::EventModifierFlagShift);
    AppKitTesting::mouseDragged(fWindows[0], NS::Point{300, 250});
    EXPECT_EQ(NS::Event::mouseLocation(), (NS::Point{400, 350}));
    AppKitTesting::mouseUp(fWindows[0], NS::Point{300, 250});
    // A mouseUp with no mouseDown before it reaches no view. The last event stays the first
    // mouseUp, which was made without the mouseDown's shift flag.
    AppKitTesting::mouseUp(fWindows[0], NS::Point{60, 60});
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first mouseDown", "first mouseDragged", "first mouseUp"}));
    EXPECT_EQ(fViews[0]->fLastEvent->locationInWindow(), (NS::Point{300, 250}));
    EXPECT_EQ(fViews[0]->fLastEvent->modifierFlags(), 0u);
}

TEST_F(EventRouting, MovesReachTheFirstResponderOfAWindowThatAcceptsThem)
{
    fViews[0]->fAcceptsFirstResponder = true;
    ASSERT_TRUE(fWindows[0]->makeFirstResponder(fViews[0]));
    // Until the window accepts mouse-moved events, not even a first responder gets moves. (300,
    // 10) lies outside the view, so the later delivery comes through the first responder, not a
    // hit test.
    AppKitTesting::mouseMoved(fWindows[0], NS::Point{300, 10});
    EXPECT_TRUE(gRouted.empty());
    fWindows[0]->setAcceptsMouseMovedEvents(true);
    AppKitTesting::mouseMoved(fWindows[0], NS::Point{300, 10}, NS::EventModifierFlagOption);
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first mouseMoved"}));
    EXPECT_EQ(fViews[0]->fLastEvent->modifierFlags(), NS::EventModifierFlagOption);
}

TEST_F(EventRouting, AMovePostedThroughCoreGraphicsReachesTheKeyWindowAtThePointer)
{
    fViews[0]->fAcceptsFirstResponder = true;
    ASSERT_TRUE(fWindows[0]->makeFirstResponder(fViews[0]));
    fWindows[0]->setAcceptsMouseMovedEvents(true);
    // Display coordinates run down from the main display's top, 1080 points high.
    CGEventRef move = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPointMake(130, 1080 - 170),
                                              kCGMouseButtonLeft);
    // Display y 1080 - 170 = 910 maps to screen (130, 170). Minus the content origin (100, 100),
    // that is window point (30, 70), left of the view, so the move arrives through the first
    // responder.
    CGEventPost(kCGHIDEventTap, move);
    CFRelease(move);
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first mouseMoved"}));
    EXPECT_EQ(fViews[0]->fLastEvent->locationInWindow(), (NS::Point{30, 70}));
    EXPECT_EQ(NS::Event::mouseLocation(), (NS::Point{130, 170}));
}

TEST_F(EventRouting, TheWheelGoesToTheViewUnderThePointer)
{
    // (10, 10) is outside the view, so nothing logs it. The next call's x and y deltas and precise
    // flag come back unchanged on the delivered event.
    AppKitTesting::scrollWheel(fWindows[0], NS::Point{10, 10}, 1, 2, false);
    EXPECT_TRUE(gRouted.empty());
    AppKitTesting::scrollWheel(fWindows[0], NS::Point{60, 60}, 0.5, -3, true);
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first scrollWheel"}));
    EXPECT_EQ(fViews[0]->fLastEvent->deltaX(), 0.5);
    EXPECT_EQ(fViews[0]->fLastEvent->deltaY(), -3);
    EXPECT_TRUE(fViews[0]->fLastEvent->hasPreciseScrollingDeltas());
}

TEST_F(EventRouting, KeysEnterAtTheFirstResponderAndAnUnhandledKeyTravelsToTheWindowWhichBeeps)
{
    fViews[0]->fAcceptsFirstResponder = true;
    ASSERT_TRUE(fWindows[0]->makeFirstResponder(fViews[0]));
    const UniChar up = NS::UpArrowFunctionKey;
    NS::String arrow = CFStringCreateWithCharacters(nullptr, &up, 1);
    AppKitTesting::keyDown(fWindows[0], arrow, arrow, NS::KeyCodeUpArrow, NS::EventModifierFlagCommand);
    CFRelease(arrow);
    ASSERT_EQ(gRouted, (std::vector<std::string>{"first keyDown"}));
    EXPECT_EQ(fViews[0]->fLastEvent->keyCode(), NS::KeyCodeUpArrow);
    EXPECT_EQ(CFStringGetCharacterAtIndex(fViews[0]->fLastEvent->charactersIgnoringModifiers(), 0), up);
    EXPECT_TRUE(AppKitTesting::beeps().empty());

    fViews[0]->fTakesKeys = false;
    AppKitTesting::sendKeyDown(fWindows[0], "a");
    EXPECT_EQ(AppKitTesting::beeps().size(), 1u);
}

TEST_F(EventRouting, EachCrossingOfATrackingAreaOrRectangleGivesOneEnteredOrExited)
{
    // In view coordinates the area covers the lower-left quarter, window points 50 to 100. The
    // rect, owned by watcher, covers the quarter above and right of it, window points 100 to 150.
    NS::TrackingArea* area =
        NS::TrackingArea::initWithRect(NS::MakeRect(0, 0, 50, 50), 0x81, fViews[0], nullptr);
    fViews[0]->addTrackingArea(area);
    area->release();
    RoutedView* watcher = RoutedView::make("rect", NS::Rect{});
    fViews[0]->addTrackingRect(NS::MakeRect(50, 50, 50, 50), watcher, nullptr, false);

    // Through the area's square, the view's other quarter, then out of the view and back in.
    for (NS::Point point : {NS::Point{10, 10}, NS::Point{60, 60}, NS::Point{70, 70}, NS::Point{110, 110},
                            NS::Point{120, 120}, NS::Point{300, 10}, NS::Point{60, 60}}) {
        // Trace: (10, 10) is outside both; (60, 60) enters the area; (70, 70) stays in it; (110,
        // 110) leaves the area and enters the rect; (120, 120) stays there; (300, 10) leaves the
        // rect; (60, 60) re-enters the area.
        AppKitTesting::mouseMoved(fWindows[0], point);
    }
    AppKitTesting::mouseDown(fWindows[0], NS::Point{60, 60});
    // This drag leaves the area, and the exit is logged before the mouseDragged of the same move.
    AppKitTesting::mouseDragged(fWindows[0], NS::Point{300, 10});
    AppKitTesting::mouseUp(fWindows[0], NS::Point{300, 10});

    EXPECT_EQ(gRouted,
              (std::vector<std::string>{"first mouseEntered", "first mouseExited", "rect mouseEntered",
                                        "rect mouseExited", "first mouseEntered", "first mouseDown",
                                        "first mouseExited", "first mouseDragged", "first mouseUp"}));
    watcher->release();
}

TEST_F(EventRouting, WhileTheCursorIsHiddenDragsCarryTheMovementAndThePointerStays)
{
    AppKitTesting::mouseDown(fWindows[0], NS::Point{60, 60});
    // Hides nest: after two hides and one unhide the cursor stays hidden, and only the second
    // unhide shows it.
    NS::Cursor::hide();
    NS::Cursor::hide();
    NS::Cursor::unhide();
    EXPECT_TRUE(AppKitTesting::cursorHidden());
    // While hidden, the drag from (60, 60) to (70, 40) reports deltas +10 and +20, with y growing
    // downward. The pointer stays at the mouseDown point, (100 + 60, 100 + 60) = (160, 160).
    AppKitTesting::mouseDragged(fWindows[0], NS::Point{70, 40});
    EXPECT_EQ(fViews[0]->fLastEvent->deltaX(), 10);
    EXPECT_EQ(fViews[0]->fLastEvent->deltaY(), 20);
    EXPECT_EQ(NS::Event::mouseLocation(), (NS::Point{160, 160}));
    NS::Cursor::unhide();
    EXPECT_FALSE(AppKitTesting::cursorHidden());
    AppKitTesting::mouseUp(fWindows[0], NS::Point{70, 40});
}

TEST_F(EventRouting, ViewsAnswerTheirEventSelectorsByName)
{
    NS::Event* event = NS::Event::keyEvent("");
    // performSelector finds the overrides by selector name, so the key event is logged as mouse
    // messages. A name with no matching method throws NS::Exception.
    fViews[0]->performSelector(NS::selectorFromString("mouseUp:"), event);
    fViews[0]->performSelector(NS::selectorFromString("mouseDown:"), event);
    EXPECT_EQ(gRouted, (std::vector<std::string>{"first mouseUp", "first mouseDown"}));
    EXPECT_THROW(fViews[0]->performSelector(NS::selectorFromString("dispatchMouseDragged:"), event),
                 NS::Exception);
    event->release();
}

} // namespace
