#pragma once

// The time each IO cycle spends inside the plug-in: its zero-timestamp query and its IO operations,
// summed per cycle. The IO thread records without allocating, locking or calling the system; any
// thread may read the worst cycle and the 99th percentile, kept in microsecond steps.

#include <array>
#include <atomic>
#include <cstdint>

class IOCycleTimes
{
public:
    // Whole microseconds, rounded up; cycles of kSteps - 1 or more share the last step.
    static constexpr uint32_t kSteps = 4096;

    struct Summary
    {
        uint64_t fCycles = 0;
        // The least whole number of microseconds that at least 99 % of the cycles took no longer
        // than.
        uint64_t fPercentile99Us = 0;
        uint64_t fWorstNs = 0;
    };

    // The IO thread's, one thread at a time. A zero-timestamp query opens the cycle that the next
    // operation names.
    void AddBeforeCycle(uint64_t nanoseconds);
    // A cycle other than the current one closes the current one.
    void AddToCycle(uint64_t cycle, uint64_t nanoseconds);

    Summary Summarize() const;

private:
    void Record(uint64_t nanoseconds);

    uint64_t fCycle = 0;
    bool fInCycle = false;
    uint64_t fCycleNs = 0;
    uint64_t fBeforeCycleNs = 0;
    std::array<std::atomic<uint32_t>, kSteps> fCounts{};
    std::atomic<uint64_t> fWorstNs{0};
};
