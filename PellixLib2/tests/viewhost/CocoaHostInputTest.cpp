// The host view's input: clicks, modifiers, keys, the wheel and events the view does not take.

#include "HostTestSupport.h"

#include "CommandSystem/ChainOfCommand.h"
#include "CommandSystem/RequestHandler.h"
#include "UI/PaneDerivedFrom.h"

#include <AppKitTesting/Events.h>
#include <DarwinTesting/LogCapture.h>

#include <optional>

namespace HostTests {
namespace {

// The bit positions of AppKit's NSEventModifierFlag values for caps lock, shift, control, option
// and command.
constexpr unsigned long kCapsLock = 1ul << 16;
constexpr unsigned long kShift = 1ul << 17;
constexpr unsigned long kControl = 1ul << 18;
constexpr unsigned long kOption = 1ul << 19;
constexpr unsigned long kCommand = 1ul << 20;

// A pane that notes the mouse-downs it is told of.
class InterestedPane : public Pellix::PaneDerivedFrom<InterestedPane, Pellix::Pane>
{
public:
    std::vector<std::string> heard;

    // The third argument is ignored; only the point, in view coordinates, is noted.
    void mouseDownDidOccur(const Point& p, unsigned int, std::shared_ptr<Pane>) override
    {
        heard.push_back("down " + describe(p));
    }
};

// The gopher: notes every command offered and takes those it is told to.
class RecordingGopher : public Pellix::RequestHandler
{
public:
    std::vector<std::uint32_t> offered;
    bool takes = false;

    // CanHandle and HandleCommand both note the command and give the same answer, so a taken
    // command is taken at both steps.
    bool CanHandle(const Pellix::CommandSpecifier& command) override
    {
        note(command);
        return takes;
    }
    bool HandleCommand(const Pellix::CommandSpecifier& command) override
    {
        note(command);
        return takes;
    }

private:
    // Skips a value equal to the last one noted, so CanHandle(0x10005) followed by
    // HandleCommand(0x10005) records {0x10005} once.
    void note(const Pellix::CommandSpecifier& command)
    {
        if (offered.empty() || offered.back() != command.Value()) {
            offered.push_back(command.Value());
        }
    }
};

class CocoaHostTest : public HostTest
{
protected:
    // Calls made while the window was opening are cleared, so each test sees only its own.
    CocoaHostTest() : window(openWindow(*view)) { view->calls.clear(); }

