/*
 * Exercises window and view behaviour in the test application: first-responder handshakes,
 * key-window changes, closing, frame geometry, screen placement, backing and hiding messages,
 * layer flipping and modal sessions. HandshakeView and RecordingWindowDelegate append what they
 * hear to the global gHeard, which the fixture clears before each test. Each test compares that
 * sequence exactly, and the fixture resets the application afterwards. Screen expectations rest on
 * two displays: a 1920 x 1080 main one with a 25-point menu bar, and a 1280 x 800 one at scale 2
 * to its right.
 */
#include <AppKit/NSApplication.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Windows.h>
#include <CoreGraphicsTesting/Displays.h>
#include <QuartzCore/CALayer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the views, the delegates and the close observer, so one list shows how their messages
// interleave.
std::vector<std::string> gHeard;

// A responder that records the first-responder handshake and may refuse each step.
class HandshakeView : public NS::View
{
public:
    static HandshakeView* make(const char* name) { return new HandshakeView(name); }

    bool acceptsFirstResponder() override
    {
        gHeard.push_back(fName + " accepts?");
        return fAccepts;
    }
    bool becomeFirstResponder() override
    {
        gHeard.push_back(fName + " become");
        return fBecomes;
    }
    bool resignFirstResponder() override
    {
        gHeard.push_back(fName + " resign");
        return fResigns;
    }
    void viewDidChangeBackingProperties() override { gHeard.push_back(fName + " backing"); }
    void viewDidHide() override { gHeard.push_back(fName + " hide"); }
    void viewDidUnhide() override { gHeard.push_back(fName + " unhide"); }
    void updateTrackingAreas() override { gHeard.push_back(fName + " tracking"); }
    // Flipped, which makes the layer contents flipped once the view is in a window.
    bool isFlipped() const override { return true; }

    bool fAccepts = true;
    bool fBecomes = true;
    bool fResigns = true;

private:
    explicit HandshakeView(const char* name) : NS::View(NS::MakeRect(0, 0, 10, 10)), fName(name) {}

    const std::string fName;
};

class RecordingWindowDelegate : public NS::WindowDelegate
{
public:
    explicit RecordingWindowDelegate(std::string name) : fName(std::move(name)) {}

    void windowDidBecomeKey(NS::Notification* notification) override { note("didBecomeKey", notification); }
    void windowDidResignKey(NS::Notification* notification) override { note("didResignKey", notification); }
    void windowDidResize(NS::Notification* notification) override { note("didResize", notification); }
    void windowWillClose(NS::Notification* notification) override { note("willClose", notification); }

private:
    void note(const char* message, NS::Notification* notification)
    {
        gHeard.push_back(fName + " " + message);
        // Every delegate message must carry a window as its notification object.
        EXPECT_NE(dynamic_cast<NS::Window*>(notification->object()), nullptr);
    }

    const std::string fName;
};

NS::Window* makeWindow(NS::Rect content)
{
    return NS::Window::initWithContentRect(content, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable,
                                           NS::BackingStoreBuffered, false);
}

class WindowBehaviour : public testing::Test
{
protected:
    WindowBehaviour() { gHeard.clear(); }
    ~WindowBehaviour() override { AppKitTesting::resetApplication(); }
};

TEST_F(WindowBehaviour, TheFirstResponderHandshakeAsksAcceptsThenResignsTheOldThenBecomesTheNew)
{
    NS::Window* window = makeWindow(NS::MakeRect(0, 0, 200, 100));
    HandshakeView* a = HandshakeView::make("a");
    HandshakeView* b = HandshakeView::make("b");
    window->contentView()->addSubview(a);
    window->contentView()->addSubview(b);
    // Adding the views already produced backing and tracking messages; they are cleared so only
    // the handshake is compared.
    gHeard.clear();

    EXPECT_TRUE(window->makeFirstResponder(a));
    b->fAccepts = false;
    // A refusal to accept stops the change before the current responder is asked to resign.
    EXPECT_FALSE(window->makeFirstResponder(b));
    b->fAccepts = true;
    a->fResigns = false;
    // a's refusal to resign leaves a in place, and b is never asked to become.
    EXPECT_FALSE(window->makeFirstResponder(b));
    EXPECT_EQ(window->firstResponder(), a);
    a->fResigns = true;
    EXPECT_TRUE(window->makeFirstResponder(b));
    // Clearing the responder asks no one to accept: b resigns and the window itself becomes first
    // responder.
    EXPECT_TRUE(window->makeFirstResponder(nullptr));
    EXPECT_EQ(window->firstResponder(), window);
    EXPECT_EQ(gHeard,
              (std::vector<std::string>{"a accepts?", "a become", "b accepts?", "b accepts?", "a resign",
                                        "b accepts?", "a resign", "b become", "b resign"}));

    gHeard.clear();
    window->selectNextKeyView(nullptr);
    window->selectNextKeyView(nullptr);
    // Two steps through the key-view loop, starting from the window, land on b.
    EXPECT_EQ(window->firstResponder(), b);
    b->removeFromSuperview();
    // Removing the first responder from the window hands first responder back to the window. The
    // count of 1 shows that neither the window nor the former superview keeps a reference to b.
    EXPECT_EQ(window->firstResponder(), window);
    EXPECT_EQ(b->retainCount(), 1u);
    a->release();
    b->release();
    window->release();
}

