// The time the host took each CPU away, read from the kernel's per-CPU counts.

#include <StolenTime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text shaped like the kernel's per-CPU stat listing: an aggregate "cpu" line, then per-CPU lines
// whose eighth number is the steal count. The "cpu12" line checks that asking for CPU 1 does not
// match it by prefix.
constexpr const char* kStat = "cpu  5533187 609 919478 9629543 15492 0 9926 133452 0 0\n"
                              "cpu0 717077 82 168943 1084910 3835 0 2272 17867 0 0\n"
                              "cpu1 723059 158 167175 1075930 2460 0 1297 17062 0 0\n"
                              "cpu12 613595 101 109578 1295305 1811 0 1412 219 0 0\n"
                              "intr 225395111 0 0 0\n"
                              "ctxt 1234\n";

// If any asked CPU is missing or malformed, the expected result is empty rather than partial:
// asking for {0, 3} gives nothing even though cpu0 is present.
TEST(StolenTicks, TakesTheStealFieldOfEachCpuAsked)
{
    const struct
    {
        const char* name;
        std::string stat;
        std::vector<int> cpus;
        // Expected counts follow the order of `cpus`, so {1, 0} gives cpu1's count first.
        std::vector<uint64_t> ticks;
    } cases[] = {
        {"the CPUs in any order, not the sum", kStat, {1, 0}, {17062, 17867}},
        {"a CPU numbered past 9", kStat, {12}, {219}},
        {"a CPU not in the file", kStat, {0, 3}, {}},
        {"a line without the steal field", "cpu0 1 2 3 4 5 6 7\n", {0}, {}},
        {"a last line without its newline", "cpu0 1 2 3 4 5 6 7 8", {0}, {8}},
        {"a field that is no number", "cpu0 1 2 3 x 5 6 7 8\n", {0}, {}},
        {"nothing", "", {0}, {}},
        {"no CPU asked", kStat, {}, {}},
    };
    for (const auto& c : cases) {
        // The case name goes into the failure message because the loop gives the cases no test
        // names of their own.
        EXPECT_EQ(Demo::StolenTicks(c.stat, c.cpus), c.ticks) << c.name;
    }
}

} // namespace