    NS::Window* const window;
};

struct ClickRow
{
    long clickCount;
    bool doubleClick;
};

void PrintTo(const ClickRow& row, std::ostream* out)
{
    *out << "click count " << row.clickCount;
}

class CocoaHostClickTest : public CocoaHostTest, public testing::WithParamInterface<ClickRow>
{};

// Click counts 2 and 4 are double clicks, while 1 and 3 are not. Window y 150 becomes y 50 in the
// flipped 200-high view, and the modifier word is 0.
TEST_P(CocoaHostClickTest, EvenClickCountsAreDoubleClicks)
{
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    AppKitTesting::mouseDown(window, NS::Point{30, 150}, GetParam().clickCount);
    EXPECT_EQ(view->callsOf("click"), std::vector<std::string>{std::string("click 30 50 0") +
                                                               (GetParam().doubleClick ? " double" : "")});
}

INSTANTIATE_TEST_SUITE_P(Counts, CocoaHostClickTest,
                         testing::Values(ClickRow{1, false}, ClickRow{2, true}, ClickRow{3, false},
                                         ClickRow{4, true}));

// The host exposes the current mouse-down event, and Pellix::gCurrentMouseDownView names the host,
// only while a click is being dispatched. Both are null again once mouseDown returns.
TEST_F(CocoaHostTest, TheMouseDownEventIsRecordedOnlyWhileItIsDispatched)
{
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    NS::Event* seenEvent = nullptr;
    ViewMacCocoa* seenHost = nullptr;
    // A pane's click runs inside the host's mouseDown.
    class Probe : public Pellix::PaneDerivedFrom<Probe, Pellix::Pane>
    {
    public:
        std::function<void()> onClick;
        bool DoClick(const Point&, unsigned int, bool) override
        {
            onClick();
            return true;
        }
    };
    auto probe = std::make_shared<Probe>();
    // Captures by reference and runs inside the host's mouseDown, so it reads both values while
    // they are set.
    probe->onClick = [&] {
        seenEvent = host()->currentMouseDownEvent();
        seenHost = Pellix::gCurrentMouseDownView;
    };
    view->getRootPane()->addPane(probe);
    probe->SetRect(Rect{{0, 0}, 200, 200});
    AppKitTesting::mouseDown(window, NS::Point{30, 150});
    EXPECT_NE(seenEvent, nullptr);
    EXPECT_EQ(seenHost, host());
    EXPECT_EQ(host()->currentMouseDownEvent(), nullptr);
    EXPECT_EQ(Pellix::gCurrentMouseDownView, nullptr);
}

// A disabled view gets no click and no tracking. A pane registered through addMouseEventInterest
// still hears the mouse-down, at (30, 50) in view coordinates.
TEST_F(CocoaHostTest, ADisabledViewTakesNoClickButItsInterestedPanesHearTheMouseDown)
{
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    auto pane = std::make_shared<InterestedPane>();
    view->getRootPane()->addPane(pane);
    view->addMouseEventInterest(pane);
    view->Enable(false);
    AppKitTesting::mouseDown(window, NS::Point{30, 150});
    AppKitTesting::mouseDragged(window, NS::Point{40, 150});
    EXPECT_EQ(pane->heard, (std::vector<std::string>{"down 30 50"}));
    EXPECT_TRUE(view->callsOf("click").empty());
    EXPECT_TRUE(view->callsOf("track").empty());
}

struct ModifierRow
{
    unsigned long flags;
    unsigned int word;
};

void PrintTo(const ModifierRow& row, std::ostream* out)
{
    *out << "flags 0x" << std::hex << row.flags;
}

class CocoaHostModifierTest : public CocoaHostTest, public testing::WithParamInterface<ModifierRow>
{};

// The conversion is checked on its own and as the modifier field of a click, printed in hex. Caps
// lock adds nothing, so the last row's 0x1B00 is 0x0300 | 0x1800. The point (10, 190) becomes (10,
// 10) in the view.
TEST_P(CocoaHostModifierTest, FlagsBecomeTheLibrarysModifierWord)
{
    EXPECT_EQ(ViewMacCocoa::convertCocoaModsToPellixMods(GetParam().flags), GetParam().word);
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    AppKitTesting::mouseDown(window, NS::Point{10, 190}, 1, GetParam().flags);
    std::ostringstream expected;
    expected << "click 10 10 " << std::hex << GetParam().word;
    EXPECT_EQ(view->callsOf("click"), std::vector<std::string>{expected.str()});
}

INSTANTIATE_TEST_SUITE_P(Flags, CocoaHostModifierTest,
                         testing::Values(ModifierRow{kCapsLock, 0}, ModifierRow{kCommand | kShift, 0x0300},
                                         ModifierRow{kOption | kControl, 0x1800},
                                         ModifierRow{kCapsLock | kCommand | kShift | kOption | kControl,
                                                     0x1B00}));

// A key press: the UTF-16 characters, the hardware key code, the key number the view should
// receive, and the command expected to be offered first.
struct KeyRow
{
    std::u16string character;
    unsigned short keyCode;
    int key;
    // The command offered to the chain first.
    std::optional<std::uint32_t> command;
};

void PrintTo(const KeyRow& row, std::ostream* out)
{
    *out << "character";
    for (char16_t unit : row.character) {
        *out << " 0x" << std::hex << unsigned(unit) << std::dec;
    }
    *out << " key code " << row.keyCode;
}

class CocoaHostKeyTest : public CocoaHostTest, public testing::WithParamInterface<KeyRow>
{
protected:
    // Makes the host first responder so key-downs reach it, and installs the recording gopher in
    // the ChainOfCommand singleton. The destructor removes it again so the singleton holds no
    // pointer to a destroyed member.
    CocoaHostKeyTest()
    {
        window->makeFirstResponder(host());
        Pellix::ChainOfCommand::Instance().SetGopher(&gopher);
        view->calls.clear();
    }
    ~CocoaHostKeyTest() override { Pellix::ChainOfCommand::Instance().SetGopher(nullptr); }

