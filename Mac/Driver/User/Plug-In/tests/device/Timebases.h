#pragma once

// The host timebases the device tests run on: nanoseconds, and ticks of 125 / 3 ns (24 a
// microsecond), so that a host time taken for nanoseconds shows.

#include <cstdint>
#include <ostream>

namespace DeviceTesting {

struct Timebase
{
    uint32_t numer;
    uint32_t denom;

    // Host ticks in `nanoseconds`.
    uint64_t Ticks(uint64_t nanoseconds) const { return nanoseconds * denom / numer; }
};

inline void PrintTo(const Timebase& timebase, std::ostream* out)
{
    *out << timebase.numer << "/" << timebase.denom;
}

inline constexpr Timebase kTimebases[] = {{1, 1}, {125, 3}};

} // namespace DeviceTesting
