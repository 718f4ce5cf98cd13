// The application's periodic-event timer on the manual clock: armed for the list's earliest next
// run, in whole milliseconds, left alone while it fires early enough, and disarmed when the list
// empties. What is armed is read from the main run loop's next timer deadline once the loop has
// served what is ready (the work loop sets its run-loop timer in a pass of its own).

#include "ApplicationFixture.h"

#include "Basics/SystemTime.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <mach/mach_time.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using ApplicationTesting::CountedEvent;
using ApplicationTesting::text;
using Pellix::Application;
using Pellix::PeriodicEventList;

namespace {

constexpr double kHundredHertz = 100.0;
constexpr uint64_t kPeriod = 10'000'000;

class PeriodicTimerTest : public ApplicationTesting::ApplicationFixture
{
protected:
    PeriodicTimerTest() : fStart(mach_absolute_time()) {}
    ~PeriodicTimerTest() override { fApplication.reset(); }

    // A 100 Hz event whose next run lies `dueIn` from the start of the case (negative: past).
    std::shared_ptr<CountedEvent> eventDueAt(std::chrono::nanoseconds dueIn, bool oneShot = false) const
    {
        auto event = std::make_shared<CountedEvent>(kHundredHertz, oneShot);
        event->fLastRunTime = fStart + dueIn.count() - kPeriod;
        return event;
    }
    static uint64_t armedDeadline()
    {
        CoreFoundationTesting::runUntilIdle();
        return CoreFoundationTesting::nextTimerDeadline();
    }
    // The run loop keeps its deadlines in whole microseconds.
    void expectArmedAt(std::chrono::nanoseconds offset) const
    {
        EXPECT_NEAR(double(armedDeadline()), double(at(offset)), 1000.0);
    }
    uint64_t at(std::chrono::nanoseconds offset) const { return fStart + offset.count(); }
    static PeriodicEventList& list() { return PeriodicEventList::Get(); }

    const uint64_t fStart;
    std::unique_ptr<Application> fApplication =
        std::make_unique<Application>(Application::PlatformParameters(), text("Timer"));
};

TEST_F(PeriodicTimerTest, IsDisarmedWithoutEvents)
{
    EXPECT_EQ(armedDeadline(), DarwinClock::kNever);
}

TEST_F(PeriodicTimerTest, AnEventDueInThePastArmsItForNow)
{
    auto event = eventDueAt(-25ms);
    list().addEvent(event);
    expectArmedAt(10ms);
    EXPECT_EQ(event->fRuns, 1);
}

TEST_F(PeriodicTimerTest, AnEventDueLaterArmsItInWholeMilliseconds)
{
    list().addEvent(eventDueAt(20'400us));
    expectArmedAt(20ms);
}

struct ArmingCase
{
    const char* fName;
    // The second event's next run, from the start of the case; the first one's is 20 ms, and the
    // second one is added 4.5 ms later.
    std::chrono::nanoseconds fSecondDueIn;
    std::chrono::nanoseconds fArmedFor;
};

class PeriodicTimerArming : public PeriodicTimerTest, public testing::WithParamInterface<ArmingCase>
{};

TEST_P(PeriodicTimerArming, IsReArmedOnlyForAnEarlierRun)
{
    list().addEvent(eventDueAt(20ms));
    expectArmedAt(20ms);
    fClock.advance(4'500us);
    list().addEvent(eventDueAt(GetParam().fSecondDueIn));
    expectArmedAt(GetParam().fArmedFor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodicTimerArming,
    testing::Values(
        // Armed again from 4.5 ms it would fire at 19.5 ms (15.5 ms truncated): it stays at 20 ms.
        ArmingCase{"LaterEventKeepsIt", 30ms, 20ms}, ArmingCase{"EqualTimeKeepsIt", 20ms, 20ms},
        // 5.5 ms from 4.5 ms, truncated to whole milliseconds.
        ArmingCase{"EarlierEventReArmsIt", 10ms, 9'500us}),
    [](const testing::TestParamInfo<ArmingCase>& info) { return info.param.fName; });

// A timer still armed for the earlier time would keep that time when a later event comes.
TEST_F(PeriodicTimerTest, RemovingTheLastEventDisarmsIt)
{
    auto first = eventDueAt(20ms);
    list().addEvent(first);
    expectArmedAt(20ms);
    list().removeEvent(first);
    list().addEvent(eventDueAt(40ms));
    expectArmedAt(40ms);
}

TEST_F(PeriodicTimerTest, AOneShotEventAlreadyDueRunsAtTheNextTurnOfTheMainLoopAndDisarmsIt)
{
    auto event = eventDueAt(-1ms, true);
    list().addEvent(event);
    EXPECT_EQ(event->fRuns, 0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    EXPECT_EQ(event->fRuns, 1);
    EXPECT_FALSE(list().haveEvent(event));
    list().addEvent(eventDueAt(40ms));
    expectArmedAt(40ms);
}

TEST_F(PeriodicTimerTest, ARepeatingEventReArmsItForItsNextRunAfterEachRun)
{
    auto event = eventDueAt(20ms);
    list().addEvent(event);
    CoreFoundationTesting::advanceAndRun(fClock, 20ms);
    EXPECT_EQ(event->fRuns, 1);
    expectArmedAt(30ms);
    CoreFoundationTesting::advanceAndRun(fClock, 10ms);
    EXPECT_EQ(event->fRuns, 2);
    expectArmedAt(40ms);
}

TEST_F(PeriodicTimerTest, IsGoneWithTheApplication)
{
    list().addEvent(eventDueAt(20ms));
    fApplication.reset();
    EXPECT_EQ(armedDeadline(), DarwinClock::kNever);
    auto later = eventDueAt(-1ms, true);
    list().addEvent(later);
    EXPECT_EQ(armedDeadline(), DarwinClock::kNever);
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(later->fRuns, 0);
}

} // namespace