    // Builds a CFString from the row's UTF-16 units and passes it for both character arguments of
    // the key-down, with Shift held.
    void press()
    {
        const std::u16string& text = GetParam().character;
        auto characters = auto_cfref<CFStringRef>(CFStringCreateWithCharacters(
            kCFAllocatorDefault, reinterpret_cast<const UniChar*>(text.data()), CFIndex(text.size())));
        AppKitTesting::keyDown(window, characters.get(), characters.get(), GetParam().keyCode, kShift);
    }

    RecordingGopher gopher;
};

TEST_P(CocoaHostKeyTest, TheKeyReachesTheViewAfterItsCommandWasRefused)
{
    press();
    // The static getter reports the key code of the key-down just dispatched.
    EXPECT_EQ(Pellix::View::GetKeyCodeForKeyDownEvent(), GetParam().keyCode);
    const std::vector<std::uint32_t> offered =
        GetParam().command ? std::vector<std::uint32_t>{*GetParam().command} : std::vector<std::uint32_t>{};
    EXPECT_EQ(gopher.offered, offered);
    ASSERT_EQ(view->calls.size(), 1u);
    const std::string& call = view->calls.front();
    // The last space-separated field of the view's call is the key number. The check at 775 looks
    // for the fixed field that follows the quoted text.
    EXPECT_EQ(call.substr(call.rfind(' ') + 1), std::to_string(GetParam().key)) << call;
    EXPECT_NE(call.find("' 200 "), std::string::npos) << call;
}

// When the gopher takes the command, a row with a command never reaches the view, while a row
// without one still does.
TEST_P(CocoaHostKeyTest, AKeyWhoseCommandIsTakenEndsThere)
{
    gopher.takes = true;
    press();
    EXPECT_EQ(view->calls.empty(), GetParam().command.has_value());
}

INSTANTIATE_TEST_SUITE_P(Keys, CocoaHostKeyTest,
                         testing::Values(KeyRow{u"\uF700", 126, 30, {}}, KeyRow{u"\uF701", 125, 31, {}},
                                         KeyRow{u"\uF702", 123, 28, {}}, KeyRow{u"\uF703", 124, 29, {}},
                                         KeyRow{u"\uF729", 115, 1, {}}, KeyRow{u"\uF72B", 119, 4, {}},
                                         KeyRow{u"\uF728", 117, 127, 0x10005},
                                         KeyRow{u"\x08", 51, 8, 0x10005}, KeyRow{u"\x7F", 51, 127, 0x10005},
                                         KeyRow{u"\uF73E", 117, 127, {}}, KeyRow{u"\x03", 76, 3, {}},
                                         KeyRow{u"\x0D", 36, 13, {}}, KeyRow{u"\x1B", 53, 27, 5},
                                         KeyRow{u"\x1B", 12, 0, {}}, KeyRow{u"a", 0, 0, {}},
                                         KeyRow{u"ab", 0, 0, {}}));

// A key's UTF-8 text reaches the view unchanged, and a nil text arrives as an empty string. Code
// 14 with no modifiers gives modifier 0 and key 0.
TEST_F(CocoaHostTest, TheTextOfAKeyReachesTheViewAndANilTextIsEmpty)
{
    window->makeFirstResponder(host());
    view->calls.clear();
    auto text = auto_cfref<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\xA9", kCFStringEncodingUTF8));
    AppKitTesting::keyDown(window, text.get(), text.get(), 14);
    AppKitTesting::keyDown(window, nullptr, nullptr, 14);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"text '\xC3\xA9' 0 0", "text '' 0 0"}));
}

TEST_F(CocoaHostTest, CancelOperationIsAnEscapeWithoutTextOrModifiers)
{
    // With no event, the view still gets a text call carrying empty text, modifiers 0 and key 27.
    host()->cancelOperation(nullptr);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"text '' 0 27"}));
}

// Both deltas change sign. Line steps are also scaled by 30, so 2 becomes -60 and -1 becomes 30,
// while the precise 3 and -4.5 become -3 and 4.5.
TEST_F(CocoaHostTest, LineWheelStepsAreThirtyPointsAndPreciseDeltasAreNegated)
{
    view->dispatchFeatures[Pellix::kViewFeatureWheel] = true;
    AppKitTesting::scrollWheel(window, NS::Point{20, 180}, 2, -1, false);
    AppKitTesting::scrollWheel(window, NS::Point{20, 180}, 3, -4.5, true);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"wheel 20 20 0 -60 30", "wheel 20 20 0 -3 4.5"}));
}

