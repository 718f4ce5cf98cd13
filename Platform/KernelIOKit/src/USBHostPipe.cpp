/*
 * Backs a kernel USB pipe with a fixed pool of transfer records and routes bus completions back to
 * the driver through a per-device completion source. Each io call takes a record from the pipe's
 * free list, retains the pipe and submits to the bus with busCompleted as the callback.
 * busCompleted queues the record on the device's IOUSBCompletionSource, whose checkForWork runs
 * the driver's completion, then puts the record back and releases the pipe. abort cancels the
 * endpoint's transfers on the bus and, outside the work loop's gate, waits until every taken
 * record has come back.
 */
#include "Failures.h"
#include "USBCompletions.h"
#include "USBHostAccess.h"

#include <Darwin/Trace.h>
#include <IOKit/IOWorkLoop.h>
#include <mach/mach_time.h>

#include <condition_variable>
#include <vector>

OSDefineMetaClassAndStructors(IOUSBHostPipe, OSObject)
    OSDefineMetaClassAndStructors(IOUSBCompletionSource, IOEventSource)

        inline namespace kernel
{

    // Shared by a pipe and all its in-flight transfers; fMutex guards fFree and fPending, and
    // fIdle is notified whenever a record comes back.
    struct IOUSBHostPipeState
    {
        // Holds a reference taken in createPipe and dropped in free.
        IOUSBHostDevice* fDevice = nullptr;
        SimUSB::EndpointInfo fEndpoint;
        StandardUSB::EndpointDescriptor fDescriptor{};
        std::mutex fMutex;
        std::condition_variable fIdle;
        // Sized once in createPipe and never resized, so the record pointers on the free list and
        // on the bus stay valid.
        std::vector<IOUSBTransfer> fPool;
        // Head of a singly linked free list threaded through fNext; null when all records are in
        // flight.
        IOUSBTransfer* fFree = nullptr;
        // Number of records taken and not yet returned; abort waits for it to reach zero.
        int fPending = 0;
    };

} // namespace kernel

namespace {

// More transfers than any driver keeps queued on one pipe.
constexpr size_t kTransfersPerPipe = 64;

// Gives nullptr once the pool is empty, which io turns into kIOReturnNoResources.
IOUSBTransfer* takeTransfer(IOUSBHostPipeState& state)
{
    std::lock_guard lock(state.fMutex);
    IOUSBTransfer* transfer = state.fFree;
    if (transfer) {
        state.fFree = transfer->fNext;
        transfer->fNext = nullptr;
        ++state.fPending;
    }
    return transfer;
}

// The notify comes after the lock is released, so a woken abort can take fMutex at once to recheck
// fPending.
void returnTransfer(IOUSBHostPipeState& state, IOUSBTransfer* transfer)
{
    {
        std::lock_guard lock(state.fMutex);
        transfer->fNext = state.fFree;
        state.fFree = transfer;
        --state.fPending;
    }
    state.fIdle.notify_all();
}

// Called by the bus with the transfer record as context; it only stores the result and queues it,
// leaving the driver's completion to run later in checkForWork.
void busCompleted(void* context, const SimUSB::TransferResult& result)
{
    auto* transfer = static_cast<IOUSBTransfer*>(context);
    transfer->fStatus = IOReturn(result.status);
    transfer->fBytes = result.actual;
    IOUSBHostPipeState& state = *IOUSBHostAccess::pipeState(transfer->fPipe);
    IOUSBHostAccess::core(state.fDevice)->fCompletions->deliver(transfer);
}

} // namespace

IOUSBCompletionSource* IOUSBCompletionSource::withOwner(OSObject* owner)
{
    auto* source = new IOUSBCompletionSource;
    if (!source->init(owner)) {
        source->release();
        return nullptr;
    }
    return source;
}

void IOUSBCompletionSource::deliver(IOUSBTransfer* transfer)
{
    // Signalled before the transfer can be taken: once its completion has run, the device and its
    // loop may be gone.
    std::lock_guard lock(fMutex);
    transfer->fNext = nullptr;
    if (fLast) {
        fLast->fNext = transfer;
    } else {
        fFirst = transfer;
    }
    fLast = transfer;
    signalWorkAvailable();
}

// Takes one transfer per call and returns true so it is called again; returns false only when the
// queue is empty.
bool IOUSBCompletionSource::checkForWork()
{
    IOUSBTransfer* transfer = nullptr;
    {
        std::lock_guard lock(fMutex);
        transfer = fFirst;
        if (!transfer) {
            return false;
        }
        fFirst = transfer->fNext;
        if (!fFirst) {
            fLast = nullptr;
        }
    }
    // The record goes back only after the completion ran, so a synchronous abort returns after its
    // aborted completions.
    IOUSBHostPipe* pipe = transfer->fPipe;
    // Each completion is copied out of the record before it runs.
    if (transfer->fIsochronous) {
        const IOUSBHostIsochronousCompletion completion = transfer->fIsochronousCompletion;
        if (completion.action) {
            // The trace entry covers the time spent inside the isochronous completion, tagged with
            // the transfer's status.
            static constexpr DarwinTrace::Kind kCompletion{"isochronous completion", "status", nullptr};
            const uint64_t begin = mach_absolute_time();
            completion.action(completion.owner, completion.parameter, transfer->fStatus, transfer->fFrames);
            DarwinTrace::record(kCompletion, begin, mach_absolute_time(), transfer->fStatus);
        }
    } else {
        const IOUSBHostCompletion completion = transfer->fCompletion;
        if (completion.action) {
            completion.action(completion.owner, completion.parameter, transfer->fStatus, transfer->fBytes);
        }
    }
    returnTransfer(*IOUSBHostAccess::pipeState(pipe), transfer);
    // Drops the reference io took for this transfer.
    pipe->release();
    return true;
}

