// The frame loop on the manual clock: display-link ticks, screen updates, the frame draw and its
// renderer callbacks, the animation timer clients and the drawing throttle.

#include "HostTestSupport.h"

#include "UI/DrawingContext.h"
#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/PerfVertex.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/Region.h"

#include <CoreFoundationTesting/RunLoop.h>
#include <CoreGraphicsTesting/Displays.h>
#include <DarwinTesting/LogCapture.h>
#include <Foundation/NSException.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/GPUClock.h>
#include <QuartzCoreTesting/Drawables.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace HostTests {
namespace {

using namespace std::chrono_literals;

// tick() fires the display link of this display id, then runs the main run loop until idle.
constexpr CGDirectDisplayID kMainDisplay = 1;
// One sixtieth of a second, as the display link reports it.
constexpr std::uint64_t kRefreshPeriod = 16'666'666;

// A client that counts its calls and runs a test's action before rendering.
class CountingClient : public Pellix::View::AnimationTimerClient
{
public:
    // Each counter is raised before the matching action runs, so a call whose action unregisters
    // or destroys the client is still counted.
    int animated = 0;
    int willRender = 0;
    // Run after the count; a test sets it to register, unregister or throw from inside a tick or a
    // frame.
    std::function<void()> onAnimate;
    std::function<void()> onWillRender;

    void animate() override
    {
        ++animated;
        if (onAnimate) {
            onAnimate();
        }
    }
    void viewWillRender() override
    {
        ++willRender;
        if (onWillRender) {
            onWillRender();
        }
    }
};

// A pane that fills its frame with opaque red.
class RedPane : public Pellix::PaneDerivedFrom<RedPane, Pellix::Pane>
{
public:
    // Fills the whole local rect and ignores the region; the CPU-render test expects pixels
    // outside the invalid rectangles to stay untouched, so what reaches the backing is limited to
    // those rectangles.
    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region&) override
    {
        context.FillRect(GetLocalRect(), Pellix::RGBAColor{1, 0, 0, 1});
    }
};

// The main display refreshes 60 times a second. Once a test sets the frames' costs, frames complete
// on the GPU when the test says so, each taking the GPU time set.
class FrameLoopTest : public HostTest
{
protected:
    FrameLoopTest()
    {
        auto displays = CoreGraphicsTesting::defaultDisplays();
        // A period of 1 in a time scale of 60 is 1/60 s, which is kRefreshPeriod when truncated to
        // whole nanoseconds.
        displays.front().refreshPeriod = 1;
        displays.front().refreshTimeScale = 60;
        CoreGraphicsTesting::setDisplays(displays);
        window = openWindow(*view);
        // Lets the first frame be drawn before any test runs.
        CoreFoundationTesting::runUntilIdle();
        // gpu is still empty here, so this waits for the real device's frames.
        completeFrames();
        // The first frame's samples leave the throttle's window.
        CoreFoundationTesting::advanceAndRun(clock, 3s);
        completeFrames();
        // Clears the set-up's draws so each test sees only the calls it causes.
        view->calls.clear();
        // The baseline frames() counts from.
        framesBefore = presentedFrames();
    }

    unsigned long presentedFrames() const
    {
        return QuartzCoreTesting::presentedFrameCount(host()->metalLayer());
    }

    // Completes the frames the GPU holds, each after its GPU time, or waits for those it runs.
    void completeFrames()
    {
        // Until costs() installs the manual GPU clock, frames run on the device and this only
        // waits for them.
        if (!gpu) {
            ViewTesting::waitForFrames(host()->renderer()->getMetalDevice());
            return;
        }
        // Each held frame moves the manual clock on by gpuTime before it completes, so its GPU
        // time is exactly the one set.
        while (gpu->pendingCount() > 0) {
            clock.advance(gpuTime);
            gpu->completeNext();
        }
    }

    void tick()
    {
        // The tick only posts work to the main thread; running until idle carries it out, and
        // completing the frames presents whatever it drew before the test checks.
        CoreVideoTesting::fire(kMainDisplay);
        CoreFoundationTesting::runUntilIdle();
        completeFrames();
    }

    void drawFrame()
    {
        // Inval asks for an update; running until idle draws it unless the throttle holds it for
        // the next tick.
        view->Inval();
        CoreFoundationTesting::runUntilIdle();
        completeFrames();
    }

