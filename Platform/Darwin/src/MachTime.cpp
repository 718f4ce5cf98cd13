/*
 * Serves the Mach time calls from the clock: ticks are host time scaled by the timebase, and
 * `mach_wait_until` sleeps through the clock, so a manual advance moves and wakes it.
 */
#include "HostTimebase.h"

#include <Darwin/Clock.h>
#include <mach/mach_time.h>

uint64_t mach_absolute_time(void)
{
    return Darwin::hostTicksAt(DarwinClock::hostNow());
}

kern_return_t mach_timebase_info(mach_timebase_info_t info)
{
    if (!info) {
        return KERN_INVALID_ARGUMENT;
    }
    const Darwin::TimebaseFraction fraction = Darwin::hostTimebase();
    info->numer = fraction.numer;
    info->denom = fraction.denom;
    return KERN_SUCCESS;
}

kern_return_t mach_wait_until(uint64_t deadline)
{
    // The tick deadline is turned back into host time before the clock sleeps.
    DarwinClock::sleepUntil(Darwin::hostTimeAtTicks(deadline), "mach_wait_until");
    return KERN_SUCCESS;
}
