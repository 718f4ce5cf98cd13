/*
 * Tests mach_time on top of the Darwin clock. The default timebase is 1/1, so mach_absolute_time
 * equals hostNow in nanoseconds and never decreases on any thread. A ScopedTimebase changes the
 * reported numer and denom and the tick count for its scope only. mach_wait_until takes its
 * deadline in ticks of the current timebase and returns only once the manual clock reaches it,
 * even when an advance races the wait's start. A WaitUntilHook is told each deadline in host time
 * and can move the clock there itself.
 */
#include "WaitFor.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <DarwinTesting/WaitUntilHook.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(MachTime, TimebaseIsOneToOne)
{
    mach_timebase_info_data_t info{0, 0};
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
}

TEST(MachTime, HostTimeNeverDecreasesOnAnyThread)
{
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([] {
            uint64_t last = mach_absolute_time();
            for (int i = 0; i < 100000; ++i) {
                uint64_t now = mach_absolute_time();
                ASSERT_GE(now, last);
                last = now;
            }
        });
    }
}

TEST(MachTime, IsTheClocksHostTimeInNanoseconds)
{
    DarwinTesting::ManualClock clock;
    uint64_t start = mach_absolute_time();
    EXPECT_EQ(start, DarwinClock::hostNow());
    clock.advance(1500ms);
    EXPECT_EQ(mach_absolute_time() - start, 1500000000u);
}

// 125 / 3 is a 24 MHz counter: 24 ticks a microsecond, each 41.67 ns.
TEST(MachTime, AChosenTimebaseCountsItsTicksUntilItsScopeEnds)
{
    DarwinTesting::ManualClock clock;
    {
        DarwinTesting::ScopedTimebase timebase(125, 3);
        mach_timebase_info_data_t info{0, 0};
        ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
        EXPECT_EQ(info.numer, 125u);
        EXPECT_EQ(info.denom, 3u);
        const uint64_t start = mach_absolute_time();
        clock.advance(1500ms);
        // 1.5e9 ns × 3 / 125 = 36,000,000 ticks.
        EXPECT_EQ(mach_absolute_time() - start, 36'000'000u);
        clock.advance(100ns);
        // 100 ns more is 2.4 ticks, which counts as 2.
        EXPECT_EQ(mach_absolute_time() - start, 36'000'002u) << "a part of a tick is not counted";
    }
    mach_timebase_info_data_t info{0, 0};
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
    // With the timebase restored, ticks are host nanoseconds again.
    EXPECT_EQ(mach_absolute_time(), DarwinClock::hostNow());
}

TEST(MachTime, WaitUntilTakesTicksOfTheChosenTimebase)
{
    DarwinTesting::ManualClock clock;
    DarwinTesting::ScopedTimebase timebase(125, 3);
    const uint64_t start = DarwinClock::hostNow();
    std::atomic<bool> returned = false;
    std::thread waiter([&] {
        // 24,000,000 ticks × 125 / 3 = 1e9 ns, which is one second of host time.
        mach_wait_until(mach_absolute_time() + 24'000'000);
        returned = true;
    });
    waitFor([&] { return clock.nextDeadline() == start + 1'000'000'000; });
    // One nanosecond short of the deadline keeps the wait blocked.
    clock.advanceTo(start + 999'999'999);
    EXPECT_FALSE(returned);
    clock.advanceTo(start + 1'000'000'000);
    waitFor([&] { return returned.load(); });
    waiter.join();
}

// The advance may come while the wait is starting: between its look at the clock and its
// registration. The wait still ends without a further advance.
TEST(MachTime, WaitUntilStartingAsTheClockPassesItsDeadlineEnds)
{
    constexpr uint64_t kRounds = 3000;
    DarwinTesting::ManualClock clock;
    const uint64_t start = DarwinClock::hostNow();
    // The waiter blocks between rounds, so that the clock sees it has served what woke it.
    std::mutex lock;
    std::condition_variable changed;
    uint64_t released = 0;
    const auto release = [&](uint64_t round) {
        {
            std::lock_guard held(lock);
            released = round;
        }
        changed.notify_one();
    };
    std::atomic<uint64_t> ended = 0;
    std::thread waiter([&] {
        for (uint64_t round = 1; round <= kRounds; ++round) {
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return released >= round; });
            }
            // Each round's deadline lies 1000 host ns further on, and with the default timebase
            // ticks equal nanoseconds.
            mach_wait_until(start + round * 1000);
            ended = round;
        }
    });
    uint64_t asleep = 0;
    // The loop stops at the first round whose wait failed to end, and asleep records that round.
    for (uint64_t round = 1; round <= kRounds && asleep == 0; ++round) {
        release(round);
        clock.advanceTo(start + round * 1000);
        if (!DarwinTesting::eventually([&] { return ended.load() == round; })) {
            asleep = round;
        }
    }
    // This releases every remaining round and passes the last deadline, so the waiter finishes and
    // can be joined.
    release(kRounds);
    clock.advanceTo(start + (kRounds + 1) * 1000);
    waiter.join();
    EXPECT_EQ(asleep, 0u) << "a wait that started as the clock passed its deadline slept on";
}

// A thread that moves the manual clock itself, told of its own wait's deadline, moves the clock
// there and the wait ends with no one else advancing it.
TEST(MachTime, AWaitUntilHookMovesTheClockToTheWaitsDeadline)
{
    DarwinTesting::ManualClock clock;
    const uint64_t start = DarwinClock::hostNow();
    std::vector<uint64_t> told;
    // The hook runs on the waiting thread before it waits, so advancing to the wait's own deadline
    // lets it return with no other thread involved.
    const DarwinTesting::WaitUntilHook hook([&](uint64_t hostTime) {
        told.push_back(hostTime);
        clock.advanceTo(hostTime);
    });
    EXPECT_EQ(mach_wait_until(mach_absolute_time() + 1'000'000), KERN_SUCCESS);
    // The hook is told once, in host time, which equals ticks here because the timebase is 1/1.
    EXPECT_EQ(told, std::vector<uint64_t>{start + 1'000'000});
    EXPECT_EQ(DarwinClock::hostNow(), start + 1'000'000);
}

TEST(MachTime, WaitUntilAPastDeadlineReturnsAtOnce)
{
    DarwinTesting::ManualClock clock;
    // Deadlines at or before now return KERN_SUCCESS with no advance.
    EXPECT_EQ(mach_wait_until(mach_absolute_time()), KERN_SUCCESS);
    EXPECT_EQ(mach_wait_until(0), KERN_SUCCESS);
}

} // namespace
