/*
 * Drives CoreVideo display links against simulated displays and a manual clock, checking return
 * codes, which links a fire reaches, the time stamps passed to callbacks, and how stop and release
 * behave while a callback runs. Each test gets a DisplayLink fixture whose ManualClock holds time
 * still until the test advances it, and TearDown restores the default displays. Tests holding a
 * CoreVideoTesting::ManualLinks tick links only through fire(display), on the calling thread.
 * Without it, each started link ticks on its own thread once per period of the manual clock.
 * DisplayLinkModes runs the stop and release cases once in each mode.
 */
#include "LinkFixture.h"

#include <CoreGraphicsTesting/Displays.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using CoreVideoTests::RecordedLink;
using DarwinTesting::eventually;

namespace {

// 10/600 s, in nanoseconds as the clock counts them.
constexpr uint64_t kPeriod = 16666666;

class DisplayLink : public testing::Test
{
protected:
    // Tests change the display set with setDisplays, and resetting it here keeps one test's
    // displays from leaking into the next.
    void TearDown() override { CoreGraphicsTesting::resetDisplays(); }

    // Waits until a link's thread blocks until `deadline`, so that an advance sees it.
    [[nodiscard]] bool threadWaitsUntil(uint64_t deadline) const
    {
        // Polls rather than checking once, because the link's thread registers its wait at a
        // moment the test cannot otherwise observe.
        return eventually([&] { return fClock.nextDeadline() == deadline; });
    }

