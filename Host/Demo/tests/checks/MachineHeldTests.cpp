// Which late IO cycles and late stretches of the bus the machine explains: those over which it held
// the probe on a CPU the thread slept or ran on up at least as long, less the microframe a probe may
// see a hold late by. Stalls of several probes do not add up, nor does a probe on another CPU count.

#include <LossAccounting.h>

#include <gtest/gtest.h>

#include <vector>

namespace MachineHeldTesting {

using Demo::CyclePoint;
using Demo::LateBusStretch;
using Demo::MachinePunctuality;
using Demo::Stall;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kMicroframe = 125'000;
// The cycle was due at 100 ms and wrote its output at 115 ms, `overrun` after the device needed it.
constexpr uint64_t kDue = 100 * kMs;
constexpr uint64_t kWritten = 115 * kMs;

// Probe n held on CPU n, with its stalls.
MachinePunctuality Probes(const std::vector<std::vector<Stall>>& stalls)
{
    MachinePunctuality machine;
    for (size_t cpu = 0; cpu < stalls.size(); ++cpu) {
        machine.cpus.push_back(int(cpu));
    }
    machine.stalls = stalls;
    return machine;
}

struct Row
{
    const char* name;
    std::vector<std::vector<Stall>> stalls;
    bool late;
    uint64_t overrun;
    // The CPUs the cycle called the client and wrote its output on, and the one the cycle before it
    // ended on (-1: not known).
    std::array<int, 2> cpus;
    int sleptOn;
    bool held;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class MachineHeld : public testing::TestWithParam<Row>
{};

TEST_P(MachineHeld, CountsTheLateCyclesTheCpuTheyRanOnWasHeldUpForAsLong)
{
    const Row& row = GetParam();
    CyclePoint before{kDue - 10 * kMs, 0, false, 0, 0, 512};
    before.written = kDue - 9 * kMs;
    before.cpus = {row.sleptOn, row.sleptOn};
    CyclePoint cycle{kDue, 0, row.late, 0, 0, 512};
    cycle.written = kWritten;
    cycle.overrunNs = row.overrun;
    cycle.cpus = row.cpus;
    EXPECT_EQ(Demo::MachineHeldCycles({before, cycle}, Probes(row.stalls)), row.held ? 1u : 0u);
}

const Row kRows[] = {
    {"NoStall", {{}, {}}, true, 5 * kMs, {1, 1}, 1, false},
    {"ItsCpusProbeHeldLonger", {{}, {}, {}, {{kDue + kMs, kDue + 14 * kMs}}}, true, 5 * kMs, {3, 3}, 3, true},
    {"AnotherCpusProbeHeldLonger",
     {{}, {}, {}, {{kDue + kMs, kDue + 14 * kMs}}},
     true,
     5 * kMs,
     {1, 1},
     1,
     false},
    {"HeldWhereItWentToSleep", {{}, {}, {{kDue, kDue + 6 * kMs}}, {}}, true, 5 * kMs, {3, 3}, 2, true},
    {"HeldWhereItWroteTheOutput", {{}, {{kDue, kDue + 6 * kMs}}, {}}, true, 5 * kMs, {2, 1}, 2, true},
    {"CpuNotKnownTakesAnyProbe",
     {{}, {}, {}, {{kDue + kMs, kDue + 14 * kMs}}},
     true,
     5 * kMs,
     {-1, -1},
     -1,
     true},
    {"HeldExactlyAsLong", {{{kDue, kDue + 5 * kMs}}}, true, 5 * kMs, {0, 0}, 0, true},
    {"HeldAMicroframeLess", {{{kDue, kDue + 5 * kMs - kMicroframe}}}, true, 5 * kMs, {0, 0}, 0, true},
    {"HeldMoreThanAMicroframeLess",
     {{{kDue, kDue + 5 * kMs - kMicroframe - 1}}},
     true,
     5 * kMs,
     {0, 0},
     0,
     false},
    {"TwoStallsOfOneProbe",
     {{{kDue + kMs, kDue + 3 * kMs}, {kDue + 6 * kMs, kDue + 9 * kMs}}},
     true,
     5 * kMs,
     {0, 0},
     0,
     true},
    {"StallsOfTwoProbesDoNotAddUp",
     {{{kDue, kDue + 3 * kMs}}, {{kDue + 4 * kMs, kDue + 7 * kMs}}},
     true,
     5 * kMs,
     {0, 1},
     0,
     false},
    // Only the part of a stall within the cycle counts.
    {"StallMostlyBeforeTheCycle", {{{kDue - 10 * kMs, kDue + 2 * kMs}}}, true, 5 * kMs, {0, 0}, 0, false},
    {"StallAfterTheOutput", {{{kWritten, kWritten + 20 * kMs}}}, true, 5 * kMs, {0, 0}, 0, false},
    {"CycleInTime", {{{kDue, kWritten}}}, false, 0, {0, 0}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Stalls, MachineHeld, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The bus's stretches that count are those later than the input's safety offset while the cycles
// ran; the machine explains one where the probe on a CPU the bus's thread slept or ran on was held.
TEST(LateBusAttribution, CountsTheStretchesPastTheOffsetWhileTheCyclesRanAndThoseTheMachineHeld)
{
    CyclePoint first{kDue, 0, false, 0, 0, 512};
    first.written = kDue + kMs;
    CyclePoint last{kDue + 100 * kMs, 0, false, 0, 0, 512};
    last.written = kDue + 101 * kMs;
    const MachinePunctuality machine = Probes({{}, {{kDue + 20 * kMs, kDue + 24 * kMs}}, {}});
    constexpr uint64_t kOffset = 600'000;
    const Demo::CpuSet cpu1 = Demo::CpuSetOf(1);
    const Demo::CpuSet cpu2 = Demo::CpuSetOf(2);
    const std::vector<LateBusStretch> stretches = {
        // Before the first cycle and after the last: not counted.
        {kDue - 10 * kMs, kDue - 5 * kMs, 5 * kMs, cpu2},
        {kDue + 102 * kMs, kDue + 110 * kMs, 8 * kMs, cpu2},
        // Within the safety offset: not counted.
        {kDue + 10 * kMs, kDue + 10 * kMs + kOffset, kOffset, cpu2},
        // Held on CPU 1 for 4 ms: explained where the bus ran on it, not on CPU 2.
        {kDue + 20 * kMs, kDue + 24 * kMs, 4 * kMs, cpu1},
        {kDue + 20 * kMs, kDue + 24 * kMs, 4 * kMs, cpu2 | cpu1},
        {kDue + 20 * kMs, kDue + 24 * kMs, 4 * kMs, cpu2},
        // Later than the probe was held.
        {kDue + 20 * kMs, kDue + 26 * kMs, 6 * kMs, cpu1},
    };
    const Demo::LateBusAttribution attribution =
        Demo::AttributeLateBus(stretches, {first, last}, machine, kOffset);
    EXPECT_EQ(attribution.stretches, 4u);
    EXPECT_EQ(attribution.machineHeld, 2u);
}

} // namespace MachineHeldTesting
