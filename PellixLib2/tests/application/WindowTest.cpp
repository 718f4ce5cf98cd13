// Top-level windows: the native window they make, their rectangles from the top left of their
// screen, moving and resizing, what their delegate tells the client, modal runs and closing.

#include "ApplicationFixture.h"

#include "UI/View.h"
#include "UI/ViewMacCocoa.h"
#include "UI/Window.h"
#include "UI/WindowDelegate.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Windows.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using ApplicationTesting::text;
using Pellix::Point;
using Pellix::Rect;
using Pellix::Window;

namespace {

// Native title bar height: the frame rectangle is this much taller than the content, and the
// content's top sits this much below the frame's top.
constexpr double kTitleBar = NS::Window::kTitleBarHeight;

// A rectangle as {x, y, width, height}, for comparing.
using Box = std::array<double, 4>;

// Copies a Rect into an array so that EXPECT_EQ compares all four values at once and prints them
// on a mismatch.
Box box(const Rect& r)
{
    return Box{r.origin.x, r.origin.y, r.width, r.height};
}

// A client writing down every message as a line.
class RecordingClient : public Window::WindowEventClient
{
public:
    void WindowClosedNotification(Window* window) override { note(window, "closed"); }
    void WindowActivationChanged(Window* window, bool active) override
    {
        note(window, active ? "active" : "inactive");
    }
    void WindowVisiblilityChanged(Window* window, bool visible) override
    {
        note(window, visible ? "visible" : "hidden");
    }
    // Keeps the rectangle it is given. The resize case shows it is the frame with the title bar,
    // not the content rectangle.
    void WindowSizeChanged(Window* window, Rect frame) override
    {
        fFrames.push_back(box(frame));
        note(window, "size");
    }

    // Set by makeWindow. Messages about any other window, or any message while this is null, get
    // the "another window " prefix.
    Window* fWindow = nullptr;
    std::vector<std::string> fMessages;
    std::vector<Box> fFrames;

private:
    void note(Window* window, const char* message)
    {
        fMessages.push_back(window == fWindow ? message : std::string("another window ") + message);
    }
};

class WindowTest : public ApplicationTesting::ApplicationFixture
{
protected:
    // A 1440 by 900 main screen whose menu bar is 25 points tall; the constrained move case
    // expects a top of 25.
    WindowTest() { AppKitTesting::setMainScreen(NS::Rect{{0, 0}, {1440, 900}}, 25); }
    // The window goes first. The main loop then runs until idle, so work queued by its teardown
    // runs while the fixture still exists.
    ~WindowTest() override
    {
        fWindow.reset();
        CoreFoundationTesting::runUntilIdle();
    }

    // Resetting deletes any earlier window. The client is then pointed at the new one, so its
    // messages are recorded unprefixed.
    Window* makeWindow(unsigned int flags = 0, unsigned int width = 400, unsigned int height = 300)
    {
        fWindow.reset(Window::Create(fClient, text("Window"), width, height, flags));
        fClient.fWindow = fWindow.get();
        return fWindow.get();
    }
    static NS::Window* nativeWindow(Window* window) { return window->GetRootView()->getHostView()->window(); }

