/*
 * Tests autorelease pools. An inner pool frees only what was autoreleased inside it, and a drain
 * also frees objects autoreleased by destructors it sets off. A thread with no pool frees its
 * autoreleased objects when it ends.
 */
#include <Foundation/NSObject.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct PoolTracked : NS::Object
{
    explicit PoolTracked(int& destroyed) : fDestroyed(destroyed) {}
    // Counts destructions into the caller's counter, which must outlive the object.
    ~PoolTracked() override { ++fDestroyed; }
    int& fDestroyed;
};

// Autoreleases another object when it goes, as a delegate released with its window does.
struct PoolChaining : NS::Object
{
    explicit PoolChaining(NS::Object* next) : fNext(next) {}
    ~PoolChaining() override { fNext->autorelease(); }
    NS::Object* fNext;
};

TEST(AutoreleasePool, TheInnermostPoolReleasesWhatWasAutoreleasedInItWhenItEnds)
{
    int outerDestroyed = 0;
    int innerDestroyed = 0;
    {
        NS::AutoreleasePool outer;
        auto* kept = new PoolTracked(outerDestroyed);
        // Count 2, with one release pending in the outer pool. The explicit release below brings
        // it to 1, so only the outer drain frees it, making 2 destroyed.
        kept->retain();
        kept->autorelease();
        {
            NS::AutoreleasePool inner;
            (new PoolTracked(innerDestroyed))->autorelease();
            (new PoolTracked(innerDestroyed))->autorelease();
        }
        EXPECT_EQ(innerDestroyed, 2);
        (new PoolTracked(outerDestroyed))->autorelease();
        EXPECT_EQ(outerDestroyed, 0);
        EXPECT_EQ(kept->retainCount(), 2u);
        kept->release();
    }
    EXPECT_EQ(outerDestroyed, 2);
}

TEST(AutoreleasePool, WhatADrainAutoreleasesGoesWithTheSameDrain)
{
    int destroyed = 0;
    {
        NS::AutoreleasePool pool;
        (new PoolChaining(new PoolTracked(destroyed)))->autorelease();
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(AutoreleasePool, WithoutAPoolTheThreadReleasesAtItsEnd)
{
    int destroyed = 0;
    std::thread worker([&] {
        (new PoolTracked(destroyed))->autorelease();
        EXPECT_EQ(destroyed, 0);
    });
    worker.join();
    // Checked only after join, because the release happens as the thread exits.
    EXPECT_EQ(destroyed, 1);
}

} // namespace
