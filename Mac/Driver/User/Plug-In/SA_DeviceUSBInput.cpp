#include "SA_DeviceUSB.h"

#include "HostTime.h"
#include "KorvanChaseRoutinesMac.h"
#include "SampleConversion.h"
#include "StalePattern.h"
#include "StreamGap.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace KorvanDeviceIO;

namespace {

using Chaser = USBInputChaser<Driver::CoreAudio, LogThread>;

constexpr UInt64 kIOThreadChaseHoldNs = kIsocRingBufferDuration / 2;

// The frame of a ring of `period` frames that a sample time falls on.
UInt64 RingFrame(Float64 sampleTime, UInt64 offset, UInt64 period)
{
    const int64_t whole = std::isfinite(sampleTime) ? int64_t(sampleTime) : 0;
    const int64_t frame = (whole + int64_t(offset % period)) % int64_t(period);
    return UInt64(frame < 0 ? frame + int64_t(period) : frame);
}

constexpr UInt64 kNanosecondsPerUSBFrame = 1000000;

// The packet `packets` after `from`, round the ring.
USBRequestIter PacketsAhead(const USBRequestIter& from, uint32_t packets)
{
    USBRequestIter result = from;
    if (result.fBlock == nullptr) {
        return result;
    }
    const std::size_t index = from.fPacketIndex + std::size_t(packets);
    result.fPacketIndex = uint32_t(index % kPacketsPerBlock);
    result.fBlock = from.fRingBase + (from.blockNumber() + index / kPacketsPerBlock) % kRequestBlockCount;
    return result;
}

} // namespace

bool SA_DeviceUSB::ChaseTimerProc(WorkLoopItem*, void* device)
{
    auto* self = static_cast<SA_DeviceUSB*>(device);
    if (self == nullptr) {
        return true;
    }
    if (self->fStartCount != 0 && self->fIOThreadChases) {
        const UInt64 last = self->fLastChaseHostTime;
        const UInt64 now = mach_absolute_time();
        if (last > now || now - last <= vork::HostTime::TicksFromNanoseconds(kIOThreadChaseHoldNs)) {
            return true;
        }
    }
    {
        // Held only by the IO thread, chasing itself; waiting would cost it a wake-up call as it lets
        // go.
        std::unique_lock<std::recursive_mutex> chasing(self->fChaseLock, std::try_to_lock);
        if (chasing.owns_lock()) {
            self->ChaseInput();
        }
    }
    self->UpdateZeroTimes();
    return true;
}

void SA_DeviceUSB::CopyIntoChaseBuffer(const UInt8* bytes, UInt32 byteCount)
{
    UInt64 copied = fInSampleFramesCopied;
    if (!CopyUframeIntoChaseBuffer(fChaseBuffer.get(), fChaseBufferEnd, fChaseWritePtr, bytes, byteCount,
                                   fInBytesPerSampleFrame, fInNumCh, copied)) {
        LOG_THREAD_POST(fLog.get(), "UNSUPPORTED CHANNEL COUNT %u", unsigned(fInNumCh));
    }
    fInSampleFramesCopied = copied;
}

void SA_DeviceUSB::WriteSilence(UInt64 frames)
{
    float* const start = fChaseBuffer.get();
    const UInt64 ringFloats = UInt64(fChaseBufferEnd - start);
    if (ringFloats == 0) {
        return;
    }
    const UInt64 position = UInt64(fChaseWritePtr - start);
    const UInt64 floats = frames * fInNumCh;
    // Silence beyond one period leaves the same buffer and write position.
    UInt64 toWrite = std::min(floats, ringFloats);
    UInt64 at = position;
    while (toWrite > 0) {
        const UInt64 piece = std::min(toWrite, ringFloats - at);
        std::memset(start + at, 0, piece * sizeof(float));
        toWrite -= piece;
        at = (at + piece) % ringFloats;
    }
    fChaseWritePtr = start + (position + floats % ringFloats) % ringFloats;
}

UInt32 SA_DeviceUSB::HeaderOffFrames(const UInt8* packet) const
{
    return LeadingFreshFrames(packet, fInMaxSampleFramesPerPacket, fInBytesPerSampleFrame,
                              fInMaxPacketSizeBytes);
}

