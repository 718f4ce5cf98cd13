/*
 * Tests of blocks queued with CFRunLoopPerformBlock and of which loop each thread gets. Blocks are
 * plain C++ lambdas. Each run test adds a CountingSource to keep the mode non-empty, runs one
 * zero-second pass with CFRunLoopRunInMode, checks what ran, and removes the source again so the
 * current thread's loop is left as found. Other tests use std::thread workers, with LoopThread and
 * Signal to reach a loop sleeping on another thread. They check what becomes of a loop, and of its
 * queued blocks, sources and timers, once its thread has ended.
 */
#include "RunLoopTestThread.h"

#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <set>

using RunLoopTesting::CountingSource;
using RunLoopTesting::LoopThread;
using RunLoopTesting::Signal;

namespace {

TEST(RunLoopBlocks, RunFirstInFirstOut)
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CountingSource keepOpen;
    // Keeps the default mode non-empty, so the zero-second run makes a pass instead of finishing
    // at once.
    CFRunLoopAddSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
    std::vector<int> ran;
    for (int index = 0; index < 5; ++index) {
        CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [&ran, index] { ran.push_back(index); });
    }

    // A zero-second run makes one pass; all five blocks must run in it, in the order they were
    // queued.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);

    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    CFRunLoopRemoveSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
}

TEST(RunLoopBlocks, RunOnlyInAMatchingMode)
{
    CFRunLoopMode privateMode = CFSTR("RunLoopBlocksPrivateMode");
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CountingSource keepOpen;
    CFRunLoopAddSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
    CFRunLoopAddSource(loop, keepOpen.get(), privateMode);
    std::vector<std::string> ran;
    // kCFRunLoopCommonModes matches every mode marked common, which includes the default mode, so
    // the third block runs in the default-mode pass; the private mode is not common.
    CFRunLoopPerformBlock(loop, privateMode, [&] { ran.push_back("private"); });
    CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [&] { ran.push_back("default"); });
    CFRunLoopPerformBlock(loop, kCFRunLoopCommonModes, [&] { ran.push_back("common"); });

    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"default", "common"}));

    // The private block stayed queued through the default run and runs only now.
    CFRunLoopRunInMode(privateMode, 0, false);
    EXPECT_EQ(ran, (std::vector<std::string>{"default", "common", "private"}));
    CFRunLoopRemoveSource(loop, keepOpen.get(), kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(loop, keepOpen.get(), privateMode);
}

TEST(RunLoopBlocks, RunAfterAWakeUpOnASleepingLoop)
{
    LoopThread thread;
    // The block is queued while the loop already sleeps, so only the explicit wake-up lets it run.
    RunLoopTesting::waitUntilSleeping(thread.loop());
    std::atomic<std::thread::id> ranOn{};
    Signal ran;

    CFRunLoopPerformBlock(thread.loop(), kCFRunLoopDefaultMode,
                          [&] { ran.notify([&] { ranOn.store(std::this_thread::get_id()); }); });
    CFRunLoopWakeUp(thread.loop());

    ran.waitUntil([&] { return ranOn.load() != std::thread::id(); });
    // The block must run on the loop's own thread, not on the thread that queued it.
    EXPECT_EQ(ranOn.load(), thread.id());
}

TEST(RunLoopBlocks, BlocksForTheLoopOfAnEndedThreadAreDestroyedUnrun)
{
    auto guard = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    CFRunLoopRef loop = nullptr;
    // The worker queues a block but never runs its loop; the retain keeps the loop object alive
    // after the thread ends.
    std::thread([&] {
        loop = CFRunLoopGetCurrent();
        CFRetain(loop);
        CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [guard, &ran] { ran = true; });
    }).join();
    // A use count back at 1 means the block's copy of guard was destroyed unrun when the thread
    // ended.
    EXPECT_EQ(guard.use_count(), 1);

    // A block queued on the loop of an ended thread is destroyed at once, also without running.
    CFRunLoopPerformBlock(loop, kCFRunLoopDefaultMode, [guard, &ran] { ran = true; });
    EXPECT_EQ(guard.use_count(), 1);
    EXPECT_FALSE(ran.load());
    CFRelease(loop);
}

