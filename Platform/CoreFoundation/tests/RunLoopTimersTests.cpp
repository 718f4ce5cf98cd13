/*
 * Tests run-loop timers on the current thread or on a LoopThread, mostly under the manual clock so
 * fire dates can be checked to within 1e-6 s. Firings records each callout's clock, fire date and
 * thread under a lock, publishes the count through a Signal, then runs an optional fThen hook that
 * tests use to re-arm, block or record order. Cases cover past dates, ordering among due timers,
 * heap churn, wake-ups from other threads, late repeating timers, deadlines per mode, ownership by
 * one loop, removal versus invalidation, and exceptions thrown from callouts. Timers are released
 * with dispose, or with CFRelease alone once no loop holds them.
 */
#include "RunLoopTestThread.h"

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>

using namespace std::chrono_literals;
using RunLoopTesting::CountingSource;
using RunLoopTesting::LoopThread;
using RunLoopTesting::Signal;

namespace {

// Records each callout: the clock and the timer's fire date as it ran, and the thread.
struct Firings
{
    // Guards the three vectors, which callouts fill on the loop's thread while tests may read them
    // from another.
    std::mutex fLock;
    std::vector<CFAbsoluteTime> fNow;
    std::vector<CFAbsoluteTime> fDates;
    std::vector<std::thread::id> fThreads;
    // 1-based count of callouts, stored inside fFired's notify, so a waiter that sees it also sees
    // the vectors filled.
    std::atomic<int> fCount{0};
    // Runs after the record and outside the lock, with the timer and this callout's 1-based count;
    // set it before the timer can fire.
    std::function<void(CFRunLoopTimerRef, int)> fThen;
    Signal fFired;

    static void callout(CFRunLoopTimerRef timer, void* info)
    {
        auto* self = static_cast<Firings*>(info);
        int count;
        {
            std::lock_guard lock(self->fLock);
            self->fNow.push_back(CFAbsoluteTimeGetCurrent());
            self->fDates.push_back(CFRunLoopTimerGetNextFireDate(timer));
            self->fThreads.push_back(std::this_thread::get_id());
            // Taken under the same lock as the pushes, so the count matches this callout's
            // entries.
            count = int(self->fNow.size());
        }
        self->fFired.notify([self, count] { self->fCount.store(count); });
        if (self->fThen) {
            self->fThen(timer, count);
        }
    }

    CFRunLoopTimerRef makeTimer(CFAbsoluteTime date, CFTimeInterval interval, CFIndex order = 0)
    {
        CFRunLoopTimerContext context{};
        context.info = this;
        // Flags 0; `order` breaks ties between timers due at the same date, as the ordering test
        // shows.
        return CFRunLoopTimerCreate(kCFAllocatorDefault, date, interval, 0, order, callout, &context);
    }
};

void dispose(CFRunLoopTimerRef timer)
{
    // Invalidating first takes the timer out of every loop and mode before the test's reference is
    // dropped.
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}

class RunLoopTimerPastDate : public testing::TestWithParam<CFAbsoluteTime>
{};

TEST_P(RunLoopTimerPastDate, FiresAtTheNextPass)
{
    Firings firings;
    CFRunLoopTimerRef timer = firings.makeTimer(GetParam(), 0);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);

    // Timeout 0 makes a single pass, which fires the due one-shot once and returns.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);

    EXPECT_EQ(firings.fCount.load(), 1);
    dispose(timer);
}

// Each date lies before the time the run starts, so every case expects exactly one firing.
INSTANTIATE_TEST_SUITE_P(RunLoopTimers, RunLoopTimerPastDate,
                         testing::Values(0.0, 10000000.0, CFAbsoluteTimeGetCurrent() - 1));

