// Isochronous transfers: checked when queued, then moved on one microframe at a time as time passes,
// so hosts can read packets while the transfer is still in flight.

#include "BusCore.h"
#include "Dma.h"

#include <Darwin/Trace.h>

#include <algorithm>

namespace SimUSB {

namespace {

// A first frame more than this many frames past the current one is refused. With current frame
// 5000, frames 5001 through 6000 are accepted.
constexpr uint64_t kMaxFramesAhead = 1000;

// From when a packet was due to when the bus served it.
constexpr DarwinTrace::Kind kInPacket{"IN packet", "microframe", "bytes"};
// Both kinds record when a packet was due and when it was served, with its microframe and byte
// count.
constexpr DarwinTrace::Kind kOutPacket{"OUT packet", "microframe", "bytes"};

} // namespace

// Checks and queues an isochronous transfer without waiting for it. The entries are served later
// by processIsochronous, one microframe each, and the transfer completes after its last
// microframe.
Status BusCore::submitIsochronous(const std::shared_ptr<DeviceState>& device, uint8_t endpointAddress,
                                  uint8_t* data, size_t dataLength, IsochronousFrame* frames,
                                  uint32_t frameCount, uint64_t firstFrame, Completion completion)
{
    std::unique_lock lock(fLock);
    if (!device->connected) {
        return kNoDevice;
    }
    EndpointState& endpoint = device->endpoints[endpointSlot(endpointAddress)];
    // The slot must hold an isochronous endpoint with exactly this address, the list must be
    // non-empty, and the buffer may be null only when its length is 0.
    if (!endpoint.present || endpoint.info.address != endpointAddress ||
        endpoint.info.type != TransferType::Isochronous || frames == nullptr || frameCount == 0 ||
        (data == nullptr && dataLength != 0)) {
        return kBadArgument;
    }
    const uint64_t now = DarwinClock::hostNow();
    const uint64_t current = fFrameClock.frameAt(now);
    // The observer hears of transfers that are accepted and of those refused as too old; other
    // refusals are not reported.
    const auto tellQueued = [&](bool taken) {
        if (fInputObserver != nullptr) {
            fInputObserver->transferQueued(device->port, endpointAddress, firstFrame * 8, frameCount,
                                           fFrameClock.base().microframeStart(firstFrame * 8), now, taken);
        }
    };
    // A transfer must start strictly after the current frame: with current frame 5000, frame 5000
    // is too old.
    if (firstFrame <= current) {
        tellQueued(false);
        return kIsoTooOld;
    }
    if (firstFrame > current + kMaxFramesAhead) {
        return kIsoTooNew;
    }
    size_t total = 0;
    // Each request must fit one microframe and the running total must fit the buffer. For example,
    // three requests of 192 need dataLength of at least 576.
    for (uint32_t i = 0; i < frameCount; ++i) {
        const uint32_t request = frames[i].requestCount;
        if (request > endpoint.info.bytesPerMicroframe) {
            return kBadArgument;
        }
        total += request;
        if (total > dataLength) {
            return kBadArgument;
        }
    }
    // Counts are cleared only after every check has passed, so a refused list is left untouched.
    for (uint32_t i = 0; i < frameCount; ++i) {
        frames[i].completeCount = 0;
    }
    Transfer* transfer = newTransfer(device, endpoint, now, completion, data);
    transfer->dataLength = dataLength;
    transfer->frames = frames;
    transfer->frameCount = frameCount;
    // Entries are addressed in microframes: frame 6001 starts at microframe 48008, and entry i is
    // microframe 48008 + i.
    transfer->firstMicroframe = firstFrame * 8;
    tellQueued(true);
    // Its first packet is served once its microframe has ended.
    enqueue(endpoint, transfer, lock,
            fFrameClock.microframeStart(transfer->firstMicroframe + 1) + Bus::kServiceDelay);
    return kSuccess;
}

// Walks the endpoint's queue. It serves each transfer's entries that are due and completes
// transfers whose last microframe, service delay and completion latency have passed. It returns
// the earliest time the next pass needs, or kNever.
uint64_t BusCore::processIsochronous(DeviceState& device, EndpointState& endpoint, uint64_t now)
{
    uint64_t next = DarwinClock::kNever;
    // One snapshot of the clock base serves the whole pass, so every entry and deadline here uses
    // the same rate.
    const FrameClock::Base clock = fFrameClock.base();
    const uint64_t current = clock.microframeAt(now);
    Transfer* previous = nullptr;
    for (Transfer* transfer = endpoint.head; transfer != nullptr;) {
        // A transfer's entries are served in order until one is not yet due; the walk then moves
        // on to the next transfer.
        while (transfer->nextEntry < transfer->frameCount) {
            const EntryOutcome outcome = processEntry(device, endpoint, *transfer, clock, current);
            // The unplug completed every queued transfer, so `transfer` and `following` no longer
            // belong to the queue, and the walk must stop at once.
            if (outcome == EntryOutcome::Unplugged) {
                return DarwinClock::kNever;
            }
            if (outcome == EntryOutcome::Held) {
                // The transfers behind it wait too; clearing the fault wakes the endpoint.
                return next;
            }
            if (outcome == EntryOutcome::NotDue) {
                break;
            }
        }
        Transfer* following = transfer->next;
        if (transfer->nextEntry < transfer->frameCount) {
            // The next entry is due when its microframe ends. With first 48008 and nextEntry 3,
            // that is microframeStart(48012) plus the service delay.
            next = std::min(next, clock.microframeStart(transfer->firstMicroframe + transfer->nextEntry + 1) +
                                      Bus::kServiceDelay);
            previous = transfer;
        } else {
            const uint64_t end = clock.microframeStart(transfer->firstMicroframe + transfer->frameCount);
            // Completion waits for the end of the last microframe, plus the service delay, plus
            // fCompletionLatency, saturating.
            const uint64_t due = DarwinClock::addSaturating(end + Bus::kServiceDelay, fCompletionLatency);
            if (now >= due) {
                Status status = kSuccess;
                // The transfer takes the status of its first failed entry, or kSuccess. A
                // RequestStatus fault recorded in statusForced overrides it.
                for (uint32_t i = 0; i < transfer->frameCount && status == kSuccess; ++i) {
                    status = transfer->frames[i].status;
                }
                // `previous` stays where it was, because this transfer leaves the list.
                complete(endpoint, transfer, previous, transfer->statusForced ? transfer->status : status);
            } else {
                next = std::min(next, due);
                previous = transfer;
            }
        }
        transfer = following;
    }
    return next;
}

// Serves entry `nextEntry` of one transfer if its microframe has ended. It applies a matching
// fault or exchanges a packet with the model, fills in the entry, and records a trace. It then
// advances the transfer to the next entry.
BusCore::EntryOutcome BusCore::processEntry(DeviceState& device, EndpointState& endpoint, Transfer& transfer,
                                            const FrameClock::Base& clock, uint64_t current)
{
    const uint64_t microframe = transfer.firstMicroframe + transfer.nextEntry;
    // Due once it has ended, that is once the next has begun.
    if (microframe + 1 > current) {
        return EntryOutcome::NotDue;
    }
    IsochronousFrame& frame = transfer.frames[transfer.nextEntry];
    const uint32_t request = frame.requestCount;
    const size_t offset = transfer.nextOffset;
    // Checked when queued; a host that changed the list since is held to the buffer all the same.
    const uint32_t count =
        uint32_t(std::min<size_t>({request, endpoint.info.bytesPerMicroframe,
                                   offset < transfer.dataLength ? transfer.dataLength - offset : 0}));
    const bool in = (endpoint.info.address & 0x80) != 0;
    Status status = kSuccess;
    uint32_t done = 0;

    // Faults are matched against this entry's microframe and against the transfer's submission
    // index, not the entry's.
    const Fault* fault = faultFor(device, endpoint.info.address, microframe, transfer.index);
    // With no fault the kind defaults to RequestStatus, and every test below checks `fault` first.
    const Fault::Kind kind = fault ? fault->kind : Fault::Kind::RequestStatus;
    if (fault && kind == Fault::Kind::Unplug) {
        unplugFromWorker(device);
        return EntryOutcome::Unplugged;
    }
    // The entry is not advanced, so it is retried once clearFaults releases the endpoint.
    if (fault && kind == Fault::Kind::Hold) {
        endpoint.held = true;
        return EntryOutcome::Held;
    }
    // RequestStatus only forces the transfer's final status; the entry itself is still served by
    // the model below.
    if (fault && kind == Fault::Kind::RequestStatus) {
        transfer.statusForced = true;
        transfer.status = fault->status;
    }
    // A dropped IN gets the fault's status and 0 bytes. A dropped OUT reports success with all its
    // bytes, but the model never sees them.
    if (fault && kind == Fault::Kind::Drop) {
        status = in ? fault->status : kSuccess;
        done = in ? 0 : count;
    } else if ((fault && kind == Fault::Kind::NotSent) || microframe < endpoint.missedBefore) {
        status = kNotSent;
    } else if (fault && kind == Fault::Kind::NoAnswer) {
        status = kNotResponding;
    } else if (fault && kind == Fault::Kind::Stall) {
        status = kStalled;
    } else if (in) {
        // The model fills fScratch. A packet longer than the entry's count is reported as an
        // overrun and none of its bytes are stored.
        const InPacket packet = device.model->isochronousIn(endpoint.info.address, microframe, fScratch);
        if (!packet.ready) {
            status = kNotResponding;
        } else if (packet.status != kSuccess) {
            status = packet.status;
        } else if (packet.length > count) {
            status = kOverrun;
        } else {
            storePacket(transfer.buffer + offset, fScratch.data(), packet.length,
                        transfer.dataLength - offset);
            done = uint32_t(packet.length);
        }
    } else {
        // OUT bytes are copied from the host buffer into fScratch before the model sees them.
        dmaRead(fScratch.data(), transfer.buffer + offset, count);
        device.model->isochronousOut(endpoint.info.address, microframe,
                                     std::span<const uint8_t>(fScratch.data(), count));
        done = count;
    }
    frame.status = status;
    frame.completeCount = done;
    frame.timeStamp = clock.microframeStart(microframe);
    const uint64_t due = clock.microframeStart(microframe + 1) + Bus::kServiceDelay;
    const uint64_t served = DarwinClock::hostNow();
    DarwinTrace::record(in ? kInPacket : kOutPacket, due, served, int64_t(microframe), done);
    if (in && fInputObserver != nullptr) {
        fInputObserver->packetWritten(device.port, endpoint.info.address, microframe, due, served,
                                      status == kSuccess);
    }
    // The offset advances by the request, not by the bytes done, so each entry keeps its fixed
    // place. Requests of 192 sit at 0, 192 and 384 even if the first got only 100 bytes.
    transfer.nextOffset = offset + request;
    ++transfer.nextEntry;
    return EntryOutcome::Processed;
}

} // namespace SimUSB