    // A frame, then a tick a millisecond later: the throttle counts only samples stamped before it.
    void drawFrameThenTick()
    {
        drawFrame();
        // Without this step the frame's sample and the tick would share a timestamp, and the tick
        // would not count the sample.
        CoreFoundationTesting::advanceAndRun(clock, 1ms);
        tick();
    }

    // The frames shown since the set-up.
    long frames()
    {
        // Frames still held by the manual GPU are completed first so they are counted as
        // presented.
        completeFrames();
        return static_cast<long>(presentedFrames() - framesBefore);
    }

    // The frames' command buffers in the log, leaving out those that only waited for the GPU.
    static std::vector<MetalTesting::LoggedCommandBuffer> frameBuffers(const MetalTesting::CommandLog& log)
    {
        // Buffers with no encoders are the ones that only waited for the GPU.
        std::vector<MetalTesting::LoggedCommandBuffer> buffers = log.commandBuffers();
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [](const MetalTesting::LoggedCommandBuffer& buffer) {
                                         return buffer.encoders.empty();
                                     }),
                      buffers.end());
        return buffers;
    }

    // Each frame takes `cpu` on the CPU and reports `gpu` on the GPU.
    void costs(std::chrono::nanoseconds cpu, std::chrono::nanoseconds gpuCost)
    {
        // The draw advances the manual clock by `cpu`, so the frame's measured render time
        // includes it.
        view->onDraw = [this, cpu](Pellix::DrawingContext&) { clock.advance(cpu); };
        gpuTime = gpuCost;
        // On the first call this waits for frames already on the device before switching to the
        // manual GPU clock; later calls only change the costs.
        if (!gpu) {
            completeFrames();
            gpu.emplace();
        }
    }

    std::vector<std::string> throttleLines(const DarwinTesting::LogCapture& log) const
    {
        std::vector<std::string> lines;
        for (const std::string& text : log.texts(DarwinTesting::LogSource::OSLog)) {
            // rfind at position 0 is a prefix test; the text from ", Render callback" on is cut,
            // and a line without it is kept whole because find returns npos.
            if (text.rfind("Throttle", 0) == 0) {
                lines.push_back(text.substr(0, text.find(", Render callback")));
            }
        }
        return lines;
    }

    // Empty until costs(); afterwards frames complete only inside completeFrames.
    std::optional<MetalTesting::ManualGPUClock> gpu;
    unsigned long framesBefore = 0;
    std::chrono::nanoseconds gpuTime{0};
    NS::Window* window = nullptr;
};

// The parameter says whether a timer client is registered during the test.
class FrameLoopThrottleTest : public FrameLoopTest, public testing::WithParamInterface<bool>
{};

