// Made-up recordings of a device with the plug-in's loopback and mix pairs, through the loopback
// check, the accounting of drops and the verdict: an honest recording passes, each kind of damage
// fails however well the rest of the run went.

#include "Recording.h"

#include <Judge.h>
#include <LossAccounting.h>
#include <TimingCheck.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace DemoTesting;
using Demo::ExpectedDrop;

constexpr uint32_t kCycles = 100;
// Two device channels, the plug-in's loopback pair, its mix pair.
constexpr uint32_t kDeviceChannels = 2;
constexpr uint32_t kAllChannels = kDeviceChannels + 4;
// The loopback pair's own latency, in frames from the played to the recorded sample time.
constexpr int64_t kPairLatency = 1100;
// Well inside the run, where the buffer was written for a whole period.
constexpr int64_t kInside = CycleEnd(2 * int64_t(kPeriod)) - 200;

struct Row
{
    const char* name;
    // The device channels' frames.
    Source recorded;
    bool headersOn;
    // Where dropped packets land, in input sample time.
    std::vector<ExpectedDrop> drops;
    bool pairSilent;
    size_t mirrorMismatches;
    // Whether the played and recorded sums agree, and the verdict's reason (empty for a pass).
    bool sumsAgree;
    std::string fault;
    // What the bus had not written, late, when each cycle read.
    int64_t busOwed = kBusBehind;
    // Recorded frames one period old that the bus had written on time: counted, reported.
    uint64_t readAhead = 0;
    // Runs of lost packets beyond the plug-in's search, each of which held its chase.
    uint64_t heldStretches = 0;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The recording as the plug-in hands it over: the device channels, then its loopback pair, then
// its mix of them as it adds them in float.
Demo::LoopbackResult RecordWithPlugInPairs(const Source& recorded, bool pairSilent, int64_t busOwed)
{
    Demo::LoopbackCheck check(Demo::InputLayout{kRate, kAllChannels, kDeviceChannels, true, kPeriod});
    std::vector<float> samples(size_t(kBuffer) * kAllChannels);
    for (uint32_t index = 0; index < kCycles; ++index) {
        const int64_t first = kSegmentStart + int64_t(index) * kBuffer;
        for (uint32_t frame = 0; frame < kBuffer; ++frame) {
            const int64_t time = first + frame;
            const std::optional<int64_t> played = time < kFirstPlayedBack ? std::nullopt : recorded(time);
            float* ch = samples.data() + size_t(frame) * kAllChannels;
            for (uint32_t channel = 0; channel < kDeviceChannels; ++channel) {
                ch[channel] = played ? Demo::ToFloat(Demo::SignalValue(channel, *played, kRate)) : 0.0f;
            }
            for (uint32_t channel = 0; channel < 2; ++channel) {
                ch[kDeviceChannels + channel] =
                    pairSilent ? 0.0f : Demo::ToFloat(Demo::SignalValue(channel, time - kPairLatency, kRate));
            }
            const float mix = (ch[0] + ch[1]) * 0.5f;
            ch[4] = ch[2] + mix;
            ch[5] = mix + ch[3];
        }
        check.add(first, samples.data(), kBuffer, busOwed);
    }
    return check.result();
}

// The recording's IO cycles, none late.
std::vector<Demo::CyclePoint> Cycles()
{
    std::vector<Demo::CyclePoint> cycles;
    for (uint32_t index = 0; index < kCycles; ++index) {
        cycles.push_back({0, 0, false, 1, kSegmentStart + int64_t(index) * kBuffer, kBuffer});
    }
    return cycles;
}

class Verdict : public testing::TestWithParam<Row>
{};

TEST_P(Verdict, PassesOnlyAnUndamagedRecording)
{
    const Row& row = GetParam();
    Demo::RunResult result;
    result.options.driftPpm = 0;
    result.deviceAppeared = true;
    result.headersOn = row.headersOn;
    result.loopback = RecordWithPlugInPairs(row.recorded, row.pairSilent, row.busOwed);
    // The device received every played frame once (its own check's rows are apart).
    result.device.framesCompared = result.loopback.framesCompared;
    result.dropsInjected = row.drops.size();
    result.heldStretches = row.heldStretches;
    for (const ExpectedDrop& drop : row.drops) {
        result.droppedFrames += uint64_t(drop.frames);
    }
    Demo::AccountLosses(result, row.drops, Cycles());
    result.mirrorMismatches = row.mirrorMismatches;
    Demo::Judge(result);
    EXPECT_EQ(result.loopback.playedChecksums == result.loopback.recordedChecksums, row.sumsAgree);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
    EXPECT_EQ(result.loopback.readAheadFrames, row.readAhead);
}

std::optional<int64_t> Honest(int64_t time)
{
    return time;
}

// Silence over [start, start + frames), the frames after it `delay` later.
Source SilenceThenDelay(int64_t start, int64_t frames, int64_t delay)
{
    return [=](int64_t time) -> std::optional<int64_t> {
        if (time < start) {
            return time;
        }
        if (time < start + frames) {
            return std::nullopt;
        }
        return time - delay;
    };
}

// Frames over [start, start + frames) one input period old.
Source Replayed(int64_t start, int64_t frames)
{
    return [=](int64_t time) -> std::optional<int64_t> {
        return time >= start && time < start + frames ? time - kPeriod : time;
    };
}

// The newest frames of the cycle that holds `kInside`: one period old, or silence where the buffer
// held silence one period earlier (in the first period after played audio came back).
const Source kNewestOnePeriodOld = Replayed(CycleEnd(kInside) - 6, 6);
constexpr int64_t kNewestSilent = CycleEnd(kFirstPlayedBack + 2000) - 6;

// A dropped packet's OUT mirror plays `kMirrorDelay` later.
constexpr int64_t kMirrorDelay = 14400;

const Row kRows[] = {
    {"Honest", Honest, true, {}, false, 0, true, ""},
    {"HonestRepair", SilenceThenDelay(kInside, 6, 0), true, {{double(kInside), 6}}, false, 0, false, ""},
    {"HonestDropWithoutHeaders",
     SilenceThenDelay(kInside, 6, 0),
     false,
     {{double(kInside), 6}},
     false,
     0,
     false,
     ""},
    // A drifting device's input microframe a frame longer than the one its OUT microframe mirrors.
    {"HonestFrameShortInTheLoopback", SilenceThenDelay(kInside, 1, 1), true, {}, false, 0, true, ""},
    {"SilenceInsertedWithEveryLaterFrameLate",
     SilenceThenDelay(kInside, 500, 500),
     true,
     {},
     false,
     0,
     true,
     "500 samples duplicated"},
    {"FramesMidCycleReplayedFromAPeriodEarlier",
     Replayed(kInside - 100, 200),
     true,
     {},
     false,
     0,
     false,
     "200 samples duplicated"},
    {"SilenceTwiceAsLongAsTheDrop",
     SilenceThenDelay(kInside, 12, 6),
     true,
     {{double(kInside), 6}},
     false,
     0,
     false,
     "6 frames of silence the device's loopback inserted"},
    {"LoopbackPairSilent", Honest, true, {}, true, 0, true, "the plug-in's loopback channels never carried"},
    {"OutputSizedUnlikeItsInput", Honest, true, {}, false, 1, true, "1 OUT microframes sized unlike"},
    // A dropped packet's mirror that came empty: the device's loopback inserted as much silence, and
    // every later frame came that much later.
    {"EmptyMirrorOfADropWithoutHeaders",
     [](int64_t time) {
         return time < kInside + kMirrorDelay ? SilenceThenDelay(kInside, 6, 0)(time)
                                              : SilenceThenDelay(kInside + kMirrorDelay, 6, 6)(time);
     },
     false,
     {{double(kInside), 6}},
     false,
     1,
     false,
     "6 frames of silence the device's loopback inserted"},
    {"FrameLost", SilenceThenDelay(kInside, 0, -1), true, {}, false, 0, false, "1 samples lost"},
    {"NewestFramesOnePeriodOldWhileTheBusRanLate", kNewestOnePeriodOld, true, {}, false, 0, false, ""},
    {"NewestFramesOnePeriodOldThoughTheBusWroteOnTimeAreReadAhead",
     kNewestOnePeriodOld,
     true,
     {},
     false,
     0,
     false,
     "6 input frames read before an on-time bus had written them",
     kBusOnTime,
     6},
    // A chase held after a long run of lost packets leaves the cycles reading its buffer a period old.
    {"NewestFramesOnePeriodOldWhileTheChaseHeld",
     kNewestOnePeriodOld,
     true,
     {},
     false,
     0,
     false,
     "",
     kBusOnTime,
     6,
     1},
    {"NewestFramesSilentAPeriodEarlierWhileTheBusRanLate",
     SilenceThenDelay(kNewestSilent, 6, 0),
     true,
     {},
     false,
     0,
     false,
     ""},
    {"NewestFramesSilentAPeriodEarlierCountAsLateWhenTheBusWroteOnTime",
     SilenceThenDelay(kNewestSilent, 6, 0),
     true,
     {},
     false,
     0,
     false,
     "",
     kBusOnTime},
    // Without headers a dropped packet's frames skipped, every later frame that much nearer the
    // newest a cycle reads: frames lost, not a repair.
    {"FramesSkippedAtADropWithoutHeaders",
     SilenceThenDelay(kInside, 0, -6),
     false,
     {{double(kInside), 6}},
     false,
     0,
     false,
     "6 samples lost"},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, Verdict, testing::ValuesIn(kRows), RowName);

// A run with headers whose recording came back whole, as the device received it.
Demo::RunResult HonestRun()
{
    Demo::RunResult result;
    result.options.driftPpm = 0;
    result.deviceAppeared = true;
    result.headersOn = true;
    result.loopback = RecordWithPlugInPairs(Honest, false, kBusBehind);
    result.device.framesCompared = result.loopback.framesCompared;
    Demo::AccountLosses(result, {}, Cycles());
    return result;
}

// A run whose audio started again after an honest first segment: the later segment, where nothing
// is dropped, is judged on its silences as the first is.
struct LaterRow
{
    const char* name;
    Source recorded;
    bool pairSilent;
    std::string fault;
};

void PrintTo(const LaterRow& row, std::ostream* out)
{
    *out << row.name;
}

class LaterSegmentVerdict : public testing::TestWithParam<LaterRow>
{};

TEST_P(LaterSegmentVerdict, PassesOnlyAnUndamagedSegment)
{
    const LaterRow& row = GetParam();
    Demo::RunResult result = HonestRun();
    result.segments.push_back({kRate, kAllChannels, result.loopback, {}});
    Demo::SegmentResult later{
        kRate, kAllChannels, RecordWithPlugInPairs(row.recorded, row.pairSilent, kBusBehind), {}};
    Demo::AccountSegmentLosses(later, Cycles());
    result.segments.push_back(later);
    Demo::Judge(result);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
}

const LaterRow kLaterRows[] = {
    {"Honest", Honest, false, ""},
    {"SilenceNoDropExplains", SilenceThenDelay(kInside, 6, 0), false,
     "segment 2 at 48000 Hz: 6 recorded frames replaced by silence no drop explains"},
    {"SilenceInsertedWithEveryLaterFrameLate", SilenceThenDelay(kInside, 12, 12), false,
     "segment 2 at 48000 Hz: 12 frames of silence the device's loopback inserted"},
    {"LoopbackPairSilent", Honest, true,
     "segment 2 at 48000 Hz: the plug-in's loopback channels never carried"},
};

std::string LaterRowName(const testing::TestParamInfo<LaterRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, LaterSegmentVerdict, testing::ValuesIn(kLaterRows), LaterRowName);

// An honest recording whose zero timestamps lie off the device's frame times by a constant: the
// spread around their mean is nil whatever the bias, the error against the device is not.
struct TimingRow
{
    const char* name;
    int64_t biasNs;
    std::string fault;
};

void PrintTo(const TimingRow& row, std::ostream* out)
{
    *out << row.name;
}

class ZeroTimeStampVerdict : public testing::TestWithParam<TimingRow>
{};

TEST_P(ZeroTimeStampVerdict, PassesOnlyStampsOnTheDevicesFrameTimes)
{
    const TimingRow& row = GetParam();
    // The device's sample time 0, and its frames' pace.
    constexpr uint64_t kSampleZero = 5'000'000'000;
    constexpr double kNanosecondsPerFrame = 1e9 / kRate;
    Demo::TimingCheck timing;
    timing.startSegment();
    for (uint32_t period = 1; period <= 10; ++period) {
        const double sampleTime = double(period) * kPeriod;
        IOCycleTiming cycle{};
        cycle.fZeroSampleTime = sampleTime;
        // A few microseconds either way, as a filtered zero time wanders.
        const int64_t wander = period % 2 == 0 ? 3000 : -3000;
        cycle.fZeroHostTime = kSampleZero + uint64_t(std::llround(sampleTime * kNanosecondsPerFrame)) +
                              uint64_t(row.biasNs + wander);
        cycle.fScheduled = cycle.fZeroHostTime;
        cycle.fWoke = cycle.fZeroHostTime;
        timing.add(cycle, int64_t(sampleTime), kBuffer);
    }
    Demo::RunResult result;
    result.options.driftPpm = 0;
    result.deviceAppeared = true;
    result.headersOn = true;
    result.loopback = RecordWithPlugInPairs(Honest, false, kBusBehind);
    result.device.framesCompared = result.loopback.framesCompared;
    result.timing = timing.result(kNanosecondsPerFrame, kSampleZero);
    Demo::AccountLosses(result, {}, Cycles());
    Demo::Judge(result);
    EXPECT_LE(result.timing.jitterMaxUs, 3.5);
    EXPECT_NEAR(result.timing.biasUs, double(row.biasNs) / 1000, 1);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
}

const TimingRow kTimingRows[] = {
    {"OnTheDevicesFrameTimes", 0, ""},
    {"ConstantBiasWithinTheLimit", -80'000, ""},
    {"ConstantBiasOf500Microseconds", 500'000, "a zero timestamp lay 503 µs off the device's frame time"},
    {"ConstantBiasOfMinus500Microseconds", -500'000,
     "a zero timestamp lay 503 µs off the device's frame time"},
};

std::string TimingRowName(const testing::TestParamInfo<TimingRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Stamps, ZeroTimeStampVerdict, testing::ValuesIn(kTimingRows), TimingRowName);

// An honest recording with looks at the frame clock that missed every boundary: excused only where
// the machine held up the simulated bus as well, for a look's window at least.
struct MissedLookRow
{
    const char* name;
    size_t missedSnapshots;
    // The bus's worst lateness.
    uint64_t busLateNs;
    std::string fault;
};

void PrintTo(const MissedLookRow& row, std::ostream* out)
{
    *out << row.name;
}

class MissedLookVerdict : public testing::TestWithParam<MissedLookRow>
{};

TEST_P(MissedLookVerdict, ExcusesMissedLooksOnlyWhereTheBusRanLate)
{
    const MissedLookRow& row = GetParam();
    Demo::RunResult result = HonestRun();
    result.missedSnapshots = row.missedSnapshots;
    result.bus.packets = 8000;
    result.bus.worstLatenessNs = row.busLateNs;
    Demo::Judge(result);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
}

const MissedLookRow kMissedLookRows[] = {
    {"NoneMissed", 0, 0, ""},
    {"MissedWhileTheBusRanLate", 2, 40'000, ""},
    {"MissedWhileTheBusRanOnTime", 2, 4'000,
     "2 looks at the frame clock missed every boundary while the bus ran on time"},
};

std::string MissedLookRowName(const testing::TestParamInfo<MissedLookRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Looks, MissedLookVerdict, testing::ValuesIn(kMissedLookRows), MissedLookRowName);

// However well it streamed, a run whose device the plug-in kept listing after the unplug fails.
TEST(DeviceListedAfterUnplug, FailsAnOtherwiseHonestRun)
{
    Demo::RunResult result = HonestRun();
    Demo::Judge(result);
    ASSERT_TRUE(result.pass) << result.reason;
    result.stillListedAfterUnplug = true;
    Demo::Judge(result);
    EXPECT_FALSE(result.pass);
    EXPECT_EQ(result.reason, "the plug-in still listed the device after it was unplugged");
}

// A run streams again only where it failed and the machine held its probe up, or the host took one
// of its CPUs away at once, for longer than an IO cycle (512 frames at 48 kHz: 10.67 ms).
TEST(MachineHeldUpTheRun, OnlyAFailedRunThatTheMachineHeldUpLongerThanACycle)
{
    struct Case
    {
        bool pass;
        uint64_t probeLateNs;
        uint64_t stolenAtOnceNs;
        bool again;
    };
    for (const Case& c : {Case{false, 11'000'000, 0, true}, Case{false, 10'000'000, 0, false},
                          Case{true, 50'000'000, 0, false}, Case{false, 9'000'000, 50'000'000, true},
                          Case{false, 9'000'000, 10'000'000, false}, Case{true, 0, 50'000'000, false}}) {
        Demo::RunResult result;
        result.options.rate = 48000;
        result.options.bufferFrames = 512;
        result.pass = c.pass;
        result.machine.worstLatenessNs = c.probeLateNs;
        result.machine.stolen = {true, c.stolenAtOnceNs, c.stolenAtOnceNs};
        EXPECT_EQ(Demo::MachineHeldUpTheRun(result), c.again)
            << c.pass << " " << c.probeLateNs << " " << c.stolenAtOnceNs;
    }
}

} // namespace