// Two sibling views in one parent: `lower` at (0, 0, 120, 120) and, above it, `upper` at
// (60, 60, 120, 120), both in the parent's flipped coordinates.
class CocoaHostChainTest : public HostTest
{
protected:
    // upper overlaps lower from (60, 60) to (120, 120). Clicks are turned on for view and lower
    // but off for upper, so upper never claims a mouse-down.
    CocoaHostChainTest() : window(openWindow(*view))
    {
        view->addView(&lower);
        view->addView(&upper);
        lower.SetRect(Rect{{0, 0}, 120, 120});
        upper.SetRect(Rect{{60, 60}, 120, 120});
        for (RecordingView* each : {view.get(), &lower, &upper}) {
            each->dispatchFeatures[Pellix::kViewFeatureClick] = each != &upper;
            each->calls.clear();
        }
    }

    NS::Window* const window;
    RecordingView lower;
    RecordingView upper;
};

TEST_F(CocoaHostChainTest, AnUnclaimedMouseDownGoesToTheSiblingBelowThatIsHit)
{
    // Window (100, 100) is view (100, 100) in the flipped 200-high view, a point inside both
    // siblings. upper does not claim it, so lower takes it. lower sits at the origin, so the local
    // point is the same.
    AppKitTesting::mouseDown(window, NS::Point{100, 100});
    EXPECT_EQ(lower.callsOf("click"), (std::vector<std::string>{"click 100 100 0"}));
    EXPECT_TRUE(view->callsOf("click").empty());
}

TEST_F(CocoaHostChainTest, AnUnclaimedMouseDownWithNoSiblingHitGoesToTheSuperview)
{
    // Window (170, 30) is view (170, 170), inside upper but outside lower, so the click falls
    // through to the parent view.
    AppKitTesting::mouseDown(window, NS::Point{170, 30});
    EXPECT_TRUE(lower.callsOf("click").empty());
    EXPECT_EQ(view->callsOf("click"), (std::vector<std::string>{"click 170 170 0"}));
}

// A platform view that is not a library host, below the library views in the parent's host.
class PlainView : public NS::View
{
public:
    PlainView() : NS::View(NS::MakeRect(0, 0, 200, 200)) {}

    std::vector<std::string> heard;

    void mouseDown(NS::Event*) override { heard.push_back("down"); }
    void mouseDragged(NS::Event*) override { heard.push_back("dragged"); }
    void mouseUp(NS::Event*) override { heard.push_back("up"); }
};

// The platform view lies below a library view that takes no click, in the same parent host.
TEST_F(CocoaHostTest, AnUnclaimedDragReachesAPlatformViewBelowAsADrag)
{
    auto* plain = new PlainView();
    host()->addSubview(plain);
    plain->release();
    RecordingView upper;
    view->addView(&upper);
    upper.SetRect(Rect{{0, 0}, 200, 200});
    upper.dispatchFeatures[Pellix::kViewFeatureClick] = false;
    // View point (170, 170) lies in upper, which claims nothing, so the down, drag and up all
    // reach the platform view below it.
    AppKitTesting::mouseDown(window, NS::Point{170, 30});
    AppKitTesting::mouseDragged(window, NS::Point{175, 35});
    AppKitTesting::mouseUp(window, NS::Point{175, 35});
    EXPECT_EQ(plain->heard, (std::vector<std::string>{"down", "dragged", "up"}));
}

// upper does not take wheel events, so the precise delta 1 goes to the parent. The parent records
// it negated as -1, with 0 becoming -0.
TEST_F(CocoaHostChainTest, AWheelTheViewDoesNotTakeGoesToTheNextResponder)
{
    view->dispatchFeatures[Pellix::kViewFeatureWheel] = true;
    upper.dispatchFeatures[Pellix::kViewFeatureWheel] = false;
    AppKitTesting::scrollWheel(window, NS::Point{170, 30}, 0, 1, true);
    EXPECT_TRUE(upper.calls.empty());
    EXPECT_EQ(view->calls, (std::vector<std::string>{"wheel 170 170 0 -0 -1"}));
}