void SA_DeviceUSB::ConsumeChasePacket(const USBRequestIter& packet)
{
    if (fStreamingHeadersEnabled) {
        const IsocPacketHeader header = ReadPacketHeader(packet.packet());
        UInt32 bytes = UInt32(header.numSampleFramesThisPacket) * fInBytesPerSampleFrame;
        if (bytes > fInMaxPacketSizeBytes - kIsocPacketHeaderBytes) {
            LOG_THREAD_POST(fLog.get(),
                            "Error - isoc in packet header invalid: (%u, %u) max packet size: %u\n",
                            unsigned(header.totalNumSampleFramesSent),
                            unsigned(header.numSampleFramesThisPacket), unsigned(fInMaxPacketSizeBytes));
            bytes = fInMaxPacketSizeBytes - kIsocPacketHeaderBytes;
        }
        CopyIntoChaseBuffer(packet.packet() + kIsocPacketHeaderBytes, bytes);
        if (fInSampleFramesChased == 0) {
            // The drivers skip the first input request: its packets count as consumed.
            ChaseRecord& first = fInRequestBlocks[0].fChase[std::size_t(Driver::CoreAudio)];
            for (std::size_t index = 0; index < kPacketsPerBlock; ++index) {
                first.fPacketHeaders[index] =
                    ReadPacketHeader(fInRequestBlocks[0].fBuffer + index * fInMaxPacketSizeBytes);
                first.fDropped[index] = 0;
            }
        } else {
            const bool consistent = ((UInt64(fInSampleFramesChased) + header.numSampleFramesThisPacket) &
                                     UINT32_MAX) == header.totalNumSampleFramesSent;
            LOG_THREAD_ASSERT(fLog.get(), consistent);
            if (!consistent) {
                LOG_THREAD_POST(fLog.get(), "!!! fInSampleFramesChased: %lld, packet header: (%u, %u)\n",
                                static_cast<long long>(fInSampleFramesChased),
                                unsigned(header.totalNumSampleFramesSent),
                                unsigned(header.numSampleFramesThisPacket));
            }
        }
        fInSampleFramesChased = header.totalNumSampleFramesSent;
        StorePacketLength(packet, Driver::CoreAudio, bytes + kIsocPacketHeaderBytes);
    } else {
        if (fFirstBlockStale) {
            // The drivers' skipped first request left its data in block 0; the chase must not take
            // it for fresh when it comes round.
            std::memset(fInRequestBlocks[0].fBuffer, kStalePacketByte, kRequestDataSizeBytes);
            fFirstBlockStale = false;
        }
        const UInt32 frames = HeaderOffFrames(packet.packet());
        fInputHistory.arrived(frames);
        CopyIntoChaseBuffer(packet.packet(), frames * fInBytesPerSampleFrame);
    }
    ConsumePacket(packet, Driver::CoreAudio, fStreamingHeadersEnabled);
}

UInt64 SA_DeviceUSB::GapFramesBetween(const USBRequestBlock& from, const USBRequestBlock& to) const
{
    const UInt64 fromTime = ReadBlockHeader(from).fHostTime;
    const UInt64 toTime = ReadBlockHeader(to).fHostTime;
    if (fromTime == 0 || toTime <= fromTime) {
        return 0;
    }
    // The drivers stamp each block with the predicted host time of its first USB frame: whole frames
    // apart, beyond the block's own.
    const double frames =
        double(toTime - fromTime) / double(vork::HostTime::TicksFromNanoseconds(kNanosecondsPerUSBFrame));
    const int64_t beyond = std::llround(frames) - int64_t(kPacketsPerBlock / 8);
    return beyond > 0 ? GapFrames(UInt64(beyond), fSampleRate.load()) : 0;
}

void SA_DeviceUSB::MoveChaseTo(const USBRequestIter& packet)
{
    UInt64 gap = 0;
    for (USBRequestBlock* block = fChaseRequest.fBlock; block != nullptr && block != packet.fBlock;) {
        USBRequestBlock* const following =
            fInRequestBlocks + (std::size_t(block - fInRequestBlocks) + 1) % kRequestBlockCount;
        gap += GapFramesBetween(*block, *following);
        block = following;
    }
    if (gap != 0) {
        // The blocks after the gap carry the frames the device sent once the drivers queued again;
        // the frames of the gap's USB frames never came.
        LOG_THREAD_POST(fLog.get(), "input resumed after a gap: %llu frames of silence",
                        static_cast<unsigned long long>(gap));
        WriteSilence(gap);
    }
    fChaseRequest = packet;
}

bool SA_DeviceUSB::HasHeldHalfARing() const
{
    return HasArrived(PacketsAhead(fChaseRequest, kHeldSearchPackets));
}

