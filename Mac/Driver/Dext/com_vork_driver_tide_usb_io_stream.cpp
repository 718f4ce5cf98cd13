/*
 * Streams isochronous audio through one USB input pipe and one output pipe, using a ring of
 * kRequests request pairs, each one block (header and data) of a shared buffer plus its own frame
 * list. Start runs on the bus queue: it reads the pipes' packet sizes, resets the counters, arms a
 * stall watchdog, takes a first frame-clock snapshot and queues kInitialInputRequests input
 * requests kFirstInputLead frames ahead of the bus. Each input completion hops onto the bus queue
 * and, except the very first, signals QueueIsocProc. For every newly completed input, that proc
 * queues an output request mirroring it kMirrorDistance frames later and one more input request,
 * which keeps both chains running. Block headers carry predicted host times and running byte
 * counts for readers of the buffers, a separate snapshot queue keeps the frame clock fresh, and
 * Abort stops the pipes and both helpers.
 */
#include "com_vork_driver_tide_usb_io_stream.h"

#include "DextReport.h"
#include "FrameClock.h"
#include "HostTime.h"
#include "InputSanitizer.h"
#include "OutputRequestSizes.h"
#include "StreamGap.h"
#include "com_vork_driver_tide_control_interface.h"
#include "com_vork_driver_tide_usb_provider.h"
#include "with_gate_closed.h"

#include <DriverKit/OSMetaClass.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mach/mach_time.h>
#include <thread>

OSDefineMetaClassAndStructors(com_vork_driver_tide_usb_io_stream, OSObject);

using namespace KorvanDeviceIO;

namespace {

constexpr uint32_t kRequests = kRequestBlockCount;
// A packet is one microframe and a frame holds eight, as the frameNumber * 8 written into each
// header shows, so a request spans kPacketsPerBlock / 8 bus frames.
constexpr uint32_t kFramesPerRequest = kPacketsPerBlock / 8;
// How far ahead of the bus's current frame the first input is queued, and any input found late.
constexpr uint32_t kFirstInputLead = 20;
// The first output is scheduled this many frames after the first input.
constexpr uint32_t kOutputLead = 320;
// The frames from an input request to the output request that mirrors it: the first input request
// only starts the chain, so the first output mirrors the second.
constexpr uint32_t kMirrorDistance = kOutputLead - kFramesPerRequest;
// The first completion is only skipped and queues nothing, so after it one request fewer stays in
// flight, as each later completion queues a single replacement.
constexpr uint32_t kInitialInputRequests = 4;
// In nanoseconds.
constexpr uint64_t kWatchdogPeriod = 2'000'000'000;
// One isochronous frame entry for each packet of a block.
constexpr uint64_t kFrameListBytes = kPacketsPerBlock * sizeof(IOUSBIsochronousFrame);
// The data sub-descriptor starts this far into each block, so the bus transfers only fBuffer and
// leaves the header fields in front of it alone.
constexpr uint64_t kHeaderAreaBytes = offsetof(USBRequestBlock, fBuffer);
// How many yields TearDownFrameSnapshotThread tries before it falls back to sleeping.
constexpr int kTeardownSpins = 10'000;

constexpr IOReturn kIOReturnUnderrunStatus = static_cast<IOReturn>(0xE00002E7);
constexpr IOReturn kIOReturnNotRespondingStatus = static_cast<IOReturn>(0xE00002ED);
constexpr IOReturn kIOUSBLowLatencyFrameListStatus = static_cast<IOReturn>(0xE000400E);

// A completion with any status not listed here is dropped in completeInput without moving
// lastCompleted; its block is still mirrored once a later request completes, because QueueIsocProc
// walks every index up to the last completed one.
bool acceptedInputStatus(IOReturn status)
{
    return status == kIOReturnSuccess || status == kIOReturnUnderrunStatus ||
           status == kIOReturnNotRespondingStatus || status == kIOUSBLowLatencyFrameListStatus;
}

} // namespace

struct com_vork_driver_tide_usb_io_stream::Ivars
{
    com_vork_driver_tide_usb_provider* fProvider = nullptr;
    IOBufferMemoryDescriptor* fInBuffer = nullptr;
    IOBufferMemoryDescriptor* fOutBuffer = nullptr;
    // Fixed arrays: each request's completion reference points at its own element, so the requests
    // must never move.
    USBIsocRequest fInRequests[kRequests] = {};
    USBIsocRequest fOutRequests[kRequests] = {};
    // Retained; completions, submissions and watchdog ticks all run on it.
    IODispatchQueue* fBusWorkLoop = nullptr;
    // Runs QueueIsocProc on the bus queue whenever completeInput signals it.
    com_vork_driver_tide_proxyEventSource* fQueueSource = nullptr;
    // Not retained; set by startOnBusQueue and cleared by Abort, and while it is null
    // DoGetFrameSnapshot does nothing.
    IOUSBHostInterface* fInInterface = nullptr;
    // Retained; null before Start and after Abort, which completeInput, QueueIsocProc and
    // SubmitNextInRequest take to mean stopped.
    IOUSBHostPipe* fInPipe = nullptr;
    IOUSBHostPipe* fOutPipe = nullptr;
    uint32_t inMaxPacketSize = 0;
    uint32_t outMaxPacketSize = 0;
    // The bytes of one audio frame in each direction, used to turn byte counts into frames and gap
    // frames into bytes.
    uint32_t inBytesPerFrame = 0;
    uint32_t outBytesPerFrame = 0;
    // Ring cursors: the slot the next request in each direction will use.
    uint32_t nextInIndex = 0;
    uint32_t nextOutIndex = 0;
    // The bus frame numbers the next input and output requests will be queued for.
    uint64_t nextInFrame = 0;
    uint64_t nextOutFrame = 0;
    // Running input bytes over the run, written into each input header as the block's start and
    // end.
    uint64_t inByteCount = 0;
    // Written only on the bus queue; atomic so outputByteCount can read it from other threads.
    std::atomic<uint64_t> outByteCount{0};
    KorvanDeviceIO::StreamPace inputPace;
    // Without headers, the frames of the input packets, for those lost on the bus.
    KorvanDeviceIO::PacketFramesHistory inputHistory;
    // Set at each start so the first input completion, which only opens the chain, is not
    // mirrored.
    bool skipFirstInput = false;
    // The newest completed input and the newest one QueueIsocProc has handled; the requests
    // between them are the work still to do.
    USBIsocRequest* lastCompleted = nullptr;
    USBIsocRequest* lastQueued = nullptr;
    bool headersEnabled = false;
    uint8_t headersVersion = 0;
    // Handed to the frame clock's snapshot calls so they can give up while Abort waits for the
    // gate.
    std::atomic<bool> abortRequested{false};