// The parent takes the click at view (10, 10) that its child declined. The following mouse-up
// reaches the parent's view as "up", is logged as not handled, and is forwarded.
TEST_F(CocoaHostTest, AMouseUpTheViewDoesNotTakeIsLoggedAndForwarded)
{
    RecordingView child;
    view->addView(&child);
    child.SetRect(Rect{{0, 0}, 100, 100});
    child.dispatchFeatures[Pellix::kViewFeatureClick] = false;
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    view->calls.clear();
    DarwinTesting::LogCapture log;
    AppKitTesting::mouseDown(window, NS::Point{10, 190});
    AppKitTesting::mouseUp(window, NS::Point{10, 190});
    EXPECT_EQ(view->callsOf("click"), (std::vector<std::string>{"click 10 10 0"}));
    EXPECT_EQ(view->callsOf("up"), (std::vector<std::string>{"up 10 10 0"}));
    EXPECT_EQ(log.texts(DarwinTesting::LogSource::OSLog),
              (std::vector<std::string>{"Not handling mouse up"}));
}

// A pane over the whole view that destroys it from the handler of one mouse event, as a Close
// button closing its window does.
class ClosingPane : public Pellix::PaneDerivedFrom<ClosingPane, Pellix::Pane>
{
public:
    // The name of the handler that should destroy the view, and the action that does it.
    std::string closesOn;
    std::function<void()> close;

    bool DoClick(const Point&, unsigned int, bool) override { return handle("click"); }
    bool DoTrack(const Point&, unsigned int) override { return handle("track"); }
    bool DoMouseUp(const Point&, unsigned int) override { return handle("up"); }

private:
    // Claims every event it is given, and destroys the view first when the event matches closesOn.
    bool handle(const std::string& what)
    {
        if (what == closesOn) {
            close();
        }
        return true;
    }
};

class CocoaHostClosingTest : public CocoaHostTest, public testing::WithParamInterface<std::string>
{};

