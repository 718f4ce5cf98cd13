#include "ZeroTimeFilter.h"

#include "HostTime.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint64_t kAveragedPeriods = 10;
constexpr uint64_t kWindowNanoseconds = 100000;

// Whole microseconds by which the time from host time `from` to `to`, negative when `to` lies
// before it, differs from `idealNanoseconds`; held within the result's range.
int64_t DeviationMicroseconds(uint64_t from, uint64_t to, uint64_t idealNanoseconds)
{
    const __int128 nanoseconds = to >= from ? __int128(vork::HostTime::NanosecondsFromTicks(to - from))
                                            : -__int128(vork::HostTime::NanosecondsFromTicks(from - to));
    const __int128 microseconds = (nanoseconds - __int128(idealNanoseconds)) / 1000;
    return int64_t(std::clamp<__int128>(microseconds, INT64_MIN, INT64_MAX));
}

} // namespace

void ZeroTimeFilter::Reset(uint32_t period, uint32_t rate)
{
    fLast = 0;
    fAverage = vork::HostTime::TicksFromNanoseconds(uint64_t(period) * 1000000000ull / rate);
    fSum = kAveragedPeriods * fAverage;
}

bool ZeroTimeFilter::Filter(uint64_t hostTime, uint32_t period, uint32_t rate, int64_t& deviationMicroseconds)
{
    if (fLast == 0) {
        fLast = hostTime;
        return true;
    }
    const uint64_t idealNanoseconds = uint64_t(double(float(period) / float(rate)) * 1e9);
    // A time before the last one is never within the window.
    if (hostTime >= fLast) {
        const uint64_t measured = hostTime - fLast;
        const float ideal = float(vork::HostTime::TicksFromNanoseconds(idealNanoseconds));
        const float window = float(vork::HostTime::TicksFromNanoseconds(kWindowNanoseconds));
        const float measuredFloat = float(measured);
        if (measuredFloat >= ideal - window && measuredFloat <= ideal + window) {
            fSum = fSum + measured - fAverage;
            fAverage = fSum / kAveragedPeriods;
            fLast += fAverage;
            return true;
        }
    }
    deviationMicroseconds = DeviationMicroseconds(fLast, hostTime, idealNanoseconds);
    fLast = hostTime;
    return false;
}