    FrameClock frameClock;
    // Frame snapshots are read on this separate queue, which snapshotSource signals after each
    // output request.
    IODispatchQueue* snapshotQueue = nullptr;
    com_vork_driver_tide_proxyEventSource* snapshotSource = nullptr;

    IOTimerDispatchSource* fIsocWatchdogTimer = nullptr;
    OSAction* fIsocWatchdogAction = nullptr;
    // The output byte count at the last watchdog tick, and when the next tick is due.
    uint64_t watchdogLastCount = 0;
    uint64_t watchdogNextWake = 0;
};

com_vork_driver_tide_usb_io_stream*
com_vork_driver_tide_usb_io_stream::CreateStream(com_vork_driver_tide_usb_provider* provider,
                                                 IODispatchQueue* busWorkLoop)
{
    // A missing queue returns null before anything is allocated; a failed init releases the
    // stream, and free undoes whatever init had reached.
    if (busWorkLoop == nullptr) {
        return nullptr;
    }
    auto* stream = new com_vork_driver_tide_usb_io_stream;
    if (!stream->init(provider, busWorkLoop)) {
        stream->release();
        return nullptr;
    }
    return stream;
}

bool com_vork_driver_tide_usb_io_stream::init(com_vork_driver_tide_usb_provider* provider,
                                              IODispatchQueue* busWorkLoop)
{
    if (!OSObject::init()) {
        return false;
    }
    // Allocated before the argument checks so free finds ivars on every failure path.
    ivars = new Ivars;
    if (provider == nullptr || busWorkLoop == nullptr) {
        DextLog("provider or busWorkLoop is NULL");
        return false;
    }
    ivars->fProvider = provider;
    busWorkLoop->retain();
    ivars->fBusWorkLoop = busWorkLoop;
    // completeInput signals this source to run QueueIsocProc on the bus queue.
    ivars->fQueueSource =
        com_vork_driver_tide_proxyEventSource::proxyEventSource(this, QueueIsocProc, busWorkLoop);
    if (ivars->fQueueSource == nullptr) {
        return false;
    }
    struct RingBuffer
    {
        IOBufferMemoryDescriptor** slot;
        uint64_t options;
        const char* name;
    };
    // The input ring is mapped both ways because the bus fills its data and the stream rewrites
    // its headers; the output ring only goes out.
    for (const RingBuffer& ring :
         {RingBuffer{&ivars->fInBuffer, kIOMemoryDirectionInOut, "(ivars->fInBuffer)"},
          RingBuffer{&ivars->fOutBuffer, kIOMemoryDirectionOut, "(ivars->fOutBuffer)"}}) {
        if (IOBufferMemoryDescriptor::Create(ring.options, kRequestRingSizeBytes, 0, ring.slot) !=
            kIOReturnSuccess) {
            DextLog("IOBufferMemoryDescriptor::Create failed for %s", ring.name);
            return false;
        }
        // The length is set to the whole capacity so every block offset lies inside the
        // descriptor.
        if ((*ring.slot)->SetLength(kRequestRingSizeBytes) != kIOReturnSuccess) {
            DextLog("IOBufferMemoryDescriptor::SetLength failed for %s", ring.name);
            return false;
        }
    }
    // Request i in each direction owns the block at RequestBlockOffset(i) of its ring and keeps i
    // for the ring walk in QueueIsocProc.
    for (uint32_t i = 0; i < kRequests; ++i) {
        if (!initRequest(ivars->fInRequests[i], ivars->fInBuffer, RequestBlockOffset(i),
                         kIOMemoryDirectionInOut, i, InIsocCompletionProc) ||
            !initRequest(ivars->fOutRequests[i], ivars->fOutBuffer, RequestBlockOffset(i),
                         kIOMemoryDirectionOut, i, OutIsocCompletionProc)) {
            return false;
        }
    }
    return true;
}

