// The view's animation manager on the manual clock: open and running groups,
// and its place among the view's timer clients.

#include "UI/AnimationManager.h"
#include "Basics/SystemTime.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"

#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace Pellix;
using namespace std::chrono_literals;

namespace {

// Tests how a view's AnimationManager opens, runs and ends animation groups, using the manual
// clock to control time. ProgressAnimation records every progress value it is given, so a test can
// compare the full sequence of frames. The first fixture calls animate() directly after ending
// groups with run(). isTimerClient() checks that the manager counts as a timer client only while a
// group with animations is running. The second fixture drives the manager through display-link
// ticks of a real window instead, including a manager or view destroyed in the middle of running.
class ProgressAnimation : public Animation
{
public:
    // Linear progress, so that the record shows the elapsed share itself.
    explicit ProgressAnimation(std::chrono::milliseconds duration)
        : Animation(NanosecondsToSystemTime(std::chrono::nanoseconds(duration).count()))
    {
        // With no timing curve the tests see the raw elapsed share, so 25 ms of a 100 ms animation
        // records 0.25.
        timingCurve = nullptr;
    }
    // Appends one value per frame in order, so a missed or repeated frame shows up as a different
    // vector.
    void performKeyFrame(double progress) override { fProgress.push_back(progress); }

    // The first frame an animation receives records 0.0.
    std::vector<double> fProgress;
};

class AnimationManagerTest : public testing::Test
{
protected:
    // Opens a group with one animation of the duration and a completion counter,
    // and starts it.
    std::shared_ptr<ProgressAnimation> run(std::chrono::milliseconds duration, int& completions)
    {
        // The completion handler holds completions by reference, so the caller's counter must
        // outlive the group.
        fManager.beginAnimationGroup();
        auto animation = std::make_shared<ProgressAnimation>(duration);
        fManager.getCurrentAnimationGroup()->addAnimation(animation);
        fManager.getCurrentAnimationGroup()->setCompletionHandler(
            [&completions](AnimationGroup*) { ++completions; });
        // Ending the outermost group is what starts it; after this the manager counts as a timer
        // client.
        fManager.endAnimationGroup();
        // Shared, so the caller can still read fProgress after the group has let the animation go.
        return animation;
    }
    // getView() gives the view only while the manager is registered as its timer client, and null
    // otherwise (see the display-link test).
    bool isTimerClient() const { return fManager.getView() == &fView; }