TEST(RunLoopTimers, DueTimersFireInDateOrderThenOrderThenCreation)
{
    struct Tag
    {
        CFAbsoluteTime fDate;
        CFIndex fOrder;
        int fIndex;
        std::vector<int>* fFired;
    };
    std::vector<int> fired;
    // Expected order: index 3 (earliest), 2 (order 0), 0 and 1 (order 1, by creation).
    Tag tags[] = {{20.0, 1, 0, &fired}, {20.0, 1, 1, &fired}, {20.0, 0, 2, &fired}, {10.0, 5, 3, &fired}};
    std::vector<CFRunLoopTimerRef> timers;
    for (Tag& tag : tags) {
        CFRunLoopTimerContext context{};
        context.info = &tag;
        timers.push_back(CFRunLoopTimerCreate(
            kCFAllocatorDefault, tag.fDate, 0, 0, tag.fOrder,
            [](CFRunLoopTimerRef, void* info) {
                auto* tag = static_cast<Tag*>(info);
                tag->fFired->push_back(tag->fIndex);
            },
            &context));
    }
    // Added out of creation order: 1 is added before 0 yet fires after it, so creation, not
    // adding, breaks the last tie.
    for (int index : {1, 3, 0, 2}) {
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timers[index], kCFRunLoopDefaultMode);
    }

    // Both dates are long past, so one pass fires all four one-shots; that is why only CFRelease
    // follows.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);

    EXPECT_EQ(fired, (std::vector<int>{3, 2, 0, 1}));
    for (CFRunLoopTimerRef timer : timers) {
        CFRelease(timer);
    }
}

TEST(RunLoopTimers, ManyTimersFireAtTheirDatesAroundRemovalsAndRearming)
{
    constexpr int kCount = 600;
    DarwinTesting::ManualClock clock;
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    std::vector<int> order(kCount);
    // A permutation of 1..600 with a fixed seed gives each timer a distinct, repeatable offset in
    // milliseconds after start.
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<std::unique_ptr<Firings>> firings;
    std::vector<CFRunLoopTimerRef> timers;
    std::vector<std::pair<CFAbsoluteTime, int>> expected;
    for (int index = 0; index < kCount; ++index) {
        firings.push_back(std::make_unique<Firings>());
        timers.push_back(firings[index]->makeTimer(start + 0.001 * order[index], 0));
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timers[index], kCFRunLoopDefaultMode);
    }
    // Two timers in three leave, so the heap is swept; some of the rest move to later dates.
    for (int index = 0; index < kCount; ++index) {
        // Only indices with index % 3 == 2 survive, 200 of the 600.
        if (index % 3 != 2) {
            CFRunLoopTimerInvalidate(timers[index]);
            continue;
        }
        CFAbsoluteTime date = start + 0.001 * order[index];
        // Example: index 2 is even and moves 0.5 s later; index 5 is odd and keeps start + 0.001 *
        // order[5].
        if (index % 2 == 0) {
            date += 0.5;
            CFRunLoopTimerSetNextFireDate(timers[index], date);
        }
        expected.emplace_back(date, index);
    }
    // Sorting by date, then index, gives the firing order the timer heap must reproduce.
    std::sort(expected.begin(), expected.end());
    std::vector<int> fired;
    for (int index = 0; index < kCount; ++index) {
        // Hooks are set before any run, so every callout lands in fired.
        firings[index]->fThen = [&fired, index](CFRunLoopTimerRef, int) { fired.push_back(index); };
    }

    // The latest date is start + 0.6 + 0.5 = start + 1.1, so 2 s reaches every survivor.
    CoreFoundationTesting::advanceAndRun(clock, 2s);

    ASSERT_EQ(fired.size(), expected.size());
    for (size_t position = 0; position < expected.size(); ++position) {
        auto [date, index] = expected[position];
        EXPECT_EQ(fired[position], index);
        ASSERT_EQ(firings[index]->fNow.size(), 1u);
        // Each survivor fired once, with the clock at its own date, whether moved or not.
        EXPECT_NEAR(firings[index]->fNow[0], date, 1e-6);
    }
    for (CFRunLoopTimerRef timer : timers) {
        CFRelease(timer);
    }
}

TEST(RunLoopTimers, PastDateSetFromAnotherThreadFiresOnASleepingLoop)
{
    Firings firings;
    // Dated out of reach, so the loop goes to sleep with nothing due.
    CFRunLoopTimerRef timer = firings.makeTimer(CFAbsoluteTimeGetCurrent() + DBL_MAX, DBL_MAX);
    LoopThread thread([&] { CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode); });
    // Waiting for sleep makes the date change below the only thing that can wake the loop.
    RunLoopTesting::waitUntilSleeping(thread.loop());

    CFRunLoopTimerSetNextFireDate(timer, 0.0);

    firings.fFired.waitUntil([&] { return firings.fCount.load() == 1; });
    // The callout ran on the loop's thread, not on the thread that moved the date.
    EXPECT_EQ(firings.fThreads[0], thread.id());
    thread.stop();
    // Not re-armed in its callout: its interval puts the next date out of reach.
    EXPECT_EQ(CFRunLoopTimerGetNextFireDate(timer), DBL_MAX);
    dispose(timer);
}

