#include "SA_DeviceUSB.h"

#include "HostTime.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace KorvanDeviceIO;

namespace {

// 2^64, the first whole number beyond a host time.
constexpr double kHostTimeRange = 18446744073709551616.0;

// `hostTime` moved by `offset` ticks, either way, and held within what a host time can be.
UInt64 OffsetHostTime(UInt64 hostTime, double offset)
{
    constexpr UInt64 kLatest = std::numeric_limits<UInt64>::max();
    const double distance = std::fabs(offset);
    if (!(distance < kHostTimeRange)) {
        return offset < 0 ? 0 : kLatest;
    }
    const UInt64 ticks = UInt64(distance);
    if (offset < 0) {
        return ticks < hostTime ? hostTime - ticks : 0;
    }
    return ticks < kLatest - hostTime ? hostTime + ticks : kLatest;
}

} // namespace

void SA_DeviceUSB::UpdateZeroTimes()
{
    // Nobody waits for the walk: whoever holds the lock is walking the ring already, or starting or
    // stopping, when there is nothing to walk. Waiters would cost the IO thread a wake-up call as it
    // lets go.
    std::unique_lock<std::recursive_mutex> lock(fZeroTimeLock, std::try_to_lock);
    if (!lock.owns_lock() || !fOutputStarted || fOutBytesPerFrame == 0) {
        return;
    }
    bool found = false;
    for (std::size_t step = 0; step < kRequestBlockCount; ++step) {
        const UInt32 next = (fZeroTimeRequestIndex + 1) % kRequestBlockCount;
        const BlockHeader current = ReadBlockHeader(fOutRequestBlocks[fZeroTimeRequestIndex]);
        const BlockHeader following = ReadBlockHeader(fOutRequestBlocks[next]);
        // The next block counts once it has been submitted again, after the current one.
        if (current.fHostTime >= following.fHostTime) {
            break;
        }
        fZeroTimeRequestIndex = next;
        const UInt64 end = following.fEndByteCount / fOutBytesPerFrame;
        const UInt64 target = fZeroSampleTime + fZeroTimeSamplePeriod;
        if (target < end) {
            const UInt64 start = following.fStartByteCount / fOutBytesPerFrame;
            popZeroTimeDelayLine();
            // After a stall longer than the ring the target lies before the block, by any distance.
            const double offset = (double(target) - double(start)) * vork::HostTime::TicksPerSecond() /
                                  double(fSampleRate.load());
            FilterZHT(OffsetHostTime(following.fHostTime, offset), *fLog);
            fZeroSampleTime = target;
            found = true;
        }
    }
    if (found) {
        PublishZeroTimes();
    }
}

void SA_DeviceUSB::PublishZeroTimes()
{
    WalkedZeroTimes walked{{fZeroSampleTime, fZeroHostTime}, {}};
    std::copy(std::begin(fZeroTimeDelayLine), std::end(fZeroTimeDelayLine), walked.fDelayLine);
    fWalkedZeroTimes.Store(walked);
}

void SA_DeviceUSB::popZeroTimeDelayLine()
{
    for (UInt32 entry = 0; entry + 1 < kZeroTimeDelayLineLength; ++entry) {
        fZeroTimeDelayLine[entry] = fZeroTimeDelayLine[entry + 1];
    }
    fZeroTimeDelayLine[kZeroTimeDelayLineLength - 1] = {fZeroSampleTime, fZeroHostTime};
}

void SA_DeviceUSB::GetZeroTimeStamp(Float64& sampleTime, UInt64& hostTime, UInt64& seed)
{
    seed = 1;
    // The IO thread never waits for a walk that a thread of ordinary priority runs: it reports from
    // what the walks so far have found, and stores its report only while no one else can (a start
    // stores the first).
    std::unique_lock<std::recursive_mutex> lock(fZeroTimeLock, std::try_to_lock);
    if (lock.owns_lock()) {
        UpdateZeroTimes();
    }
    const ZeroTimeStamp report =
        NewerZeroTimeStamp(fWalkedZeroTimes.Load(), fLastZeroTimeStamp.Load(), mach_absolute_time());
    if (lock.owns_lock()) {
        fLastZeroTimeStamp.Store(report);
    }
    sampleTime = Float64(report.fSampleTime);
    hostTime = report.fHostTime;
}

SA_DeviceUSB::ZeroTimeStamp SA_DeviceUSB::NewerZeroTimeStamp(const WalkedZeroTimes& walked,
                                                             const ZeroTimeStamp& last, UInt64 now)
{
    if (walked.fCurrent.fHostTime != last.fHostTime && now >= walked.fCurrent.fHostTime) {
        return walked.fCurrent;
    }
    for (UInt32 entry = kZeroTimeDelayLineLength; entry-- > 0;) {
        const ZeroTimeStamp& candidate = walked.fDelayLine[entry];
        if (candidate.fHostTime != 0 && candidate.fHostTime > last.fHostTime && candidate.fHostTime <= now) {
            return candidate;
        }
    }
    return last;
}