bool com_vork_driver_tide_usb_io_stream::initRequest(USBIsocRequest& req, IOBufferMemoryDescriptor* buffer,
                                                     uint64_t offset, uint64_t options, uint32_t index,
                                                     void (*callback)(IOReturn, void*))
{
    DextLog("USBIsocRequest::Init from buffer\n");
    if (ivars->fProvider == nullptr) {
        ReportBooleanError("provider");
        return false;
    }
    com_vork_driver_tide_control_interface* dev = ivars->fProvider->getUAC_service();
    if (dev == nullptr) {
        ReportBooleanError("dev");
        return false;
    }
    if (callback == nullptr || buffer == nullptr) {
        ReportBooleanError("iostream and callback and buffer");
        return false;
    }
    // Whatever an earlier init left is released first, so calling this again does not leak.
    releaseRequest(req);
    req = USBIsocRequest{};
    req.stream = this;
    req.index = index;
    // Each request maps the whole ring and points block at its own offset, so the stream reads and
    // writes that block's header directly.
    if (buffer->CreateMapping(0, 0, 0, 0, 0, &req.mapping) != kIOReturnSuccess || req.mapping == nullptr) {
        return false;
    }
    req.block = reinterpret_cast<USBRequestBlock*>(req.mapping->GetAddress() + offset);
    std::memset(static_cast<void*>(req.block), 0, kRequestBlockSizeBytes);
    // The transfer's memory is only the data area after the header, kRequestDataSizeBytes long.
    if (IOMemoryDescriptor::CreateSubMemoryDescriptor(options, offset + kHeaderAreaBytes,
                                                      kRequestDataSizeBytes, buffer,
                                                      &req.fBufferDescriptor) != kIOReturnSuccess) {
        return false;
    }
    if (IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, kFrameListBytes, 0,
                                         &req.fFrameListDescriptor) != kIOReturnSuccess ||
        req.fFrameListDescriptor->CreateMapping(0, 0, 0, 0, 0, &req.frameListMapping) != kIOReturnSuccess) {
        return false;
    }
    req.fFrameList = reinterpret_cast<IOUSBIsochronousFrame*>(req.frameListMapping->GetAddress());
    if (req.fFrameList == nullptr) {
        ReportBooleanError("req.fFrameList");
        return false;
    }
    std::memset(req.fFrameList, 0, kFrameListBytes);
    // The action is created on the control interface; its reference is then filled with the
    // callback and this request, and that request is the context the completion procs receive.
    const kern_return_t ret = dev->CreateActionIOUSBHostPipe_CompleteAsyncIsochIO(
        sizeof(CompletionReference<AsyncIsochIOCallback>), &req.fCompletion);
    if (ret != kIOReturnSuccess) {
        ReportError(
            ret,
            "dev->CreateActionIOUSBHostPipe_CompleteAsyncIsochIO(sizeof(IOUSBHostPipe_CompleteAsyncIsochIO_"
            "Vars), &req.fCompletion)");
        return false;
    }
    *static_cast<CompletionReference<AsyncIsochIOCallback>*>(req.fCompletion->GetReference()) = {callback,
                                                                                                 &req};
    return true;
}

void com_vork_driver_tide_usb_io_stream::releaseRequest(USBIsocRequest& req)
{
    OSSafeReleaseNULL(req.fCompletion);
    OSSafeReleaseNULL(req.frameListMapping);
    OSSafeReleaseNULL(req.fFrameListDescriptor);
    OSSafeReleaseNULL(req.fBufferDescriptor);
    OSSafeReleaseNULL(req.mapping);
    req.block = nullptr;
    req.fFrameList = nullptr;
}

void com_vork_driver_tide_usb_io_stream::free()
{
    if (ivars != nullptr) {
        // The snapshot queue goes first, since its source calls back into this stream.
        TearDownFrameSnapshotThread();
        OSSafeReleaseNULL(ivars->fQueueSource);
        OSSafeReleaseNULL(ivars->fInPipe);
        OSSafeReleaseNULL(ivars->fOutPipe);
        for (uint32_t i = 0; i < kRequests; ++i) {
            releaseRequest(ivars->fInRequests[i]);
            releaseRequest(ivars->fOutRequests[i]);
        }
        OSSafeReleaseNULL(ivars->fInBuffer);
        OSSafeReleaseNULL(ivars->fOutBuffer);
        OSSafeReleaseNULL(ivars->fBusWorkLoop);
        delete ivars;
        ivars = nullptr;
    }
    OSObject::free();
}

IOBufferMemoryDescriptor* com_vork_driver_tide_usb_io_stream::GetInBuffer() const
{
    return ivars->fInBuffer;
}

IOBufferMemoryDescriptor* com_vork_driver_tide_usb_io_stream::GetOutBuffer() const
{
    return ivars->fOutBuffer;
}

bool com_vork_driver_tide_usb_io_stream::setStreamingHeadersEnabled(bool enable, uint8_t version)
{
    if (ivars == nullptr) {
        ReportBooleanError("ivars");
        return false;
    }
    // Takes effect at the next output request, where sanitizeInputRequest and SizeOutputRequest
    // read these.
    ivars->headersEnabled = enable;
    ivars->headersVersion = version;
    return true;
}

uint64_t com_vork_driver_tide_usb_io_stream::outputByteCount() const
{
    // Relaxed: callers get a recent count, with no ordering against the buffer contents.
    return ivars->outByteCount.load(std::memory_order_relaxed);
}

uint64_t com_vork_driver_tide_usb_io_stream::predictedHostTime(uint64_t frame) const
{
    return ivars->frameClock.predictedHostTime(frame);
}

uint64_t com_vork_driver_tide_usb_io_stream::framePeriod() const
{
    return ivars->frameClock.framePeriod();
}

