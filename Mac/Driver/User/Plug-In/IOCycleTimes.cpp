/*
 * Sums the plug-in time of each IO cycle and files it into a microsecond histogram. Time reported
 * before a cycle is held until the next AddToCycle, which folds it into whatever cycle that call
 * names. A cycle is recorded only when a different cycle number arrives, so the latest cycle stays
 * open and does not appear in summaries.
 */
#include "IOCycleTimes.h"

#include <algorithm>

void IOCycleTimes::AddBeforeCycle(uint64_t nanoseconds)
{
    fBeforeCycleNs += nanoseconds;
}

void IOCycleTimes::AddToCycle(uint64_t cycle, uint64_t nanoseconds)
{
    if (!fInCycle || cycle != fCycle) {
        if (fInCycle) {
            Record(fCycleNs);
        }
        fInCycle = true;
        fCycle = cycle;
        fCycleNs = 0;
    }
    // Time held from before the cycle joins this cycle even when the current cycle simply
    // continues.
    fCycleNs += fBeforeCycleNs + nanoseconds;
    fBeforeCycleNs = 0;
}

void IOCycleTimes::Record(uint64_t nanoseconds)
{
    // 1500 ns gives (1500 + 999) / 1000 = step 2; 5,000,000 ns is capped at step 4095.
    const uint64_t step = std::min<uint64_t>((nanoseconds + 999) / 1000, kSteps - 1);
    fCounts[step].fetch_add(1, std::memory_order_relaxed);
    // Only the IO thread writes the worst.
    if (nanoseconds > fWorstNs.load(std::memory_order_relaxed)) {
        fWorstNs.store(nanoseconds, std::memory_order_relaxed);
    }
}

IOCycleTimes::Summary IOCycleTimes::Summarize() const
{
    Summary summary;
    std::array<uint32_t, kSteps> counts;
    for (uint32_t step = 0; step < kSteps; ++step) {
        counts[step] = fCounts[step].load(std::memory_order_relaxed);
        summary.fCycles += counts[step];
    }
    summary.fWorstNs = fWorstNs.load(std::memory_order_relaxed);
    // The cycles that may take longer than the percentile: 1 % of them, rounded down.
    const uint64_t above = summary.fCycles / 100;
    uint64_t seen = 0;
    for (uint32_t step = 0; step < kSteps && summary.fCycles != 0; ++step) {
        seen += counts[step];
        // With 250 cycles, above is 2, so the loop stops at the first step where the running total
        // reaches 248.
        if (seen >= summary.fCycles - above) {
            summary.fPercentile99Us = step;
            break;
        }
    }
    return summary;
}
