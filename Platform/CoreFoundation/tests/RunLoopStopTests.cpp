/*
 * Tests of how a run of a CFRunLoop ends: by CFRunLoopStop from another thread, from inside a
 * callout, or inside a nested run. They also check which result CFRunLoopRunInMode gives for each
 * kind of mode contents. Two parameterized suites drive this. One runs the loop on a worker thread
 * and stops it once it sleeps. In the other, each row fills a private mode through a prepare
 * function, runs it once, then calls the cleanup that prepare function returned. Runs use
 * kLongRun, so a missed stop leaves the test waiting instead of passing by timeout.
 */
#include "RunLoopTestThread.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

using RunLoopTesting::CountingSource;
using RunLoopTesting::Signal;

namespace {

// A run that nothing but a stop ends on the real clock.
constexpr CFTimeInterval kLongRun = 1e6;

// fRun runs the loop on the worker thread and answers its result; fName names the case.
struct ForeignStopCase
{
    const char* fName;
    std::function<CFRunLoopRunResult()> fRun;
    CFRunLoopRunResult fExpected;
};

class RunLoopStopFromAnotherThread : public testing::TestWithParam<ForeignStopCase>
{};

TEST_P(RunLoopStopFromAnotherThread, EndsTheRunWithStopped)
{
    CountingSource keepOpen;
    std::atomic<CFRunLoopRef> running{nullptr};
    Signal started;
    CFRunLoopRunResult result = 0;
    std::thread thread([&] {
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        CFRunLoopAddSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
        // The block runs inside the run, so running is set only once the loop really runs; the
        // stop is sent after the loop sleeps, so it must also wake it.
        CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode,
                              [&] { started.notify([&] { running.store(loop); }); });
        result = GetParam().fRun();
        CFRunLoopRemoveSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
    });
    started.waitUntil([&] { return running.load() != nullptr; });
    RunLoopTesting::waitUntilSleeping(running.load());
    CFRunLoopStop(running.load());
    thread.join();
    EXPECT_EQ(result, GetParam().fExpected);
}

INSTANTIATE_TEST_SUITE_P(
    RunLoopStop, RunLoopStopFromAnotherThread,
    testing::Values(ForeignStopCase{"CFRunLoopRun",
                                    [] {
                                        CFRunLoopRun();
                                        // CFRunLoopRun gives no result, so the case answers
                                        // Stopped itself; that the run returns at all is what it
                                        // checks.
                                        return CFRunLoopRunResult(kCFRunLoopRunStopped);
                                    },
                                    kCFRunLoopRunStopped},
                    ForeignStopCase{"CFRunLoopRunInMode",
                                    [] { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, kLongRun, false); },
                                    kCFRunLoopRunStopped}),
    [](const auto& info) { return std::string(info.param.fName); });

TEST(RunLoopStop, StopWhileNotRunningIsLost)
{
    CountingSource source;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.get(), kCFRunLoopDefaultMode);
    CFRunLoopStop(loop);
    // The stop belonged to no run: the next one runs its pass and times out.
    source.signal();
    // The signalled source is performed in the one pass; with returnAfterSourceHandled false the
    // zero-second run still reports TimedOut.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(source.fPerforms.load(), 1);
    CFRunLoopRemoveSource(loop, source.get(), kCFRunLoopDefaultMode);
}

TEST(RunLoopStop, StopDuringCalloutEndsTheRunAfterIt)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // The checks below expect stopping to be performed before later in the same pass; its callout
    // stops the loop.
    CountingSource stopping(0, [loop] { CFRunLoopStop(loop); });
    CountingSource later(1);
    CFRunLoopAddSource(loop, stopping.get(), kCFRunLoopDefaultMode);
    CFRunLoopAddSource(loop, later.get(), kCFRunLoopDefaultMode);
    stopping.signal();
    later.signal();

    // The stop ends the long run once the callout returns, leaving later signalled but not
    // performed.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kLongRun, false), kCFRunLoopRunStopped);
    EXPECT_EQ(stopping.fPerforms.load(), 1);
    EXPECT_EQ(later.fPerforms.load(), 0);
    // What the stop cut short waits for the next run.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(later.fPerforms.load(), 1);
    CFRunLoopRemoveSource(loop, stopping.get(), kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(loop, later.get(), kCFRunLoopDefaultMode);
}

