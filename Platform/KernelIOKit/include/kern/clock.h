#pragma once

// The kernel's conversion from nanoseconds to absolute time, the ticks mach_absolute_time counts,
// and its wait for an absolute time.

#include <cstdint>

inline namespace kernel {

// Rounds up, so that a wait so computed never ends early.
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);

// Blocks the calling thread until absolute time `deadline`, on the Platform clock (as mach_wait_until
// does, so the manual clock moves it); at once for a past one.
void clock_delay_until(uint64_t deadline);

} // namespace kernel