bool com_vork_driver_tide_usb_io_stream::Start(IOUSBHostInterface* inIFace, IOUSBHostPipe* inPipe,
                                               uint32_t inBytesPerFrame, IOUSBHostPipe* outPipe,
                                               uint32_t outBytesPerFrame)
{
    struct Check
    {
        bool holds;
        const char* text;
    };
    // The null checks on interface and pipes mean a stream already started, and not aborted since,
    // refuses a second Start.
    for (const Check& check :
         {Check{ivars->fInInterface == nullptr, "ivars->fInInterface == __null"},
          Check{ivars->fInPipe == nullptr, "ivars->fInPipe == __null"},
          Check{ivars->fOutPipe == nullptr, "ivars->fOutPipe == __null"},
          Check{ivars->fBusWorkLoop != nullptr, "ivars->fBusWorkLoop"},
          Check{ivars->fProvider != nullptr, "ivars->fProvider"}, Check{inIFace != nullptr, "inIFace"},
          Check{inPipe != nullptr, "inPipe"}, Check{outPipe != nullptr, "outPipe"}}) {
        if (!check.holds) {
            ReportBooleanError(check.text);
            return false;
        }
    }
    bool started = false;
    // The rest runs on the bus queue, serialised with completions and QueueIsocProc.
    with_gate_closed(ivars->fBusWorkLoop, [&] {
        started = startOnBusQueue(inIFace, inPipe, inBytesPerFrame, outPipe, outBytesPerFrame);
    });
    return started;
}

bool com_vork_driver_tide_usb_io_stream::startOnBusQueue(IOUSBHostInterface* inIFace, IOUSBHostPipe* inPipe,
                                                         uint32_t inBytesPerFrame, IOUSBHostPipe* outPipe,
                                                         uint32_t outBytesPerFrame)
{
    IOUSBStandardEndpointDescriptors inDescriptors{};
    IOUSBStandardEndpointDescriptors outDescriptors{};
    kern_return_t ret = inPipe->GetDescriptors(&inDescriptors);
    if (ret == kIOReturnSuccess) {
        ret = outPipe->GetDescriptors(&outDescriptors);
    }
    if (ret != kIOReturnSuccess) {
        DextLog("IOUSBHostPipe::GetDescriptors failed with %d\n", ret);
        return false;
    }
    // Every input packet asks for inMaxPacketSize bytes; outMaxPacketSize feeds the output sizing.
    ivars->inMaxPacketSize = IOUSBGetEndpointMaxPacketSize(&inDescriptors.descriptor);
    ivars->outMaxPacketSize = IOUSBGetEndpointMaxPacketSize(&outDescriptors.descriptor);
    DextLog("Start USBIsocIOStream in maxPacketSize %u\n", ivars->inMaxPacketSize);

    ivars->inBytesPerFrame = inBytesPerFrame;
    ivars->outBytesPerFrame = outBytesPerFrame;
    // The interface is kept without a retain; only the pipes are retained, and Abort releases
    // them.
    ivars->fInInterface = inIFace;
    inPipe->retain();
    ivars->fInPipe = inPipe;
    outPipe->retain();
    ivars->fOutPipe = outPipe;
    // Counters, pace and history start over, so the byte counts in this run's headers begin at
    // zero.
    ivars->inByteCount = 0;
    ivars->outByteCount.store(0, std::memory_order_relaxed);
    ivars->inputPace = {};
    ivars->inputHistory.clear();
    ivars->nextInIndex = 0;
    ivars->nextOutIndex = 0;

    // The watchdog is armed before the first request goes out.
    setupIsocWatchdog();

    ivars->skipFirstInput = true;
    for (uint32_t i = 0; i < kRequests; ++i) {
        USBRequestBlock* in = ivars->fInRequests[i].block;
        // Host times of every block are zeroed with release ordering, so no reader takes a time
        // left over from the run before.
        RingDetail::store(in->fHostTime, 0, std::memory_order_release);
        RingDetail::store(ivars->fOutRequests[i].block->fHostTime, 0, std::memory_order_release);
        // A run never compares packets against the headers of the run before.
        std::memset(&in->fChase[size_t(Driver::Dext)], 0, sizeof(ChaseRecord));
    }

    // predictedHostTime needs a snapshot for the times written into the first headers; without one
    // the start fails.
    SetupFrameSnapshotThread();
    DoGetFrameSnapshot();
    UpdateFrameTimestamps();

    if (!ivars->frameClock.hasSnapshot()) {
        DextLog("failed to read frame snapshot");
        return false;
    }
    uint64_t frame = 0;
    // Example: with the bus at frame 1000, the first input goes to frame 1020 and the first output
    // to 1340.
    ivars->nextInFrame = inIFace->GetFrameNumber(&frame, nullptr) == kIOReturnSuccess
                             ? frame + kFirstInputLead
                             : kFirstInputLead - 1;
    ivars->nextOutFrame = ivars->nextInFrame + kOutputLead;
    DextLog("first in req %llu (%llu), first out req %llu (%llu)\n",
            static_cast<unsigned long long>(ivars->nextInFrame),
            static_cast<unsigned long long>(predictedHostTime(ivars->nextInFrame)),
            static_cast<unsigned long long>(ivars->nextOutFrame),
            static_cast<unsigned long long>(predictedHostTime(ivars->nextOutFrame)));
    for (uint32_t i = 0; i < kInitialInputRequests; ++i) {
        SubmitNextInRequest();
    }
    return true;
}