TEST(RunLoopBlocks, LoopOutlivingItsThreadKeepsItsItemsUntilRemovedAndRunsNothing)
{
    CountingSource removed;
    CountingSource leftOver;
    int fired = 0;
    CFRunLoopTimerContext context{};
    context.info = &fired;
    // Interval 0 makes a one-shot timer, and fire date 0 makes it due as soon as it is added.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, 0.0, 0, 0, 0, [](CFRunLoopTimerRef, void* info) { ++*static_cast<int*>(info); },
        &context);
    CFRunLoopRef loop = nullptr;
    std::thread([&] {
        loop = CFRunLoopGetCurrent();
        CFRetain(loop);
        CFRunLoopAddSource(loop, removed.get(), kCFRunLoopDefaultMode);
        CFRunLoopAddSource(loop, leftOver.get(), kCFRunLoopDefaultMode);
        CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
    }).join();

    // The items added by the worker remain in the loop after the worker has ended.
    EXPECT_TRUE(CFRunLoopContainsSource(loop, removed.get(), kCFRunLoopDefaultMode));
    EXPECT_TRUE(CFRunLoopContainsTimer(loop, timer, kCFRunLoopDefaultMode));
    // Signalling, stopping and waking the orphaned loop must perform nothing, since no thread runs
    // it.
    removed.signal();
    CFRunLoopStop(loop);
    CFRunLoopWakeUp(loop);
    // Removing a source cancels it at once, on the calling thread.
    CFRunLoopRemoveSource(loop, removed.get(), kCFRunLoopDefaultMode);
    ASSERT_EQ(removed.cancelled().size(), 1u);
    EXPECT_EQ(removed.cancelled()[0].fThread, std::this_thread::get_id());

    // The last reference removes the rest: the source is cancelled, the timer invalidated.
    CFRelease(loop);
    EXPECT_EQ(leftOver.cancelled().size(), 1u);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    EXPECT_EQ(removed.fPerforms.load(), 0);
    EXPECT_EQ(fired, 0);
    CFRelease(timer);
}

TEST(RunLoopIdentity, EachNewThreadGetsAFreshLoopWhateverPthreadItReuses)
{
    constexpr int kThreads = 200;
    std::vector<CFRunLoopRef> loops;
    CountingSource left;
    for (int index = 0; index < kThreads; ++index) {
        // Each thread is joined before the next starts, so loops is touched by one thread at a
        // time and an ended thread's pthread may be reused.
        std::thread([&] {
            CFRunLoopRef loop = CFRunLoopGetCurrent();
            EXPECT_FALSE(CFRunLoopContainsSource(loop, left.get(), kCFRunLoopDefaultMode));
            EXPECT_EQ(loop, CFRunLoopGetCurrent());
            // Left in the loop on purpose: a loop handed to the next thread would still hold it.
            CFRunLoopAddSource(loop, left.get(), kCFRunLoopDefaultMode);
            loops.push_back(static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(loop))));
        }).join();
    }

    // The retains keep every loop alive, so no address can be reused, and 200 distinct pointers
    // mean no loop was handed on.
    EXPECT_EQ(std::set<CFRunLoopRef>(loops.begin(), loops.end()).size(), size_t(kThreads));
    for (CFRunLoopRef loop : loops) {
        EXPECT_NE(loop, CFRunLoopGetMain());
        CFRelease(loop);
    }
}

TEST(RunLoopIdentity, MainLoopIsTheInitialThreadsFromAnyThread)
{
    CFRunLoopRef main = CFRunLoopGetMain();
    // Tests run on the initial thread, so its current loop is the main loop.
    EXPECT_EQ(CFRunLoopGetCurrent(), main);
    CFRunLoopRef seenMain = nullptr;
    CFRunLoopRef seenCurrent = nullptr;
    std::thread([&] {
        seenMain = CFRunLoopGetMain();
        seenCurrent = CFRunLoopGetCurrent();
    }).join();
    EXPECT_EQ(seenMain, main);
    // A worker sees the same main loop but gets its own current loop.
    EXPECT_NE(seenCurrent, main);
}

} // namespace
