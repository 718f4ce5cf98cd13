/*
 * Wraps a driver callback so it can be delivered later on a named queue of its target service.
 * make validates the arguments, stores the handler as a plain function pointer tagged with its
 * Kind, and allocates a zeroed reference buffer. deliver looks up the queue by name and hands the
 * arguments to the platform's delivery queue; invoke later casts the handler back by Kind and
 * calls it. Cancel sets a one-way flag, after which deliver queues nothing.
 */
#include "Creation.h"
#include "QueueState.h"
#include "ServiceState.h"

#include <DriverKit/IOLib.h>
#include <DriverKit/OSAction.h>

#include <Darwin/Trace.h>
#include <mach/mach_time.h>

#include <cstdlib>
#include <cstring>

// The target must be an IOService because copyQueue later casts it to one to find the named queue.
// When the platform's creation-failure check fires, nothing is allocated and kIOReturnNoMemory is
// returned. A zero referenceSize leaves GetReference returning null; otherwise the buffer starts
// zeroed.
kern_return_t OSAction::make(OSObject* target, const char* queueName, size_t referenceSize, Kind kind,
                             void (*handler)(), OSAction** action)
{
    if (target == nullptr || OSDynamicCast(IOService, target) == nullptr || handler == nullptr ||
        action == nullptr) {
        return kIOReturnBadArgument;
    }
    if (DriverKitPlatform::creationFails()) {
        return kIOReturnNoMemory;
    }
    auto* created = new OSAction;
    created->fTarget = target;
    created->fQueueName = queueName;
    created->fKind = kind;
    created->fHandler = handler;
    created->fReferenceSize = referenceSize;
    created->fReference = referenceSize == 0 ? nullptr : std::calloc(1, referenceSize);
    *action = created;
    return kIOReturnSuccess;
}

// Each Create overload differs only in the Kind tag, which is what lets invoke cast fHandler back
// to the right signature.
kern_return_t OSAction::Create(OSObject* target, const char* queueName, size_t referenceSize,
                               AsyncIOHandler handler, OSAction** action)
{
    return make(target, queueName, referenceSize, Kind::AsyncIO, reinterpret_cast<void (*)()>(handler),
                action);
}

kern_return_t OSAction::Create(OSObject* target, const char* queueName, size_t referenceSize,
                               AsyncIsochIOHandler handler, OSAction** action)
{
    return make(target, queueName, referenceSize, Kind::AsyncIsochIO, reinterpret_cast<void (*)()>(handler),
                action);
}

kern_return_t OSAction::Create(OSObject* target, const char* queueName, size_t referenceSize,
                               TimerOccurredHandler handler, OSAction** action)
{
    return make(target, queueName, referenceSize, Kind::TimerOccurred, reinterpret_cast<void (*)()>(handler),
                action);
}

kern_return_t OSAction::Create(OSObject* target, const char* queueName, size_t referenceSize,
                               AsyncCompletionHandler handler, OSAction** action)
{
    return make(target, queueName, referenceSize, Kind::AsyncCompletion,
                reinterpret_cast<void (*)()>(handler), action);
}

void* OSAction::GetReference()
{
    return fReference;
}

size_t OSAction::GetReferenceSize() const
{
    return fReferenceSize;
}

OSObject* OSAction::GetTarget() const
{
    return fTarget;
}

bool OSAction::cancelled() const
{
    return fCancelled.load(std::memory_order_acquire);
}

kern_return_t OSAction::Cancel(OSActionCancelHandler handler)
{
    // Only the first Cancel proceeds. A repeat returns kIOReturnAborted and does not queue its
    // handler.
    if (fCancelled.exchange(true, std::memory_order_acq_rel)) {
        return kIOReturnAborted;
    }
    // OSNoRetain makes the shared pointer take over the reference copyQueue returns rather than
    // adding one.
    OSSharedPtr<IODispatchQueue> queue(copyQueue(), OSNoRetain);
    if (queue && handler) {
        queue->DispatchAsync(std::move(handler));
    }
    return kIOReturnSuccess;
}

IODispatchQueue* OSAction::copyQueue() const
{
    return static_cast<IOService*>(fTarget)->platformState().copyQueue(fQueueName);
}

bool OSAction::deliver(const Arguments& arguments, void (*after)(void*), void* afterContext)
{
    // A cancelled action skips the queue lookup entirely, so nothing new is queued after Cancel.
    OSSharedPtr<IODispatchQueue> queue(cancelled() ? nullptr : copyQueue(), OSNoRetain);
    const bool queued =
        queue && DriverKitPlatform::enqueueDelivery(queue.get(), this, arguments, after, afterContext);
    // When nothing was queued (cancelled, no queue, or enqueue refused), `after` runs here on the
    // caller's thread, so the caller's follow-up still happens.
    if (!queued && after != nullptr) {
        after(afterContext);
    }
    return queued;
}

void OSAction::invoke(const Arguments& arguments)
{
    switch (fKind) {
    case Kind::AsyncIO:
        // values[0] is narrowed to 32 bits; for example, 0x1'0000'0010 arrives as 0x10.
        reinterpret_cast<AsyncIOHandler>(fHandler)(fTarget, this, arguments.status,
                                                   uint32_t(arguments.values[0]), arguments.values[1]);
        break;
    case Kind::AsyncIsochIO: {
        static constexpr DarwinTrace::Kind kCompletion{"isochronous completion", "status", nullptr};
        // Host times taken around the handler give the trace record the duration of the
        // isochronous completion.
        const uint64_t begin = mach_absolute_time();
        reinterpret_cast<AsyncIsochIOHandler>(fHandler)(fTarget, this, arguments.status);
        DarwinTrace::record(kCompletion, begin, mach_absolute_time(), arguments.status);
        break;
    }
    case Kind::TimerOccurred:
        reinterpret_cast<TimerOccurredHandler>(fHandler)(fTarget, this, arguments.values[0]);
        break;
    case Kind::AsyncCompletion:
        reinterpret_cast<AsyncCompletionHandler>(fHandler)(fTarget, this, arguments.status, arguments.values,
                                                           arguments.count);
        break;
    }
}

void OSAction::free()
{
    // Frees the reference buffer before the base free, and nulls it so a stale GetReference reads
    // null.
    std::free(fReference);
    fReference = nullptr;
    OSObject::free();
}