// Whichever handler destroys the view, the rest of the gesture is dropped without error. The pane
// is left held only by the test, and the window's content view is empty.
TEST_P(CocoaHostClosingTest, AViewDestroyedByItsOwnMouseHandlerEndsTheGestureQuietly)
{
    auto pane = std::make_shared<ClosingPane>();
    pane->closesOn = GetParam();
    // Resets the fixture's owning pointer, so the view is destroyed inside its own mouse handler.
    pane->close = [this] { view.reset(); };
    view->getRootPane()->addPane(pane);
    pane->SetRect(Rect{{0, 0}, 200, 200});
    auto listener = std::make_shared<InterestedPane>();
    view->addMouseEventInterest(listener);
    AppKitTesting::mouseDown(window, NS::Point{30, 150});
    AppKitTesting::mouseDragged(window, NS::Point{40, 140});
    AppKitTesting::mouseUp(window, NS::Point{40, 140});
    EXPECT_EQ(view, nullptr);
    // Only a mouse-down the view outlived is told.
    EXPECT_EQ(listener->heard,
              GetParam() == "click" ? std::vector<std::string>{} : std::vector<std::string>{"down 30 50"});
    // A count of 1 means the test's pointer is the last reference, so the destroyed view released
    // the pane.
    EXPECT_EQ(pane.use_count(), 1);
    EXPECT_EQ(window->contentView()->subviews().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Handlers, CocoaHostClosingTest, testing::Values("click", "track", "up"));

// Once the cursor is hidden, a drag reports movement from the last point instead of a position.
// From view (60, 60) to (63, 58), the movement is 3, -2.
TEST_F(CocoaHostTest, WhileTheCursorIsHiddenDragsReportTheirMovement)
{
    view->dispatchFeatures[Pellix::kViewFeatureClick] = true;
    AppKitTesting::mouseDown(window, NS::Point{50, 150});
    AppKitTesting::mouseDragged(window, NS::Point{60, 140});
    view->ShowMouse(false);
    AppKitTesting::mouseDragged(window, NS::Point{63, 142});
    view->ShowMouse(true);
    EXPECT_EQ(view->callsOf("track"), (std::vector<std::string>{"track 60 60 0", "track 3 -2 0"}));
}

// The host keeps one tracking area matching its bounds. A second update with nothing changed keeps
// the same object, a new size gives an area with the new rect, and turning pointer tracking off
// removes the area.
TEST_F(CocoaHostTest, TheTrackingAreaIsKeptReplacedOrRemovedByPointerTracking)
{
    view->dispatchFeatures[Pellix::kViewFeatureMouseTracking] = true;
    host()->updateTrackingAreas();
    ASSERT_EQ(host()->trackingAreas().size(), 1u);
    NS::TrackingArea* first = host()->trackingAreas().front();
    EXPECT_EQ(first->rect(), host()->bounds());
    EXPECT_EQ(first->options(), 0x81u);
    EXPECT_EQ(first->owner(), host());

    host()->updateTrackingAreas();
    ASSERT_EQ(host()->trackingAreas().size(), 1u);
    // The same object, not merely an equal one, so an update without a change makes no new area.
    EXPECT_EQ(host()->trackingAreas().front(), first);

    view->SetRect(Rect{{0, 0}, 150, 120});
    host()->updateTrackingAreas();
    ASSERT_EQ(host()->trackingAreas().size(), 1u);
    EXPECT_EQ(host()->trackingAreas().front()->rect(), NS::MakeRect(0, 0, 150, 120));

    view->dispatchFeatures[Pellix::kViewFeatureMouseTracking] = false;
    host()->updateTrackingAreas();
    EXPECT_TRUE(host()->trackingAreas().empty());
}

// The move to (300, 300) records nothing. Entering at (20, 180) records two position calls at view
// (20, 20), and each later move inside records one. Leaving records flag 1, with the exit point
// still given in view coordinates as (300, 30).
TEST_F(CocoaHostTest, ThePointerEntersMovesInAndLeavesATrackingView)
{
    view->dispatchFeatures[Pellix::kViewFeatureMouseTracking] = true;
    window->setAcceptsMouseMovedEvents(true);
    window->makeFirstResponder(host());
    host()->updateTrackingAreas();
    AppKitTesting::mouseMoved(window, NS::Point{300, 300});
    AppKitTesting::mouseMoved(window, NS::Point{20, 180});
    AppKitTesting::mouseMoved(window, NS::Point{30, 170});
    AppKitTesting::mouseMoved(window, NS::Point{300, 170});
    EXPECT_EQ(view->callsOf("position"),
              (std::vector<std::string>{"position 0 20 20 0", "position 0 20 20 0", "position 0 30 30 0",
                                        "position 1 300 30 0"}));
}

class CocoaHostClickThroughTest : public CocoaHostTest, public testing::WithParamInterface<bool>
{};

// With click-through on, the host refuses first-responder status and the first mouse, and lets a
// mouse-down move the window. With it off, all three answers flip.
TEST_P(CocoaHostClickThroughTest, ClickThroughDecidesTheResponderAnswers)
{
    view->EnableClickThrough(GetParam());
    EXPECT_EQ(host()->acceptsFirstResponder(), !GetParam());
    EXPECT_EQ(host()->acceptsFirstMouse(nullptr), !GetParam());
    EXPECT_EQ(host()->mouseDownCanMoveWindow(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, CocoaHostClickThroughTest, testing::Bool());

// Becoming and resigning first responder reach the view as focus on and focus off. Hiding and
// showing reach it in that order.
TEST_F(CocoaHostTest, FocusAndVisibilityReachTheView)
{
    ASSERT_TRUE(window->makeFirstResponder(host()));
    window->makeFirstResponder(nullptr);
    view->ShowHide(false);
    view->ShowHide(true);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"focus on", "focus off", "hidden", "shown"}));
}

// The answer follows the transparency feature each time it is asked, so changing the feature
// changes the next answer.
TEST_F(CocoaHostTest, TheHostIsOpaqueUnlessTheViewHasTransparentParts)
{
    view->features[Pellix::kViewFeatureTransparency] = true;
    EXPECT_FALSE(host()->isOpaque());
    view->features[Pellix::kViewFeatureTransparency] = false;
    EXPECT_TRUE(host()->isOpaque());
}

} // namespace
} // namespace HostTests