TEST_F(WindowBehaviour, KeyWindowChangesTellBothDelegatesAndOrderingOutHandsTheKeyToTheFrontWindow)
{
    RecordingWindowDelegate firstDelegate("first");
    RecordingWindowDelegate secondDelegate("second");
    NS::Window* first = makeWindow(NS::MakeRect(0, 0, 200, 100));
    NS::Window* second = makeWindow(NS::MakeRect(300, 0, 200, 100));
    first->setDelegate(&firstDelegate);
    second->setDelegate(&secondDelegate);

    first->makeKeyAndOrderFront(nullptr);
    second->makeKeyAndOrderFront(nullptr);
    // Each makeKeyAndOrderFront moves the key status: first resigns before second becomes key.
    EXPECT_EQ(NS::Application::sharedApplication().keyWindow(), second);
    second->orderOut(nullptr);
    // Ordering out the key window hands key status to the front visible window; with none left,
    // the key window is null.
    EXPECT_EQ(NS::Application::sharedApplication().keyWindow(), first);
    first->orderOut(nullptr);
    EXPECT_EQ(NS::Application::sharedApplication().keyWindow(), nullptr);

    EXPECT_EQ(gHeard,
              (std::vector<std::string>{"first didBecomeKey", "first didResignKey", "second didBecomeKey",
                                        "second didResignKey", "first didBecomeKey", "first didResignKey"}));
    first->release();
    second->release();
}

TEST_F(WindowBehaviour, CloseTellsTheCentreAndTheDelegateFirstAndBalancesItsReferences)
{
    struct CloseObserver : NS::Object
    {
        static void heard(NS::Object*, NS::Notification* notification)
        {
            auto* window = static_cast<NS::Window*>(notification->object());
            // Records whether the window is still visible when the centre posts the notification.
            gHeard.push_back(std::string("centre, visible ") + (window->isVisible() ? "yes" : "no"));
        }
    };
    auto* observer = new CloseObserver;
    RecordingWindowDelegate delegate("window");
    NS::Window* window = makeWindow(NS::MakeRect(0, 0, 200, 100));
    NS::NotificationCenter::defaultCenter().addObserver(observer, CloseObserver::heard,
                                                        NS::WindowWillCloseNotification, window);
    window->setDelegate(&delegate);
    window->makeKeyAndOrderFront(nullptr);
    window->setReleasedWhenClosed(false);
    gHeard.clear();

    window->close();
    // The centre's observer hears first, with the window still visible, then the delegate's
    // willClose; the loss of key status comes last.
    EXPECT_EQ(gHeard,
              (std::vector<std::string>{"centre, visible yes", "window willClose", "window didResignKey"}));
    // With setReleasedWhenClosed(false), close leaves only the test's reference and takes the
    // window out of the application's list.
    EXPECT_EQ(window->retainCount(), 1u);
    EXPECT_TRUE(NS::Application::sharedApplication().windows().empty());
    NS::NotificationCenter::defaultCenter().removeObserver(observer);
    observer->release();
    window->release();
}

TEST_F(WindowBehaviour, AWindowWhoseCloseButtonIsDisabledBeepsInsteadOfClosing)
{
    NS::Window* window = makeWindow(NS::MakeRect(0, 0, 200, 100));
    window->setReleasedWhenClosed(false);
    window->makeKeyAndOrderFront(nullptr);
    NS::Button* closeButton = window->standardWindowButton(NS::WindowCloseButton);
    closeButton->setEnabled(false);
    AppKitTesting::performClose(window);
    EXPECT_TRUE(window->isVisible());
    // A disabled close button turns performClose into one beep and leaves the window shown.
    EXPECT_EQ(AppKitTesting::beeps().size(), 1u);

    closeButton->setEnabled(true);
    AppKitTesting::performClose(window);
    EXPECT_FALSE(window->isVisible());
    // Once the button is enabled, performClose closes the window and the beep count stays at 1.
    EXPECT_EQ(AppKitTesting::beeps().size(), 1u);
    window->release();
}