    DarwinTesting::ManualClock fClock;
};

TEST_F(DisplayLink, ReturnCodes)
{
    // Holding ManualLinks for the whole test means started links tick only on fire, so no link
    // ticks on its own while the cases run.
    CoreVideoTesting::ManualLinks manual;
    struct Case
    {
        const char* what;
        std::function<CVReturn(CVDisplayLinkRef)> call;
        CVReturn expected;
    };
    // Each case runs on a fresh RecordedLink, which already has a callback and is bound to the
    // main display; the link is released at the end of its iteration, whether or not it is
    // running.
    const Case cases[] = {
        {"start without callback",
         [](CVDisplayLinkRef link) {
             // Clearing the callback that RecordedLink installed is the only way to reach the
             // not-set error.
             CVDisplayLinkSetOutputCallback(link, nullptr, nullptr);
             return CVDisplayLinkStart(link);
         },
         kCVReturnDisplayLinkCallbacksNotSet},
        {"start twice",
         [](CVDisplayLinkRef link) {
             CVDisplayLinkStart(link);
             return CVDisplayLinkStart(link);
         },
         kCVReturnDisplayLinkAlreadyRunning},
        {"stop a stopped link", [](CVDisplayLinkRef link) { return CVDisplayLinkStop(link); },
         kCVReturnDisplayLinkNotRunning},
        {"bind to an unknown display",
         [](CVDisplayLinkRef link) { return CVDisplayLinkSetCurrentCGDisplay(link, 3); },
         kCVReturnInvalidDisplay},
        {"start on a detached display",
         [](CVDisplayLinkRef link) {
             // Binding to display 2 succeeds while that display exists. Replacing the display set
             // with only the first default display then removes it, so the error comes from start
             // rather than from the binding.
             CVDisplayLinkSetCurrentCGDisplay(link, 2);
             CoreGraphicsTesting::setDisplays({CoreGraphicsTesting::defaultDisplays()[0]});
             return CVDisplayLinkStart(link);
         },
         kCVReturnInvalidDisplay},
        {"stop a started link",
         [](CVDisplayLinkRef link) {
             CVDisplayLinkStart(link);
             return CVDisplayLinkStop(link);
         },
         kCVReturnSuccess},
        {"a NULL link", [](CVDisplayLinkRef) { return CVDisplayLinkStart(nullptr); }, kCVReturnError},
    };
    for (const Case& c : cases) {
        RecordedLink link;
        EXPECT_EQ(c.call(link.get()), c.expected) << c.what;
        // The detached-display case shrinks the display set, and restoring it lets later cases
        // bind display 2 again.
        CoreGraphicsTesting::resetDisplays();
    }
}

TEST_F(DisplayLink, FireReachesTheRunningLinksOfThatDisplayOnly)
{
    CoreVideoTesting::ManualLinks manual;
    RecordedLink first, second, other, idle, stopped;
    // other is bound to display 2 and idle is never started, so together with stopped they show
    // that a fire reaches only the running links of the fired display.
    CVDisplayLinkSetCurrentCGDisplay(other.get(), 2);
    for (RecordedLink* link : {&first, &second, &other, &stopped}) {
        ASSERT_EQ(CVDisplayLinkStart(link->get()), kCVReturnSuccess);
    }
    CVDisplayLinkStop(stopped.get());

    fClock.advance(std::chrono::milliseconds(50));
    // fire delivers on the calling thread, hence the thread id check. With the default 1/1
    // timebase, host ticks are nanoseconds, so the output stamp is now plus kPeriod.
    CoreVideoTesting::fire(1);
    for (RecordedLink* link : {&first, &second}) {
        const auto ticks = link->ticks();
        ASSERT_EQ(ticks.size(), 1u);
        EXPECT_EQ(ticks[0].thread, std::this_thread::get_id());
        EXPECT_EQ(ticks[0].now.hostTime, mach_absolute_time());
        EXPECT_EQ(ticks[0].output.hostTime, mach_absolute_time() + kPeriod);
        EXPECT_EQ(ticks[0].output.videoRefreshPeriod, 10);
        EXPECT_EQ(ticks[0].output.videoTimeScale, 600);
    }
    for (RecordedLink* link : {&other, &idle, &stopped}) {
        EXPECT_TRUE(link->ticks().empty());
    }

    // At the 1/1 timebase, 7 ms is 7,000,000 host ticks, and fire(2) stamps other with the time
    // after the advance.
    const uint64_t before = mach_absolute_time();
    fClock.advance(std::chrono::milliseconds(7));
    CoreVideoTesting::fire(2);
    ASSERT_EQ(other.ticks().size(), 1u);
    EXPECT_EQ(other.ticks()[0].now.hostTime, before + 7000000);
    // first is on display 1, so the second fire leaves it at one tick.
    EXPECT_EQ(first.ticks().size(), 1u);
    CVDisplayLinkStop(first.get());
    CVDisplayLinkStop(second.get());
    CVDisplayLinkStop(other.get());
}

TEST_F(DisplayLink, TimeStampsCountHostTicksOfAScaledTimebase)
{
    // 125 / 3 ns: a 24 MHz counter. One period is 400,000 ticks.
    DarwinTesting::ScopedTimebase timebase(125, 3);
    CoreVideoTesting::ManualLinks manual;
    RecordedLink link;
    CVDisplayLinkStart(link.get());
    // 3 s is exactly 72,000,000 ticks of 125/3 ns, so the first fire falls on a tick boundary.
    fClock.advance(std::chrono::seconds(3));
    CoreVideoTesting::fire(1);
    // kPeriod alone is 399,999.98 ticks; two more nanoseconds make 400,000.03, so the span between
    // the fires holds a full 400,000 ticks.
    fClock.advance(std::chrono::nanoseconds(kPeriod + 2));
    CoreVideoTesting::fire(1);
    const auto ticks = link.ticks();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1].now.hostTime, mach_absolute_time());
    EXPECT_EQ(ticks[1].now.hostTime - ticks[0].now.hostTime, 400000u);
    EXPECT_EQ(ticks[0].output.hostTime - ticks[0].now.hostTime, 400000u);
    // videoTime counts in the display's time scale of 600, so one period is 10 there whatever the
    // host timebase.
    EXPECT_EQ(ticks[0].output.videoTime - ticks[0].now.videoTime, 10);
    EXPECT_EQ(ticks[1].now.videoTime - ticks[0].now.videoTime, 10);
    CVDisplayLinkStop(link.get());
}