UInt64 SA_DeviceUSB::LostFrames(const USBRequestIter& first, int packets)
{
    const UInt64 ringPacket = first.blockNumber() * kPacketsPerBlock + first.fPacketIndex;
    UInt64 frames = 0;
    for (int packet = 0; packet < packets; ++packet) {
        frames += fInputHistory.lost(ringPacket + UInt64(packet), fSampleRate.load());
    }
    return frames;
}

bool SA_DeviceUSB::SkipLostPackets(bool held)
{
    const Chaser chaser(fInMaxPacketSizeBytes, fInBytesPerSampleFrame, fStreamingHeadersEnabled,
                        fStreamingHeadersVersion, fLog.get());
    const USBRequestIter lost = fChaseRequest.next();
    USBRequestIter fresh;
    int distance = 0;
    if (!chaser.FindNextFreshIsocIn(lost, held ? kHeldSearchPackets : kDropSearchPackets, fresh, distance)) {
        return false;
    }
    // The controller fills packets in order: those before the fresh one were lost only when they
    // still hold the pattern now that it has arrived.
    for (USBRequestIter it = lost; it.fBlock != fresh.fBlock || it.fPacketIndex != fresh.fPacketIndex;
         it = it.next()) {
        if (!HoldsStalePattern(it.packet())) {
            return false;
        }
    }
    ConsumeChasePacket(fChaseRequest);
    // The frames after the stretch belong where the device's clock puts them: the lost packets'
    // frames, as many as the drivers count for them, become silence. Skipped, every later frame
    // would lie that much nearer the newest frame an IO cycle reads, and be read before it arrived.
    WriteSilence(LostFrames(lost, distance));
    LOG_THREAD_POST(fLog.get(), "!!! Detected %d dropped isoc packets!\n", distance);
    MoveChaseTo(fresh);
    return true;
}

bool SA_DeviceUSB::LiesACycleBehind(const IsocPacketHeader& header) const
{
    const IsocPacketHeader last = ReadPacketHeader(fChaseRequest.packet());
    const auto behindChased =
        -int64_t(int32_t(header.totalNumSampleFramesSent - uint32_t(fInSampleFramesChased)));
    const auto behindLast =
        -int64_t(int32_t(header.totalNumSampleFramesSent - last.totalNumSampleFramesSent));
    const int64_t twoCycles = 2 * int64_t(kPacketsPerRing) * last.numSampleFramesThisPacket;
    return fInSampleFramesChased != 0 && behindChased > 0 && behindLast > 0 && behindChased <= twoCycles;
}

bool SA_DeviceUSB::HasArrived(const USBRequestIter& packet) const
{
    return IsPacketFresh(packet, Driver::CoreAudio, fStreamingHeadersEnabled) &&
           !(fStreamingHeadersEnabled && LiesACycleBehind(ReadPacketHeader(packet.packet())));
}

// The headers around a settled stretch do not add up, so how many frames it lost is unknown, and
// they stay as they are until the controller writes these ring positions again a ring cycle later.
// Holding until then would stop the input and leave it reading frames a ring old. The chase instead
// takes the last good packet once, counts the lost packets as carrying no frames, as without
// headers, and follows the device's count from the next good packet on.
void SA_DeviceUSB::PassOverUnrepairedStretch(const USBRequestIter& nextGood)
{
    ConsumeChasePacket(fChaseRequest);
    for (USBRequestIter lost = fChaseRequest.next();
         lost.fBlock != nextGood.fBlock || lost.fPacketIndex != nextGood.fPacketIndex; lost = lost.next()) {
        StorePacketLength(lost, Driver::CoreAudio, kIsocPacketHeaderBytes);
        ConsumePacket(lost, Driver::CoreAudio, true);
    }
    MoveChaseTo(nextGood);
    // The count before the next good packet; 0 would read as "nothing chased yet", and only its low
    // 32 bits are ever compared.
    const IsocPacketHeader next = ReadPacketHeader(nextGood.packet());
    const uint32_t before = next.totalNumSampleFramesSent - next.numSampleFramesThisPacket;
    fInSampleFramesChased = before != 0 ? int64_t(before) : int64_t(1) << 32;
}

