/*
 * Tests NS::Condition with a Waiters helper. Each of its threads locks the condition, counts
 * itself in `waiting`, waits until `go` is set, unlocks and then bumps `done`. Each test first
 * waits until every thread is waiting, sets `go` under the lock, and then broadcasts or signals.
 * The Waiters destructor joins the threads before the condition is released.
 */
#include <Foundation/NSCondition.h>

#include <DarwinTesting/Eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Threads that each wait on the condition until `go` is set, then count themselves out.
struct Waiters
{
    Waiters(NS::Condition* condition, int count)
    {
        for (int n = 0; n < count; ++n) {
            threads.emplace_back([this, condition] {
                condition->lock();
                ++waiting;
                // The loop guards against spurious wake-ups. `go` is a plain bool, so it is read
                // and written only while the condition's lock is held.
                while (!go) {
                    condition->wait();
                }
                condition->unlock();
                ++done;
            });
        }
    }
    ~Waiters()
    {
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    bool go = false;
    std::atomic<int> waiting{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
};

TEST(NSCondition, BroadcastWakesEveryWaiterAndWaitTakesTheLockBack)
{
    NS::Condition* condition = NS::Condition::alloc()->init();
    {
        Waiters waiters(condition, 3);
        ASSERT_TRUE(DarwinTesting::eventually([&] { return waiters.waiting.load() == 3; }));
        condition->lock();
        waiters.go = true;
        condition->broadcast();
        // Nobody returns from wait while the lock is held here.
        EXPECT_EQ(waiters.done.load(), 0);
        condition->unlock();
        EXPECT_TRUE(DarwinTesting::eventually([&] { return waiters.done.load() == 3; }));
    }
    condition->release();
}

TEST(NSCondition, SignalWakesAWaiter)
{
    NS::Condition* condition = NS::Condition::alloc()->init();
    {
        Waiters waiters(condition, 1);
        ASSERT_TRUE(DarwinTesting::eventually([&] { return waiters.waiting.load() == 1; }));
        {
            // std::lock_guard works here because NS::Condition has lock and unlock. The flag is
            // set and the signal sent inside the locked scope.
            std::lock_guard held(*condition);
            waiters.go = true;
            condition->signal();
        }
        EXPECT_TRUE(DarwinTesting::eventually([&] { return waiters.done.load() == 1; }));
    }
    condition->release();
}

} // namespace
