/*
 * Implements the render transactions on a MetalBackingStore. Each transaction owns one
 * RenderTransactionImpl. The Impl opens a pass of its kind when it is built, keeps the store that
 * openPass returned and a retained store object, and ends the pass at most once. The CPU and GPU
 * classes only choose the kind and whether to wait. A CPU pass's addModRegion turns a region in
 * points into pixel rectangles counted in memory rows, which the store object records.
 */
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/RenderTransactionImpl.h"
#include "UI/Region.h"

#include <Metal/MTLTexture.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace Pellix {

RenderTransactionImpl::RenderTransactionImpl(MetalBackingStore* owner, RenderPassKind passKind, bool tryOnly)
    : kind(passKind)
{
    if (owner) {
        // openPass reports through holdsPass whether it counted a pass for this transaction; with
        // tryOnly the store returned may be empty.
        store = owner->openPass(kind, tryOnly, &holdsPass);
        // Retained, so the store object outlives any other owner until this Impl is destroyed,
        // after the pass has been released.
        storeObject.reset(owner, Cocoa::Retain{});
    }
}

RenderTransactionImpl::~RenderTransactionImpl()
{
    end();
}

void RenderTransactionImpl::end()
{
    // Only the first caller, even across threads, swaps false to true; a later end() neither
    // releases again nor reruns the callbacks.
    bool expected = false;
    if (!complete.compare_exchange_strong(expected, true)) {
        return;
    }
    // A failed try holds no pass, so there is nothing to release.
    if (storeObject && holdsPass) {
        storeObject->releasePass(kind);
    }
    // The callbacks run after releasePass, in the order they were added.
    for (const std::function<void()>& callback : callbacks) {
        callback();
    }
}

void RenderTransactionImpl::addCompletionCallback(std::function<void()> callback)
{
    // Empty functions are dropped, so end() never calls one and never meets
    // std::bad_function_call.
    if (callback) {
        callbacks.push_back(std::move(callback));
    }
}

MTL::Texture* RenderTransactionImpl::texture() const
{
    MTL::Texture* shared = store ? store->getSharedTexture() : nullptr;
    if (shared) {
        // The retain is the caller's to balance.
        shared->retain();
    }
    return shared;
}

void RenderTransactionImpl::initCGContext(CGContextRef context) const
{
    if (!store || !storeObject || !context) {
        return;
    }
    // The flip flag belongs to the store object, so both the store and the object are needed.
    store->setPointTransform(context, storeObject->fIsFlipped);
}

void RenderTransactionImpl::addModRegion(const Region& region)
{
    if (!storeObject) {
        return;
    }
    NS::Condition* lock = storeObject->getBackingStoreLock();
    // The store's lock is held while its context is read and the rectangles are recorded.
    std::lock_guard held(*lock);
    CGContextRef context = store ? store->getContext() : nullptr;
    if (!context) {
        return;
    }
    const double width = store->getPixelWidth();
    const double height = store->getPixelHeight();
    Region inside(region);
    inside.Intersect(Region(Rect{{0, 0}, width, height}));
    std::vector<Rect> rects;
    inside.GetRects(rects);
    // The saved state lets the restore below undo the CTM that initCGContext sets.
    CGContextSaveGState(context);
    initCGContext(context);
    for (const Rect& rect : rects) {
        const CGRect device = CGRectStandardize(CGContextConvertRectToDeviceSpace(
            context, CGRectMake(rect.origin.x, rect.origin.y, rect.width, rect.height)));
        // Every pixel the rectangle touches, inside the store. Device space counts rows up from the
        // bottom row; the flush counts them from the first row in memory, the top one.
        const double left = std::max(std::floor(device.origin.x), 0.0);
        // Example: a device x of 10.5 and a width of 3 give left 10 and right ceil(13.5) = 14,
        // four pixels.
        const double right = std::min(std::ceil(device.origin.x + device.size.width), width);
        const double bottom = std::max(std::floor(device.origin.y), 0.0);
        const double top = std::min(std::ceil(device.origin.y + device.size.height), height);
        // Rectangles that lie wholly outside the store record nothing.
        if (right > left && top > bottom) {
            storeObject->addCPUModRegion(MTL::RegionMake2D(
                static_cast<unsigned long>(left), static_cast<unsigned long>(height - top),
                static_cast<unsigned long>(right - left), static_cast<unsigned long>(top - bottom)));
        }
    }
    CGContextRestoreGState(context);
}

RenderPassTransaction::RenderPassTransaction(MetalBackingStore* store, RenderPassKind kind, bool tryOnly)
    : fImpl(std::make_unique<Impl>(store, kind, tryOnly))
{}

// Destroying fImpl ends the pass if setComplete has not already done so.
RenderPassTransaction::~RenderPassTransaction() = default;

MTL::Texture* RenderPassTransaction::getTexture() const
{
    return fImpl->texture();
}

std::shared_ptr<BackingStore> RenderPassTransaction::getBackingStore() const
{
    // Empty for a failed try or a nil store object.
    return fImpl->store;
}

void RenderPassTransaction::setComplete()
{
    fImpl->end();
}

void RenderPassTransaction::addCompletionCallback(std::function<void()> callback)
{
    fImpl->addCompletionCallback(std::move(callback));
}

CpuRenderTransaction::CpuRenderTransaction(MetalBackingStore* store)
    : RenderPassTransaction(store, RenderPassKind::cpu, false)
{}

CpuRenderTransaction::CpuRenderTransaction(MetalBackingStore* store, render_transaction_try_t)
    : RenderPassTransaction(store, RenderPassKind::cpu, true)
{}

CpuRenderTransaction::~CpuRenderTransaction() = default;

void CpuRenderTransaction::addModRegion(const Region& region)
{
    fImpl->addModRegion(region);
}

GpuRenderTransaction::GpuRenderTransaction(MetalBackingStore* store)
    : RenderPassTransaction(store, RenderPassKind::gpu, false)
{}

GpuRenderTransaction::GpuRenderTransaction(MetalBackingStore* store, render_transaction_try_t)
    : RenderPassTransaction(store, RenderPassKind::gpu, true)
{}

GpuRenderTransaction::~GpuRenderTransaction() = default;

} // namespace Pellix
