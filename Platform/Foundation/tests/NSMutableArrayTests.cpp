/*
 * Tests NS::MutableArray ownership with Counted objects, each of which bumps a shared counter when
 * destroyed, so the tests can see when the array's references are the last ones. The first test
 * checks insertion order, a skipped null add, a throw on an out-of-range index, and that releasing
 * the array frees its objects. The second checks that removeObject drops every occurrence and the
 * references held for them.
 */
#include <Foundation/NSMutableArray.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Counted : NS::Object
{
    explicit Counted(int& destroyed) : fDestroyed(destroyed) {}
    ~Counted() override { ++fDestroyed; }
    int& fDestroyed;
};

TEST(NSMutableArray, HoldsItsObjectsInOrderRetained)
{
    int destroyed = 0;
    auto* first = new Counted(destroyed);
    auto* second = new Counted(destroyed);
    NS::MutableArray* array = NS::MutableArray::alloc()->init();
    array->addObject(first);
    array->addObject(second);
    // Adding null is expected to be ignored: the count below stays at 2.
    array->addObject(nullptr);
    first->release();
    second->release();

    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(array->objectAtIndex(0), first);
    EXPECT_EQ(array->objectAtIndex(1), second);
    EXPECT_EQ(array->indexOfObjectIdenticalTo(second), 1u);
    EXPECT_THROW(array->objectAtIndex(2), std::out_of_range);
    EXPECT_EQ(destroyed, 0);
    array->release();
    EXPECT_EQ(destroyed, 2);
}

TEST(NSMutableArray, RemoveObjectTakesOutEveryOccurrenceAndReleasesIt)
{
    int destroyed = 0;
    auto* twice = new Counted(destroyed);
    auto* kept = new Counted(destroyed);
    NS::MutableArray* array = NS::MutableArray::alloc()->init();
    array->addObject(twice);
    array->addObject(kept);
    array->addObject(twice);
    // One reference from new plus one for each of the two entries in the array gives 3.
    EXPECT_EQ(twice->retainCount(), 3u);

    array->removeObject(twice);
    EXPECT_EQ(array->count(), 1u);
    EXPECT_EQ(array->objectAtIndex(0), kept);
    EXPECT_EQ(array->indexOfObjectIdenticalTo(twice), NS::NotFound);
    EXPECT_EQ(twice->retainCount(), 1u);

    // Removing an object that is not there changes nothing.
    array->removeObject(twice);
    EXPECT_EQ(array->count(), 1u);
    twice->release();
    EXPECT_EQ(destroyed, 1);
    array->release();
    kept->release();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
