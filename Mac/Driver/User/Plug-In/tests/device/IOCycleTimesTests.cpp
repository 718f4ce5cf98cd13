/*
 * Checks the summary IOCycleTimes keeps of per-cycle IO times. Entries with cycle 0 go to
 * AddBeforeCycle and the rest to AddToCycle. Summarize then reports the counted cycles, the 99th
 * percentile in whole microseconds and the worst cycle in nanoseconds. A cycle counts only once an
 * entry for a later cycle arrives.
 */
#include "IOCycleTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An entry the IO thread timed: a zero-timestamp query (cycle 0 here) or an operation of a cycle.
struct Entry
{
    uint64_t cycle;
    uint64_t nanoseconds;
};

// `count` cycles from `first` on, each one operation of `nanoseconds`.
std::vector<Entry> Cycles(uint64_t first, int count, uint64_t nanoseconds)
{
    std::vector<Entry> entries;
    for (int cycle = 0; cycle < count; ++cycle) {
        entries.push_back({first + uint64_t(cycle), nanoseconds});
    }
    return entries;
}

// Takes `one` by value and appends to it, so table rows can nest calls.
std::vector<Entry> Joined(std::vector<Entry> one, const std::vector<Entry>& other)
{
    one.insert(one.end(), other.begin(), other.end());
    return one;
}

TEST(IOCycleTimes, SumsEachCycleAndKeepsTheWorstAndThe99thPercentile)
{
    // Traced: {1,3000}, {0,2000}, {2,4000}, {3,1} gives cycle 1 = 3 µs and cycle 2 = 2 + 4 = 6 µs,
    // with cycle 3 still open. That makes 2 cycles, a 99th percentile of 6 and a worst of 6000 ns.
    // Among 200 cycles, two slow ones stay above the percentile; three raise it to 500.
    const struct
    {
        const char* name;
        std::vector<Entry> entries;
        uint64_t cycles;
        uint64_t percentile99Us;
        uint64_t worstNs;
    } cases[] = {
        {"nothing yet", {}, 0, 0, 0},
        {"a cycle counts once the next one begins", {{1, 5000}}, 0, 0, 0},
        {"whole microseconds, rounded up", {{1, 5000}, {2, 5001}, {3, 0}}, 2, 6, 5001},
        {"a query and two operations make one cycle", {{0, 2000}, {1, 3000}, {1, 4000}, {2, 1}}, 1, 9, 9000},
        {"a query counts with the cycle after it", {{1, 3000}, {0, 2000}, {2, 4000}, {3, 1}}, 2, 6, 6000},
        {"1 slow cycle in 101", Joined(Cycles(1, 100, 10000), {{101, 500000}, {102, 1}}), 101, 10, 500000},
        {"2 slow cycles in 200", Joined(Cycles(1, 198, 10000), Joined(Cycles(199, 2, 500000), {{201, 1}})),
         200, 10, 500000},
        {"3 slow cycles in 200", Joined(Cycles(1, 197, 10000), Joined(Cycles(198, 3, 500000), {{201, 1}})),
         200, 500, 500000},
        {"beyond the last step", {{1, 10000000}, {2, 1}}, 1, IOCycleTimes::kSteps - 1, 10000000},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh object for each row, so no row sees another row's cycles.
        IOCycleTimes times;
        for (const Entry& entry : testCase.entries) {
            if (entry.cycle == 0) {
                times.AddBeforeCycle(entry.nanoseconds);
            } else {
                times.AddToCycle(entry.cycle, entry.nanoseconds);
            }
        }
        const IOCycleTimes::Summary summary = times.Summarize();
        EXPECT_EQ(summary.fCycles, testCase.cycles);
        EXPECT_EQ(summary.fPercentile99Us, testCase.percentile99Us);
        EXPECT_EQ(summary.fWorstNs, testCase.worstNs);
    }
}

} // namespace
