/*
 * Stress-tests one run loop on its own thread while four threads each post 10,000 numbered items
 * through a version-0 source and the main thread advances the manual clock by 10 s in 250 ms
 * steps. Three timers share that loop: one repeating, one re-armed from its callout, and one dated
 * out of reach. Every item must arrive in each poster's order, and each timer must fire with the
 * clock at its own date. A second, parameterized test ends a busy loop from another thread in two
 * ways, 300 rounds each, so sanitizer builds catch any use of the loop after it may be gone.
 */
#include "RunLoopTestThread.h"

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFRunLoop.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <cfloat>

using namespace std::chrono_literals;
using RunLoopTesting::Signal;

namespace {

constexpr int kPosters = 4;
// Forty thousand items in all; the main thread stops the loop only once fCount reaches kPosters *
// kItemsEach.
constexpr int kItemsEach = 10000;

// Items posted through one version-0 source: appended under a lock, then signal and wake-up.
struct Inbox
{
    // Guards fPending only: posters append under it and perform swaps the whole vector out.
    std::mutex fLock;
    std::vector<std::pair<int, int>> fPending;
    // Touched on the loop's thread only.
    std::vector<std::vector<int>> fPerformed = std::vector<std::vector<int>>(kPosters);
    // Read by the main thread through fChanged, so it is only raised inside notify.
    std::atomic<int> fCount{0};
    Signal fChanged;

    static void perform(void* info)
    {
        auto* self = static_cast<Inbox*>(info);
        std::vector<std::pair<int, int>> items;
        {
            std::lock_guard lock(self->fLock);
            // Swapping takes the whole batch at once and lets posters keep appending while the
            // batch is recorded outside the lock; one perform may cover many signals, and a
            // perform that finds the vector empty adds nothing.
            items.swap(self->fPending);
        }
        // Each poster appends under the lock in rising order, so batching keeps per-poster order;
        // the test checks fPerformed[p][i] == i.
        for (auto [poster, item] : items) {
            self->fPerformed[poster].push_back(item);
        }
        // Raised under the signal's lock so the main thread's waitUntil cannot miss the last
        // batch.
        self->fChanged.notify([&] { self->fCount.fetch_add(int(items.size())); });
    }
};

// Records each firing of one timer on the loop's thread; the test reads it only after that thread
// is joined.
struct TimerLog
{
    std::vector<CFAbsoluteTime> fNow;
    std::vector<CFAbsoluteTime> fDates;
    // Firing count below which the callout re-arms the timer 0.75 s after now; 0 leaves the timer
    // as created.
    int fRearmUntil = 0;

    static void fired(CFRunLoopTimerRef timer, void* info)
    {
        auto* self = static_cast<TimerLog*>(info);
        self->fNow.push_back(CFAbsoluteTimeGetCurrent());
        // The test expects this, read during the callout, to still be the date that is firing.
        self->fDates.push_back(CFRunLoopTimerGetNextFireDate(timer));
        // With fRearmUntil 5, firings 1 to 4 re-arm the timer; the fifth leaves the DBL_MAX
        // interval in force, so no sixth firing comes within the test's 10 s.
        if (int(self->fNow.size()) < self->fRearmUntil) {
            CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 0.75);
        }
    }

    CFRunLoopTimerRef make(CFAbsoluteTime date, CFTimeInterval interval)
    {
        CFRunLoopTimerContext context{};
        context.info = this;
        return CFRunLoopTimerCreate(kCFAllocatorDefault, date, interval, 0, 0, fired, &context);
    }

    void expectFiredAt(CFAbsoluteTime first, CFTimeInterval step, int count) const
    {
        // ASSERT returns at once, so the loop below never indexes past a short log.
        ASSERT_EQ(int(fNow.size()), count);
        for (int index = 0; index < count; ++index) {
            EXPECT_NEAR(fDates[index], first + step * index, 1e-6) << "firing " << index;
            // Each callout must run with the clock at its own fire date, not at the end of the 250
            // ms step that reached it.
            EXPECT_NEAR(fNow[index], fDates[index], 1e-6) << "firing " << index;
        }
    }
};

