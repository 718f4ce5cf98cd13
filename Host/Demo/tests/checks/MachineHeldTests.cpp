// Which late IO cycles the machine explains: those over which it held one probe up at least as
// long as the cycle overran. Stalls of several probes do not add up: one thread waits on one CPU.

#include <LossAccounting.h>

#include <gtest/gtest.h>

#include <vector>

namespace MachineHeldTesting {

using Demo::CyclePoint;
using Demo::MachinePunctuality;
using Demo::Stall;

constexpr uint64_t kMs = 1'000'000;
// The cycle was due at 100 ms and wrote its output at 115 ms, `overrun` after the device needed it.
constexpr uint64_t kDue = 100 * kMs;
constexpr uint64_t kWritten = 115 * kMs;

struct Row
{
    const char* name;
    std::vector<std::vector<Stall>> stalls;
    bool late;
    uint64_t overrun;
    bool held;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class MachineHeld : public testing::TestWithParam<Row>
{};

TEST_P(MachineHeld, CountsTheLateCyclesOneCpuWasHeldUpForAsLong)
{
    const Row& row = GetParam();
    MachinePunctuality machine;
    machine.stalls = row.stalls;
    CyclePoint cycle{kDue, 0, row.late, 0, 0, 512};
    cycle.written = kWritten;
    cycle.overrunNs = row.overrun;
    EXPECT_EQ(Demo::MachineHeldCycles({cycle}, machine), row.held ? 1u : 0u);
}

const Row kRows[] = {
    {"NoStall", {{}, {}}, true, 5 * kMs, false},
    {"AnotherProbeHeldLonger", {{}, {}, {}, {{kDue + kMs, kDue + 14 * kMs}}}, true, 5 * kMs, true},
    {"HeldExactlyAsLong", {{{kDue, kDue + 5 * kMs}}}, true, 5 * kMs, true},
    {"TwoStallsOfOneProbe",
     {{{kDue + kMs, kDue + 3 * kMs}, {kDue + 6 * kMs, kDue + 9 * kMs}}},
     true,
     5 * kMs,
     true},
    {"StallsOfTwoProbesDoNotAddUp",
     {{{kDue, kDue + 3 * kMs}}, {{kDue + 4 * kMs, kDue + 7 * kMs}}},
     true,
     5 * kMs,
     false},
    // Only the part of a stall within the cycle counts.
    {"StallMostlyBeforeTheCycle", {{{kDue - 10 * kMs, kDue + 2 * kMs}}}, true, 5 * kMs, false},
    {"StallAfterTheOutput", {{{kWritten, kWritten + 20 * kMs}}}, true, 5 * kMs, false},
    {"CycleInTime", {{{kDue, kWritten}}}, false, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Stalls, MachineHeld, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace MachineHeldTesting