TEST(RunLoopTimers, LateRepeatingTimerFiresOnceThenOnItsPhase)
{
    DarwinTesting::ManualClock clock;
    Firings firings;
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    // Due at start + 1 and every second after.
    CFRunLoopTimerRef timer = firings.makeTimer(start + 1, 1);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);

    // The loop does not run while time passes 3.5 intervals beyond the first date.
    clock.advance(4500ms);
    // One catch-up firing, not four: with the clock at start + 4.5, the timer is re-armed to the
    // next point on its phase after now, start + 5.
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(firings.fCount.load(), 1);
    EXPECT_NEAR(CFRunLoopTimerGetNextFireDate(timer), start + 5, 1e-6);

    // The second firing is on phase, at start + 5, where the clock now stands.
    CoreFoundationTesting::advanceAndRun(clock, 500ms);
    ASSERT_EQ(firings.fCount.load(), 2);
    EXPECT_NEAR(firings.fNow[1], start + 5, 1e-6);
    dispose(timer);
}

TEST(RunLoopTimers, NextTimerDeadlineIsTheLoopsEarliestTimerInItsMode)
{
    DarwinTesting::ManualClock clock;
    // With no timers yet, the loop reports no deadline.
    EXPECT_EQ(CoreFoundationTesting::nextTimerDeadline(), DarwinClock::kNever);
    Firings firings;
    // Under the manual clock, now and start name the same instant; the expected deadlines put 1 s
    // at 1'000'000'000 host units.
    const uint64_t now = DarwinClock::hostNow();
    const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    CFRunLoopTimerRef later = firings.makeTimer(start + 2, 0);
    CFRunLoopTimerRef sooner = firings.makeTimer(start + 1, 0);
    CFRunLoopTimerRef otherMode = firings.makeTimer(start + 0.5, 0);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), later, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), sooner, kCFRunLoopDefaultMode);
    // Due 0.5 s before the others, but only in the other mode, so the default-mode deadline
    // ignores it.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), otherMode, CFSTR("other"));

    // Nothing waits on the clock meanwhile: the loop's timers are its own.
    EXPECT_EQ(clock.nextDeadline(), DarwinClock::kNever);
    EXPECT_EQ(CoreFoundationTesting::nextTimerDeadline(), now + 1'000'000'000);
    EXPECT_EQ(CoreFoundationTesting::nextTimerDeadline(CFSTR("other")), now + 500'000'000);
    CoreFoundationTesting::advanceAndRun(clock, 1s);
    // The count of 1 shows that the other-mode timer, though due, did not fire in this run.
    EXPECT_EQ(firings.fCount.load(), 1);
    // sooner was a one-shot and has left, so later now sets the default-mode deadline.
    EXPECT_EQ(CoreFoundationTesting::nextTimerDeadline(), now + 2'000'000'000);
    for (CFRunLoopTimerRef timer : {later, sooner, otherMode})
        dispose(timer);
}

TEST(RunLoopTimers, ATimerBelongsToOneLoopOnly)
{
    Firings firings;
    CFRunLoopTimerRef timer = firings.makeTimer(0.0, 0);
    LoopThread thread;
    CFRunLoopRef here = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(here, timer, kCFRunLoopDefaultMode);

    // Ignored: the timer already belongs to `here`, so the second loop never gets it.
    CFRunLoopAddTimer(thread.loop(), timer, kCFRunLoopDefaultMode);

    EXPECT_FALSE(CFRunLoopContainsTimer(thread.loop(), timer, kCFRunLoopDefaultMode));
    EXPECT_TRUE(CFRunLoopContainsTimer(here, timer, kCFRunLoopDefaultMode));
    // Date 0.0 is past, so one pass on this thread fires it; the LoopThread is stopped as it goes
    // out of scope.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(firings.fCount.load(), 1);
    EXPECT_EQ(firings.fThreads[0], std::this_thread::get_id());
    CFRelease(timer);
}

TEST(RunLoopTimers, RemovedTimerStaysValidAndFiresOnlyInTheModesLeft)
{
    CFRunLoopMode other = CFSTR("RunLoopTimersOtherMode");
    Firings firings;
    // A nonzero interval makes it repeating; date 0.0 makes it due at once.
    CFRunLoopTimerRef timer = firings.makeTimer(0.0, 2.5);
    EXPECT_EQ(CFRunLoopTimerGetInterval(timer), 2.5);
    EXPECT_TRUE(CFRunLoopTimerDoesRepeat(timer));
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(loop, timer, other);

    CFRunLoopRemoveTimer(loop, timer, kCFRunLoopDefaultMode);
    EXPECT_FALSE(CFRunLoopContainsTimer(loop, timer, kCFRunLoopDefaultMode));
    EXPECT_TRUE(CFRunLoopContainsTimer(loop, timer, other));
    // The default mode is expected to hold nothing now, so the run ends with kCFRunLoopRunFinished
    // and fires nothing.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(firings.fCount.load(), 0);
    CFRunLoopRunInMode(other, 0, false);
    EXPECT_EQ(firings.fCount.load(), 1);

    CFRunLoopRemoveTimer(loop, timer, other);
    EXPECT_FALSE(CFRunLoopContainsTimer(loop, timer, other));
    // Removal from every mode leaves the timer valid, unlike invalidation; hence CFRelease without
    // dispose.
    EXPECT_TRUE(CFRunLoopTimerIsValid(timer));
    CFRelease(timer);
}

TEST(RunLoopTimers, OneShotIsInvalidAfterItsCallout)
{
    Firings firings;
    CFRunLoopTimerRef timer = firings.makeTimer(0.0, 0);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    EXPECT_FALSE(CFRunLoopTimerDoesRepeat(timer));

    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);

    EXPECT_EQ(firings.fCount.load(), 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    // Invalidation after the callout also took it out of the loop's mode.
    EXPECT_FALSE(CFRunLoopContainsTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode));
    CFRelease(timer);
}

