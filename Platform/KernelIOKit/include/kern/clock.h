#pragma once

// The kernel's conversion from nanoseconds to absolute time, the ticks mach_absolute_time counts.

#include <cstdint>

inline namespace kernel {

// Rounds up, so that a wait so computed never ends early.
void nanoseconds_to_absolutetime(uint64_t nanoseconds, uint64_t* result);

} // namespace kernel