TEST_F(DisplayLink, AThreadedLinkTicksOncePerPeriodOnItsOwnThread)
{
    // With no ManualLinks, the started link runs its own thread, which sleeps on the manual clock.
    RecordedLink link;
    const uint64_t start = mach_absolute_time();
    ASSERT_EQ(CVDisplayLinkStart(link.get()), kCVReturnSuccess);
    // Until the thread has registered its wait for the first period, an advance cannot be relied
    // on to wake it. No tick exists before time moves.
    ASSERT_TRUE(threadWaitsUntil(start + kPeriod));
    EXPECT_TRUE(link.ticks().empty());

    fClock.advance(std::chrono::nanoseconds(kPeriod));
    ASSERT_EQ(link.ticks().size(), 1u);
    // An advance returns only after the threads it woke have served their wake and blocked again,
    // so counts are read without polling. From start + kPeriod, this advance reaches start +
    // 4*kPeriod - 1: it ticks at 2 and 3 periods but not at the fourth.
    fClock.advance(std::chrono::nanoseconds(3 * kPeriod - 1));
    EXPECT_EQ(link.ticks().size(), 3u);
    fClock.advance(std::chrono::nanoseconds(1));
    const auto ticks = link.ticks();
    ASSERT_EQ(ticks.size(), 4u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        // Tick i is stamped at start + (i + 1) periods, and its output time is one period after
        // that.
        EXPECT_EQ(ticks[i].now.hostTime, start + (i + 1) * kPeriod);
        EXPECT_EQ(ticks[i].output.hostTime, start + (i + 2) * kPeriod);
        EXPECT_NE(ticks[i].thread, std::this_thread::get_id());
        EXPECT_EQ(ticks[i].thread, ticks[0].thread);
    }

    EXPECT_EQ(CVDisplayLinkStop(link.get()), kCVReturnSuccess);
    // Stopping ends the link's thread, so no wait stays registered and the following advance adds
    // no tick.
    EXPECT_EQ(fClock.nextDeadline(), DarwinClock::kNever) << "the link's thread is gone";
    fClock.advance(std::chrono::nanoseconds(5 * kPeriod));
    EXPECT_EQ(link.ticks().size(), 4u);
}

TEST_F(DisplayLink, TheActualPeriodIsTheStartedDisplays)
{
    auto displays = CoreGraphicsTesting::defaultDisplays();
    // The test binds this entry as display 2, and its period becomes 1/120 s.
    displays[1].refreshPeriod = 1;
    displays[1].refreshTimeScale = 120;
    CoreGraphicsTesting::setDisplays(displays);
    CoreVideoTesting::ManualLinks manual;
    RecordedLink link;
    // Before any start, the link reports 0.0.
    EXPECT_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link.get()), 0.0);
    CVDisplayLinkStart(link.get());
    EXPECT_DOUBLE_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link.get()), 10.0 / 600);
    CVDisplayLinkStop(link.get());
    CVDisplayLinkSetCurrentCGDisplay(link.get(), 2);
    CVDisplayLinkStart(link.get());
    EXPECT_DOUBLE_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link.get()), 1.0 / 120);
    CVDisplayLinkStop(link.get());
    // After a stop, the link keeps reporting the period of the display it last ran on.
    EXPECT_DOUBLE_EQ(CVDisplayLinkGetActualOutputVideoRefreshPeriod(link.get()), 1.0 / 120);
}