TEST_F(WindowBehaviour, FrameAndContentDifferByTheTitleBar)
{
    const NS::Rect content = NS::MakeRect(10, 20, 300, 200);
    // The title bar adds 28 points on top, so 200 + 28 = 228 with the origin unchanged; a closable
    // mask alone adds nothing.
    EXPECT_EQ(NS::Window::frameRectForContentRect(content, NS::WindowStyleMaskTitled),
              NS::MakeRect(10, 20, 300, 228));
    EXPECT_EQ(NS::Window::frameRectForContentRect(content, NS::WindowStyleMaskClosable), content);
    EXPECT_EQ(NS::Window::contentRectForFrameRect(NS::MakeRect(10, 20, 300, 228), NS::WindowStyleMaskTitled),
              content);
    NS::Window* window = makeWindow(content);
    EXPECT_EQ(window->frame(), NS::MakeRect(10, 20, 300, 228));
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()), content);
    window->setFrameTopLeftPoint(NS::Point{100, 900});
    // The top left stays at y 900, so the origin drops to 900 - 228 = 672.
    EXPECT_EQ(window->frame(), NS::MakeRect(100, 672, 300, 228));
    window->release();
}

TEST_F(WindowBehaviour, ConstrainingKeepsTheTopBelowTheMenuBarAndTheTitleBarOnTheScreen)
{
    // The main screen is 1920 x 1080 with a 25-point menu bar: the visible frame's top is at 1055.
    NS::Window* window = makeWindow(NS::MakeRect(0, 0, 300, 200));
    NS::Screen* main = NS::Screen::mainScreen();
    struct Case
    {
        const char* name;
        NS::Rect frame;
        NS::Rect expected;
    };
    // Only y and height change. Above the menu bar, the top is pulled to 1055, giving y 1055 - 228
    // = 827. Below the screen, the frame is raised until its top reaches 28, the title bar height,
    // giving y -200. A frame taller than the visible frame is cut to 1055 high at y 0, and x stays
    // -50.
    const Case cases[] = {
        {"inside", NS::MakeRect(40, 500, 300, 228), NS::MakeRect(40, 500, 300, 228)},
        {"above the menu bar", NS::MakeRect(40, 900, 300, 228), NS::MakeRect(40, 827, 300, 228)},
        {"below the screen", NS::MakeRect(40, -500, 300, 228), NS::MakeRect(40, -200, 300, 228)},
        {"taller than the visible frame", NS::MakeRect(-50, 100, 300, 2000), NS::MakeRect(-50, 0, 300, 1055)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window->constrainFrameRect(c.frame, main), c.expected);
    }
    window->release();
}

TEST_F(WindowBehaviour, TheWindowsScreenHoldsItsFrameCentre)
{
    NS::Window* window = makeWindow(NS::MakeRect(0, 0, 200, 100));
    const std::vector<NS::Screen*> screens = NS::Screen::screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0], NS::Screen::mainScreen());
    // The second display lies to the right of the main one, its top level with the main one's top.
    EXPECT_EQ(screens[1]->frame(), NS::MakeRect(1920, 280, 1280, 800));
    EXPECT_EQ(screens[1]->visibleFrame(), screens[1]->frame());
    EXPECT_EQ(screens[0]->visibleFrame(), NS::MakeRect(0, 0, 1920, 1055));
    // The display number is read from the deviceDescription dictionary under NSScreenNumber as a
    // 32-bit integer.
    const auto number = static_cast<CFNumberRef>(
        CFDictionaryGetValue(screens[1]->deviceDescription(), CFSTR("NSScreenNumber")));
    int32_t display = 0;
    ASSERT_TRUE(number != nullptr && CFNumberGetValue(number, kCFNumberSInt32Type, &display));
    EXPECT_EQ(display, 2);
    EXPECT_NE(screens[1]->colorSpace(), nullptr);

    struct Case
    {
        NS::Point origin;
        NS::Screen* expected;
        double scale;
    };
    // The frame is 200 x 128: its centre lies 100 right of and 64 above its origin.
    const Case cases[] = {
        {{100, 100}, screens[0], 1.0}, {{1819, 100}, screens[0], 1.0}, {{1820, 300}, screens[1], 2.0},
        {{1820, 100}, nullptr, 1.0},   {{-500, 100}, nullptr, 1.0},
    };
    // The frame centre decides the screen. Origin x 1819 puts the centre at 1919, on the main
    // screen. Origin x 1820 puts it at 1920, which is on the second screen only when y also lies
    // between 280 and 1080. At origin y 100, the centre's y of 164 is below that range, no screen
    // holds it, and the scale factor falls back to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << ", " << c.origin.y);
        // Only the origin moves; the frame keeps its 200 x 128 size.
        window->setFrame(NS::Rect{c.origin, window->frame().size});
        EXPECT_EQ(window->screen(), c.expected);
        EXPECT_EQ(window->backingScaleFactor(), c.scale);
    }
    window->release();
}