bool SA_DeviceUSB::RepairDroppedPackets(bool held)
{
    const int search = held ? kHeldSearchPackets : kDropSearchPackets;
    const Chaser chaser(fInMaxPacketSizeBytes, fInBytesPerSampleFrame, fStreamingHeadersEnabled,
                        fStreamingHeadersVersion, fLog.get());
    USBRequestIter nextGood;
    int count = 0;
    const USBRequestIter stale = fChaseRequest.next();
    if (!chaser.didIsocInGetDropped(stale, search, nextGood, count)) {
        return false;
    }
    // The controller fills packets in order: the packet that looked stale was still being written
    // when it has arrived by now. Only a packet still stale behind fresh ones was lost.
    if (HasArrived(stale)) {
        return true;
    }
    // Until a packet has arrived after the stretch's end, its header may be half written and a
    // packet taken for lost may just have arrived. Wait. The stretch ends in a packet of the cycle
    // before where the controller has not come round yet: wait for it.
    if (!chaser.SettleDroppedStretch(stale, search, nextGood, count) ||
        LiesACycleBehind(ReadPacketHeader(nextGood.packet()))) {
        return false;
    }
    LOG_THREAD_POST(fLog.get(), "!!! Detected %d dropped isoc packets!\n", count);
    int64_t dropped = 0;
    const auto copy = [this](const UInt8* bytes, UInt32 byteCount) { CopyIntoChaseBuffer(bytes, byteCount); };
    if (!chaser.handleDroppedIsoc(copy, fChaseRequest, nextGood, unsigned(count), fInSampleFramesChased,
                                  dropped)) {
        LOG_THREAD_POST(fLog.get(), "!!! handlDroppedIsoc failed!");
        PassOverUnrepairedStretch(nextGood);
        return true;
    }
    const float* const before = fChaseWritePtr;
    WriteSilence(UInt64(dropped));
    const std::ptrdiff_t ringFloats = fChaseBufferEnd - fChaseBuffer.get();
    const std::ptrdiff_t delta = ((fChaseWritePtr - before) % ringFloats + ringFloats) % ringFloats;
    char from[64];
    char to[64];
    std::snprintf(from, sizeof(from), "%s: {%zu, %u}", "fChaseRequest", fChaseRequest.blockNumber(),
                  unsigned(fChaseRequest.fPacketIndex));
    std::snprintf(to, sizeof(to), "%s: {%zu, %u}", "nextGoodRequest", nextGood.blockNumber(),
                  unsigned(nextGood.fPacketIndex));
    LOG_THREAD_POST(fLog.get(), "chaseFrameDelta: %zu, iters before / after: %s - %s\n",
                    std::size_t(delta) / fInNumCh, from, to);
    MoveChaseTo(nextGood);
    fInSampleFramesChased += dropped;
    return true;
}

bool SA_DeviceUSB::GoOnPastLostPackets()
{
    const auto passOver = [this](bool held) {
        return fStreamingHeadersEnabled ? RepairDroppedPackets(held) : SkipLostPackets(held);
    };
    return passOver(false) || (HasHeldHalfARing() && passOver(true));
}

void SA_DeviceUSB::ChaseInput()
{
    std::lock_guard<std::recursive_mutex> lock(fChaseLock);
    if (fInRequestBlocks != nullptr && fInNumCh != 0 && fChaseBufferEnd > fChaseBuffer.get()) {
        // Bounded: one ring of packets and as many repairs at most per pass.
        for (std::size_t step = 0; step < kPacketsPerRing; ++step) {
            const USBRequestIter next = fChaseRequest.next();
            if (HasArrived(next)) {
                ConsumeChasePacket(fChaseRequest);
                MoveChaseTo(next);
                continue;
            }
            const bool goOn =
                (!fStreamingHeadersEnabled || fInSampleFramesChased >= 1) && GoOnPastLostPackets();
            if (!goOn) {
                break;
            }
        }
    }
    fLastChaseHostTime.exchange(mach_absolute_time());
}

UInt32 SA_DeviceUSB::FramesPastTheChase(UInt64 first, UInt32 frames, UInt64 period) const
{
    // The chase writes the ring in order, whatever it repaired, passed over or resumed after: its
    // newest frames end where it writes next, and the ring holds the period before. A read whose end
    // lies past that point by up to a quarter of the ring reads ahead of the chase, its frames from
    // there on a period old or never written. Any further, it lies behind the chase, by the rest of
    // the ring: a read may look back that far, while a chase that late holds before lost packets.
    const UInt64 next = UInt64(fChaseWritePtr - fChaseBuffer.get()) / fInNumCh;
    const UInt64 ahead = ((first + frames) % period + period - next % period) % period;
    return ahead <= period / 4 ? UInt32(std::min<UInt64>(ahead, frames)) : 0;
}