void com_vork_driver_tide_usb_io_stream::Abort()
{
    if (ivars->fBusWorkLoop == nullptr) {
        return;
    }
    // Set before waiting for the gate, so a frame clock call already running on the bus queue can
    // give up early.
    ivars->abortRequested.store(true);
    with_gate_closed(ivars->fBusWorkLoop, [&] {
        TearDownFrameSnapshotThread();
        tearDownIsocWatchdog();
        IOService* client = ivars->fProvider->getUAC_service();
        if (ivars->fInPipe != nullptr) {
            // Requests still outstanding complete with kIOReturnAborted, which
            // InIsocCompletionProc ignores.
            const kern_return_t ret = ivars->fInPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, client);
            if (ret != kIOReturnSuccess) {
                ReportError(ret, "ivars->fInPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, "
                                 "ivars->fProvider->getUAC_service())");
            }
            // A null pipe stops completeInput, QueueIsocProc and both submit methods for any
            // completion still to come.
            OSSafeReleaseNULL(ivars->fInPipe);
        }
        if (ivars->fOutPipe != nullptr) {
            const kern_return_t ret =
                ivars->fOutPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, client);
            if (ret != kIOReturnSuccess) {
                ReportError(ret, "ivars->fOutPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, "
                                 "ivars->fProvider->getUAC_service())");
            }
            OSSafeReleaseNULL(ivars->fOutPipe);
        }
        // With the interface cleared, later snapshot reads do nothing; the flag is cleared last so
        // a new Start reads the bus normally.
        ivars->fInInterface = nullptr;
        ivars->abortRequested.store(false);
    });
    DextLog("<-USBIsocIOStream::Abort\n");
}

bool com_vork_driver_tide_usb_io_stream::SubmitNextInRequest()
{
    if (ivars->fBusWorkLoop == nullptr) {
        ReportBooleanError("ivars->fBusWorkLoop");
        return false;
    }
    if (ivars->nextInIndex >= kRequests) {
        DextLog("OH NO, bad index\n");
        return false;
    }
    if (ivars->fInPipe == nullptr) {
        return false;
    }
    // The slot is taken and the cursor advanced before queueing, so a request that fails to queue
    // leaves its slot unused for this lap.
    USBIsocRequest* request = &ivars->fInRequests[ivars->nextInIndex];
    ivars->nextInIndex = (ivars->nextInIndex + 1) % kRequests;
    // Every packet asks for a full packet, and completeCount and status are cleared before the
    // transfer fills them again.
    for (uint32_t i = 0; i < kPacketsPerBlock; ++i) {
        request->fFrameList[i].status = kIOReturnSuccess;
        request->fFrameList[i].requestCount = ivars->inMaxPacketSize;
        request->fFrameList[i].completeCount = 0;
    }
    uint64_t frameNumber = ivars->nextInFrame;
    ivars->nextInFrame += kFramesPerRequest;
    kern_return_t result = queueInputRequest(request, frameNumber);
    uint64_t currentFrame = 0;
    // This queue ran so late that the bus has passed the request's frame. Left out, the request
    // would be gone from the chain for good, and the input would stop once every request in flight
    // had gone the same way. It goes to the first frame a start would take instead; the frames in
    // between are lost, and its output keeps its distance (see SubmitNextOutRequest). A queue held
    // up between reading the frame number and queueing finds that frame passed too: it goes again
    // to the one after the frame read anew, for as long as the bus has passed the one it took.
    while (result == kIOReturnIsoTooOld &&
           ivars->fInInterface->GetFrameNumber(&currentFrame, nullptr) == kIOReturnSuccess) {
        DextLog("input request %u late for frame %llu, queued at %llu\n", request->index,
                static_cast<unsigned long long>(frameNumber),
                static_cast<unsigned long long>(currentFrame + kFirstInputLead));
        // Example: planned for 1020 but with the bus read at 1030, the request goes to 1050 and
        // the next input to 1050 plus kFramesPerRequest.
        frameNumber = currentFrame + kFirstInputLead;
        ivars->nextInFrame = frameNumber + kFramesPerRequest;
        result = queueInputRequest(request, frameNumber);
    }
    if (result != kIOReturnSuccess) {
        ReportError(result, "result = ivars->fInPipe->IsochIO(request->fBufferDescriptor, "
                            "request->fFrameListDescriptor, frameNumber, request->fCompletion)");
        DextLog("fIsocInPipe->Read returned %08X\n", result);
        return false;
    }
    return true;
}

kern_return_t com_vork_driver_tide_usb_io_stream::queueInputRequest(USBIsocRequest* request,
                                                                    uint64_t frameNumber)
{
    // The header goes out with the predicted host time and the microframe of the block's first
    // packet; its byte counts stay 0 until SubmitNextOutRequest mirrors this block.
    WriteBlockHeader(*request->block, BlockHeader{predictedHostTime(frameNumber), frameNumber * 8, 0, 0});
    return ivars->fInPipe->IsochIO(request->fBufferDescriptor, request->fFrameListDescriptor, frameNumber,
                                   request->fCompletion);
}

void com_vork_driver_tide_usb_io_stream::InIsocCompletionProc(IOReturn status, void* context)
{
    // Aborted completions return at once without touching the stream.
    if (status == kIOReturnAborted) {
        return;
    }
    auto* request = static_cast<USBIsocRequest*>(context);
    com_vork_driver_tide_usb_io_stream* stream = request->stream;
    // The stream is retained across the hop onto the bus queue, where all request state is
    // changed.
    OSSharedPtr<com_vork_driver_tide_usb_io_stream> held(stream, OSRetain);
    with_gate_closed(stream->ivars->fBusWorkLoop, [&] { stream->completeInput(status, request); });
}

