/*
 * Tests performSelectorOnMainThread with SelectorTarget. Its static handle records whether it ran
 * on the main run loop, the argument, both retain counts during the call and a call count, and it
 * can stop the main loop. A queued call keeps the target and argument retained until it runs, and
 * it runs only when the main loop is served, either by runUntilIdle or by CFRunLoopRunInMode. A
 * waiting call made on the main thread runs at once, while a waiting call made from another thread
 * blocks until the main loop has run it.
 */
#include <CoreFoundationTesting/RunLoop.h>
#include <DarwinTesting/Eventually.h>
#include <Foundation/NSObject.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct SelectorTarget : NS::Object
{
    static void handle(NS::Object* target, NS::Object* argument)
    {
        auto* self = static_cast<SelectorTarget*>(target);
        self->fRanOnMain = CFRunLoopGetCurrent() == CFRunLoopGetMain();
        self->fArgument = argument;
        // These counts are read inside the call so a test can see the extra references held for a
        // queued call. With one reference from new and one from the queue, the pair is {2, 2}.
        self->fCountsDuringCall = {target->retainCount(), argument->retainCount()};
        // It is atomic because posters on other threads read it while the main thread writes it.
        self->fCalls.fetch_add(1);
        if (self->fStopsMainLoop) {
            CFRunLoopStop(CFRunLoopGetMain());
        }
    }

    bool fRanOnMain = false;
    bool fStopsMainLoop = false;
    NS::Object* fArgument = nullptr;
    std::pair<unsigned long, unsigned long> fCountsDuringCall;
    std::atomic<int> fCalls{0};
};

TEST(PerformSelectorOnMainThread, RunsLaterOnTheMainLoopHoldingTargetAndArgument)
{
    auto* target = new SelectorTarget;
    auto* argument = new SelectorTarget;
    target->performSelectorOnMainThread(SelectorTarget::handle, argument, false);
    // Without waiting, nothing runs until the main loop is served, and the target and argument
    // each gain one reference for the queued call.
    EXPECT_EQ(target->fCalls.load(), 0);
    EXPECT_EQ(target->retainCount(), 2u);
    EXPECT_EQ(argument->retainCount(), 2u);

    CoreFoundationTesting::runUntilIdle();

    EXPECT_EQ(target->fCalls.load(), 1);
    EXPECT_TRUE(target->fRanOnMain);
    EXPECT_EQ(target->fArgument, argument);
    EXPECT_EQ(target->fCountsDuringCall, (std::pair<unsigned long, unsigned long>{2, 2}));
    EXPECT_EQ(target->retainCount(), 1u);
    EXPECT_EQ(argument->retainCount(), 1u);
    target->release();
    argument->release();
}

TEST(PerformSelectorOnMainThread, FromAnotherThreadWakesTheWaitingMainLoop)
{
    auto* target = new SelectorTarget;
    auto* argument = new SelectorTarget;
    target->fStopsMainLoop = true;
    bool ranWithoutHelp = false;
    std::thread poster([&] {
        target->performSelectorOnMainThread(SelectorTarget::handle, argument, false);
        // eventually polls from the poster thread while the main thread sleeps in the run loop, so
        // a success shows that the post itself woke the loop.
        ranWithoutHelp = DarwinTesting::eventually([&] { return target->fCalls.load() == 1; });
        if (!ranWithoutHelp) {
            // Lets the loop end so that the test fails instead of hanging.
            CFRunLoopWakeUp(CFRunLoopGetMain());
        }
    });
    // Asleep with nothing else to wake it, the loop runs the call only when the post wakes it.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false);
    poster.join();
    EXPECT_TRUE(ranWithoutHelp);
    EXPECT_EQ(target->fCalls.load(), 1);
    EXPECT_TRUE(target->fRanOnMain);
    target->release();
    argument->release();
}

TEST(PerformSelectorOnMainThread, WaitingFromAnotherThreadReturnsAfterTheCallRan)
{
    auto* target = new SelectorTarget;
    auto* argument = new SelectorTarget;
    std::atomic<bool> returned{false};
    int callsSeenOnReturn = -1;
    std::thread poster([&] {
        target->performSelectorOnMainThread(SelectorTarget::handle, argument, true);
        callsSeenOnReturn = target->fCalls.load();
        returned = true;
    });
    // The main thread has to keep serving its loop in short slices. Otherwise the poster's waiting
    // call would never run and `returned` would stay false.
    const bool served = DarwinTesting::eventually([&] {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        return returned.load();
    });
    poster.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(callsSeenOnReturn, 1);
    target->release();
    argument->release();
}

TEST(PerformSelectorOnMainThread, WaitingOnTheMainThreadRunsAtOnce)
{
    auto* target = new SelectorTarget;
    auto* argument = new SelectorTarget;
    target->performSelectorOnMainThread(SelectorTarget::handle, argument, true);
    // On the main thread the call runs inline before performSelectorOnMainThread returns, so the
    // count is already 1 and no extra reference remains.
    EXPECT_EQ(target->fCalls.load(), 1);
    EXPECT_EQ(target->retainCount(), 1u);
    target->release();
    argument->release();
}

// Several threads post while the main loop serves them: each call runs once, on the main thread,
// and every reference taken for it is given back.
TEST(PerformSelectorOnMainThread, StressFromManyThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    auto* target = new SelectorTarget;
    auto* argument = new SelectorTarget;
    std::vector<std::thread> posters;
    for (int i = 0; i < kThreads; ++i) {
        posters.emplace_back([&] {
            for (int n = 0; n < kPerThread; ++n) {
                target->performSelectorOnMainThread(SelectorTarget::handle, argument, false);
            }
        });
    }
    const bool served = DarwinTesting::eventually([&] {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        return target->fCalls.load() == kThreads * kPerThread;
    });
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(served);
    // Drains whatever is left in the queue so that every reference taken for the queued calls has
    // been given back before the counts are checked.
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(target->fCalls.load(), kThreads * kPerThread);
    EXPECT_TRUE(target->fRanOnMain);
    EXPECT_EQ(target->retainCount(), 1u);
    EXPECT_EQ(argument->retainCount(), 1u);
    target->release();
    argument->release();
}

} // namespace