const StandardUSB::EndpointDescriptor* IOUSBHostPipe::getEndpointDescriptor() const
{
    return &fPipeState->fDescriptor;
}

IOReturn IOUSBHostPipe::io(IOMemoryDescriptor* buffer, uint32_t length, IOUSBHostCompletion* completion,
                           uint32_t completionTimeoutMs)
{
    auto* bytes = buffer ? static_cast<uint8_t*>(buffer->getKernelAddress()) : nullptr;
    // A zero length is allowed with no buffer; otherwise the buffer must map and hold at least
    // length bytes.
    if (!completion || (length > 0 && (!bytes || length > buffer->getLength()))) {
        return kIOReturnBadArgument;
    }
    if (const IOReturn injected =
            KernelIOKitPlatform::injectedFailure(this, KernelIOKitPlatform::FailingCall::IO)) {
        return injected;
    }
    IOUSBTransfer* transfer = takeTransfer(*fPipeState);
    if (!transfer) {
        return kIOReturnNoResources;
    }
    transfer->fPipe = this;
    transfer->fIsochronous = false;
    transfer->fCompletion = *completion;
    // One pipe reference per in-flight transfer, so the pipe outlives the bus callback.
    retain();
    IOUSBHostDeviceCore* core = IOUSBHostAccess::core(fPipeState->fDevice);
    const SimUSB::Status status = core->fBus->submit(fPipeState->fEndpoint.address, bytes, length,
                                                     completionTimeoutMs, {busCompleted, transfer});
    // On a refused submit no callback will come, so the record and the reference are given back
    // here and the bus status is returned as is.
    if (status != SimUSB::kSuccess) {
        returnTransfer(*fPipeState, transfer);
        release();
    }
    return IOReturn(status);
}

IOReturn IOUSBHostPipe::io(IOMemoryDescriptor* buffer, IOUSBHostIsochronousFrame* frameList,
                           uint32_t frameListCount, uint64_t firstFrameNumber,
                           IOUSBHostIsochronousCompletion* completion)
{
    auto* bytes = buffer ? static_cast<uint8_t*>(buffer->getKernelAddress()) : nullptr;
    if (!completion || !frameList || frameListCount == 0 || !bytes) {
        return kIOReturnBadArgument;
    }
    if (const IOReturn injected =
            KernelIOKitPlatform::injectedFailure(this, KernelIOKitPlatform::FailingCall::IO)) {
        return injected;
    }
    IOUSBTransfer* transfer = takeTransfer(*fPipeState);
    if (!transfer) {
        return kIOReturnNoResources;
    }
    transfer->fPipe = this;
    transfer->fIsochronous = true;
    transfer->fIsochronousCompletion = *completion;
    transfer->fFrames = frameList;
    retain();
    IOUSBHostDeviceCore* core = IOUSBHostAccess::core(fPipeState->fDevice);
    const SimUSB::Status status =
        core->fBus->submitIsochronous(fPipeState->fEndpoint.address, bytes, buffer->getLength(),
                                      reinterpret_cast<SimUSB::IsochronousFrame*>(frameList), frameListCount,
                                      firstFrameNumber, {busCompleted, transfer});
    if (status != SimUSB::kSuccess) {
        returnTransfer(*fPipeState, transfer);
        release();
    }
    return IOReturn(status);
}

IOReturn IOUSBHostPipe::abort(IOOptionBits, IOReturn withError, IOService*)
{
    IOUSBHostDeviceCore* core = IOUSBHostAccess::core(fPipeState->fDevice);
    core->fBus->abort(fPipeState->fEndpoint.address, SimUSB::Status(withError));
    // The completions that bring fPending to zero run through checkForWork on the work loop, so a
    // caller holding its gate cannot wait for them and returns at once.
    if (core->fWorkLoop->inGate()) {
        return kIOReturnSuccess;
    }
    std::unique_lock lock(fPipeState->fMutex);
    fPipeState->fIdle.wait(lock, [&] { return fPipeState->fPending == 0; });
    return kIOReturnSuccess;
}

void IOUSBHostPipe::free()
{
    if (fPipeState) {
        OSSafeReleaseNULL(fPipeState->fDevice);
        delete fPipeState;
        fPipeState = nullptr;
    }
    OSObject::free();
}

namespace KernelIOKitPlatform {

IOUSBHostPipe* createPipe(IOUSBHostDevice* device, const SimUSB::EndpointInfo& endpoint)
{
    auto* pipe = new IOUSBHostPipe;
    auto* state = new IOUSBHostPipeState;
    device->retain();
    state->fDevice = device;
    state->fEndpoint = endpoint;
    // Descriptor built from the endpoint: length, type, address, endpoint type as attributes, max
    // packet size and interval.
    state->fDescriptor = {sizeof(StandardUSB::EndpointDescriptor),
                          StandardUSB::kDescriptorTypeEndpoint,
                          endpoint.address,
                          uint8_t(endpoint.type),
                          endpoint.wMaxPacketSize,
                          endpoint.bInterval};
    state->fPool.resize(kTransfersPerPipe);
    // After this loop fFree points at the last pool element and the list runs back to the first.
    for (IOUSBTransfer& transfer : state->fPool) {
        transfer.fNext = state->fFree;
        state->fFree = &transfer;
    }
    IOUSBHostAccess::setPipeState(pipe, state);
    return pipe;
}

} // namespace KernelIOKitPlatform
