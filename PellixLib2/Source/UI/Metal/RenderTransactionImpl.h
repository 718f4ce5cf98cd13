#pragma once

// What a CPU or GPU render transaction holds. The pass it counted ends once: the first of an
// explicit end or the Impl's destruction tells the store object, then runs the completion
// callbacks in the order they were added.

#include "UI/Metal/MetalBackingStore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Pellix {

class Region;

struct RenderTransactionImpl
{
    // Opens a pass on the store object (nothing when it is nil); with `tryOnly` only when no pass of
    // the other kind is open and a store exists.
    RenderTransactionImpl(MetalBackingStore* owner, RenderPassKind passKind, bool tryOnly);
    ~RenderTransactionImpl();
    RenderTransactionImpl(const RenderTransactionImpl&) = delete;
    RenderTransactionImpl& operator=(const RenderTransactionImpl&) = delete;

    void end();
    void addCompletionCallback(std::function<void()> callback);
    // The shared texture, retained for the caller; nil without store.
    MTL::Texture* texture() const;
    // Sets the context's CTM to the store's: points, with the surface's origin.
    void initCGContext(CGContextRef context) const;
    // Records the device-pixel rectangles (memory rows) the region (in points) covers in the store.
    void addModRegion(const Region& region);

    std::vector<std::function<void()>> callbacks;
    std::shared_ptr<BackingStore> store;
    Cocoa::scoped_objc<MetalBackingStore> storeObject;
    std::atomic<bool> complete{false};
    const RenderPassKind kind;
    // Whether the store object counted a pass for this transaction.
    bool holdsPass = false;
};

} // namespace Pellix
