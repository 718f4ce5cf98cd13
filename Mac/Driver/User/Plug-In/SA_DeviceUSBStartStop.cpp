/*
 * Starts and stops streaming on a USB device whose request rings are shared with the driver
 * client. StartAudio maps the input and output rings, resets the chase, loopback and zero-time
 * state, and asks the client to run. It then arms the chase timer and waits for the first output
 * block to carry a host time. That host time seeds the zero time before IO is enabled. StopAudio
 * undoes this in reverse: it turns IO off, removes and drains the timer, clears the zero times
 * under fZeroTimeLock, stops the run state and releases the rings.
 */
#include "SA_DeviceUSB.h"

#include "HostTime.h"
#include "Log.h"

#include <IOKit/IOReturn.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cstring>

using namespace KorvanDeviceIO;

namespace {

// Highest streaming-header version accepted; a client reporting zero or anything above this leaves
// headers off.
constexpr UInt8 kHighestHeaderVersion = 2;

} // namespace

// Clears the header state first, so any failure leaves headers off. On success it returns the
// version in the second byte and 1 in the first: version 2 gives 0x201.
UInt32 SA_DeviceUSB::enableStreamingHeaders()
{
    fStreamingHeadersEnabled = false;
    fStreamingHeadersVersion = 0;
    UInt8 version = 0;
    if (!fClient->GetStreamingHeadersVersion(version) || version == 0 || version > kHighestHeaderVersion) {
        return 0;
    }
    EnableStreamingHeadersRequest request{version, 1};
    if (!fClient->SetStreamingHeadersEnable(&request)) {
        return 0;
    }
    TIDE_LOG(Log::Info, "Streaming headers enabled (v%d)", int(version));
    fStreamingHeadersEnabled = true;
    fStreamingHeadersVersion = version;
    return UInt32(version) << 8 | 1;
}

// Succeeds only with both rings mapped. A buffer that comes back null stays null, and one too
// small for a ring is released at once. A failure on either side releases the other through
// UnmapRings.
bool SA_DeviceUSB::MapRings()
{
    const auto map = [this](UInt32 memoryType) -> USBRequestBlock* {
        UInt32 size = 0;
        void* address = fClient->GetAudioBuffer(memoryType, size);
        if (address != nullptr && size < kRequestRingSizeBytes) {
            // Too short to hold the ring: never touched.
            fClient->ReleaseAudioBuffer(address, memoryType);
            return nullptr;
        }
        return static_cast<USBRequestBlock*>(address);
    };
    fInRequestBlocks = map(kInputRingMemoryType);
    fOutRequestBlocks = map(kOutputRingMemoryType);
    if (fInRequestBlocks != nullptr && fOutRequestBlocks != nullptr) {
        return true;
    }
    UnmapRings();
    return false;
}

// Releases only the rings that are mapped and nulls each pointer, so it can follow a partial
// MapRings or run twice.
void SA_DeviceUSB::UnmapRings()
{
    if (fInRequestBlocks != nullptr) {
        fClient->ReleaseAudioBuffer(fInRequestBlocks, kInputRingMemoryType);
        fInRequestBlocks = nullptr;
    }
    if (fOutRequestBlocks != nullptr) {
        fClient->ReleaseAudioBuffer(fOutRequestBlocks, kOutputRingMemoryType);
        fOutRequestBlocks = nullptr;
    }
}

