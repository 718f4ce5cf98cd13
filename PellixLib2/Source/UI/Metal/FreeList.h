#pragma once

// Blocking pools of reference-counted GPU objects. A frame pops what it needs; a transaction that
// the frame keeps until its command buffer has completed pushes each element back. The list counts
// every element it holds (its capacity, whether free or in use); elements come back into use
// longest-free first, freshly inserted ones before them. It never holds an empty element (an object
// the device failed to make): a frame would take it for an object and never give the slot back, and
// the capacity would promise one element more than there is.

#include "UI/Metal/RenderTransaction.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace Pellix {

// T is an owning holder of a reference-counted object (a `Cocoa::shared_objc`).
template <typename T>
class FreeList
{
public:
    FreeList() = default;
    FreeList(const FreeList&) = delete;
    FreeList& operator=(const FreeList&) = delete;

    // Adds a new element to the capacity, free; an empty one is not added. Wakes nobody.
    void insert(T element)
    {
        if (!element) {
            return;
        }
        std::lock_guard held(fMutex);
        ++fSize;
        fFreeList.push_back(std::move(element));
    }

    // Gives an element back and wakes the waiters; an element that is already free stays once, and an
    // empty one is not taken.
    void push(T element)
    {
        if (!element) {
            return;
        }
        std::lock_guard held(fMutex);
        const bool alreadyFree = std::any_of(fFreeList.begin(), fFreeList.end(),
                                             [&](const T& free) { return free.get() == element.get(); });
        if (alreadyFree) {
            return;
        }
        fFreeList.push_front(std::move(element));
        fCv.notify_all();
    }

    // Takes the longest-free element, waiting until one is free.
    T pop()
    {
        std::unique_lock held(fMutex);
        fCv.wait(held, [this] { return !fFreeList.empty(); });
        T element = std::move(fFreeList.back());
        fFreeList.pop_back();
        return element;
    }

    // How many elements the list holds, free or in use.
    uint64_t size() const
    {
        std::lock_guard held(fMutex);
        return fSize;
    }

    // How many elements are free now.
    uint64_t freeCount() const
    {
        std::lock_guard held(fMutex);
        return fFreeList.size();
    }

protected:
    std::condition_variable fCv;
    mutable std::mutex fMutex;
    uint64_t fSize = 0;
    std::list<T> fFreeList;
};

// Holds one element of a free list while the GPU may still use it, and pushes it back when it goes.
template <typename T>
class FreeListRenderTransaction : public RenderTransaction
{
public:
    FreeListRenderTransaction(FreeList<T>& list, T element) : fList(list), fElement(std::move(element)) {}
    ~FreeListRenderTransaction() override { fList.push(std::move(fElement)); }

private:
    FreeList<T>& fList;
    T fElement;
};

} // namespace Pellix