    // Members are destroyed in reverse order, so the pool outlives the client and the window.
    NS::AutoreleasePool fPool;
    RecordingClient fClient;
    std::unique_ptr<Window> fWindow;
};

// Creation flags and the native style mask they must produce.
struct StyleCase
{
    unsigned int fFlags;
    unsigned long fStyleMask;
};

class WindowStyle : public WindowTest, public testing::WithParamInterface<StyleCase>
{};

// Whatever the flags, the native window is buffered, not deferred, and accepts mouse-moved events.
TEST_P(WindowStyle, FollowsTheCreationFlags)
{
    NS::Window* window = nativeWindow(makeWindow(GetParam().fFlags));
    EXPECT_EQ(window->styleMask(), GetParam().fStyleMask);
    EXPECT_EQ(window->backingType(), NS::BackingStoreBuffered);
    EXPECT_FALSE(window->isDeferred());
    EXPECT_TRUE(window->acceptsMouseMovedEvents());
}

// In every case shown the window is closable. Flag 1 drops the title, 2 adds resizing and 4 adds
// miniaturizing.
INSTANTIATE_TEST_SUITE_P(
    Flags, WindowStyle,
    testing::Values(StyleCase{0, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable},
                    StyleCase{1, NS::WindowStyleMaskClosable},
                    StyleCase{2, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable |
                                     NS::WindowStyleMaskResizable},
                    StyleCase{4, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable |
                                     NS::WindowStyleMaskMiniaturizable}));

TEST_F(WindowTest, IsBuiltCentredAndHiddenAroundItsRootView)
{
    Window* window = makeWindow(4, 550, 325);
    NS::Window* native = nativeWindow(window);
    // A reference window with the same content size and mask. center() moves it, so its starting
    // origin does not matter; release() balances the init.
    NS::Window* centred = NS::Window::initWithContentRect(NS::Rect{{50, 50}, {550, 325}}, native->styleMask(),
                                                          NS::BackingStoreBuffered, false);
    centred->center();
    EXPECT_EQ(native->frame(), centred->frame());
    centred->release();

    EXPECT_FALSE(window->IsVisible());
    EXPECT_EQ(NS::UTF8String(native->title()), "Window");
    Pellix::View* root = window->GetRootView();
    // The root view's host view sits directly in the content view and fills it from the origin.
    EXPECT_EQ(root->getHostView()->superview(), native->contentView());
    EXPECT_EQ(box(root->GetRect()), (Box{0, 0, 550, 325}));
    EXPECT_FALSE(root->isHidden());
}

TEST_F(WindowTest, RectanglesAreMeasuredFromTheTopLeftOfItsScreen)
{
    Window* window = makeWindow();
    window->MoveTo(Point{100, 200}, false);
    // AppKit measures from the bottom left. Top at 200 on a 900-point screen with a frame 300 +
    // kTitleBar tall puts the bottom at 900 - 200 - 300 - kTitleBar.
    EXPECT_EQ(nativeWindow(window)->frame().origin, (NS::Point{100, 900 - 200 - (300 + kTitleBar)}));
    EXPECT_EQ(box(window->GetWindowFrameRect()), (Box{100, 200, 400, 300 + kTitleBar}));
    EXPECT_EQ(box(window->GetRect()), (Box{100, 200 + kTitleBar, 400, 300}));
    // The safe area is in the content's own coordinates, so its origin is 0, 0.
    EXPECT_EQ(box(window->getSafeArea()), (Box{0, 0, 400, 300}));
}

struct MoveCase
{
    const char* fName;
    bool fConstrain;
    // Requested top of the frame, from the screen's top; fResultingTop is where it ends up.
    double fTop;
    double fResultingTop;
};

class WindowMove : public WindowTest, public testing::WithParamInterface<MoveCase>
{};

TEST_P(WindowMove, IsPulledBackOnTheScreenOnlyWhenConstrained)
{
    Window* window = makeWindow();
    window->SetWindowFrameOrigin(Point{30, GetParam().fTop}, GetParam().fConstrain);
    EXPECT_EQ(box(window->GetWindowFrameRect()), (Box{30, GetParam().fResultingTop, 400, 300 + kTitleBar}));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowMove,
                         testing::Values(MoveCase{"AboveTheScreen", false, -50, -50},
                                         // Below the 25-point menu bar.
                                         MoveCase{"AboveTheScreenConstrained", true, -50, 25},
                                         MoveCase{"OnTheScreenConstrained", true, 100, 100}),
                         [](const testing::TestParamInfo<MoveCase>& info) { return info.param.fName; });

TEST_F(WindowTest, ResizeKeepsTheContentsTopEdgeAndTellsTheClient)
{
    // Flag 2 makes the window resizable. The content's top stays at 200 + kTitleBar while its size
    // changes.
    Window* window = makeWindow(2);
    window->MoveTo(Point{100, 200}, false);
    window->Resize(500, 200);
    EXPECT_EQ(box(window->GetRect()), (Box{100, 200 + kTitleBar, 500, 200}));
    EXPECT_EQ(window->GetRootView()->GetDimensions().width, 500);
    EXPECT_EQ(window->GetRootView()->GetDimensions().height, 200);
    EXPECT_EQ(fClient.fMessages, std::vector<std::string>{"size"});
    // A single size message, carrying the frame rectangle, whose height includes the title bar.
    EXPECT_EQ(fClient.fFrames, std::vector<Box>{(Box{100, 200, 500, 200 + kTitleBar})});
}

TEST_F(WindowTest, OnNoScreenItsRectanglesAreZeroAndAResizeGivesAnEmptyRootView)
{
    Window* window = makeWindow(2);
    // Far from the one screen, so the window has no screen at all.
    nativeWindow(window)->setFrameTopLeftPoint(NS::Point{-10000, -10000});
    window->Resize(300, 200);
    EXPECT_EQ(window->GetRootView()->GetDimensions().width, 0);
    EXPECT_EQ(window->GetRootView()->GetDimensions().height, 0);
    // The size message still comes, with an all-zero rectangle.
    EXPECT_EQ(fClient.fFrames, std::vector<Box>{Box{}});
    EXPECT_EQ(box(window->GetRect()), Box{});
    EXPECT_EQ(box(window->getSafeArea()), Box{});
    const NS::Rect before = nativeWindow(window)->frame();
    window->MoveTo(Point{10, 10}, true);
    // A constrained move with no screen leaves the native frame exactly as it was.
    EXPECT_EQ(nativeWindow(window)->frame(), before);
}

TEST_F(WindowTest, TheClientHearsActivationAndVisibility)
{
    Window* window = makeWindow();
    RecordingClient otherClient;
    // Its own client takes its messages, so fClient hears only about its own window.
    std::unique_ptr<Window> other(Window::Create(otherClient, text("Other"), 200, 100, 0));
    window->Activate();
    EXPECT_TRUE(window->IsActive());
    EXPECT_TRUE(window->IsVisible());
    // Showing the other window takes activation away from ours, which yields "inactive".
    other->ShowHide(true);
    EXPECT_FALSE(window->IsActive());
    // The library's delegate is called directly with no notification object. The ASSERT stops the
    // test before a null dereference.
    auto* delegate = dynamic_cast<Pellix::WindowDelegate*>(nativeWindow(window)->delegate());
    ASSERT_NE(delegate, nullptr);
    delegate->windowDidHide(nullptr);
    delegate->windowDidUnHide(nullptr);
    window->ShowHide(false);
    EXPECT_FALSE(window->IsVisible());
    // Only the delegate calls produce visibility messages here. Activate and ShowHide(false)
    // change visibility without adding one.
    EXPECT_EQ(fClient.fMessages, (std::vector<std::string>{"active", "inactive", "hidden", "visible"}));
}

TEST_F(WindowTest, RunModalEndsAtStopModal)
{
    Window* window = makeWindow();
    // The block runs once RunModal spins the main loop, so the modal run ends without user input.
    CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopDefaultMode, [window] { window->StopModal(); });
    window->RunModal();
    EXPECT_TRUE(window->IsActive());
}

