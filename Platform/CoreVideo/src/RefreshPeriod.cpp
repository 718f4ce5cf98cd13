/*
 * Converts a display's refresh period of period / timeScale seconds into nanoseconds, seconds and
 * a pair of CVTimeStamps. Products go through 128-bit integers so they cannot overflow 64 bits.
 */
#include "RefreshPeriod.h"

#include <mach/mach_time.h>

namespace CVPlatform {
namespace {

constexpr __int128 kNanosecondsPerSecond = 1'000'000'000;

} // namespace

RefreshPeriod RefreshPeriod::of(const CGPlatform::Display& display)
{
    return {display.refreshPeriod, display.refreshTimeScale};
}

uint64_t RefreshPeriod::nanoseconds() const
{
    // Example: period 1 and timeScale 1000 give 1 * 1e9 / 1000 = 1,000,000 ns.
    return static_cast<uint64_t>(__int128{period} * kNanosecondsPerSecond / timeScale);
}

double RefreshPeriod::seconds() const
{
    return static_cast<double>(period) / timeScale;
}

RefreshPeriod::Stamps RefreshPeriod::stampsNow() const
{
    mach_timebase_info_data_t timebase;
    mach_timebase_info(&timebase);
    const uint64_t ticks = mach_absolute_time();
    // Ticks become nanoseconds through the timebase, then video time in timeScale units. The
    // output stamp is one period later, and that period is turned back into host ticks with the
    // inverse ratio.
    const __int128 sinceTicksBegan = __int128{ticks} * timebase.numer / timebase.denom;
    Stamps stamps{};
    stamps.now.videoTimeScale = timeScale;
    stamps.now.videoTime = static_cast<int64_t>(sinceTicksBegan * timeScale / kNanosecondsPerSecond);
    stamps.now.hostTime = ticks;
    stamps.now.videoRefreshPeriod = period;
    stamps.output = stamps.now;
    stamps.output.videoTime += period;
    stamps.output.hostTime += static_cast<uint64_t>(__int128{period} * kNanosecondsPerSecond *
                                                    timebase.denom / (__int128{timeScale} * timebase.numer));
    return stamps;
}

} // namespace CVPlatform
