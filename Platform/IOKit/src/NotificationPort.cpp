#include "NotificationPort.h"

#include <mach/mach.h>

#include <set>
#include <utility>
#include <vector>

namespace IOKit {

namespace {

// The CFMachPort's info: the port, weakly, so the CFMachPort does not keep it alive.
using WeakPort = std::weak_ptr<NotificationPort>;

void releaseWeakPort(const void* info)
{
    delete static_cast<const WeakPort*>(info);
}

// Every port of the process, for allTakenIn(); its lock is taken before a port's own.
struct PortRegistry
{
    std::mutex fLock;
    std::set<NotificationPort*> fPorts;
};

PortRegistry& registry()
{
    // Never destroyed: a port that a queued callback keeps alive may go while the process exits.
    static auto* ports = new PortRegistry;
    return *ports;
}

} // namespace

std::shared_ptr<NotificationPort> NotificationPort::create()
{
    std::shared_ptr<NotificationPort> port(new NotificationPort);
    CFMachPortContext context{};
    context.info = new WeakPort(port);
    context.release = releaseWeakPort;
    Boolean shouldFreeInfo = false;
    port->fMachPort = CFMachPortCreate(kCFAllocatorDefault, messageArrived, &context, &shouldFreeInfo);
    if (port->fMachPort == nullptr) {
        releaseWeakPort(context.info);
        return nullptr;
    }
    std::lock_guard registryLock(registry().fLock);
    registry().fPorts.insert(port.get());
    return port;
}

NotificationPort::~NotificationPort()
{
    {
        std::lock_guard registryLock(registry().fLock);
        registry().fPorts.erase(this);
    }
    destroy();
    if (fQueue != nullptr) {
        dispatch_release(fQueue);
    }
    if (fLoop != nullptr) {
        CFRelease(fLoop);
    }
}

CFRunLoopSourceRef NotificationPort::runLoopSource(CFIndex order)
{
    std::lock_guard lock(fLock);
    if (fSource == nullptr && fMachPort != nullptr) {
        fSource = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, fMachPort, order);
        noteLoopLocked(CFRunLoopGetCurrent());
    }
    return fSource;
}

void NotificationPort::noteLoopLocked(CFRunLoopRef loop)
{
    CFRetain(loop);
    if (fLoop != nullptr) {
        CFRelease(fLoop);
    }
    fLoop = loop;
    ++fLoopNotes;
}

bool NotificationPort::allTakenIn()
{
    struct Serving
    {
        NotificationPort* fPort;
        CFRunLoopRef fLoop;
        uint64_t fNotes;
    };
    std::vector<Serving> serving;
    bool delivered = true;
    {
        std::lock_guard registryLock(registry().fLock);
        for (NotificationPort* port : registry().fPorts) {
            std::lock_guard lock(port->fLock);
            if (port->fDestroyed) {
                continue;
            }
            if (!port->fPending.empty() || port->fDraining) {
                delivered = false;
                break;
            }
            if (port->fLoop != nullptr) {
                CFRetain(port->fLoop);
                serving.push_back({port, port->fLoop, port->fLoopNotes});
            }
        }
    }
    // Only now: a loop asleep after the callbacks above have run has finished the passes that ran them.
    const CFRunLoopRef own = CFRunLoopGetCurrent();
    bool asleep = true;
    for (const Serving& entry : serving) {
        if (entry.fLoop == own || CFRunLoopIsWaiting(entry.fLoop)) {
            std::lock_guard registryLock(registry().fLock);
            if (registry().fPorts.contains(entry.fPort)) {
                std::lock_guard lock(entry.fPort->fLock);
                if (entry.fPort->fLoop == entry.fLoop && entry.fPort->fLoopNotes == entry.fNotes) {
                    CFRelease(std::exchange(entry.fPort->fLoop, nullptr));
                }
            }
        } else {
            asleep = false;
        }
        CFRelease(entry.fLoop);
    }
    return delivered && asleep;
}

void NotificationPort::setDispatchQueue(dispatch_queue_t queue)
{
    if (queue == nullptr) {
        return;
    }
    dispatch_retain(queue);
    dispatch_queue_t previous;
    {
        std::lock_guard lock(fLock);
        previous = std::exchange(fQueue, queue);
        if (!fPending.empty() && !fDestroyed) {
            // Callbacks posted before now move to the queue as well.
            fWakePending = false;
            wakeLocked();
        }
    }
    if (previous != nullptr) {
        dispatch_release(previous);
    }
}

void NotificationPort::post(const std::shared_ptr<PortClient>& client, uint32_t message, intptr_t argument)
{
    std::lock_guard lock(fLock);
    if (fDestroyed) {
        return;
    }
    fPending.push_back(Pending{client, message, argument});
    wakeLocked();
}

void NotificationPort::wakeLocked()
{
    if (fWakePending) {
        return;
    }
    fWakePending = true;
    if (fQueue != nullptr) {
        dispatch_async(fQueue, [self = shared_from_this()] { self->drain(true); });
        return;
    }
    mach_msg_header_t wake{};
    wake.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    wake.msgh_size = sizeof wake;
    wake.msgh_remote_port = CFMachPortGetPort(fMachPort);
    // Never waits: this is the only message outstanding on the port.
    mach_msg(&wake, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof wake, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
}

void NotificationPort::messageArrived(CFMachPortRef, void*, CFIndex, void* info)
{
    if (auto port = static_cast<WeakPort*>(info)->lock()) {
        port->drain(false);
    }
}

void NotificationPort::drain(bool onQueue)
{
    std::unique_lock lock(fLock);
    // A wake-up sent before a dispatch queue was set does not run callbacks on the loop.
    if (onQueue != (fQueue != nullptr)) {
        return;
    }
    fWakePending = false;
    // A callback that runs a nested loop does not start the next one; the outer drain will.
    if (fDraining) {
        return;
    }
    fDraining = true;
    if (!onQueue && !fPending.empty()) {
        noteLoopLocked(CFRunLoopGetCurrent());
    }
    while (!fDestroyed && !fPending.empty() && onQueue == (fQueue != nullptr)) {
        Pending pending = std::move(fPending.front());
        fPending.pop_front();
        if (pending.fClient->fWithdrawn) {
            continue;
        }
        fCallbackThread = std::this_thread::get_id();
        lock.unlock();
        pending.fClient->deliver(pending.fMessage, pending.fArgument);
        pending.fClient.reset();
        lock.lock();
        fCallbackThread = std::thread::id();
        fCallbackEnded.notify_all();
    }
    fDraining = false;
    // A queue set meanwhile takes what is left.
    if (!fDestroyed && !fPending.empty()) {
        wakeLocked();
    }
}

void NotificationPort::withdraw(PortClient& client)
{
    std::lock_guard lock(fLock);
    client.fWithdrawn = true;
}

void NotificationPort::destroy()
{
    std::deque<Pending> dropped;
    CFMachPortRef machPort;
    CFRunLoopSourceRef source;
    {
        std::unique_lock lock(fLock);
        fDestroyed = true;
        dropped.swap(fPending);
        while (fCallbackThread != std::thread::id() && fCallbackThread != std::this_thread::get_id()) {
            fCallbackEnded.wait(lock);
        }
        machPort = std::exchange(fMachPort, nullptr);
        source = std::exchange(fSource, nullptr);
    }
    if (machPort != nullptr) {
        CFMachPortInvalidate(machPort);
        CFRelease(machPort);
    }
    if (source != nullptr) {
        CFRelease(source);
    }
}

} // namespace IOKit