    // Declared first, so it is built before the view and manager that read time from it and
    // destroyed after them.
    DarwinTesting::ManualClock fClock;
    View fView;
    // Bound after fView is constructed, because members initialise in declaration order.
    AnimationManager& fManager = fView.getAnimationManager();
};

TEST_F(AnimationManagerTest, TheCurrentGroupIsTheNewestOpenOne)
{
    EXPECT_EQ(fManager.getCurrentAnimationGroup(), nullptr);
    fManager.beginAnimationGroup();
    const auto outer = fManager.getCurrentAnimationGroup();
    fManager.beginAnimationGroup();
    const auto inner = fManager.getCurrentAnimationGroup();
    EXPECT_NE(outer, nullptr);
    EXPECT_NE(inner, outer);
    fManager.endAnimationGroup();
    // Ending the inner group makes the outer one current again, so groups nest like a stack.
    EXPECT_EQ(fManager.getCurrentAnimationGroup(), outer);
    fManager.endAnimationGroup();
    EXPECT_EQ(fManager.getCurrentAnimationGroup(), nullptr);
    // A third end, with no group open, must do nothing and must not register the manager.
    fManager.endAnimationGroup();
    EXPECT_FALSE(isTimerClient());
}

TEST_F(AnimationManagerTest, AnEmptyEndedGroupNeverCompletes)
{
    int completions = 0;
    fManager.beginAnimationGroup();
    fManager.getCurrentAnimationGroup()->setCompletionHandler([&](AnimationGroup*) { ++completions; });
    fManager.endAnimationGroup();
    // A group with no animations never makes the manager a timer client.
    EXPECT_FALSE(isTimerClient());
    fManager.animate();
    fClock.advance(1s);
    fManager.animate();
    // Even after a second of frames, its handler has not run.
    EXPECT_EQ(completions, 0);
}

TEST_F(AnimationManagerTest, IsATimerClientExactlyWhileGroupsRun)
{
    int completions = 0;
    EXPECT_FALSE(isTimerClient());
    const auto animation = run(100ms, completions);
    EXPECT_TRUE(isTimerClient());
    // The first frame records 0.0; time is counted from here.
    fManager.animate();
    fClock.advance(25ms);
    fManager.animate();
    EXPECT_TRUE(isTimerClient());
    // 525 ms against a 100 ms duration is clamped to 1.0; the group then completes and the manager
    // leaves the timer.
    fClock.advance(500ms);
    fManager.animate();
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 0.25, 1.0}));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(isTimerClient());
    // A frame with nothing running must not call the completion a second time.
    fManager.animate();
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationManagerTest, GroupsRunSideBySideUntilTheLastEnds)
{
    int shortCompletions = 0;
    int longCompletions = 0;
    const auto shortAnimation = run(10ms, shortCompletions);
    fClock.advance(5ms);
    const auto longAnimation = run(40ms, longCompletions);
    // Both groups get their first frame here, at 5 ms; the long one then reads 20/40 = 0.5 at 25
    // ms and 40/40 = 1.0 at 45 ms.
    fManager.animate();
    fClock.advance(20ms);
    fManager.animate();
    EXPECT_EQ(shortCompletions, 1);
    EXPECT_EQ(longCompletions, 0);
    // The short group ending alone does not remove the manager from the timer while the long group
    // still runs.
    EXPECT_TRUE(isTimerClient());
    fClock.advance(20ms);
    fManager.animate();
    EXPECT_EQ(longAnimation->fProgress, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(longCompletions, 1);
    EXPECT_FALSE(isTimerClient());
}

TEST_F(AnimationManagerTest, AGroupStartedFromACompletionRunsFromTheNextFrame)
{
    int firstCompletions = 0;
    int secondCompletions = 0;
    std::shared_ptr<ProgressAnimation> second;
    fManager.beginAnimationGroup();
    fManager.getCurrentAnimationGroup()->addAnimation(std::make_shared<ProgressAnimation>(10ms));
    fManager.getCurrentAnimationGroup()->setCompletionHandler([&](AnimationGroup*) {
        ++firstCompletions;
        // Runs inside animate(); the new group must not get a frame during that same call.
        second = run(10ms, secondCompletions);
    });
    fManager.endAnimationGroup();
    fManager.animate();
    fClock.advance(10ms);
    fManager.animate();
    EXPECT_EQ(firstCompletions, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->fProgress.empty());
    EXPECT_TRUE(isTimerClient());
    // The second group gets its first frame at 15 ms (0.0) and reaches 1.0 at 25 ms, so its time
    // counts from that first frame, not from its start at 10 ms.
    fClock.advance(5ms);
    fManager.animate();
    fClock.advance(10ms);
    fManager.animate();
    EXPECT_EQ(second->fProgress, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(secondCompletions, 1);
    EXPECT_FALSE(isTimerClient());
}

// The view's own display link drives its manager: each tick that reaches the
// main loop is one frame of the running groups.
class AnimationTimerTest : public testing::Test
{
protected:
    // The display whose manual link tick() fires.
    static constexpr CGDirectDisplayID kMainDisplay = 1;

    // A window on the main display whose content the view fills.
    AnimationTimerTest() : fWindow(NS::Window::create(NS::MakeRect(100, 100, 120, 80)))
    {
        // The destructor releases the window itself, so closing the window must not release it as
        // well.
        fWindow->setReleasedWhenClosed(false);
        fWindow->contentView()->addSubview(fView.getHostView());
        fView.SetRect({{0, 0}, 120, 80});
        // Lets the work queued by adding and sizing the view finish before a case begins.
        CoreFoundationTesting::runUntilIdle();
    }
    // Closing stops the display link; what was still pending then runs.
    ~AnimationTimerTest() override
    {
        fWindow->close();
        CoreFoundationTesting::runUntilIdle();
        fWindow->release();
        // Resets the shared native application so the next case starts clean.
        AppKitTesting::resetApplication();
    }

    void tick()
    {
        // Firing the link alone is not enough; the main loop must also run before the tick reaches
        // the manager.
        CoreVideoTesting::fire(kMainDisplay);
        CoreFoundationTesting::runUntilIdle();
    }
    // Unlike the first fixture's run(), the manager is passed in, so a manager made separately can
    // be used, and completions count in fCompletions.
    std::shared_ptr<ProgressAnimation> run(AnimationManager& manager, std::chrono::milliseconds duration)
    {
        manager.beginAnimationGroup();
        auto animation = std::make_shared<ProgressAnimation>(duration);
        manager.getCurrentAnimationGroup()->addAnimation(animation);
        manager.getCurrentAnimationGroup()->setCompletionHandler([this](AnimationGroup*) { ++fCompletions; });
        manager.endAnimationGroup();
        return animation;
    }

    DarwinTesting::ManualClock fClock;
    // Declared before fView, so the manual links outlive the view that ticks through them.
    CoreVideoTesting::ManualLinks fLinks;
    View fView;
    NS::Window* fWindow;
    int fCompletions = 0;
};

TEST_F(AnimationTimerTest, DisplayLinkTicksRunTheGroupsUntilTheyEnd)
{
    AnimationManager& manager = fView.getAnimationManager();
    const auto animation = run(manager, 100ms);
    tick();
    fClock.advance(40ms);
    tick();
    fClock.advance(100ms);
    tick();
    // Ticks at 0, 40 and 140 ms give 0.0, 0.4 and 1.0; after completing, the manager has left the
    // view's timer clients.
    EXPECT_EQ(manager.getView(), nullptr);
    // A further tick must add no frame and no completion.
    fClock.advance(10ms);
    tick();
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0, 0.4, 1.0}));
    EXPECT_EQ(fCompletions, 1);
}