void SA_DeviceUSB::CopyChaseFrames(float* out, UInt64 first, UInt32 frames, UInt64 period,
                                   UInt32 bufferChannels) const
{
    const UInt32 in = fInNumCh;
    const float* chase = fChaseBuffer.get();
    if (bufferChannels == in) {
        // The same stride on both sides: a block copy up to each wrap at the period.
        UInt64 at = first;
        for (UInt64 done = 0; done < frames; at = 0) {
            const UInt64 piece = std::min<UInt64>(frames - done, period - at);
            std::memcpy(out + done * in, chase + at * in, piece * in * sizeof(float));
            done += piece;
        }
        return;
    }
    UInt64 at = first;
    for (UInt32 frame = 0; frame < frames; ++frame) {
        std::memcpy(out + std::size_t(frame) * bufferChannels, chase + at * in, in * sizeof(float));
        at = at + 1 == period ? 0 : at + 1;
    }
}

void SA_DeviceUSB::ReadInputData(AudioObjectID streamID, UInt32 frames, Float64 sampleTime, void* buffer,
                                 UInt32 bufferChannels)
{
    const UInt32 in = fInNumCh;
    if (streamID != fInputStreamID || in == 0 || fInRequestBlocks == nullptr || bufferChannels < in) {
        return;
    }
    fIOThreadChases = true;
    auto* out = static_cast<float*>(buffer);
    std::unique_lock<std::recursive_mutex> lock(fChaseLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The chase timer is writing the chase buffer right now, up to where this cycle would
        // read: the cycle gets silence rather than frames half written.
        LOG_THREAD_POST(fLog.get(), "ReadInputData - chase lock contention detected");
        std::memset(out, 0, std::size_t(frames) * bufferChannels * sizeof(float));
        return;
    }
    // The copy out stays under the lock, so the timer's next chase writes only after it.
    ChaseInput();
    const UInt64 period = fZeroTimeSamplePeriod;
    const UInt64 first = RingFrame(sampleTime, fBufferSyncOffsetSamples, period);
    const UInt32 past = FramesPastTheChase(first, frames, period);
    const UInt32 chased = frames - past;
    if (past != 0) {
        fReadsPastChase.fetch_add(1, std::memory_order_relaxed);
        fFramesPastChase.fetch_add(past, std::memory_order_relaxed);
        LOG_THREAD_POST(fLog.get(), "ReadInputData - %u of %u frames at sample time %.0f past the chase",
                        unsigned(past), unsigned(frames), sampleTime);
    }
    CopyChaseFrames(out, first, chased, period, bufferChannels);
    for (UInt32 frame = chased; frame < frames; ++frame) {
        // Its place in the chase buffer holds a frame a period old, or none yet.
        std::memset(out + std::size_t(frame) * bufferChannels, 0, in * sizeof(float));
    }
    const bool extra = fExtraInputChannels != 0 && bufferChannels >= in + 2;
    if (extra) {
        const float* loopback = fLoopbackBuffer.get();
        UInt64 at = first;
        for (UInt32 frame = 0; frame < frames; ++frame) {
            float* target = out + std::size_t(frame) * bufferChannels;
            target[in] = loopback[at * 2];
            target[in + 1] = loopback[at * 2 + 1];
            for (UInt32 channel = in + 2; channel < bufferChannels; ++channel) {
                target[channel] = 0;
            }
            at = at + 1 == period ? 0 : at + 1;
        }
        for (UInt32 frame = 0; frame < frames; ++frame) {
            float* ch = out + std::size_t(frame) * bufferChannels;
            switch (bufferChannels) {
            case 6: {
                const float mix = (ch[0] + ch[1]) * 0.5f;
                ch[4] = ch[2] + mix;
                ch[5] = mix + ch[3];
                break;
            }
            case 8: {
                const float mix = (ch[0] + ch[1]) * 0.5f;
                ch[6] = ch[2] + mix + ch[4];
                ch[7] = mix + ch[3] + ch[5];
                break;
            }
            case 10: {
                const float mix = (ch[0] + ch[1] + ch[2] + ch[3]) * 0.5f;
                ch[8] = ch[4] + mix + ch[6];
                ch[9] = mix + ch[5] + ch[7];
                break;
            }
            default:
                break;
            }
        }
    }
    const UInt32 muted = fInputMuteMask;
    for (UInt32 channel = 0; channel < bufferChannels && channel < kMaxChannels; ++channel) {
        if ((muted & (1u << channel)) == 0) {
            continue;
        }
        for (UInt32 frame = 0; frame < frames; ++frame) {
            out[std::size_t(frame) * bufferChannels + channel] = 0;
        }
    }
}
