/*
 * Tests the timer dispatch source and IOSleep against a manual platform clock that moves only when
 * a test advances it. Each fixture test makes a queue, an action bound to the free handler
 * timerOccurred, and a timer on that queue. The handler records the time it is given into the
 * fixture's Fired through the global pointer, and may arm the timer again. Tests read the recorded
 * times after an empty DispatchSync on the queue, so any firing already queued has run. TearDown
 * cancels and drains the queue before releasing anything.
 */
#include <DriverKit/DriverKit.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/WaitUntilHook.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Shared by the handler on the timer's queue and the test thread; lock guards all of it. With
// rearm set, each firing arms that timer again rearmBy host-time units after the time it fired at.
struct Fired
{
    std::mutex lock;
    std::vector<uint64_t> times;
    IOTimerDispatchSource* rearm = nullptr;
    uint64_t rearmBy = 0;
};

// The handler is a free function with no fixture pointer, so SetUp points this at the current
// fixture's Fired.
Fired* gFired = nullptr;

void timerOccurred(OSObject*, OSAction*, uint64_t time)
{
    std::lock_guard guard(gFired->lock);
    gFired->times.push_back(time);
    // Arms again only while fewer than three times are recorded: after the first and second
    // firings it arms, after the third it stops, so exactly three firings happen.
    if (gFired->rearm != nullptr && gFired->times.size() < 3) {
        gFired->rearm->WakeAtTime(kIOTimerClockMachAbsoluteTime, time + gFired->rearmBy, 0);
    }
}

class TimerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        gFired = &fired;
        IODispatchQueue::Create("Default", 0, 0, &queue);
        service->SetDispatchQueue("Default", queue);
        OSAction::Create(service.get(), nullptr, 0, &timerOccurred, &action);
        IOTimerDispatchSource::Create(queue, &timer);
        timer->SetHandler(action);
        timer->SetEnable(true);
    }
    void TearDown() override
    {
        // Cancel first so no new firing is queued, then an empty synchronous block waits out any
        // handler already on the queue before the objects it uses are released.
        timer->Cancel(nullptr);
        queue->DispatchSync([] {});
        OSSafeReleaseNULL(timer);
        OSSafeReleaseNULL(action);
        OSSafeReleaseNULL(queue);
    }

    std::vector<uint64_t> times()
    {
        // The empty synchronous block runs only after every block queued before it, so a firing
        // queued by the last clock advance is recorded before the copy is taken.
        queue->DispatchSync([] {});
        std::lock_guard guard(fired.lock);
        return fired.times;
    }

    // Declared first, so it is constructed before every other member and destroyed after them.
    DarwinTesting::ManualClock clock;
    Fired fired;
    OSSharedPtr<IOService> service{new IOService, OSNoRetain};
    IODispatchQueue* queue = nullptr;
    OSAction* action = nullptr;
    IOTimerDispatchSource* timer = nullptr;
};

TEST_F(TimerTest, FiresAtItsDeadline)
{
    // On this clock one millisecond is 1'000'000 host units, so advancing 1999ms leaves the
    // deadline one millisecond ahead; the handler is then given the deadline itself, not the
    // clock's later value.
    const uint64_t deadline = DarwinClock::hostNow() + 2'000'000'000;
    ASSERT_EQ(timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, deadline, 0), kIOReturnSuccess);
    clock.advance(1999ms);
    EXPECT_TRUE(times().empty());
    clock.advance(1ms);
    EXPECT_EQ(times(), std::vector<uint64_t>{deadline});
    // Ten more seconds bring no second firing: a deadline fires once.
    clock.advance(10s);
    EXPECT_EQ(times().size(), 1u);
}

TEST_F(TimerTest, HandlerArmsItAgain)
{
    fired.rearm = timer;
    fired.rearmBy = 100'000'000;
    const uint64_t start = DarwinClock::hostNow();
    timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, start + 100'000'000, 0);
    clock.advance(1s);
    // Each firing arms at its own time plus 100'000'000, giving 100ms, 200ms and 300ms; the size
    // check stops a fourth at 400ms, though the 1s advance passes it.
    EXPECT_EQ(times(),
              (std::vector<uint64_t>{start + 100'000'000, start + 200'000'000, start + 300'000'000}));
}

TEST_F(TimerTest, ArmingAgainReplacesTheDeadline)
{
    const uint64_t start = DarwinClock::hostNow();
    timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, start + 100'000'000, 0);
    // The second call replaces the first deadline: nothing by 200ms, one firing at 300ms.
    timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, start + 300'000'000, 0);
    clock.advance(200ms);
    EXPECT_TRUE(times().empty());
    clock.advance(100ms);
    EXPECT_EQ(times().size(), 1u);
}

TEST_F(TimerTest, DisabledTimerDoesNotFire)
{
    timer->SetEnable(false);
    timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, DarwinClock::hostNow() + 1'000'000, 0);
    clock.advance(10ms);
    EXPECT_TRUE(times().empty());
}

TEST_F(TimerTest, CancelDisarmsAndRunsTheHandlerOnTheQueue)
{
    timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, DarwinClock::hostNow() + 1'000'000, 0);
    bool onQueue = false;
    // The cancel block runs on the timer's queue; afterwards no firing arrives and the timer
    // refuses to arm with kIOReturnAborted.
    EXPECT_EQ(timer->Cancel([&] { onQueue = queue->OnQueue(); }), kIOReturnSuccess);
    clock.advance(10ms);
    EXPECT_TRUE(times().empty());
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(timer->WakeAtTime(kIOTimerClockMachAbsoluteTime, DarwinClock::hostNow() + 1, 0),
              kIOReturnAborted);
}

TEST(IOSleep, WaitsOnThePlatformClock)
{
    DarwinTesting::ManualClock clock;
    const uint64_t start = DarwinClock::hostNow();
    std::thread sleeper([] { IOSleep(500); });
    // Polls until the sleeping thread has left its deadline with the clock; the deadline of start
    // plus 500'000'000 shows IOSleep's argument is milliseconds.
    EXPECT_TRUE(DarwinTesting::eventually([&] { return clock.nextDeadline() != DarwinClock::kNever; }));
    EXPECT_EQ(clock.nextDeadline(), start + 500'000'000);
    clock.advance(500ms);
    sleeper.join();
}

// A driver's thread that moves the manual clock itself moves it to its sleep's deadline, as it does
// entering mach_wait_until, and the sleep ends with no one else advancing the clock.
TEST(IOSleep, AWaitUntilHookMovesTheClockToTheSleepsDeadline)
{
    DarwinTesting::ManualClock clock;
    const uint64_t end = DarwinClock::hostNow() + 2'000'000;
    std::atomic<uint64_t> told{0};
    const DarwinTesting::WaitUntilHook hook([&](uint64_t hostTime) {
        told = hostTime;
        clock.advanceTo(hostTime);
    });
    std::thread sleeper([] { IOSleep(2); });
    const bool moved = DarwinTesting::eventually([&] { return DarwinClock::hostNow() >= end; });
    // If the hook never moved the clock, the test moves it so join cannot hang, and the
    // expectation below reports the failure.
    if (!moved) {
        clock.advanceTo(end);
    }
    sleeper.join();
    EXPECT_TRUE(moved);
    EXPECT_EQ(told.load(), end);
}

} // namespace