TEST(RunLoopTimers, InvalidationFromAnotherThreadDuringTheCalloutStopsFurtherCallouts)
{
    DarwinTesting::ManualClock clock;
    Firings firings;
    std::atomic<bool> invalidated{false};
    Signal invalidatedSignal;
    // Repeats every 1 s from start + 1, so the 10 s advance would give ten callouts if
    // invalidation did not stop them.
    CFRunLoopTimerRef timer = firings.makeTimer(CFAbsoluteTimeGetCurrent() + 1, 1);
    // The first callout waits until another thread has invalidated its timer.
    std::thread invalidator([&] {
        // Waits for the first callout, which is still blocked inside fThen.
        firings.fFired.waitUntil([&] { return firings.fCount.load() == 1; });
        CFRunLoopTimerInvalidate(timer);
        invalidatedSignal.notify([&] { invalidated.store(true); });
    });
    // Set before the LoopThread adds the timer, so the very first callout blocks here.
    firings.fThen = [&](CFRunLoopTimerRef, int) {
        invalidatedSignal.waitUntil([&] { return invalidated.load(); });
    };
    LoopThread thread([&] { CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode); });

    clock.advance(10s);

    invalidator.join();
    // Only the callout that was running when the timer was invalidated; none came after it.
    EXPECT_EQ(firings.fCount.load(), 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    thread.stop();
    CFRelease(timer);
}

struct ThrowingCase
{
    const char* fName;
    // Arms something in the current loop's default mode that throws once; answers its clean-up.
    std::function<std::function<void()>()> fArm;
};

class RunLoopCalloutException : public testing::TestWithParam<ThrowingCase>
{};