TEST_F(AnimationTimerTest, AManagerDestroyedWhileRunningLeavesTheViewsTimer)
{
    // A second manager on the same view, owned by the test.
    auto manager = std::make_unique<AnimationManager>(&fView);
    const auto animation = run(*manager, 100ms);
    tick();
    EXPECT_EQ(manager->getView(), &fView);
    // Destroyed while its group is still running; later ticks must not reach it.
    manager.reset();
    fClock.advance(40ms);
    tick();
    EXPECT_EQ(animation->fProgress, (std::vector<double>{0.0}));
    // The test now holds the only reference, so destroying the manager also released its group's
    // hold on the animation.
    EXPECT_EQ(animation.use_count(), 1);
    // The view's own manager still receives ticks afterwards, and its first frame records 0.0.
    const auto other = run(fView.getAnimationManager(), 100ms);
    tick();
    EXPECT_EQ(other->fProgress, (std::vector<double>{0.0}));
}

// Fade out, then close: the first group's completion destroys the view, its manager and its host
// in the middle of the manager's frame. The other running group is not advanced on a view that is
// gone, and the display link of the gone host does not tick again.
TEST_F(AnimationTimerTest, AViewDestroyedByACompletionEndsTheFrameOfItsGroups)
{
    // A second view in the same window, owned by the test so that the completion handler can
    // destroy it.
    auto closing = std::make_unique<View>();
    fWindow->contentView()->addSubview(closing->getHostView());
    closing->SetRect({{0, 0}, 60, 40});
    CoreFoundationTesting::runUntilIdle();
    AnimationManager& manager = closing->getAnimationManager();
    manager.beginAnimationGroup();
    const auto fade = std::make_shared<ProgressAnimation>(100ms);
    manager.getCurrentAnimationGroup()->addAnimation(fade);
    // Destroys the view, its manager and both of its groups while that manager's frame is still
    // running.
    manager.getCurrentAnimationGroup()->setCompletionHandler([&](AnimationGroup*) { closing.reset(); });
    manager.endAnimationGroup();
    // Shares the manager with fade; it would count in fCompletions if it ever completed.
    const auto other = run(manager, 200ms);
    tick();
    fClock.advance(100ms);
    tick();
    EXPECT_EQ(closing, nullptr);
    // At 100 ms fade reaches 1.0 and completes, and that frame ends before other gets advanced.
    EXPECT_EQ(fade->fProgress, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(other->fProgress, (std::vector<double>{0.0}));
    EXPECT_EQ(fCompletions, 0);
    fClock.advance(100ms);
    // A later tick must not reach the destroyed host; the test's reference keeps other's record
    // readable.
    tick();
    EXPECT_EQ(other->fProgress, (std::vector<double>{0.0}));
}

} // namespace