OSStatus SA_DeviceUSB::StartAudio()
{
    // Input rings that are still mapped mean a start ran without a stop; that case is refused like
    // a closed client.
    if (!fClient || !fClient->IsOpen() || fInRequestBlocks != nullptr) {
        return kIOReturnNotOpen;
    }
    // Header state must be known before the input ring is prepared, since PrepareInputRing and
    // fFirstBlockStale both read it; a failure here is not fatal and leaves headers off.
    enableStreamingHeaders();
    if (!MapRings()) {
        TIDE_LOG(Log::Error, "SA_DeviceUSB::StartAudio - failed to map usb request blocks");
        return kIOReturnError;
    }
    PrepareInputRing(fInRequestBlocks, fStreamingHeadersEnabled);
    fFirstBlockStale = !fStreamingHeadersEnabled;

    std::memset(fChaseBuffer.get(), 0, kChaseBufferFloats * sizeof(float));
    // The chase buffer's end lies one zero-time period of interleaved input frames in: a period of
    // 512 with 2 channels gives 1024 floats.
    fChaseBufferEnd = fChaseBuffer.get() + std::size_t(fZeroTimeSamplePeriod) * fInNumCh;
    fChaseWritePtr = fChaseBuffer.get();
    std::memset(fLoopbackBuffer.get(), 0, kLoopbackBufferFloats * sizeof(float));
    // A 300 ms offset in samples: 48000 Hz gives 14400.
    fBufferSyncOffsetSamples = UInt64(fSampleRate) * 300 / 1000;
    fOutBytesPerFrame = fBusBytesPerSample * fOutNumCh;
    fInSampleFramesChased = 0;
    fInputHistory.clear();
    fChaseRequest = {fInRequestBlocks, fInRequestBlocks + 1, 0, fInMaxPacketSizeBytes};
    {
        // Reset under the lock so a concurrent query never sees half of it; the publish makes
        // readers of fWalkedZeroTimes see the cleared values too.
        std::lock_guard<std::recursive_mutex> lock(fZeroTimeLock);
        fZeroHostTime = 0;
        fZeroSampleTime = 0;
        fLastZeroTimeStamp.Store({});
        fZeroTimeRequestIndex = 0;
        std::fill(std::begin(fZeroTimeDelayLine), std::end(fZeroTimeDelayLine), ZeroTimeStamp{0, 0});
        PublishZeroTimes();
    }
    fOutRequestIndex = 0;
    fOutRequestFrames = 0;
    fInSampleFramesCopied = 0;
    LOG_THREAD_POST(fLog.get(), "fInNumCh %d, fOutNumCh %d, fSampleRate %u, fMaxPacketSizeBytes %u",
                    int(fInNumCh), int(fOutNumCh), unsigned(fSampleRate), unsigned(fInMaxPacketSizeBytes));
    LOG_THREAD_POST(fLog.get(), "StartAudio begin fZeroTimeSamplePeriod %u fBufferSyncOffsetSamples %llu",
                    unsigned(fZeroTimeSamplePeriod),
                    static_cast<unsigned long long>(fBufferSyncOffsetSamples));

    // A first field of 1 asks to run, with each direction's interface, alternate setting and frame
    // size in bytes; StopAudio sends the same request zeroed.
    USBAudioRunStateRequest run{
        1,       fInIsocInfo.fInterface, fInAlt, fBusBytesPerSample * fInNumCh, fOutIsocInfo.fInterface,
        fOutAlt, fOutBytesPerFrame};
    if (!fClient->SetUSBAudioRunState(&run)) {
        LOG_THREAD_POST(fLog.get(), "Failed to set audio run state");
        // Nothing runs on the rings: give them back, so that the next start can map them again.
        UnmapRings();
        return kIOReturnError;
    }
    fAudioRunning = true;
    fIOThreadChases = false;
    GetDeviceWorkLoop()->AddTimer(&fChaseTimer, kChaseTimerMs, true);

    UInt64 firstZeroHostTime = 0;
    // The closing line reports the output position as IO found it: once IO runs, the IO thread
    // moves it.
    UInt64 startSampleCount = fOutSampleCount;
    UInt64 startRequestFrames = fOutRequestFrames;
    // When output already started, the wait and seeding are skipped and the closing line reports
    // the current position.
    if (!fOutputStarted) {
        const UInt64 deadline = vork::HostTime::DeadlineAfter(kStartDeadlineNs);
        BlockHeader first = ReadBlockHeader(fOutRequestBlocks[fOutRequestIndex]);
        // Polls the first output block until the driver stamps it with a host time, sleeping
        // kStartPollNs at a time but never past the deadline.
        while (first.fHostTime == 0 && mach_absolute_time() < deadline) {
            mach_wait_until(std::min(vork::HostTime::DeadlineAfter(kStartPollNs), deadline));
            first = ReadBlockHeader(fOutRequestBlocks[fOutRequestIndex]);
        }
        // A request of the ring starts at most the ring's duration from now: a host time beyond
        // that is not waited for.
        if (first.fHostTime == 0 ||
            first.fHostTime > vork::HostTime::DeadlineAfter(kIsocRingBufferDuration)) {
            LOG_THREAD_POST(fLog.get(), "TIMEOUT STARTING OUTPUT");
            // StopAudio also stops the run state and unmaps the rings, so a timed-out start leaves
            // nothing mapped.
            StopAudio();
            return kIOReturnTimeout;
        }
        fOutSampleCount = 0;
        fOutGapStart = 0;
        fOutRequestFrames = BlockFrames(first);
        {
            std::lock_guard<std::recursive_mutex> lock(fZeroTimeLock);
            // The first block's host time seeds the zero time, and the last reported stamp becomes
            // sample 0 at that host time, so the first query has a stamp to report.
            FilterZHT(first.fHostTime, *fLog);
            fLastZeroTimeStamp.Store({0, fZeroHostTime});
            PublishZeroTimes();
            firstZeroHostTime = fZeroHostTime;
        }
        const UInt64 now = mach_absolute_time();
        LOG_THREAD_POST(fLog.get(), "StartAudio waiting %llu, fOutSampleCount %llu",
                        static_cast<unsigned long long>(first.fHostTime > now ? first.fHostTime - now : 0),
                        static_cast<unsigned long long>(fOutSampleCount));
        // Sleeps until the first block is due; by then the input chase should have copied frames,
        // and the check below logs when it has not.
        mach_wait_until(first.fHostTime);
        if (fInSampleFramesCopied == 0) {
            LOG_THREAD_POST(fLog.get(), "INPUT ERROR STARTING, CHASE FAIL");
        }
        {
            std::lock_guard<std::recursive_mutex> lock(fZeroTimeLock);
            // Set under the lock because UpdateZeroTimes checks it there before walking the output
            // ring.
            fOutputStarted = true;
        }
        startSampleCount = fOutSampleCount;
        startRequestFrames = fOutRequestFrames;
        fIOLock.EnableIO();
        // Recorded so that StopAudio disables IO only when a start enabled it.
        fIOEnabledByStart = true;
    }
    LOG_THREAD_POST(fLog.get(), "StartAudio output started %llu, %llu - %u",
                    static_cast<unsigned long long>(firstZeroHostTime),
                    static_cast<unsigned long long>(startSampleCount), unsigned(startRequestFrames));
    return 0;
}