void com_vork_driver_tide_usb_io_stream::completeInput(IOReturn status, USBIsocRequest* request)
{
    if (status != kIOReturnSuccess && status != kIOReturnUnderrunStatus) {
        DextLog("USB IN ERR %08x\n", status);
    }
    // A request that completed just before an abort is delivered after it: the stream has let go of
    // the pipe, and the completion is as late as an aborted one.
    if (!acceptedInputStatus(status) || ivars->fInPipe == nullptr) {
        return;
    }
    // The first completion of a run only sets both cursors, so QueueIsocProc starts mirroring at
    // the request after it.
    if (ivars->skipFirstInput) {
        DextLog("skipping first in request %08X\n", status);
        ivars->lastCompleted = request;
        ivars->lastQueued = request;
        ivars->skipFirstInput = false;
        return;
    }
    ivars->lastCompleted = request;
    // QueueIsocProc runs later on this same queue, and any completions that arrive before it runs
    // are handled in one walk.
    ivars->fQueueSource->signalWorkAvailable();
}

// Nothing follows an output completion: outputs are queued only when an input completes.
void com_vork_driver_tide_usb_io_stream::OutIsocCompletionProc(IOReturn, void*) {}

void com_vork_driver_tide_usb_io_stream::QueueIsocProc(OSObject* object, IODispatchQueue*)
{
    auto* stream = static_cast<com_vork_driver_tide_usb_io_stream*>(object);
    Ivars* ivars = stream->ivars;
    // Walks the ring from the last handled input to the last completed one. Example: with
    // lastQueued at 2 and lastCompleted at 4, it submits the outputs for inputs 3 and 4, each
    // followed by one new input request.
    while (ivars->fInPipe != nullptr && ivars->lastQueued != ivars->lastCompleted) {
        ivars->lastQueued = &ivars->fInRequests[(ivars->lastQueued->index + 1) % kRequests];
        stream->SubmitNextOutRequest(ivars->lastQueued);
        stream->SubmitNextInRequest();
    }
}

bool com_vork_driver_tide_usb_io_stream::SubmitNextOutRequest(USBIsocRequest* inReq)
{
    if (ivars->fBusWorkLoop == nullptr) {
        ReportBooleanError("ivars->fBusWorkLoop");
        return false;
    }
    if (ivars->fOutPipe == nullptr) {
        ReportBooleanError("ivars->fOutPipe");
        return false;
    }
    if (inReq == nullptr) {
        ReportBooleanError("inReq");
        return false;
    }
    // Headers are checked and repaired before this block's header and frame list are read below.
    sanitizeInputRequest(inReq);

    const uint32_t outIndex = ivars->nextOutIndex;
    USBIsocRequest* request = &ivars->fOutRequests[outIndex];
    // Silence wherever the plug-in writes no frame in time.
    std::memset(request->block->fBuffer, 0, kRequestDataSizeBytes);

    BlockHeader inHeader = ReadBlockHeader(*inReq->block);
    // An input request queued later than planned moves its output, and those after it, as far; the
    // byte counts move on by the frames of the gap.
    const uint64_t mirrorFrame = inHeader.fMicroframe / 8 + kMirrorDistance;
    // Example, with kFramesPerRequest at 8 and the bus at 1000 at start: input 1, queued at 1028,
    // mirrors to 1028 + 312 = 1340, which is the first output's frame. Requeued late to 1050, it
    // mirrors to 1362, so skipGap covers 22 frames before nextOutFrame jumps there. A mirror frame
    // at or before nextOutFrame changes nothing.
    if (mirrorFrame > ivars->nextOutFrame) {
        skipGap(mirrorFrame - ivars->nextOutFrame);
        ivars->nextOutFrame = mirrorFrame;
    }
    const uint64_t inStart = ivars->inByteCount;
    const uint64_t outStart = ivars->outByteCount.load(std::memory_order_relaxed);
    // SizeOutputRequest fills this output's frame list from the input's packets and returns the
    // bytes each direction moved; the history and indexes let it account for packets lost on the
    // bus.
    const OutputRequestSizes sizes =
        SizeOutputRequest(inReq->fFrameList, inReq->index, request->fFrameList,
                          {ivars->inBytesPerFrame, ivars->outBytesPerFrame, ivars->outMaxPacketSize,
                           ivars->headersEnabled, ivars->inputPace.nominalRate()},
                          ivars->inputHistory, outIndex);
    ivars->inByteCount += sizes.inputBytes;
    const uint64_t outCount = outStart + sizes.outputBytes;
    ivars->outByteCount.store(outCount, std::memory_order_relaxed);
    // The pace learns from the audio frames and microframes this input carried; its nominal rate
    // sizes later outputs and any gap.
    ivars->inputPace.add(sizes.inputBytes / ivars->inBytesPerFrame, sizes.inputMicroframes);
    // The input header now records the byte range this block covered in the running input count.
    inHeader.fStartByteCount = inStart;
    inHeader.fEndByteCount = ivars->inByteCount;
    WriteBlockHeader(*inReq->block, inHeader);

    // Snapshots finished since the last request are applied, then the snapshot queue is asked for
    // another, so the frame clock is refreshed once per output request.
    UpdateFrameTimestamps();
    if (ivars->snapshotSource != nullptr) {
        ivars->snapshotSource->signalWorkAvailable();
    }

    const uint64_t frameNumber = ivars->nextOutFrame;
    // The output header carries its frame's predicted host time and its byte range in the running
    // output count.
    WriteBlockHeader(*request->block,
                     BlockHeader{predictedHostTime(frameNumber), frameNumber * 8, outStart, outCount});
    ivars->nextOutFrame += kFramesPerRequest;
    // Slot and frame advance before queueing, so an IsochIO that fails leaves that slot and frame
    // unused for this lap.
    ivars->nextOutIndex = (ivars->nextOutIndex + 1) % kRequests;
    const kern_return_t result = ivars->fOutPipe->IsochIO(
        request->fBufferDescriptor, request->fFrameListDescriptor, frameNumber, request->fCompletion);
    if (result != kIOReturnSuccess) {
        ReportError(result, "result = ivars->fOutPipe->IsochIO(request->fBufferDescriptor, "
                            "request->fFrameListDescriptor, frameNumber, request->fCompletion)");
        DextLog("fIsocOutPipe->Write returned %08X\n", result);
        return false;
    }
    return true;
}