TEST_F(WindowBehaviour, MovingToAnotherScreenOrEnteringAWindowTellsEachViewOfItsBacking)
{
    NS::Window* window = makeWindow(NS::MakeRect(100, 100, 200, 100));
    HandshakeView* outer = HandshakeView::make("outer");
    HandshakeView* inner = HandshakeView::make("inner");
    outer->addSubview(inner);
    window->contentView()->addSubview(outer);
    // Entering a window tells outer, then inner, each of its backing change and then of its
    // tracking areas.
    EXPECT_EQ(gHeard, (std::vector<std::string>{"outer backing", "outer tracking", "inner backing",
                                                "inner tracking"}));

    gHeard.clear();
    window->setFrame(NS::MakeRect(500, 100, 200, 128));
    // Moving within the main screen changes no backing, so nothing is heard.
    EXPECT_TRUE(gHeard.empty());
    window->setFrame(NS::MakeRect(2000, 500, 200, 128));
    // Crossing to the scale-2 screen tells each view of the backing change but does not update
    // tracking areas.
    EXPECT_EQ(gHeard, (std::vector<std::string>{"outer backing", "inner backing"}));
    outer->release();
    inner->release();
    window->release();
}

TEST_F(WindowBehaviour, HidingAnAncestorHidesAndUnhidesEachDescendantShownOnItsOwn)
{
    HandshakeView* top = HandshakeView::make("top");
    HandshakeView* middle = HandshakeView::make("middle");
    HandshakeView* own = HandshakeView::make("own");
    top->addSubview(middle);
    middle->addSubview(own);
    own->setHidden(true);
    top->setHidden(true);
    top->setHidden(true);
    top->setHidden(false);
    // own is told when it hides itself. Hiding top then tells top and middle but not own, which is
    // already hidden, and the second hide is silent. Unhiding top tells only top and middle, since
    // own stays hidden by its own flag.
    EXPECT_EQ(gHeard, (std::vector<std::string>{"own hide", "top hide", "middle hide", "top unhide",
                                                "middle unhide"}));
    EXPECT_TRUE(own->isHiddenOrHasHiddenAncestor());
    top->release();
    middle->release();
    own->release();
}

TEST_F(WindowBehaviour, AFlippedLayerBackedViewInAWindowHasFlippedLayerContents)
{
    NS::Window* window = makeWindow(NS::MakeRect(100, 100, 200, 100));
    HandshakeView* view = HandshakeView::make("view");
    view->setWantsLayer(true);
    ASSERT_NE(view->layer(), nullptr);
    // Outside a window the layer is not flipped; being added to one flips it for this flipped
    // view.
    EXPECT_FALSE(view->layer()->contentsAreFlipped());
    window->contentView()->addSubview(view);
    EXPECT_TRUE(view->layer()->contentsAreFlipped());
    view->release();
    window->release();
}

TEST_F(WindowBehaviour, AModalSessionContinuesUntilStoppedRunningTheMainLoopOnEachPass)
{
    NS::Application& application = NS::Application::sharedApplication();
    NS::Window* window = makeWindow(NS::MakeRect(100, 100, 200, 100));
    NS::ModalSession session = application.beginModalSessionForWindow(window);
    // Beginning the session makes the window key.
    EXPECT_TRUE(window->isKeyWindow());
    int passes = 0;
    // The block counts how often the main run loop runs it; one pass of the session runs it once.
    CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [&] { ++passes; });
    EXPECT_EQ(application.runModalSession(session), NS::ModalResponseContinue);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(application.runModalSession(session), NS::ModalResponseContinue);
    application.stopModal();
    // After stopModal, the next pass reports stop, and endModalSession then ends the session.
    EXPECT_EQ(application.runModalSession(session), NS::ModalResponseStop);
    application.endModalSession(session);
    window->release();
}

} // namespace
