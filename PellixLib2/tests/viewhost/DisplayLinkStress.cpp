// The display link's thread against the main thread on the real clock: two windows animate on
// links ticking every millisecond while the main thread draws frames, moves the windows between the
// screens (each move restarts a link), stops and starts links and closes and reopens a window.

#include "HostTestSupport.h"

#include <AppKit/NSScreen.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreGraphicsTesting/Displays.h>
#include <DarwinTesting/Eventually.h>

#include <array>

namespace HostTests {
namespace {

constexpr int kTicks = 2000;

// Counts its ticks and asks for a frame at each.
class AnimatingClient : public Pellix::View::AnimationTimerClient
{
public:
    int ticks = 0;

    void animate() override
    {
        ++ticks;
        getView()->Inval();
    }
};

class DisplayLinkStress : public testing::Test
{
protected:
    DisplayLinkStress()
    {
        AppKitTesting::resetApplication();
        auto displays = CoreGraphicsTesting::defaultDisplays();
        for (auto& display : displays) {
            display.refreshPeriod = 1;
            display.refreshTimeScale = 1000;
        }
        CoreGraphicsTesting::setDisplays(displays);
        for (std::size_t i = 0; i < views.size(); ++i) {
            open(i, i);
            views[i].registerTimerClient(&clients[i]);
        }
    }
    ~DisplayLinkStress() override
    {
        for (std::size_t i = 0; i < views.size(); ++i) {
            views[i].unregisterTimerClient(&clients[i]);
            views[i].RemoveFromSuperview();
            windows[i]->release();
        }
        // Ticks posted before the links stopped still hold their hosts.
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }

    void open(std::size_t which, std::size_t screen)
    {
        const NS::Rect frame = NS::Screen::screens().at(screen)->frame();
        windows[which] = NS::Window::initWithContentRect(
            NS::MakeRect(frame.origin.x + 100, frame.origin.y + 100, 200, 200), NS::WindowStyleMaskTitled,
            NS::BackingStoreBuffered, false);
        windows[which]->setReleasedWhenClosed(false);
        windows[which]->contentView()->addSubview(views[which].getHostView());
        views[which].SetRect(Rect{{0, 0}, 200, 200});
    }

    // Moves the window's content origin to (100, 100) of the screen.
    void moveTo(std::size_t which, std::size_t screen)
    {
        const NS::Rect frame = NS::Screen::screens().at(screen)->frame();
        windows[which]->setFrameTopLeftPoint(
            NS::Point{frame.origin.x + 100, frame.origin.y + 100 + 200 + NS::Window::kTitleBarHeight});
    }

    std::array<RecordingView, 2> views;
    std::array<AnimatingClient, 2> clients;
    std::array<NS::Window*, 2> windows{};
};

TEST_F(DisplayLinkStress, LinksTickWhileTheMainThreadDrawsMovesRestartsAndReopens)
{
    long step = 0;
    const bool done = DarwinTesting::eventually([&] {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
        ++step;
        if (step % 50 == 0) {
            moveTo(0, std::size_t(step / 50 % 2));
        }
        if (step % 70 == 0) {
            views[1].getHostView()->stopAnimationTimer();
            views[1].getHostView()->startAnimationTimer();
        }
        if (step % 300 == 0) {
            views[1].getHostView()->removeFromSuperview();
            windows[1]->close();
            windows[1]->release();
            open(1, std::size_t(step / 300 % 2));
        }
        return clients[0].ticks >= kTicks && clients[1].ticks >= kTicks;
    });
    EXPECT_TRUE(done) << clients[0].ticks << " and " << clients[1].ticks << " ticks";
    for (const RecordingView& view : views) {
        EXPECT_GT(std::count(view.calls.begin(), view.calls.end(), "DoDraw"), 0);
    }
}

} // namespace
} // namespace HostTests