void SA_DeviceUSB::StopAudio()
{
    if (fIOEnabledByStart) {
        fIOLock.DisableIO();
        fIOEnabledByStart = false;
    }
    if (WorkLoop* workLoop = GetDeviceWorkLoop()) {
        workLoop->RemoveItem(&fChaseTimer);
    }
    // Waits out a timer callback already running, so none touches the rings after they are
    // unmapped below.
    fChaseTimer.WaitForRunToComplete();
    fIOThreadChases = false;
    {
        // The zero-time query may run on another thread: it stops reading the output ring here.
        std::lock_guard<std::recursive_mutex> lock(fZeroTimeLock);
        fOutputStarted = false;
        fZeroHostTime = 0;
        fZeroSampleTime = 0;
        PublishZeroTimes();
    }
    // No rings means no start got as far as mapping them, so there is no run state to stop.
    if (fInRequestBlocks == nullptr) {
        return;
    }
    const IOCycleTimes::Summary cycles = fIOCycleTimes.Summarize();
    LOG_THREAD_POST(fLog.get(),
                    "IO cycles in the plug-in: %llu, 99th percentile %llu us, worst %.1f us; reads past the "
                    "chase: %llu (%llu frames)",
                    static_cast<unsigned long long>(cycles.fCycles),
                    static_cast<unsigned long long>(cycles.fPercentile99Us), double(cycles.fWorstNs) / 1e3,
                    static_cast<unsigned long long>(fReadsPastChase.load()),
                    static_cast<unsigned long long>(fFramesPastChase.load()));
    USBAudioRunStateRequest stop{};
    // Its result is not checked; the rings are released either way.
    fClient->SetUSBAudioRunState(&stop);
    fAudioRunning = false;
    UnmapRings();
}

void SA_DeviceUSB::didArmStopAudioTimer()
{
    fIOThreadChases = false;
}

// Frames in a block's byte span, capped at what one request's data holds. With 6 bytes per frame,
// a span from 0 to 3072 gives 512. Zero bytes per frame, or an end before the start, gives 0.
UInt64 SA_DeviceUSB::BlockFrames(const BlockHeader& header) const
{
    if (fOutBytesPerFrame == 0 || header.fEndByteCount < header.fStartByteCount) {
        return 0;
    }
    const UInt64 frames = (header.fEndByteCount - header.fStartByteCount) / fOutBytesPerFrame;
    return std::min<UInt64>(frames, kRequestDataSizeBytes / fOutBytesPerFrame);
}