void com_vork_driver_tide_usb_io_stream::skipGap(uint64_t usbFrames)
{
    // GapFrames turns the missed bus frames into audio frames at the nominal input rate; both
    // counts move by that many frames' bytes, so the two directions stay in step.
    const uint64_t frames = GapFrames(usbFrames, ivars->inputPace.nominalRate());
    ivars->inByteCount += frames * ivars->inBytesPerFrame;
    ivars->outByteCount.store(ivars->outByteCount.load(std::memory_order_relaxed) +
                                  frames * ivars->outBytesPerFrame,
                              std::memory_order_relaxed);
}

void com_vork_driver_tide_usb_io_stream::sanitizeInputRequest(USBIsocRequest* req)
{
    if (!ivars->headersEnabled) {
        return;
    }
    if (req == nullptr) {
        ReportBooleanError("req");
        return;
    }
    // The sanitizer gets the first block as the base of the ring, together with the packet size,
    // frame size and header version.
    InputSanitizer sanitizer(ivars->fInRequests[0].block, ivars->inMaxPacketSize, ivars->inBytesPerFrame,
                             ivars->headersVersion);
    sanitizer.sanitize(*req->block, req->fFrameList);
}

bool com_vork_driver_tide_usb_io_stream::SetupFrameSnapshotThread()
{
    DextLog("%s", __func__);
    if (ivars->fBusWorkLoop == nullptr) {
        return false;
    }
    bool ready = false;
    with_gate_closed(ivars->fBusWorkLoop, [&] {
        // Any earlier snapshot queue is torn down first, so a restart leaves a single queue.
        TearDownFrameSnapshotThread();
        const kern_return_t ret =
            IODispatchQueue::Create("Frame Snapshot Queue", 0, 0, &ivars->snapshotQueue);
        if (ret != kIOReturnSuccess) {
            DextLog("%s - couldn't create dispatch queue (err %08x)", __func__, ret);
            return;
        }
        if (ivars->snapshotQueue == nullptr) {
            DextLog("%s - couldn't create dispatch queue (quee is NULL)", __func__);
            return;
        }
        // Snapshots run on their own queue, so reading the bus frame number never occupies the bus
        // queue; SubmitNextOutRequest signals this source.
        ivars->snapshotSource = com_vork_driver_tide_proxyEventSource::proxyEventSource(
            this, GetFrameSnapshotProc, ivars->snapshotQueue);
        if (ivars->snapshotSource == nullptr) {
            DextLog("%s - couldn't create proxy event source", __func__);
            return;
        }
        ready = true;
    });
    return ready;
}

void com_vork_driver_tide_usb_io_stream::TearDownFrameSnapshotThread()
{
    if (ivars->fBusWorkLoop == nullptr || ivars->snapshotQueue == nullptr) {
        return;
    }
    with_gate_closed(ivars->fBusWorkLoop, [&] {
        // The cancel handler keeps its own reference to the flag and sets it once the queue is
        // cancelled.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        const kern_return_t ret = ivars->snapshotQueue->Cancel([stopped] {
            DextLog("%s - thread stopped", "TearDownFrameSnapshotThread");
            stopped->store(true);
        });
        if (ret != kIOReturnSuccess) {
            DextLog("%s - cancel frame snapshot thread failed with %08x", __func__, ret);
            return;
        }
        // Up to kTeardownSpins yields, then a 1 ms sleep, repeated until the handler has run.
        for (;;) {
            // The queue usually stops within microseconds; only a snapshot in progress is slept on.
            for (int spin = 0; spin < kTeardownSpins && !stopped->load(); ++spin) {
                std::this_thread::yield();
            }
            if (stopped->load()) {
                break;
            }
            DextLog("%s - Waiting for frame snapshot thread to stop - sleeping", __func__);
            IOSleep(1);
        }
        DextLog("%s - Frame snapshot thread has stopped", __func__);
        // Source and queue are released only after the queue has stopped, so no snapshot can still
        // run on them.
        OSSafeReleaseNULL(ivars->snapshotSource);
        OSSafeReleaseNULL(ivars->snapshotQueue);
        // Snapshots taken but not yet applied are discarded, so a later run never applies times
        // from this one.
        ivars->frameClock.dropWaitingSnapshots();
    });
}

IODispatchQueue* com_vork_driver_tide_usb_io_stream::GetFrameSnapshotQueue() const
{
    return ivars->snapshotQueue;
}

void com_vork_driver_tide_usb_io_stream::GetFrameSnapshotProc(OSObject* object, IODispatchQueue*)
{
    static_cast<com_vork_driver_tide_usb_io_stream*>(object)->DoGetFrameSnapshot();
}

// Adapter handed to the frame clock: the context is the input interface, and any failure reads as
// no frame.
bool com_vork_driver_tide_usb_io_stream::readFrame(void* context, uint64_t* frame, uint64_t* time)
{
    return static_cast<IOUSBHostInterface*>(context)->GetFrameNumber(frame, time) == kIOReturnSuccess;
}

