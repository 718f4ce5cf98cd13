// Which log lines a run counts as faults: the time-out of a start only where the run expects it, and
// never a missed look at the frame clock, which it counts apart.

#include <LogScan.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Drives Demo::ScanLog with made-up log lines and checks which of them it reports as faults the
// run did not expect, and how many missed frame-clock snapshots it counts apart from those faults.
// Each ScanCase row passes the lines, whether drops are expected, and the fault lines the run
// expects, then compares the result. A separate test checks that the plug-in's figures come from
// its last complete figures line.
constexpr const char* kTimeOut = "TIMEOUT STARTING OUTPUT";

// One row: `unexpected` is exactly the list ScanLog must return, in order; `missedSnapshots` stays
// 0 unless a row sets it.
struct ScanCase
{
    const char* name;
    std::vector<std::string> lines;
    bool dropsExpected;
    std::vector<std::string> expected;
    std::vector<std::string> unexpected;
    size_t missedSnapshots = 0;
};

void PrintTo(const ScanCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogScan : public testing::TestWithParam<ScanCase>
{};

TEST_P(LogScan, FlagsTheFaultLinesTheRunDoesNotExpect)
{
    const ScanCase& c = GetParam();
    const Demo::LogScanResult result = Demo::ScanLog(c.lines, c.dropsExpected, c.expected);
    EXPECT_EQ(result.unexpected, c.unexpected);
    EXPECT_EQ(result.missedSnapshots, c.missedSnapshots);
}

// With `dropsExpected` true, "USB IN ERR 3" is expected not to be reported, while with it false
// the same line is reported even when the time-out is expected.
const ScanCase kCases[] = {
    {"TimeOutUnlessExpected", {"StartAudio begin", kTimeOut}, false, {}, {kTimeOut}},
    {"TimeOutExpected", {"StartAudio begin", kTimeOut}, false, {kTimeOut}, {}},
    {"OtherFaultsStayWhenTheTimeOutIsExpected",
     {kTimeOut, "!! Isoc stalled!", "USB IN ERR 3"},
     false,
     {kTimeOut},
     {"!! Isoc stalled!", "USB IN ERR 3"}},
    {"InputErrorsExplainedByDrops", {"USB IN ERR 3", kTimeOut}, true, {kTimeOut}, {}},
    {"MissedSnapshotsOfBothDriversCountedApart",
     {"DoGetFrameSnapshot FAIL (FrameClock.cpp:84)", "UpdateFrameTimestamps FAIL", "!! Isoc stalled!"},
     false,
     {},
     {"!! Isoc stalled!"},
     2},
};

INSTANTIATE_TEST_SUITE_P(Lines, LogScan, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

// The plug-in logs its figures at every stop of audio; the run reports those of the last one.
TEST(LogScanFigures, TakesThePlugInsFiguresOfTheLastStop)
{
    const std::string first =
        "IO cycles in the plug-in: 10, 99th percentile 7 us, worst 8.5 us; reads past the "
        "chase: 1 (6 frames) (SA_DeviceUSBStartStop.cpp: 190)";
    const std::string last =
        "IO cycles in the plug-in: 2000, 99th percentile 31 us, worst 250.4 us; reads past "
        "the chase: 3 (1030 frames) (SA_DeviceUSBStartStop.cpp: 190)";
    // Stops before its figures, so it must yield nothing alone and must not displace `last` when
    // it follows it.
    const std::string cut = "IO cycles in the plug-in: 2100, 99th percentile";
    EXPECT_FALSE(Demo::ScanLog({"StartAudio begin", cut}, false).plugIn.has_value());
    // Expected result: 2000 cycles from `last`, not 10 from `first`, and no figures line counted
    // as a fault.
    const Demo::LogScanResult result = Demo::ScanLog({first, "StartAudio begin", last, cut}, false);
    ASSERT_TRUE(result.plugIn.has_value());
    EXPECT_EQ(result.plugIn->cycles, 2000u);
    EXPECT_EQ(result.plugIn->percentile99Us, 31u);
    EXPECT_DOUBLE_EQ(result.plugIn->worstUs, 250.4);
    EXPECT_EQ(result.plugIn->readsPastChase, 3u);
    EXPECT_EQ(result.plugIn->framesPastChase, 1030u);
    EXPECT_TRUE(result.unexpected.empty());
}

} // namespace