TEST_P(FrameLoopThrottleTest, ARenderTimeReachingTheRefreshPeriodThrottlesUntilACheckFiveSecondsLater)
{
    CountingClient client;
    if (GetParam()) {
        view->registerTimerClient(&client);
    }
    DarwinTesting::LogCapture log;
    costs(10ms, 7ms);
    tick();
    // Only the cheap set-up frames have been sampled, so the tick leaves the throttle off.
    EXPECT_FALSE(host()->isDrawingThrottled());
    drawFrameThenTick();
    // 10 ms of CPU plus 7 ms of GPU is 17 ms, not below the 16.666666 ms refresh period, so the
    // tick turns the throttle on.
    EXPECT_TRUE(host()->isDrawingThrottled());

    // 3 s later no check is made, although no sample is left in the window.
    CoreFoundationTesting::advanceAndRun(clock, 3s);
    tick();
    EXPECT_TRUE(host()->isDrawingThrottled());

    // While throttled an update waits for the next tick.
    CoreFoundationTesting::advanceAndRun(clock, 1500ms);
    // From here each frame takes 5 ms + 3 ms = 8 ms, below the period, matching the second
    // expected log line.
    costs(5ms, 3ms);
    const long before = frames();
    drawFrame();
    // Throttled, the update is not drawn until a tick comes.
    EXPECT_EQ(frames(), before);
    tick();
    EXPECT_EQ(frames(), before + 1);
    // 4.5 s after the throttle came on no check has been made yet, so it is still on.
    EXPECT_TRUE(host()->isDrawingThrottled());

    CoreFoundationTesting::advanceAndRun(clock, 1500ms);
    tick();
    // 6 s after it came on, the check sees the 8 ms render and turns the throttle off.
    EXPECT_FALSE(host()->isDrawingThrottled());
    const std::vector<std::string> expected{
        "Throttle enabled: Render duration: 17.000000 ms, Refresh period: 16.666666 ms",
        "Throttle disabled: Render duration: 8.000000 ms, Refresh period: 16.666666 ms"};
    // The throttle engages with or without a client, but its log lines are expected only when a
    // client is registered.
    EXPECT_EQ(throttleLines(log), GetParam() ? expected : std::vector<std::string>{});
    if (GetParam()) {
        view->unregisterTimerClient(&client);
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutClient, FrameLoopThrottleTest, testing::Bool());

struct EdgeRow
{
    // The GPU time in nanoseconds; every row adds 10 ms of CPU time.
    std::uint64_t gpu;
    bool throttled;
};

void PrintTo(const EdgeRow& row, std::ostream* out)
{
    *out << "GPU " << row.gpu << " ns";
}

class FrameLoopEdgeTest : public FrameLoopTest, public testing::WithParamInterface<EdgeRow>
{};

TEST_P(FrameLoopEdgeTest, ARenderTimeEqualToTheRefreshPeriodThrottles)
{
    costs(10ms, std::chrono::nanoseconds(GetParam().gpu));
    tick();
    drawFrameThenTick();
    EXPECT_EQ(host()->isDrawingThrottled(), GetParam().throttled);
}

// 10 ms CPU plus (period − 10 ms) GPU is exactly 16,666,666 ns and throttles; one nanosecond less
// does not.
INSTANTIATE_TEST_SUITE_P(Edge, FrameLoopEdgeTest,
                         testing::Values(EdgeRow{kRefreshPeriod - 10'000'000 - 1, false},
                                         EdgeRow{kRefreshPeriod - 10'000'000, true}));

// The time scale of the display link's one report; none without.
class FrameLoopSampleTest : public FrameLoopTest,
                            public testing::WithParamInterface<std::optional<std::int32_t>>
{};

TEST_P(FrameLoopSampleTest, WithoutAUsableDisplayLinkSampleTheThrottleStaysOff)
{
    if (GetParam()) {
        // Calls the display link callback directly with a report whose time scale is zero or
        // negative and whose refresh period is 10.
        CVTimeStamp now{};
        CVTimeStamp output{};
        output.videoTimeScale = *GetParam();
        output.videoRefreshPeriod = 10;
        EXPECT_EQ(Pellix::DispatchRenderLoop(nullptr, &now, &output, 0, nullptr, host()), kCVReturnSuccess);
        // With a null host as the last argument the callback still reports success.
        EXPECT_EQ(Pellix::DispatchRenderLoop(nullptr, &now, &output, 0, nullptr, nullptr), kCVReturnSuccess);
        CoreFoundationTesting::runUntilIdle();
    }
    // 200 ms per frame would throttle against any usable refresh period, so staying off shows that
    // no such report was taken.
    costs(100ms, 100ms);
    drawFrame();
    // Puts the second frame a millisecond after the first frame's sample.
    CoreFoundationTesting::advanceAndRun(clock, 1ms);
    drawFrame();
    EXPECT_FALSE(host()->isDrawingThrottled());
}

INSTANTIATE_TEST_SUITE_P(Samples, FrameLoopSampleTest,
                         testing::Values(std::optional<std::int32_t>(), std::optional<std::int32_t>(0),
                                         std::optional<std::int32_t>(-1)));

TEST_F(FrameLoopTest, UpdateRequestsAreCoalescedAndThoseMadeDuringADrawAreDropped)
{
    view->requestScreenUpdate();
    // Both requests are served by the single frame counted below.
    view->requestScreenUpdate();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(frames(), 1);

    // A request made during the draw is dropped, so one more frame is shown rather than an endless
    // series.
    view->onDraw = [this](Pellix::DrawingContext&) { view->requestScreenUpdate(); };
    drawFrame();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(frames(), 2);
}

TEST_F(FrameLoopTest, TicksAnimateTheClientsAndFramesLetThemPrepare)
{
    CountingClient client;
    view->registerTimerClient(&client);
    // Registering sets the client's view; unregistering clears it to nullptr.
    EXPECT_EQ(client.getView(), view.get());
    tick();
    tick();
    drawFrame();
    // Two ticks animate twice, and the frame calls viewWillRender once.
    EXPECT_EQ(client.animated, 2);
    EXPECT_EQ(client.willRender, 1);
    view->unregisterTimerClient(&client);
    EXPECT_EQ(client.getView(), nullptr);
    tick();
    // Once unregistered, ticks no longer animate the client.
    EXPECT_EQ(client.animated, 2);
}

TEST_F(FrameLoopTest, AClientRemovingItselfWhilePreparingStaysForTheRestOfTheFrame)
{
    CountingClient leaving;
    CountingClient staying;
    view->registerTimerClient(&leaving);
    view->registerTimerClient(&staying);
    // The removal happens while the frame is calling its clients.
    leaving.onWillRender = [&] { view->unregisterTimerClient(&leaving); };
    drawFrame();
    // The other client is still prepared during the same frame.
    EXPECT_EQ(staying.willRender, 1);
    // The client's view is cleared at once, although the frame keeps it until it ends.
    EXPECT_EQ(leaving.getView(), nullptr);
    tick();
    // The next tick no longer animates it.
    EXPECT_EQ(leaving.animated, 0);
    EXPECT_EQ(staying.animated, 1);
    view->unregisterTimerClient(&staying);
}

class FrameLoopRemovalTest : public FrameLoopTest, public testing::WithParamInterface<bool>
{};

// An owner that removes another client and destroys it while the clients are called: the tick walks
// a copy and the frame defers removals, yet the client must not be called once it is gone.
TEST_P(FrameLoopRemovalTest, AClientDestroyedByAnEarlierOneIsNotCalled)
{
    const bool duringTick = GetParam();
    CountingClient owner;
    CountingClient owned;
    // The owner is registered before the owned client.
    view->registerTimerClient(&owner);
    view->registerTimerClient(&owned);
    bool destroyed = false;
    int callsAfterDestruction = 0;
    (duringTick ? owner.onAnimate : owner.onWillRender) = [&] {
        view->unregisterTimerClient(&owned);
        destroyed = true;
    };
    // Counts any call reaching the owned client after its owner removed it.
    owned.onAnimate = [&] { callsAfterDestruction += destroyed ? 1 : 0; };
    owned.onWillRender = owned.onAnimate;
    if (duringTick) {
        tick();
    } else {
        drawFrame();
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(callsAfterDestruction, 0);
    EXPECT_EQ(owned.getView(), nullptr);
    view->unregisterTimerClient(&owner);
}

INSTANTIATE_TEST_SUITE_P(TickOrFrame, FrameLoopRemovalTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return row.param ? "Tick" : "Frame";
                         });

struct ChangeRow
{
    // Used as the instance name and when printing the row.
    const char* name;
    bool registeredBefore;
    // The calls made on the client during one frame: true registers, false unregisters.
    std::vector<bool> calls;
    // Whether the client is expected to be registered after the frame.
    bool present;
};

void PrintTo(const ChangeRow& row, std::ostream* out)
{
    *out << row.name;
}

class FrameLoopClientChangeTest : public FrameLoopTest, public testing::WithParamInterface<ChangeRow>
{};

TEST_P(FrameLoopClientChangeTest, TheLastCallMadeDuringAFrameDecides)
{
    CountingClient driver;
    CountingClient changed;
    view->registerTimerClient(&driver);
    if (GetParam().registeredBefore) {
        view->registerTimerClient(&changed);
    }
    // The changes are made while the frame prepares its clients, where removals are deferred.
    driver.onWillRender = [&] {
        for (bool registers : GetParam().calls) {
            if (registers) {
                view->registerTimerClient(&changed);
            } else {
                view->unregisterTimerClient(&changed);
            }
        }
    };
    drawFrame();
    // The tick shows whether the changed client ended up registered.
    tick();
    EXPECT_EQ(changed.animated, GetParam().present ? 1 : 0);
    EXPECT_EQ(changed.getView(), GetParam().present ? view.get() : nullptr);
    view->unregisterTimerClient(&driver);
    // In the rows where it ended unregistered this unregisters an unregistered client.
    view->unregisterTimerClient(&changed);
}

INSTANTIATE_TEST_SUITE_P(Changes, FrameLoopClientChangeTest,
                         testing::Values(ChangeRow{"RegisteredThenUnregistered", false, {true, false}, false},
                                         ChangeRow{"UnregisteredThenRegistered", true, {false, true}, true},
                                         ChangeRow{"Unregistered", true, {false}, false},
                                         ChangeRow{"Registered", false, {true}, true}),
                         [](const testing::TestParamInfo<ChangeRow>& row) { return row.param.name; });

TEST_F(FrameLoopTest, StoppingTheLinkTwiceIsHarmlessAndEndsTheTicks)
{
    CountingClient client;
    view->registerTimerClient(&client);
    ASSERT_NE(host()->displayLink(), nullptr);
    host()->stopAnimationTimer();
    // The second stop finds no link and changes nothing.
    host()->stopAnimationTimer();
    EXPECT_EQ(host()->displayLink(), nullptr);
    tick();
    EXPECT_EQ(client.animated, 0);
    view->unregisterTimerClient(&client);
}

TEST_F(FrameLoopTest, ClosingTheWindowStopsTheLink)
{
    CountingClient client;
    view->registerTimerClient(&client);
    // Closing the window removes the link, so the fired display ticks no client.
    window->close();
    EXPECT_EQ(host()->displayLink(), nullptr);
    tick();
    EXPECT_EQ(client.animated, 0);
    view->unregisterTimerClient(&client);
}

// Closing the window stops the link while an update waits for a throttled tick; shown again, the
// view draws at once and its clients are animated again.
TEST_F(FrameLoopTest, AWindowClosedWhileThrottledDrawsAndAnimatesWhenShownAgain)
{
    CountingClient client;
    view->registerTimerClient(&client);
    costs(10ms, 7ms);
    tick();
    drawFrameThenTick();
    ASSERT_TRUE(host()->isDrawingThrottled());
    // Throttled, this update waits for a tick that the close below removes.
    view->Inval();
    CoreFoundationTesting::runUntilIdle();
    window->close();
    // Showing the window again must restart the link and draw the pending update.
    window->makeKeyAndOrderFront(nullptr);
    // Cheap frames, so the new link's samples do not keep the throttle on.
    costs(1ms, 1ms);
    const long before = frames();
    drawFrame();
    // Drawn at once, without waiting for a tick.
    EXPECT_EQ(frames(), before + 1);
    const int animated = client.animated;
    tick();
    // The restarted link animates the client again.
    EXPECT_EQ(client.animated, animated + 1);
    view->unregisterTimerClient(&client);
}

// Derives from HostTest, so the window opens here, inside the failing scope, rather than in a
// set-up.
class FrameLoopFailingLinkTest : public HostTest,
                                 public testing::WithParamInterface<CoreVideoTesting::FailingCall>
{};

TEST_P(FrameLoopFailingLinkTest, ALinkThatFailsLeavesNoTicksButUpdatesStillDraw)
{
    CountingClient client;
    {
        // The chosen display link call fails only while this object lives, that is while the
        // window opens.
        CoreVideoTesting::Failing failing(GetParam());
        openWindow(*view);
    }
    view->registerTimerClient(&client);
    EXPECT_EQ(host()->displayLink(), nullptr);
    CoreVideoTesting::fire(kMainDisplay);
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(client.animated, 0);
    view->calls.clear();
    view->Inval();
    CoreFoundationTesting::runUntilIdle();
    // Without a link an update is still drawn directly.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"DoDraw"}));
    // With no link there are no samples, so the throttle stays off.
    EXPECT_FALSE(host()->isDrawingThrottled());
    view->unregisterTimerClient(&client);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FrameLoopFailingLinkTest,
    testing::Values(CoreVideoTesting::FailingCall::CVDisplayLinkCreateWithActiveCGDisplays,
                    CoreVideoTesting::FailingCall::CVDisplayLinkSetCurrentCGDisplay,
                    CoreVideoTesting::FailingCall::CVDisplayLinkStart));

struct ThrowRow
{
    // True throws an NS::Exception, false a std::runtime_error.
    bool platform;
    // The end of the logged message expected for that kind of exception.
    const char* line;
};

void PrintTo(const ThrowRow& row, std::ostream* out)
{
    *out << (row.platform ? "platform exception" : "C++ exception");
}

class FrameLoopThrowTest : public FrameLoopTest, public testing::WithParamInterface<ThrowRow>
{};

TEST_P(FrameLoopThrowTest, AThrowingDrawIsLoggedAndTheRegionIsDrawnAgain)
{
    bool throws = true;
    view->onDraw = [&](Pellix::DrawingContext&) {
        // std::exchange makes only the first draw throw.
        if (std::exchange(throws, false)) {
            if (GetParam().platform) {
                throw NS::Exception("NSGenericException", "failed");
            }
            throw std::runtime_error("failed");
        }
    };
    DarwinTesting::LogCapture log;
    drawFrame();
    EXPECT_EQ(
        log.texts(DarwinTesting::LogSource::NSLog),
        (std::vector<std::string>{std::string("-[ViewMacCocoa drawIntoContext:sourceBacking:forTexture:"
                                              "inCommandBuffer:transactionsForRenderPass:] (line 944) ") +
                                  GetParam().line}));
    // The draw event context info is cleared even though the draw threw.
    EXPECT_EQ(host()->drawingContext()->GetDrawEventContextInfo(), nullptr);
    // The region the failed draw should have covered stays invalid.
    EXPECT_FALSE(view->getInvalRegion().IsEmpty());
    EXPECT_FALSE(host()->isDrawingNow());

    view->requestScreenUpdate();
    CoreFoundationTesting::runUntilIdle();
    // The calls were cleared in the set-up, so this is the failed draw followed by the one that
    // redrew the region.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"DoDraw", "DoDraw"}));
    EXPECT_TRUE(view->getInvalRegion().IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exceptions, FrameLoopThrowTest,
                         testing::Values(ThrowRow{false, "Caught a c++ exception!"},
                                         ThrowRow{true, "Caught an obj-c exception!"}));

TEST_F(FrameLoopTest, AThrowingClientDoesNotStopLaterFrames)
{
    CountingClient client;
    // Throws from viewWillRender, before the view draws.
    client.onWillRender = [] { throw std::runtime_error("failed"); };
    view->registerTimerClient(&client);
    view->Inval();
    // Called directly, displayLayer lets the client's exception reach the caller.
    EXPECT_THROW(host()->displayLayer(host()->metalLayer()), std::runtime_error);
    // The drawing flag is reset in spite of the exception, so later frames can start.
    EXPECT_FALSE(host()->isDrawingNow());
    view->unregisterTimerClient(&client);
    // Runs the update left pending by the failed frame before the calls are cleared.
    CoreFoundationTesting::runUntilIdle();
    view->calls.clear();
    drawFrame();
    EXPECT_EQ(view->calls, (std::vector<std::string>{"DoDraw"}));
}

// The backing's pixel at (x, y) of the flipped 1x view.
std::uint32_t pixelAt(const ScrollableBuffer& backing, int x, int y)
{
    std::uint32_t value = 0;
    // memcpy reads the 4-byte pixel without depending on the pointer's alignment.
    std::memcpy(&value, backing.get_unscoped_pixel_ptr(x, y), 4);
    return value;
}

// Compared against whole 32-bit pixels as pixelAt reads them.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

TEST_F(FrameLoopTest, TheFirstFrameDrawsTheWholeView)
{
    RecordingView fresh;
    auto red = std::make_shared<RedPane>();
    fresh.getRootPane()->addPane(red);
    openWindow(fresh);
    // Sized to the view's local rect once the window is open, so the pane covers the whole view.
    red->SetRect(fresh.GetLocalRect());
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(fresh.calls, (std::vector<std::string>{"DoDraw"}));
    EXPECT_TRUE(fresh.getInvalRegion().IsEmpty());
    const ScrollableBuffer& backing = *backingOf(fresh.getHostView()->renderer());
    // Samples every 7th pixel in each direction of the 200 by 200 point view.
    for (int y = 0; y < 200; y += 7) {
        for (int x = 0; x < 200; x += 7) {
            ASSERT_EQ(pixelAt(backing, x, y), kRed) << x << ' ' << y;
        }
    }
}

TEST_F(FrameLoopTest, TheCpuRenderClearsTheInvalidRectanglesThenDrawsTheViewAndItsPanes)
{
    auto red = std::make_shared<RedPane>();
    view->getRootPane()->addPane(red);
    // A red strip 15 points wide along the view's left edge.
    red->SetRect(Rect{{0, 0}, 15, 200});
    CoreFoundationTesting::runUntilIdle();
    ScrollableBuffer& backing = *backingOf(host()->renderer());
    // Every byte set to 0xFF, so any pixel the frame leaves alone reads as kWhite.
    std::memset(backing.getPixels(), 0xFF, backing.getSizeInBytes());
    view->calls.clear();

    // Invalidates x and y from 10 to 30.
    view->InvalRect(Rect{{10, 10}, 20, 20});
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(view->calls, (std::vector<std::string>{"DoDraw"}));
    EXPECT_TRUE(view->getInvalRegion().IsEmpty());
    // Checks a 5-point margin around the invalid square as well as the square itself.
    for (int y = 5; y < 35; ++y) {
        for (int x = 5; x < 35; ++x) {
            const bool invalid = x >= 10 && x < 30 && y >= 10 && y < 30;
            // Outside the square nothing changes; inside, the strip paints x 10..15 red and the
            // rest is cleared to 0.
            const std::uint32_t expected = !invalid ? kWhite : x < 15 ? kRed : 0;
            ASSERT_EQ(pixelAt(backing, x, y), expected) << x << ' ' << y;
        }
    }
}

TEST_F(FrameLoopTest, ADirtyFrameDrawsTheViewOnTheCpuAndEveryFrameCollectsTheRootPane)
{
    // The alpha expected on every collected vertex below.
    view->SetAlpha(0.5f);
    MetalTesting::CommandLog log;
    const long before = frames();
    drawFrame();
    EXPECT_EQ(view->calls, (std::vector<std::string>{"DoDraw"}));
    ASSERT_EQ(frameBuffers(log).size(), 1u);
    // Only the frame that drew on the CPU gets this label; the clean frame's buffer has an empty
    // one.
    EXPECT_EQ(frameBuffers(log)[0].label, "MyCommand");
    EXPECT_EQ(frames(), before + 1);

    // A frame with nothing invalid draws nothing on the CPU and is still presented.
    view->calls.clear();
    view->requestScreenUpdate();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_TRUE(view->calls.empty());
    ASSERT_EQ(frameBuffers(log).size(), 2u);
    EXPECT_EQ(frameBuffers(log)[1].label, "");
    EXPECT_EQ(frames(), before + 2);

    // What the renderer collects: the root pane's layers at (0, 0) with the view's alpha, over the
    // whole view.
    auto filled = std::make_shared<RedPane>();
    view->getRootPane()->addPane(filled);
    filled->SetRect({{20, 30}, 40, 50});
    // Makes the pane contribute a layer with vertices for the collector.
    filled->setWantsGradientLayer(true);
    Pellix::LayerCollector collector(1023);
    Pellix::Region region;
    // Collects outside a frame and fills the region the layers cover.
    host()->collectLayers(&collector, &region);
    const Rect covered = region.GetBoundingBox();
    // The covered region spans the whole 200 by 200 view.
    EXPECT_EQ(describe(Point{covered.width, covered.height}), "200 200");
    const Pellix::LayerCollector::RenderPasses passes = collector.finalize();
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(passes.front().getLayers().size(), 1u);
    const Pellix::LayerCollector::LayerData& layer = passes.front().getLayers().front();
    ASSERT_FALSE(layer.vertices.empty());
    // Start high so the minimum over all vertices gives the layer's top-left corner.
    float left = 1e9f;
    float top = 1e9f;
    for (const auto& triangle : layer.vertices) {
        for (const PerfVertex& vertex : triangle) {
            EXPECT_EQ(vertex.alpha, 0.5f);
            left = std::min(left, vertex.position.x);
            top = std::min(top, vertex.position.y);
        }
    }
    // The corner equals the pane's own origin, since the root pane is collected at (0, 0).
    EXPECT_EQ(left, 20.0f);
    EXPECT_EQ(top, 30.0f);
}

} // namespace
} // namespace HostTests