TEST_P(RunLoopCalloutException, ReachesTheCallerAndTheLoopRunsAfterwards)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // Keeps the default mode from being empty, then shows the loop still handles work after the
    // throw.
    CountingSource after;
    CFRunLoopAddSource(loop, after.get(), kCFRunLoopDefaultMode);
    std::function<void()> cleanUp = GetParam().fArm();

    // The exception reaches the caller of CFRunLoopRunInMode rather than being swallowed by the
    // loop.
    EXPECT_THROW(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), std::runtime_error);

    // No mode is current after the unwind, so the throwing run left its mode.
    EXPECT_EQ(CFRunLoopCopyCurrentMode(loop), nullptr);
    after.signal();
    // Returns after the one source it handles; the long timeout matters only if the signal were
    // lost.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(after.fPerforms.load(), 1);
    // Clean-up runs after the loop has been used again, so each case checks its state after the
    // recovery.
    cleanUp();
    CFRunLoopRemoveSource(loop, after.get(), kCFRunLoopDefaultMode);
}

void throwFromCallout()
{
    throw std::runtime_error("callout failed");
}

INSTANTIATE_TEST_SUITE_P(
    RunLoopTimers, RunLoopCalloutException,
    testing::Values(
        ThrowingCase{"OneShotTimer",
                     [] {
                         // Date 0.0 is past, so the first run fires it and the callout throws.
                         CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
                             kCFAllocatorDefault, 0.0, 0, 0, 0,
                             [](CFRunLoopTimerRef, void*) { throwFromCallout(); }, nullptr);
                         CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
                         // The timer counts as fired: a one-shot is invalid afterwards.
                         return std::function<void()>([timer] {
                             EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
                             CFRelease(timer);
                         });
                     }},
        ThrowingCase{"RepeatingTimer",
                     [] {
                         // Half a second late with a 1000 s interval, so re-arming on its phase
                         // lands about 999.5 s after now.
                         CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
                             kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() - 0.5, 1000, 0, 0,
                             [](CFRunLoopTimerRef, void*) { throwFromCallout(); }, nullptr);
                         CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
                         // Re-armed on its phase, so not due again at once.
                         return std::function<void()>([timer] {
                             EXPECT_GT(CFRunLoopTimerGetNextFireDate(timer), CFAbsoluteTimeGetCurrent());
                             dispose(timer);
                         });
                     }},
        ThrowingCase{"Source",
                     [] {
                         // Shared so it lives on in the clean-up; its destructor invalidates and
                         // releases the source when the last copy goes.
                         auto source = std::make_shared<CountingSource>(0, throwFromCallout);
                         CFRunLoopAddSource(CFRunLoopGetCurrent(), source->get(), kCFRunLoopDefaultMode);
                         source->signal();
                         // Its signal was consumed: it performed once only.
                         return std::function<void()>([source] { EXPECT_EQ(source->fPerforms.load(), 1); });
                     }},
        ThrowingCase{"PerformBlock",
                     [] {
                         // Shared so the block and the clean-up read one counter.
                         auto ran = std::make_shared<int>(0);
                         CFRunLoopPerformBlock(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, [ran] {
                             ++*ran;
                             throwFromCallout();
                         });
                         // Still 1 after the second run, so the throwing block was not run again.
                         return std::function<void()>([ran] { EXPECT_EQ(*ran, 1); });
                     }}),
    [](const auto& info) { return std::string(info.param.fName); });

} // namespace

TEST(ManualClock, TimerRearmedFromItsCalloutFiresAtEachRearmedDateWithinOneAdvance)
{
    DarwinTesting::ManualClock clock;
    Firings firings;
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    // An interval of DBL_MAX keeps it from repeating on its own; only fThen moves its date.
    CFRunLoopTimerRef timer = firings.makeTimer(start + 1, DBL_MAX);
    // Callouts 1 to 4 re-arm it 1.5 s after the clock at that callout, giving dates start + 1,
    // 2.5, 4, 5.5 and 7.
    firings.fThen = [](CFRunLoopTimerRef timer, int count) {
        if (count < 5) {
            CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 1.5);
        }
    };
    LoopThread thread([&] { CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode); });

    // One 10 s advance must stop at each re-armed date in turn, since the test expects every
    // callout to see the clock at its own date.
    clock.advance(10s);

    ASSERT_EQ(firings.fCount.load(), 5);
    for (int index = 0; index < 5; ++index) {
        CFAbsoluteTime expected = start + 1 + 1.5 * index;
        EXPECT_NEAR(firings.fDates[index], expected, 1e-6);
        EXPECT_NEAR(firings.fNow[index], expected, 1e-6);
    }
    thread.stop();
    dispose(timer);
}