TEST_F(WindowTest, AClosedWindowStaysAliveUntilItIsDestroyed)
{
    Window* window = makeWindow();
    NS::Window* native = nativeWindow(window);
    // The extra retain keeps the native window alive, so its retain count can be read after the
    // library lets go.
    native->retain();
    window->Activate();
    AppKitTesting::performClose(native);
    // The window stops being key as it goes.
    EXPECT_EQ(fClient.fMessages, (std::vector<std::string>{"active", "closed", "inactive"}));
    EXPECT_FALSE(window->IsVisible());
    // The test's retain plus the one the library still holds after the close.
    EXPECT_EQ(native->retainCount(), 2u);
    fWindow.reset();
    // Destroying the library window drops its retain and clears the delegate. The final release
    // balances the test's retain.
    EXPECT_EQ(native->retainCount(), 1u);
    EXPECT_EQ(native->delegate(), nullptr);
    native->release();
}

// A client that destroys its window when told that it closes.
class DestroyingClient : public Window::WindowEventClient
{
public:
    void WindowClosedNotification(Window* window) override
    {
        // The window is destroyed inside its own close notification, while that close is still
        // under way.
        Window::DestroyWindow(window);
        ++fClosed;
    }

    int fClosed = 0;
};

TEST_F(WindowTest, AClientMayDestroyItsWindowWhenToldThatItCloses)
{
    DestroyingClient client;
    // Not held in fWindow, because the client frees it.
    Window* window = Window::Create(client, text("Closing"), 200, 100, 0);
    NS::Window* native = nativeWindow(window);
    native->retain();
    window->Activate();
    AppKitTesting::performClose(native);
    EXPECT_EQ(client.fClosed, 1);
    // After destruction during the close, only the test's retain remains.
    EXPECT_EQ(native->retainCount(), 1u);
    native->release();
}

TEST_F(WindowTest, DestroyingAWindowNeverClosedReleasesItsNativeWindow)
{
    Window* window = makeWindow();
    NS::Window* native = nativeWindow(window);
    native->retain();
    // release() takes the window from the fixture, so it is not deleted a second time.
    Window::DestroyWindow(fWindow.release());
    EXPECT_EQ(native->retainCount(), 1u);
    native->release();
    // A null window is accepted and does nothing visible.
    Window::DestroyWindow(nullptr);
}

TEST_F(WindowTest, ANonAsciiTitleKeepsAllItsCharacters)
{
    // Multibyte UTF-8 characters, including one outside the Basic Multilingual Plane, must come
    // back byte for byte.
    const char* title = "Grüße – 音楽 🎵";
    Window* window = makeWindow();
    window->SetWindowTitle(text(title));
    EXPECT_EQ(NS::UTF8String(nativeWindow(window)->title()), title);
}

TEST_F(WindowTest, TheCloseButtonAndTheBackgroundColourReachTheNativeWindow)
{
    Window* window = makeWindow();
    // Both directions are checked, so a setter that only disables or only enables the button
    // fails.
    window->EnableCloseButton(false);
    EXPECT_FALSE(nativeWindow(window)->standardWindowButton(NS::WindowCloseButton)->isEnabled());
    window->EnableCloseButton(true);
    EXPECT_TRUE(nativeWindow(window)->standardWindowButton(NS::WindowCloseButton)->isEnabled());
    window->setBackgroundColor(Pellix::RGBAColor{0.25, 0.5, 0.75, 1});
    // The colour components reach the native window unchanged.
    EXPECT_EQ(nativeWindow(window)->backgroundColor(), NS::Color::colorWithRed(0.25, 0.5, 0.75, 1));
}

} // namespace
