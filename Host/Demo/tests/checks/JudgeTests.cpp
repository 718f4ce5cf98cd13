// Made-up recordings of a device with the plug-in's loopback and mix pairs, through the loopback
// check, the accounting of drops and the verdict: an honest recording passes, each kind of damage
// fails however well the rest of the run went.

#include "Recording.h"

#include <Judge.h>
#include <LossAccounting.h>

#include <gtest/gtest.h>

#include <algorithm>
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
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The recording as the plug-in hands it over: the device channels, then its loopback pair, then
// its mix of them as it adds them in float.
Demo::LoopbackResult RecordWithPlugInPairs(const Row& row)
{
    Demo::LoopbackCheck check(Demo::InputLayout{kRate, kAllChannels, kDeviceChannels, true, kPeriod});
    std::vector<float> samples(size_t(kBuffer) * kAllChannels);
    for (uint32_t index = 0; index < kCycles; ++index) {
        const int64_t first = kSegmentStart + int64_t(index) * kBuffer;
        for (uint32_t frame = 0; frame < kBuffer; ++frame) {
            const int64_t time = first + frame;
            const std::optional<int64_t> played = time < kFirstPlayedBack ? std::nullopt : row.recorded(time);
            float* ch = samples.data() + size_t(frame) * kAllChannels;
            for (uint32_t channel = 0; channel < kDeviceChannels; ++channel) {
                ch[channel] = played ? Demo::ToFloat(Demo::SignalValue(channel, *played, kRate)) : 0.0f;
            }
            for (uint32_t channel = 0; channel < 2; ++channel) {
                ch[kDeviceChannels + channel] =
                    row.pairSilent ? 0.0f
                                   : Demo::ToFloat(Demo::SignalValue(channel, time - kPairLatency, kRate));
            }
            const float mix = (ch[0] + ch[1]) * 0.5f;
            ch[4] = ch[2] + mix;
            ch[5] = mix + ch[3];
        }
        check.add(first, samples.data(), kBuffer);
    }
    return check.result();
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
    result.loopback = RecordWithPlugInPairs(row);
    result.dropsInjected = row.drops.size();
    // The rows' drops lie apart.
    for (const ExpectedDrop& drop : row.drops) {
        result.droppedFrames += uint64_t(drop.frames);
        result.longestDropRunFrames = std::max(result.longestDropRunFrames, uint64_t(drop.frames));
    }
    std::vector<Demo::CyclePoint> cycles;
    for (uint32_t index = 0; index < kCycles; ++index) {
        cycles.push_back({0, 0, false, 1, kSegmentStart + int64_t(index) * kBuffer, kBuffer});
    }
    Demo::AccountLosses(result, row.headersOn ? row.drops : std::vector<ExpectedDrop>{}, cycles);
    result.mirrorMismatches = row.mirrorMismatches;
    Demo::Judge(result);
    EXPECT_EQ(result.loopback.playedChecksums == result.loopback.recordedChecksums, row.sumsAgree);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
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

// Without headers a dropped packet's frames are skipped, and its OUT mirror, `kMirrorDelay` later,
// comes empty: the device's loopback inserts as much silence there.
constexpr int64_t kMirrorDelay = 14400;

// Six frames skipped at `kInside`, and `inserted` frames of silence where their mirror came.
Source DroppedWithoutHeaders(int64_t inserted)
{
    return [=](int64_t time) {
        return time < kInside ? time : SilenceThenDelay(kInside + kMirrorDelay, inserted, inserted)(time + 6);
    };
}

const Row kRows[] = {
    {"Honest", Honest, true, {}, false, 0, true, ""},
    {"HonestRepair", SilenceThenDelay(kInside, 6, 0), true, {{double(kInside), 6}}, false, 0, false, ""},
    {"HonestDropWithoutHeaders",
     DroppedWithoutHeaders(6),
     false,
     {{double(kInside), 6}},
     false,
     1,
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
    {"MoreSilenceThanTheEmptyOutputLeftOut",
     DroppedWithoutHeaders(12),
     false,
     {{double(kInside), 6}},
     false,
     1,
     false,
     "12 frames of silence the device's loopback inserted"},
    {"FrameLost", SilenceThenDelay(kInside, 0, -1), true, {}, false, 0, false, "1 samples lost"},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, Verdict, testing::ValuesIn(kRows), RowName);

} // namespace