void com_vork_driver_tide_usb_io_stream::DoGetFrameSnapshot()
{
    // Once Abort has cleared the interface, a snapshot that is still signalled does nothing.
    if (ivars->fInInterface == nullptr) {
        return;
    }
    ivars->frameClock.takeSnapshot(readFrame, ivars->fInInterface, ivars->abortRequested);
}

void com_vork_driver_tide_usb_io_stream::UpdateFrameTimestamps()
{
    ivars->frameClock.applySnapshots(ivars->abortRequested);
}

IOReturn com_vork_driver_tide_usb_io_stream::setupIsocWatchdog()
{
    if (ivars->fBusWorkLoop == nullptr) {
        ReportBooleanError("ivars->fBusWorkLoop");
        return kIOReturnNotReady;
    }
    if (ivars->fProvider == nullptr) {
        ReportBooleanError("ivars->fProvider");
        return kIOReturnNotReady;
    }
    com_vork_driver_tide_control_interface* driverService = ivars->fProvider->getUAC_service();
    if (driverService == nullptr) {
        ReportBooleanError("driverService");
        return kIOReturnNotReady;
    }
    // Any earlier timer and action are replaced, so each Start arms a single watchdog.
    tearDownIsocWatchdog();
    kern_return_t ret = driverService->CreateActionUSBTimerDispatchSource_TimerOccurred(
        sizeof(CompletionReference<TimerCallback>), &ivars->fIsocWatchdogAction);
    if (ret != kIOReturnSuccess) {
        ReportError(
            ret,
            "driverService->CreateActionUSBTimerDispatchSource_TimerOccurred(sizeof(IOTimerDispatchSource_"
            "TimerOccurred_Vars), &ivars->fIsocWatchdogAction)");
        return ret;
    }
    *static_cast<CompletionReference<TimerCallback>*>(ivars->fIsocWatchdogAction->GetReference()) = {
        IsocWatchdogTimerFired, this};
    // The timer runs on the bus queue, so its reads and writes of the watchdog fields are
    // serialised with the stream's other work.
    ret = IOTimerDispatchSource::Create(ivars->fBusWorkLoop, &ivars->fIsocWatchdogTimer);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "IOTimerDispatchSource::Create(ivars->fBusWorkLoop, &ivars->fIsocWatchdogTimer)");
        return ret;
    }
    ret = ivars->fIsocWatchdogTimer->SetHandler(ivars->fIsocWatchdogAction);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ivars->fIsocWatchdogTimer->SetHandler(ivars->fIsocWatchdogAction)");
        return ret;
    }
    ret = ivars->fIsocWatchdogTimer->SetEnable(true);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ivars->fIsocWatchdogTimer->SetEnable(true)");
        return ret;
    }
    // The first tick comes kWatchdogPeriod, two seconds, from now; each tick then schedules the
    // next.
    ivars->watchdogLastCount = 0;
    ivars->watchdogNextWake = vork::HostTime::DeadlineAfter(kWatchdogPeriod);
    ret = ivars->fIsocWatchdogTimer->WakeAtTime(kIOTimerClockMachAbsoluteTime, ivars->watchdogNextWake, 0);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ivars->fIsocWatchdogTimer->WakeAtTime(kIOTimerClockMachAbsoluteTime, nextTime, 0)");
    }
    return ret;
}

void com_vork_driver_tide_usb_io_stream::tearDownIsocWatchdog()
{
    if (ivars->fIsocWatchdogTimer != nullptr) {
        // Timer and action are each cancelled before they are released.
        const kern_return_t status =
            ivars->fIsocWatchdogTimer->Cancel([] { DextLog("%s - thread stopped", "tearDownIsocWatchdog"); });
        if (status != kIOReturnSuccess) {
            ReportError(status, "status");
        }
        OSSafeReleaseNULL(ivars->fIsocWatchdogTimer);
    }
    if (ivars->fIsocWatchdogAction != nullptr) {
        const kern_return_t status = ivars->fIsocWatchdogAction->Cancel(
            [] { DextLog("%s - thread stopped", "tearDownIsocWatchdog"); });
        if (status != kIOReturnSuccess) {
            ReportError(status, "status");
        }
        OSSafeReleaseNULL(ivars->fIsocWatchdogAction);
    }
}

void com_vork_driver_tide_usb_io_stream::IsocWatchdogTimerFired(uint64_t time, void* context)
{
    static_cast<com_vork_driver_tide_usb_io_stream*>(context)->isocWatchdogTimerCallback(time);
}

void com_vork_driver_tide_usb_io_stream::isocWatchdogTimerCallback(uint64_t)
{
    // The next wake counts from this tick, not from the deadline that fired.
    ivars->watchdogNextWake = vork::HostTime::DeadlineAfter(kWatchdogPeriod);
    const uint64_t count = outputByteCount();
    // A stall is a nonzero output count that has not moved for a whole period; a count of 0 means
    // output never started and is not reported. The watchdog only logs.
    if (count != 0 && count == ivars->watchdogLastCount) {
        DextLog("!! Isoc stalled!");
    }
    ivars->watchdogLastCount = count;
    // A timer that has already been torn down is not rearmed.
    if (ivars->fIsocWatchdogTimer == nullptr) {
        return;
    }
    const kern_return_t ret =
        ivars->fIsocWatchdogTimer->WakeAtTime(kIOTimerClockMachAbsoluteTime, ivars->watchdogNextWake, 0);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ivars->fIsocWatchdogTimer->WakeAtTime(kIOTimerClockMachAbsoluteTime, nextTime, 0)");
    }
}