TEST_F(DisplayLink, EveryStopWaitsForACallbackInProgress)
{
    CoreVideoTesting::ManualLinks manual;
    RecordedLink link;
    std::atomic<bool> secondStopBegins{false};
    std::atomic<bool> callbackDone{false};
    link.setDuringTick([&](RecordedLink& self) {
        // Holds the callback until the first stop has begun and the second is about to.
        EXPECT_TRUE(eventually([&] { return !CVDisplayLinkIsRunning(self.get()); }));
        EXPECT_TRUE(eventually([&] { return secondStopBegins.load(); }));
        callbackDone = true;
    });
    CVDisplayLinkStart(link.get());
    // fire runs the callback on this extra thread, which stays inside the callback until both
    // stops have begun.
    std::thread firing([] { CoreVideoTesting::fire(1); });
    // A recorded tick means the callback has reached its during-tick action.
    ASSERT_TRUE(eventually([&] { return !link.ticks().empty(); }));
    std::thread firstStop([&] {
        EXPECT_EQ(CVDisplayLinkStop(link.get()), kCVReturnSuccess);
        EXPECT_TRUE(callbackDone) << "the stop returned while the callback ran";
    });
    // The link reads as not running once the first stop has begun, while that stop still waits for
    // the callback.
    ASSERT_TRUE(eventually([&] { return !CVDisplayLinkIsRunning(link.get()); }));
    secondStopBegins = true;
    // A second stop reports NotRunning, yet it too must wait for the callback before returning.
    EXPECT_EQ(CVDisplayLinkStop(link.get()), kCVReturnDisplayLinkNotRunning);
    EXPECT_TRUE(callbackDone) << "a stop of a link already stopping returned while its callback ran";
    firstStop.join();
    firing.join();
}

TEST_F(DisplayLink, CallbacksStoppingTheirLinkTogetherDoNotWaitForEachOther)
{
    CoreVideoTesting::ManualLinks manual;
    RecordedLink link;
    std::atomic<int> inside{0};
    std::mutex lock;
    std::vector<CVReturn> results;
    link.setDuringTick([&](RecordedLink& self) {
        inside.fetch_add(1);
        // Each callback waits until both fires are inside it, so each stop runs while the other
        // callback is still in progress. If a stop from a callback waited for other callbacks,
        // neither would return.
        EXPECT_TRUE(eventually([&] { return inside.load() == 2; }));
        const CVReturn result = CVDisplayLinkStop(self.get());
        std::lock_guard guard(lock);
        results.push_back(result);
    });
    CVDisplayLinkStart(link.get());
    std::thread first([] { CoreVideoTesting::fire(1); });
    std::thread second([] { CoreVideoTesting::fire(1); });
    first.join();
    second.join();
    // Sorting makes the comparison independent of which callback's stop came first; exactly one
    // stop finds the link running.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<CVReturn>{kCVReturnDisplayLinkNotRunning, kCVReturnSuccess}));
}

struct Mode
{
    const char* name;
    bool manual;
};

// gtest uses PrintTo to show the parameter in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

class DisplayLinkModes : public DisplayLink, public testing::WithParamInterface<Mode>
{
protected:
    // One tick of the running link on display 1, in the mode of the case.
    void tickOnce(uint64_t deadline)
    {
        // Manual mode fires display 1 directly on this thread. Threaded mode waits for the link's
        // thread to sleep until deadline, then moves time one period; callers pass now + kPeriod,
        // so that sleep ends.
        if (GetParam().manual) {
            CoreVideoTesting::fire(1);
        } else {
            ASSERT_TRUE(threadWaitsUntil(deadline));
            fClock.advance(std::chrono::nanoseconds(kPeriod));
        }
    }

    // Built from the parameter during fixture construction, so in manual mode ManualLinks is in
    // force before any test body starts a link and lasts until the fixture is destroyed.
    std::optional<CoreVideoTesting::ManualLinks> fManual =
        GetParam().manual ? std::make_optional<CoreVideoTesting::ManualLinks>() : std::nullopt;
};

TEST_P(DisplayLinkModes, AStopFromTheCallbackDoesNotWaitForItself)
{
    // Starts at kCVReturnError so that only a stop made by the callback can satisfy the wait
    // below.
    std::atomic<CVReturn> stopped{kCVReturnError};
    RecordedLink link;
    link.setDuringTick([&](RecordedLink& self) { stopped = CVDisplayLinkStop(self.get()); });
    CVDisplayLinkStart(link.get());
    tickOnce(mach_absolute_time() + kPeriod);
    ASSERT_TRUE(eventually([&] { return stopped.load() == kCVReturnSuccess; }));
    EXPECT_FALSE(CVDisplayLinkIsRunning(link.get()));
    // Three periods of time plus an explicit fire cover both modes: neither the link's thread nor
    // a fire may tick the stopped link again.
    fClock.advance(std::chrono::nanoseconds(3 * kPeriod));
    CoreVideoTesting::fire(1);
    EXPECT_EQ(link.ticks().size(), 1u);
}

