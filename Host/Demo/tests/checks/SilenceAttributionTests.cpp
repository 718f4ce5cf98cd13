// Recorded silence and stale frames, cycle by cycle through the loopback check, and what explains
// them: a dropped packet (repaired, or read before its repair), input read before the bus wrote it
// where the plug-in's buffer held silence one period earlier, or nothing (frames lost).

#include "Recording.h"

#include <DropAttribution.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace DemoTesting;
using Demo::Attribution;
using Demo::ExpectedDrop;
using Demo::FrameStretch;

constexpr uint32_t kCycles = 100;
// A cycle's output sample time is this far ahead of its input sample time: two buffers and both
// safety offsets.
constexpr int64_t kOutputAhead = 2 * int64_t(kBuffer) + 32;

struct Row
{
    const char* name;
    // Silence recorded in place of played frames, and played frames recorded one period old.
    std::vector<FrameStretch> silences;
    std::vector<FrameStretch> stale;
    std::vector<ExpectedDrop> drops;
    // Output sample times of cycles whose output came too late.
    std::vector<int64_t> lateOutputs;
    uint64_t repaired;
    uint64_t readBeforeRepair;
    uint64_t unwritten;
    uint64_t unexplained;
    uint64_t xrun;
    // What the bus had not written, late, when each cycle read.
    int64_t busOwed = kBusBehind;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

bool Within(const std::vector<FrameStretch>& stretches, int64_t time)
{
    for (const FrameStretch& stretch : stretches) {
        if (time >= stretch.start && time < stretch.start + stretch.frames) {
            return true;
        }
    }
    return false;
}

// The recording's cycles, those whose output sample times `lateOutputs` holds late.
std::vector<Demo::CyclePoint> Cycles(const std::vector<int64_t>& lateOutputs)
{
    std::vector<Demo::CyclePoint> cycles;
    for (uint32_t index = 0; index < kCycles; ++index) {
        // At a latency of 0 frames, output comes back at its own sample time.
        const int64_t output = kSegmentStart + int64_t(index) * kBuffer + kOutputAhead;
        const bool late = std::find(lateOutputs.begin(), lateOutputs.end(), output) != lateOutputs.end();
        cycles.push_back({0, 0, late, 1, output, kBuffer});
    }
    return cycles;
}

class SilenceAttribution : public testing::TestWithParam<Row>
{};

TEST_P(SilenceAttribution, TellsDropsStaleReadsAndLossesApart)
{
    const Row& row = GetParam();
    const Demo::LoopbackResult result = Record(
        [&](int64_t time) -> std::optional<int64_t> {
            if (Within(row.silences, time)) {
                return std::nullopt;
            }
            return Within(row.stale, time) ? time - kPeriod : time;
        },
        kCycles, row.busOwed);
    EXPECT_EQ(result.lost, 0u);
    EXPECT_EQ(result.duplicated, 0u);
    EXPECT_EQ(result.silences.size(), row.silences.size());
    const Attribution attribution = Demo::AttributeSilences(result, row.drops, Cycles(row.lateOutputs));
    EXPECT_EQ(attribution.repairedFrames, row.repaired);
    EXPECT_EQ(attribution.readBeforeRepairFrames, row.readBeforeRepair);
    EXPECT_EQ(attribution.unwrittenFrames, row.unwritten);
    EXPECT_EQ(attribution.unexplainedFrames, row.unexplained);
    EXPECT_EQ(attribution.xrunFrames, row.xrun);
}

// The newest packet of the cycle at 16362, a period after the segment's first cycle but within a
// period of the first played frame, read before the bus wrote it: silence one period old.
constexpr int64_t kLatePacket = CycleEnd(16362) - 6;
// A packet inside a cycle well after the buffer was first written, and the cycle's last packet.
constexpr int64_t kInside = CycleEnd(2 * int64_t(kPeriod)) - 200;
constexpr int64_t kLast = CycleEnd(2 * int64_t(kPeriod)) - 6;

// The output sample time of the cycle whose output holds `time`.
constexpr int64_t OutputHolding(int64_t time)
{
    return CycleEnd(time - kOutputAhead) - kBuffer + kOutputAhead;
}

// Columns: silences, stale frames, drops, late cycles' outputs; then the frames repaired, read
// before their repair, read before the bus wrote them, unexplained, and lost to xruns.
const Row kRows[] = {
    {"NewestPacketReadEarlyInTheFirstPeriod", {{kLatePacket, 6}}, {}, {}, {}, 0, 0, 6, 0, 0},
    {"NewestPacketsReadEarlyAtTheStart", {{CycleEnd(9000) - 94, 94}}, {}, {}, {}, 0, 0, 94, 0, 0},
    {"SilenceInsideACycle", {{kLatePacket - 100, 6}}, {}, {}, {}, 0, 0, 0, 6, 0},
    // With the bus on time the plug-in had the frames it gave as silence: lost. With the bus late,
    // the plug-in gives silence for what it has not received.
    {"SilenceAtACycleEndAfterTheFirstPeriod", {{kLast, 6}}, {}, {}, {}, 0, 0, 0, 6, 0, kBusOnTime},
    {"SilenceAtACycleEndOwedByALateBus", {{kLast, 6}}, {}, {}, {}, 0, 0, 6, 0, 0},
    {"SilenceAtACycleEndBeyondWhatALateBusOwed", {{kLast, 6}}, {}, {}, {}, 0, 0, 0, 6, 0, 3},
    {"SilenceWhereAPacketWasDropped", {{kInside, 6}}, {}, {{double(kInside), 6}}, {}, 6, 0, 0, 0, 0},
    {"DroppedPacketReadBeforeItsRepair", {}, {{kLast - 10, 16}}, {{double(kLast), 6}}, {}, 0, 6, 0, 0, 0},
    // As above with the bus on time: the plug-in read ahead of its input (as while its chase holds
    // for a stretch beyond its search), before the repair came.
    {"DroppedPacketReadAheadOfItsRepair",
     {},
     {{kLast - 10, 16}},
     {{double(kLast), 6}},
     {},
     0,
     6,
     0,
     0,
     0,
     kBusOnTime},
    // Two packets dropped and repaired elsewhere; the third straddles a cycle's end: its first
    // frames were read before the repair, the rest came as its silence.
    {"DroppedPacketSplitByACycleEnd",
     {{kInside, 6}, {kInside - 1000, 6}, {kLast + 6, 2}},
     {{kLast - 10, 16}},
     {{double(kInside), 6}, {double(kInside - 1000), 6}, {double(kLast + 2), 6}},
     {},
     14,
     4,
     0,
     0,
     0},
    // Eight packets dropped in a row: the first 38 frames read before the repair, up to the middle
    // of the seventh packet, the rest came as the stretch's silence.
    {"BurstSplitByACycleEnd",
     {{kInside, 6}, {kInside - 1000, 6}, {kLast + 6, 10}},
     {{kLast + 6 - 38, 38}},
     {{double(kInside), 6},
      {double(kInside - 1000), 6},
      {double(kLast - 32), 6},
      {double(kLast - 26), 6},
      {double(kLast - 20), 6},
      {double(kLast - 14), 6},
      {double(kLast - 8), 6},
      {double(kLast - 2), 6},
      {double(kLast + 4), 6},
      {double(kLast + 10), 6}},
     {},
     22,
     38,
     0,
     0,
     0},
    // Two packets dropped with one between them that was read before the bus wrote it: two
    // repairs, each as long as its drop.
    {"RepairsAroundAStaleRead",
     {{kInside, 6}, {kInside + 12, 6}},
     {{kInside + 6, 6}},
     {{double(kInside), 6}, {double(kInside + 12), 6}},
     {},
     12,
     0,
     0,
     0,
     0},
    // Read before the bus wrote it, the buffer gave two frames of a repair a period earlier, then
    // the repair of the packet dropped right after them.
    {"RepairAfterAStaleReadOfAnEarlierRepair",
     {{kInside - kPeriod, 6}, {kInside - 1000, 6}, {kInside, 8}},
     {{kInside - 4, 4}},
     {{double(kInside - kPeriod), 6}, {double(kInside - 1000), 6}, {double(kInside + 2), 6}},
     {},
     18,
     0,
     2,
     0,
     0},
    // As above, where the earlier packet's frames were read before its repair: the read a period
    // later still returns two frames of that repair's silence.
    {"RepairAfterAStaleReadOfARepairNoReadSaw",
     {{kInside - kPeriod + 4, 2}, {kInside - 2000, 6}, {kInside - 1000, 6}, {kInside, 8}},
     {{kInside - kPeriod - 6, 10}, {kInside - 4, 4}},
     {{double(kInside - kPeriod), 6},
      {double(kInside - 2000), 6},
      {double(kInside - 1000), 6},
      {double(kInside + 2), 6}},
     {},
     20,
     4,
     2,
     0,
     0},
    // The newest packets of a cycle read before the bus wrote them: two of them give the silence
    // of repairs a period earlier, the one between them a period-old frame.
    {"NewestPacketsReadEarlyAroundAStaleFrame",
     {{kLast - 12 - kPeriod, 6}, {kLast - kPeriod, 6}, {kLast - 12, 6}, {kLast, 6}},
     {{kLast - 6, 6}},
     {{double(kLast - 12 - kPeriod), 6}, {double(kLast - kPeriod), 6}},
     {},
     12,
     0,
     12,
     0,
     0},
    // Two bursts of eight: the first half read before its repair, the second read before it
    // whole; stale reads at the stream's start lie near them.
    {"BurstsReadEarlyBesideStaleReadsAtTheStart",
     {{3048, 8}, {16362, 6}, {24048, 24}},
     {{24018, 30}, {40274, 158}},
     {{24024, 6},
      {24030, 6},
      {24036, 6},
      {24042, 6},
      {24048, 6},
      {24054, 6},
      {24060, 6},
      {24066, 6},
      {40280, 6},
      {40286, 6},
      {40292, 6},
      {40298, 6},
      {40304, 6},
      {40310, 6},
      {40316, 6},
      {40322, 6}},
     {},
     24,
     72,
     14,
     0,
     0},
    {"StaleReadWhereARepairWasAPeriodEarlier",
     {{kInside, 6}, {kInside + kPeriod, 4}},
     {{kInside + kPeriod + 4, 196}},
     {{double(kInside), 6}},
     {},
     6,
     0,
     4,
     0,
     0},
    // A packet dropped at a cycle's end, read before its repair; a period later the cycle's end is
    // read early again and returns that repair's silence.
    {"StaleReadOfARepairNoReadSaw",
     {{kInside, 6}, {kInside - 1000, 6}, {kLast + kPeriod, 6}},
     {{kLast - 10, 16}},
     {{double(kInside), 6}, {double(kInside - 1000), 6}, {double(kLast), 6}},
     {},
     12,
     6,
     6,
     0,
     0},
    // Two packets dropped at a cycle's end, which was read before the bus wrote it: four frames of
    // a repair a period earlier, then ten period-old frames (eight of them the drops'), then the
    // last four frames of the drops' repair.
    {"StaleReadOfAnEarlierRepairJustAheadOfDropsReadEarly",
     {{kLast - 12 - kPeriod, 6}, {kInside, 6}, {kInside - 1000, 6}, {kLast - 12, 4}, {kLast + 2, 4}},
     {{kLast - 8, 10}},
     {{double(kLast - 12 - kPeriod), 6},
      {double(kInside), 6},
      {double(kInside - 1000), 6},
      {double(kLast - 6), 6},
      {double(kLast), 6}},
     {},
     22,
     8,
     4,
     0,
     0},
    // A cycle's newest frames, owed by a late bus, handed out as silence; the packet dropped at the
    // cycle's end leaves the next cycle's first frames silent, so the silence runs on past the end:
    // the repair's frames and what the bus owed.
    {"SilenceOwedByALateBusRunsIntoARepairPastACycleEnd",
     {{kLast - 2, 10}},
     {},
     {{double(kLast + 2), 6}},
     {},
     6,
     0,
     4,
     0,
     0},
    // As above, starting too far ahead of the drop for the drop to explain where it starts.
    {"LongSilenceOwedByALateBusRunsIntoARepairPastACycleEnd",
     {{kLast - 82, 90}},
     {},
     {{double(kLast + 2), 6}},
     {},
     0,
     6,
     84,
     0,
     0},
    // What the next cycle read of such a silence beyond the repair had been written by then: lost.
    {"SilencePastACycleEndBeyondItsRepair",
     {{kLast - 2, 20}},
     {},
     {{double(kLast + 2), 6}},
     {},
     6,
     0,
     8,
     6,
     0},
    // Silence a fixed 100 frames after each of three drops is no repair of theirs, however regular:
    // a repair lies where the zero timestamps put its drop.
    {"SilenceAtAFixedDistanceFromEveryDrop",
     {{kInside - 2000 + 100, 6}, {kInside - 1000 + 100, 6}, {kInside + 100, 6}},
     {},
     {{double(kInside - 2000), 6}, {double(kInside - 1000), 6}, {double(kInside), 6}},
     {},
     0,
     0,
     0,
     18,
     0},
    // The newest packet of a cycle read before the bus wrote it gives a repair's silence of a period
    // earlier, just behind this period's repair: a stale read, not more of that repair.
    {"StaleReadJustBehindARepair",
     {{kLast - kPeriod, 6}, {kLast - 40, 6}, {kLast, 6}},
     {},
     {{double(kLast - kPeriod), 6}, {double(kLast - 40), 6}},
     {},
     12,
     0,
     6,
     0,
     0},
    // A late cycle's output came back as silence over two repairs: they cost what they carried, the
    // xrun the rest.
    {"RepairsInsideALateCycleOutput",
     {{kInside, 100}},
     {},
     {{double(kInside + 20), 6}, {double(kInside + 50), 6}},
     {OutputHolding(kInside)},
     12,
     0,
     0,
     0,
     88},
    // A repair just ahead of a late cycle's output, its silence running on into the xrun's.
    {"RepairJustAheadOfALateCycleOutput",
     {{OutputHolding(kInside) - 6, 106}},
     {},
     {{double(OutputHolding(kInside) - 6), 6}},
     {OutputHolding(kInside)},
     6,
     0,
     0,
     0,
     100},
    // Silence from on-time output into a late cycle's: what the late output covers is the xrun's,
    // the rest is lost.
    {"SilenceReachingAheadOfALateCycleOutput",
     {{OutputHolding(kInside) - 30, 80}},
     {},
     {},
     {OutputHolding(kInside)},
     0,
     0,
     0,
     30,
     50},
    // The zero timestamps put two drops 7 frames off their repairs: each repair goes to a drop of
    // its own.
    {"RepairsOffTheirDropsEachToItsOwn",
     {{kInside, 6}, {kInside + 12, 6}},
     {},
     {{double(kInside) - 7.3, 6}, {double(kInside) + 4.7, 6}},
     {},
     12,
     0,
     0,
     0,
     0},
    // The newest frames of a cycle read before the late bus wrote them, two dropped packets among
    // them: the plug-in gave silence for all of it, the drops' frames read before their repair.
    {"DropsAmongTheNewestFramesReadBeforeTheBusWrote",
     {{kLast - 60, 66}},
     {},
     {{double(kLast - 6), 6}, {double(kLast), 6}},
     {},
     0,
     12,
     54,
     0,
     0},
    {"StaleFramesNearNoDrop", {}, {{kLast - 10, 16}}, {{double(kInside), 6}}, {}, 0, 0, 0, 0, 0},
    {"SilenceWhereALateCycleOutputWas", {{kInside, 100}}, {}, {}, {OutputHolding(kInside)}, 0, 0, 0, 0, 100},
    {"SilenceWhereOnTimeOutputWas", {{kInside, 100}}, {}, {}, {OutputHolding(kLast + 2000)}, 0, 0, 0, 100, 0},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, SilenceAttribution, testing::ValuesIn(kRows), RowName);

// 100 frames of silence inside a cycle where a transfer the driver queued late left no input frames,
// or no output frames to play: silence is right there, explained only with the machine measured
// holding the driver's thread up.
TEST(LateQueueingSilence, IsExplainedOnlyWhereTheMachineHeldTheDriversThread)
{
    struct Case
    {
        const char* name;
        Demo::LateQueueing late;
        uint64_t held;
        uint64_t unheld;
        uint64_t unexplained;
    };
    const Case cases[] = {
        {"input, thread held", {false, kInside - 6, 200, true}, 100, 0, 0},
        {"input, thread not held", {false, kInside - 6, 200, false}, 0, 100, 100},
        {"output, thread held", {true, kInside + 20, 80, true}, 100, 0, 0},
        {"elsewhere", {false, kInside + 1000, 200, true}, 0, 0, 100},
    };
    const Demo::LoopbackResult result = Record(
        [](int64_t time) -> std::optional<int64_t> {
            return time >= kInside && time < kInside + 100 ? std::nullopt : std::optional<int64_t>(time);
        },
        kCycles, kBusOnTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Attribution attribution = Demo::AttributeSilences(result, {}, {}, {c.late});
        EXPECT_EQ(attribution.heldQueueingFrames, c.held);
        EXPECT_EQ(attribution.unheldQueueingFrames, c.unheld);
        EXPECT_EQ(attribution.unexplainedFrames, c.unexplained);
    }
}

// Each silence is named by what explains it: frames lost inside a cycle, a late cycle's output, a
// dropped packet's repair, and a cycle's newest packet the late bus had not written.
TEST(SilenceCauses, EachSilenceIsNamedByWhatExplainsMostOfIt)
{
    const std::vector<FrameStretch> silences = {
        {kInside - 3000, 50}, {kInside - 1000, 100}, {kInside, 6}, {kLast, 6}};
    const Demo::LoopbackResult result = Record(
        [&](int64_t time) -> std::optional<int64_t> {
            return Within(silences, time) ? std::nullopt : std::optional<int64_t>(time);
        },
        kCycles);
    const Attribution attribution =
        Demo::AttributeSilences(result, {{double(kInside), 6}}, Cycles({OutputHolding(kInside - 1000)}));
    using Demo::SilenceCause;
    EXPECT_EQ(attribution.causes,
              (std::vector<SilenceCause>{SilenceCause::Lost, SilenceCause::LateCycle,
                                         SilenceCause::DroppedPacket, SilenceCause::LateBus}));
}

} // namespace