TEST(RunLoopStress, FourPostersAndThreeTimersUnderTheManualClock)
{
    DarwinTesting::ManualClock clock;
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    Inbox inbox;
    TimerLog repeating;
    TimerLog rearmed;
    // Expected dates 0.75, 1.5, 2.25, 3.0 and 3.75 s after start, each re-arm being 0.75 s after
    // the firing it runs in.
    rearmed.fRearmUntil = 5;
    TimerLog far;
    // The repeating timer is due at start + 1 through start + 10, ten firings within the 10 s
    // advanced below; the far timer must never fire.
    CFRunLoopTimerRef timers[] = {repeating.make(start + 1, 1), rearmed.make(start + 0.75, DBL_MAX),
                                  far.make(start + DBL_MAX, 0)};
    CFRunLoopSourceContext context{};
    context.info = &inbox;
    context.perform = Inbox::perform;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);

    std::atomic<CFRunLoopRef> loop{nullptr};
    Signal started;
    std::thread loopThread([&] {
        CFRunLoopRef current = CFRunLoopGetCurrent();
        CFRunLoopAddSource(current, source, kCFRunLoopDefaultMode);
        for (CFRunLoopTimerRef timer : timers) {
            CFRunLoopAddTimer(current, timer, kCFRunLoopDefaultMode);
        }
        // Published from inside the run, so posters' wake-ups and the final stop reach a loop that
        // is running.
        CFRunLoopPerformBlock(current, kCFRunLoopDefaultMode,
                              [&] { started.notify([&] { loop.store(current); }); });
        CFRunLoopRun();
    });
    started.waitUntil([&] { return loop.load() != nullptr; });

    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int item = 0; item < kItemsEach; ++item) {
                {
                    std::lock_guard lock(inbox.fLock);
                    inbox.fPending.emplace_back(poster, item);
                }
                CFRunLoopSourceSignal(source);
                // Signalling a version-0 source does not wake a sleeping loop, so each post also
                // wakes it.
                CFRunLoopWakeUp(loop.load());
            }
        });
    }
    // Forty 250 ms steps make 10 s and run alongside the posters, so timers fire amid source
    // performs.
    for (int step = 0; step < 40; ++step) {
        clock.advance(250ms);
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    // Joined posters have appended everything, but a last perform may still be pending; waiting on
    // the count makes fPerformed complete before the stop.
    inbox.fChanged.waitUntil([&] { return inbox.fCount.load() == kPosters * kItemsEach; });
    CFRunLoopStop(loop.load());
    // After the join, fPerformed and the timer logs are read without locks.
    loopThread.join();

    for (int poster = 0; poster < kPosters; ++poster) {
        ASSERT_EQ(inbox.fPerformed[poster].size(), size_t(kItemsEach));
        for (int item = 0; item < kItemsEach; ++item) {
            ASSERT_EQ(inbox.fPerformed[poster][item], item) << "poster " << poster;
        }
    }
    repeating.expectFiredAt(start + 1, 1, 10);
    rearmed.expectFiredAt(start + 0.75, 0.75, 5);
    EXPECT_TRUE(far.fNow.empty());

    for (CFRunLoopTimerRef timer : timers) {
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

// A call from another thread that ends the run, and with it the thread and its loop. The caller
// holds no reference on the loop, so it may be gone before the call returns; the sanitizer builds
// catch a call that touches it after letting go of its lock. The loop holds a timer far in the
// future, whose callout stops the run.
struct EndingCall
{
    const char* fName;
    // Ends the run of `loop`; each variant uses only one of the two arguments.
    void (*fCall)(CFRunLoopRef loop, CFRunLoopTimerRef stopper);
};

class RunLoopEndingCall : public testing::TestWithParam<EndingCall>
{};

TEST_P(RunLoopEndingCall, TouchesNothingOfTheLoopOnceItMayHaveEnded)
{
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // Dated 1e6 s ahead, so it fires only once a call moves its date; its callout stops
        // whichever loop runs it.
        CFRunLoopTimerRef stopper = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0,
            [](CFRunLoopTimerRef, void*) { CFRunLoopStop(CFRunLoopGetCurrent()); }, nullptr);
        std::atomic<CFRunLoopRef> running{nullptr};
        // Keeps the loop busy, so the call often finds it in a pass that ends the run at once.
        RunLoopTesting::CountingSource busy(0, [&busy] {
            busy.signal();
            CFRunLoopWakeUp(CFRunLoopGetCurrent());
        });
        std::thread thread([&] {
            CFRunLoopRef loop = CFRunLoopGetCurrent();
            CFRunLoopAddSource(loop, busy.get(), kCFRunLoopDefaultMode);
            CFRunLoopAddTimer(loop, stopper, kCFRunLoopDefaultMode);
            // Signalled before the run starts, so the first pass already has work.
            busy.signal();
            CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [&] { running.store(loop); });
            CFRunLoopRun();
        });
        // Published from inside the run, so the call may find it busy or asleep.
        ASSERT_TRUE(DarwinTesting::eventually([&] { return running.load() != nullptr; }));
        GetParam().fCall(running.load(), stopper);
        // The join returns only if the call really ended the run; a call that failed would hang
        // here.
        thread.join();
        // Drops the reference from CFRunLoopTimerCreate; the loop that held the timer has ended
        // with its thread.
        CFRelease(stopper);
    }
}

INSTANTIATE_TEST_SUITE_P(RunLoopStress, RunLoopEndingCall,
                         testing::Values(EndingCall{"Stop", [](CFRunLoopRef loop,
                                                               CFRunLoopTimerRef) { CFRunLoopStop(loop); }},
                                         EndingCall{"TimerDateSetFromAnotherThread",
                                                    [](CFRunLoopRef, CFRunLoopTimerRef stopper) {
                                                        // Date 0.0 is past, so the timer is due at once and
                                                        // its callout stops the run on the loop's own
                                                        // thread.
                                                        CFRunLoopTimerSetNextFireDate(stopper, 0.0);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.fName); });

} // namespace