TEST_P(DisplayLinkModes, ReleasingARunningLinkStopsIt)
{
    // The witness goes on ticking beside the released link.
    RecordedLink link, witness;
    const uint64_t start = mach_absolute_time();
    CVDisplayLinkStart(link.get());
    CVDisplayLinkStart(witness.get());
    tickOnce(start + kPeriod);
    // Both links must have ticked once before the release, so the counts after the second tick
    // separate the released link from the witness.
    ASSERT_TRUE(eventually([&] { return link.ticks().size() == 1 && witness.ticks().size() == 1; }));
    // Drops the last reference while the link runs, with no stop first.
    link.release();
    tickOnce(start + 2 * kPeriod);
    EXPECT_EQ(witness.ticks().size(), 2u);
    EXPECT_EQ(link.ticks().size(), 1u);
    CVDisplayLinkStop(witness.get());
    EXPECT_EQ(fClock.nextDeadline(), DarwinClock::kNever) << "no thread of either link waits";
}

TEST_P(DisplayLinkModes, ALinkReleasedByItsOwnCallbackStops)
{
    RecordedLink link;
    // The callback drops the link's last reference from inside its own tick, which leaves get()
    // null.
    link.setDuringTick([](RecordedLink& self) { self.release(); });
    CVDisplayLinkStart(link.get());
    tickOnce(mach_absolute_time() + kPeriod);
    ASSERT_TRUE(eventually([&] { return link.get() == nullptr; }));
    // kNever as the next deadline means no link thread still waits on the clock.
    ASSERT_TRUE(eventually([&] { return fClock.nextDeadline() == DarwinClock::kNever; }));
    fClock.advance(std::chrono::nanoseconds(3 * kPeriod));
    CoreVideoTesting::fire(1);
    EXPECT_EQ(link.ticks().size(), 1u);
}

// The name generator gives the cases the suffixes Manual and Threaded instead of indices.
INSTANTIATE_TEST_SUITE_P(Modes, DisplayLinkModes,
                         testing::Values(Mode{"Manual", true}, Mode{"Threaded", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayLink, InjectedFailuresChangeNothing)
{
    CoreVideoTesting::ManualLinks manual;
    using CoreVideoTesting::FailingCall;
    {
        // Failing makes the named call fail while it is in scope, and a failed create must leave
        // the out pointer null.
        CoreVideoTesting::Failing failing(FailingCall::CVDisplayLinkCreateWithActiveCGDisplays);
        CVDisplayLinkRef link = nullptr;
        EXPECT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnError);
        EXPECT_EQ(link, nullptr);
    }
    RecordedLink link;
    {
        CoreVideoTesting::Failing failing(FailingCall::CVDisplayLinkSetCurrentCGDisplay);
        // The failed binding must leave the link on the main display, which the fire(1) below
        // checks.
        EXPECT_EQ(CVDisplayLinkSetCurrentCGDisplay(link.get(), 2), kCVReturnError);
    }
    {
        CoreVideoTesting::Failing failing(FailingCall::CVDisplayLinkStart);
        EXPECT_EQ(CVDisplayLinkStart(link.get()), kCVReturnError);
        EXPECT_FALSE(CVDisplayLinkIsRunning(link.get()));
    }
    ASSERT_EQ(CVDisplayLinkStart(link.get()), kCVReturnSuccess) << "the switches are off again";
    CoreVideoTesting::fire(1);
    EXPECT_EQ(link.ticks().size(), 1u) << "still bound to the main display";
    // Display 2 still exists, and binding works again once the failing scope has ended.
    EXPECT_EQ(CVDisplayLinkSetCurrentCGDisplay(link.get(), 2), kCVReturnSuccess);
    CVDisplayLinkStop(link.get());
}

} // namespace
