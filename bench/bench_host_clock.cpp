// host_clock: the process clock's readings on the real clock against a direct
// clock_gettime(CLOCK_MONOTONIC).

#include "BenchmarkReport.h"

#include <CoreFoundation/CoreFoundation.h>
#include <benchmark/benchmark.h>
#include <ctime>
#include <mach/mach_time.h>

namespace {

uint64_t monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds in 64 bits before the fraction is added: tv_sec 2 and
    // tv_nsec 5 give 2000000005.
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void ourHostTime(benchmark::State& state)
{
    for (auto _ : state) {
        // DoNotOptimize keeps each reading from being dropped, so every iteration pays for one
        // call to the clock.
        benchmark::DoNotOptimize(mach_absolute_time());
    }
}

void ourAbsoluteTime(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(CFAbsoluteTimeGetCurrent());
    }
}

void peerMonotonic(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(monotonicNanoseconds());
    }
}

} // namespace

BENCHMARK(ourHostTime)->Name("host_clock/ours/mach_absolute_time");
// The same direct clock_gettime loop is registered under each pair's name, so each of the two
// readings gets its own peer row.
BENCHMARK(peerMonotonic)->Name("host_clock/peer/mach_absolute_time");
BENCHMARK(ourAbsoluteTime)->Name("host_clock/ours/CFAbsoluteTimeGetCurrent");
BENCHMARK(peerMonotonic)->Name("host_clock/peer/CFAbsoluteTimeGetCurrent");

TIDE_BENCHMARK_MAIN();
