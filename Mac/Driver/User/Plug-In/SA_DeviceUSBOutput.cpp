/*
 * Converts the host's float output frames into the USB output request buffers and, when extra
 * input channels are on, copies output channels 0 and 1 into a loopback ring that ReadInputData
 * reads back at the same ring position. WriteOutputData tracks the request block covering the
 * current sample time through fOutRequestIndex, fOutSampleCount (the block's first frame),
 * fOutRequestFrames and fOutGapStart. It moves to the next block when that block's header stamp is
 * not earlier, counting any byte gap between requests as unwritten frames. Otherwise it searches
 * all blocks to resynchronize. Frames found in no block are dropped and logged.
 */
#include "SA_DeviceUSB.h"

#include "SampleConversion.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <cmath>

using namespace KorvanDeviceIO;

// Writes `frames` interleaved float frames as bus samples, scaled by each channel's gain; for a
// channel count the converters do not support, nothing is written.
void SA_DeviceUSB::WriteFrames(UInt8* destination, const float* source, UInt32 frames)
{
    const UInt32 channels = fOutNumCh;
    if (!IsConvertibleChannelCount(channels)) {
        LOG_THREAD_POST(fLog.get(), "UNSUPPORTED CHANNEL COUNT %u", unsigned(channels));
        return;
    }
    // The gains as they stand now: a volume or mute set may change them while this runs.
    float gains[kMaxChannels];
    for (UInt32 channel = 0; channel < channels; ++channel) {
        gains[channel] = fOutputGains[channel].load(std::memory_order_relaxed);
    }
    // Four-byte bus samples go through the SInt32 writer; any other size goes through the
    // three-byte packer.
    if (fBusBytesPerSample == 4) {
        WriteSamples(reinterpret_cast<SInt32*>(destination), source, frames, channels, gains);
    } else {
        WriteSamples3(destination, source, frames, channels, gains);
    }
}