TEST(RunLoopStop, NestedRunsEndOnlyTheInnerOne)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopMode inner = CFSTR("RunLoopStopInnerMode");
    CFRunLoopRunResult innerResult = 0;
    CountingSource innerStop(0, [loop] { CFRunLoopStop(loop); });
    CountingSource outerEnd(0, [loop] { CFRunLoopStop(loop); });
    // nesting's callout starts an inner run in another mode from within the outer run; innerStop,
    // signalled just before, stops it.
    CountingSource nesting(0, [&] {
        innerStop.signal();
        innerResult = CFRunLoopRunInMode(inner, kLongRun, false);
        // The outer run goes on: this source ends it on its next pass.
        outerEnd.signal();
    });
    CFRunLoopAddSource(loop, nesting.get(), kCFRunLoopDefaultMode);
    CFRunLoopAddSource(loop, outerEnd.get(), kCFRunLoopDefaultMode);
    CFRunLoopAddSource(loop, innerStop.get(), inner);
    nesting.signal();

    // innerStop's stop ended only the inner run; outerEnd, signalled after it, is what ends the
    // outer one.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, kLongRun, false), kCFRunLoopRunStopped);
    EXPECT_EQ(innerResult, kCFRunLoopRunStopped);
    EXPECT_EQ(outerEnd.fPerforms.load(), 1);
    CFRunLoopRemoveSource(loop, nesting.get(), kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(loop, outerEnd.get(), kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(loop, innerStop.get(), inner);
}

// One row of the result table: fPrepare fills the mode, which is then run once for fSeconds with
// fReturnAfterSourceHandled, expecting fExpected.
struct RunInModeCase
{
    const char* fName;
    // Fills the mode "RunLoopStopResultMode" of the current loop; answers what to clean up.
    std::function<std::function<void()>(CFRunLoopMode)> fPrepare;
    CFTimeInterval fSeconds;
    bool fReturnAfterSourceHandled;
    CFRunLoopRunResult fExpected;
};

class RunLoopRunInModeResult : public testing::TestWithParam<RunInModeCase>
{};

TEST_P(RunLoopRunInModeResult, AnswersAsThePlatform)
{
    CFRunLoopMode mode = CFSTR("RunLoopStopResultMode");
    // The cleanup runs after the run, so checks on what the run performed belong in it.
    std::function<void()> cleanUp = GetParam().fPrepare(mode);
    EXPECT_EQ(CFRunLoopRunInMode(mode, GetParam().fSeconds, GetParam().fReturnAfterSourceHandled),
              GetParam().fExpected);
    cleanUp();
}

std::function<void()> nothing(CFRunLoopMode)
{
    return [] {};
}

std::function<void()> idleSource(CFRunLoopMode mode)
{
    auto source = std::make_shared<CountingSource>();
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source->get(), mode);
    // The returned lambda keeps the shared source alive as long as the cleanup exists.
    return [source] {};
}

std::function<void()> signalledSource(CFRunLoopMode mode)
{
    auto source = std::make_shared<CountingSource>();
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source->get(), mode);
    source->signal();
    return [source] { EXPECT_EQ(source->fPerforms.load(), 1); };
}

std::function<void()> dueTimer(CFRunLoopMode mode)
{
    // The C callback is a lambda without captures, so the count lives in a static, reset on each
    // prepare.
    static int fired;
    fired = 0;
    // Interval 0 makes a one-shot timer, and fire date 0 makes it due at once.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, 0.0, 0, 0, 0, [](CFRunLoopTimerRef, void*) { ++fired; }, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, mode);
    return [timer] {
        EXPECT_EQ(fired, 1);
        // Invalidating removes the timer from the loop in case it has not fired.
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    };
}

// A due timer does not count as a handled source: in one zero-second pass the run reports
// TimedOut. In a long run the one-shot timer fires, is invalidated and leaves the mode empty, so
// the run reports Finished. An empty mode finishes at once even with kLongRun.
INSTANTIATE_TEST_SUITE_P(
    RunLoopStop, RunLoopRunInModeResult,
    testing::Values(RunInModeCase{"EmptyModeFinishes", nothing, kLongRun, false, kCFRunLoopRunFinished},
                    RunInModeCase{"NothingDueTimesOutAtOnce", idleSource, 0, false, kCFRunLoopRunTimedOut},
                    RunInModeCase{"SignalledSourceIsHandled", signalledSource, kLongRun, true,
                                  kCFRunLoopRunHandledSource},
                    RunInModeCase{"TimerAloneInOnePassTimesOut", dueTimer, 0, true, kCFRunLoopRunTimedOut},
                    RunInModeCase{"TimerAloneRunsUntilTheModeEmpties", dueTimer, kLongRun, true,
                                  kCFRunLoopRunFinished}),
    [](const auto& info) { return std::string(info.param.fName); });

} // namespace
