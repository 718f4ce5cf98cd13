/*
 * Implements the kernel clock calls over the Mach timebase and mach_wait_until.
 */
#include <kern/clock.h>

#include <mach/mach_time.h>

inline namespace kernel {

void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result)
{
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    // This is a ceiling division in 128 bits. With numer 125 and denom 3, 1001 ns gives (3003 +
    // 124) / 125 = 25 ticks, and results past 64 bits saturate.
    const unsigned __int128 ticks =
        ((unsigned __int128)nanoseconds * timebase.denom + timebase.numer - 1) / timebase.numer;
    *result = ticks > UINT64_MAX ? UINT64_MAX : uint64_t(ticks);
}

void clock_delay_until(uint64_t deadline)
{
    mach_wait_until(deadline);
}

} // namespace kernel