void SA_DeviceUSB::WriteOutputData(AudioObjectID streamID, UInt32 frames, Float64 sampleTime,
                                   const void* buffer, UInt32 channels)
{
    if (streamID != fOutputStreamID || fOutRequestBlocks == nullptr || fOutBytesPerFrame == 0 ||
        channels == 0) {
        return;
    }
    fIOThreadChases = true;
    const auto* source = static_cast<const float*>(buffer);
    // A non-finite or negative sample time is taken as 0, so the loopback position and block
    // search start from frame 0.
    const int64_t time = std::isfinite(sampleTime) && sampleTime > 0 ? int64_t(sampleTime) : 0;

    if (fExtraInputChannels != 0 && channels >= 2) {
        const UInt64 period = fZeroTimeSamplePeriod;
        float* loopback = fLoopbackBuffer.get();
        // Same position formula as the input side's RingFrame, so a read at this sample time finds
        // these frames: period 512, time 1000, offset 24 gives 1024 % 512 = 0.
        UInt64 at = (UInt64(time) + fBufferSyncOffsetSamples) % period;
        for (UInt32 frame = 0; frame < frames; ++frame) {
            loopback[at * 2] = source[std::size_t(frame) * channels];
            loopback[at * 2 + 1] = source[std::size_t(frame) * channels + 1];
            at = (at + 1) % period;
        }
    }

    UInt64 sample = UInt64(time);
    UInt32 left = frames;
    UInt32 written = 0;
    // Each round writes what the current block's range [fOutSampleCount, fOutSampleCount +
    // fOutRequestFrames) covers, then advances or resynchronizes by one block; bounding the rounds
    // by the block count stops the loop when no block ever covers the remaining frames.
    for (std::size_t round = 0; round < kRequestBlockCount && left > 0; ++round) {
        // Gap frames count as written though nothing stores them, so they never trigger the
        // shortfall log below.
        if (sample >= fOutGapStart && sample < fOutSampleCount) {
            // Frames of a gap in the stream: no request carries them to the device.
            const UInt32 count = UInt32(std::min<UInt64>(left, fOutSampleCount - sample));
            written += count;
            left -= count;
            sample += count;
            if (left == 0) {
                break;
            }
        }
        if (sample >= fOutSampleCount && sample < fOutSampleCount + fOutRequestFrames) {
            const UInt32 count = UInt32(std::min<UInt64>(left, fOutSampleCount + fOutRequestFrames - sample));
            UInt8* destination =
                fOutRequestBlocks[fOutRequestIndex].fBuffer + (sample - fOutSampleCount) * fOutBytesPerFrame;
            WriteFrames(destination, source + std::size_t(written) * channels, count);
            written += count;
            left -= count;
            sample += count;
            if (left == 0) {
                break;
            }
        }
        const UInt32 next = (fOutRequestIndex + 1) % kRequestBlockCount;
        const BlockHeader current = ReadBlockHeader(fOutRequestBlocks[fOutRequestIndex]);
        const BlockHeader following = ReadBlockHeader(fOutRequestBlocks[next]);
        // A following block stamped earlier holds an older request, not the next one, so the code
        // falls through to the search instead of advancing.
        if (following.fHostTime >= current.fHostTime) {
            fOutRequestIndex = next;
            // A request queued after a gap starts that many frames after the one before ends.
            const UInt64 gapBytes = following.fStartByteCount > current.fEndByteCount
                                        ? following.fStartByteCount - current.fEndByteCount
                                        : 0;
            // Example: a block starting at frame 1000 with 480 frames, followed by a 96-byte gap
            // at 8 bytes per frame, gives a gap start of 1480 and a next block starting at 1492.
            fOutGapStart = fOutSampleCount + fOutRequestFrames;
            fOutSampleCount = fOutGapStart + gapBytes / fOutBytesPerFrame;
            fOutRequestFrames = BlockFrames(following);
            continue;
        }
        const UInt64 now = mach_absolute_time();
        LOG_THREAD_POST(fLog.get(), "%u, searching for %llu in %lld %lld now %lld", unsigned(left),
                        static_cast<unsigned long long>(sample), static_cast<long long>(fOutSampleCount),
                        static_cast<long long>(fOutSampleCount + fOutRequestFrames),
                        static_cast<long long>(now));
        LOG_THREAD_POST(fLog.get(), "request %d not ready dropping %u (%llu, %llu, td %lld)",
                        int(fOutRequestIndex), unsigned(left), static_cast<unsigned long long>(now),
                        static_cast<unsigned long long>(current.fHostTime),
                        static_cast<long long>(now - current.fHostTime));
        bool found = false;
        // The first block whose byte range, converted to frames, contains the sample becomes
        // current; empty blocks never match.
        for (UInt32 block = 0; block < kRequestBlockCount; ++block) {
            const BlockHeader header = ReadBlockHeader(fOutRequestBlocks[block]);
            const UInt64 start = header.fStartByteCount / fOutBytesPerFrame;
            const UInt64 end = start + BlockFrames(header);
            if (start < end && sample >= start && sample < end) {
                LOG_THREAD_POST(
                    fLog.get(),
                    "CoreAudio fell behind, resynchronizing request %d sample %llu inrange %llu - %llu",
                    int(block), static_cast<unsigned long long>(sample),
                    static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
                fOutRequestIndex = block;
                fOutSampleCount = start;
                fOutRequestFrames = end - start;
                found = true;
                break;
            }
            LOG_THREAD_POST(fLog.get(), "Couldn't find sample %llu in request %d (range %llu - %llu)",
                            static_cast<unsigned long long>(sample), int(block),
                            static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
        }
        // With no block holding the sample, the rest of this cycle's frames are dropped, and the
        // shortfall is logged below.
        if (!found) {
            LOG_THREAD_POST(fLog.get(), "Couldn't find USB request block for sample time %llu",
                            static_cast<unsigned long long>(sample));
            break;
        }
    }
    if (written != frames) {
        LOG_THREAD_POST(
            fLog.get(),
            "Asked to write %u sample frames, only wrote %u sample frames (starting at sample frame time %f",
            unsigned(frames), unsigned(written), sampleTime);
    }
}
