// The free lists of GPU objects: popping waits for a push from another thread, elements come back
// into use longest-free first and fresh ones before them, a double push keeps one copy, an empty
// element is never held, and the transaction of a frame gives its element back; the queue of scratch
// stores resizes them only once every store is back.

#include "UI/Metal/FreeList.h"
#include "UI/Metal/ScratchBufferQueue.h"

#include <Foundation/NSObject.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Named, so that none of its names meets another file's in a unity build.
namespace FreeListTests {

TEST(FreeListTest, PopWaitsForAPushFromAnotherThread)
{
    Pellix::FreeList<Cocoa::shared_objc<NS::Object>> list;
    Cocoa::shared_objc<NS::Object> element(new NS::Object);
    list.insert(element);
    ASSERT_EQ(list.pop().get(), element.get());
    std::atomic<bool> popped{false};
    std::thread taker([&] {
        EXPECT_EQ(list.pop().get(), element.get());
        popped = true;
    });
    EXPECT_FALSE(popped.load());
    list.push(element);
    taker.join();
    EXPECT_TRUE(popped.load());
}

TEST(FreeListTest, ADoublePushKeepsOneCopyAndFreshInsertsComeFirst)
{
    Pellix::FreeList<Cocoa::shared_objc<NS::Object>> list;
    Cocoa::shared_objc<NS::Object> a(new NS::Object);
    Cocoa::shared_objc<NS::Object> b(new NS::Object);
    Cocoa::shared_objc<NS::Object> c(new NS::Object);
    list.insert(a);
    list.insert(b);
    EXPECT_EQ(list.pop().get(), b.get());
    EXPECT_EQ(list.pop().get(), a.get());
    list.push(a);
    list.push(b);
    list.push(a);
    EXPECT_EQ(list.freeCount(), 2u);
    list.insert(c);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.pop().get(), c.get());
    EXPECT_EQ(list.pop().get(), a.get());
    EXPECT_EQ(list.pop().get(), b.get());
}

TEST(FreeListTest, AnEmptyElementIsNeitherHeldNorCounted)
{
    Pellix::FreeList<Cocoa::shared_objc<NS::Object>> list;
    Cocoa::shared_objc<NS::Object> a(new NS::Object);
    list.insert(Cocoa::shared_objc<NS::Object>());
    list.insert(a);
    list.push(Cocoa::shared_objc<NS::Object>());
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.freeCount(), 1u);
    EXPECT_EQ(list.pop().get(), a.get());
}

TEST(FreeListTest, ATransactionPushesItsElementBackWhenItGoes)
{
    Pellix::FreeList<Cocoa::shared_objc<NS::Object>> list;
    list.insert(Cocoa::shared_objc<NS::Object>(new NS::Object));
    {
        Pellix::FreeListRenderTransaction<Cocoa::shared_objc<NS::Object>> transaction(list, list.pop());
        EXPECT_EQ(list.freeCount(), 0u);
    }
    EXPECT_EQ(list.freeCount(), 1u);
}

TEST(ScratchBufferQueueTest, AResizeWaitsWhileAStoreIsOut)
{
    NS::AutoreleasePool pool;
    Pellix::ScratchBufferQueue queue(2, 1.0, nullptr, false);
    EXPECT_EQ(queue.size(), 2u);
    Cocoa::shared_objc<MetalBackingStore> out = queue.pop();
    std::atomic<bool> resized{false};
    std::thread resizer([&] {
        queue.updateBackingSize(CGSizeMake(16, 8), 1.0, nullptr, false);
        resized = true;
    });
    EXPECT_FALSE(resized.load());
    EXPECT_EQ(out->getViewportSize(), (MetalBackingStore::ViewportSize{0, 0}));
    queue.push(out);
    resizer.join();
    EXPECT_TRUE(resized.load());
    for (int i = 0; i < 2; ++i) {
        Cocoa::shared_objc<MetalBackingStore> store = queue.pop();
        EXPECT_EQ(store->getViewportSize(), (MetalBackingStore::ViewportSize{16, 8}));
        EXPECT_TRUE(store->preserveContentsOnResize());
    }
}

} // namespace FreeListTests
