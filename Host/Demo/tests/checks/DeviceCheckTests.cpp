// Made-up OUT streams of the simulated device through the device check and the verdict: what the
// device received passes only when it carries every played frame once, in order, as played.

#include "Recording.h"

#include <DeviceCheck.h>
#include <Judge.h>
#include <LossAccounting.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace DemoTesting;

// The device's OUT channels: the sine, the counter and one of the pseudo-random channels.
constexpr uint32_t kOutChannels = 3;
constexpr int64_t kDeviceFrames = 20000;
// Silence the device received before the first played frame and after the last.
constexpr int64_t kLeadingSilence = 300;
constexpr int64_t kTrailingSilence = 200;
// Played frame minus the device's frame index.
constexpr int64_t kDeviceLatency = 1000;
constexpr int64_t kAt = 9000;
constexpr uint64_t kPlayed = kDeviceFrames - kLeadingSilence - kTrailingSilence;

// The played frame the device received at its frame `index`, or nothing for silence.
using DeviceSource = std::function<std::optional<int64_t>(int64_t index)>;

struct Row
{
    const char* name;
    DeviceSource stream;
    // Added to the sine sample of the device's frame `kAt`.
    int32_t sineError;
    // Frames of played audio received, and silent frames between them.
    uint64_t playedFrames;
    uint64_t silent;
    std::string fault;
    // The last channels of the device's frame right before `kAt` that came silent, and the cycles
    // that were late.
    uint32_t tornChannels = 0;
    uint64_t lateCycles = 0;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The samples as the device keeps them from 4-byte subslots: the top 24 bits of each word, without
// their sign above bit 23. The oldest frame is cut short, as the device's ring cuts it.
std::vector<int32_t> DeviceSamples(const Row& row)
{
    std::vector<int32_t> samples(1, 0x123456);
    for (int64_t index = 0; index < kDeviceFrames; ++index) {
        const bool played = index >= kLeadingSilence && index < kDeviceFrames - kTrailingSilence;
        const std::optional<int64_t> frame = played ? row.stream(index) : std::nullopt;
        for (uint32_t channel = 0; channel < kOutChannels; ++channel) {
            const bool torn = index == kAt - 1 && channel >= kOutChannels - row.tornChannels;
            int32_t value = frame && !torn ? Demo::SignalValue(channel, *frame, kRate) : 0;
            value += index == kAt && channel == Demo::kSineChannel ? row.sineError : 0;
            samples.push_back(value & 0xFFFFFF);
        }
    }
    return samples;
}

class DeviceVerdict : public testing::TestWithParam<Row>
{};

TEST_P(DeviceVerdict, PassesOnlyEveryPlayedFrameOnceAsPlayed)
{
    const Row& row = GetParam();
    Demo::RunResult result;
    result.options.driftPpm = 0;
    result.deviceAppeared = true;
    result.headersOn = true;
    result.loopback = Record([](int64_t time) -> std::optional<int64_t> { return time; }, 100);
    result.timing.lateCycles = row.lateCycles;
    std::vector<Demo::CyclePoint> cycles;
    Demo::AccountLosses(result, {}, cycles);
    // The played frame near the newest the device received, as the run takes it from the time the
    // device's samples were copied.
    const int64_t newestNear =
        row.stream(kDeviceFrames - kTrailingSilence - 1).value_or(0) + kTrailingSilence;
    result.device = Demo::CheckPlayedSamples(DeviceSamples(row), kOutChannels, kRate, newestNear);
    Demo::Judge(result);
    EXPECT_EQ(result.device.framesCompared, row.playedFrames);
    EXPECT_EQ(result.device.silentFrames, row.silent);
    EXPECT_EQ(result.pass, row.fault.empty());
    EXPECT_EQ(result.reason.substr(0, row.fault.size()), row.fault) << result.reason;
}

DeviceSource Shifted(int64_t from, int64_t shift)
{
    return [=](int64_t index) -> std::optional<int64_t> {
        return index + kDeviceLatency + (index >= from ? shift : 0);
    };
}

DeviceSource SilentOver(int64_t from, int64_t frames)
{
    return [=](int64_t index) -> std::optional<int64_t> {
        if (index >= from && index < from + frames) {
            return std::nullopt;
        }
        return index + kDeviceLatency;
    };
}

const Row kRows[] = {
    {"Honest", Shifted(kAt, 0), 0, kPlayed, 0, ""},
    {"FrameMissing", Shifted(kAt, 1), 0, kPlayed, 0,
     "the device missed 1 played frames and received 0 twice"},
    {"FrameRepeated", Shifted(kAt, -1), 0, kPlayed, 0,
     "the device missed 0 played frames and received 1 twice"},
    {"LatencyJump", Shifted(kAt, 64), 0, kPlayed, 0, "the device missed 64 played frames"},
    {"SilenceBetween", SilentOver(kAt, 6), 0, kPlayed - 6, 6,
     "6 frames of silence the device received between played ones"},
    {"NothingPlayedReceived", SilentOver(0, kDeviceFrames), 0, 0, 0, "the device received no played frame"},
    {"SampleDiffers", Shifted(kAt, 0), 8, kPlayed, 0, "1 samples the device received differ"},
    // The bus sent a frame while a late cycle was writing it: its last channel silent, then the
    // silence of the rest of the packet.
    {"TornBeforeALateCyclesSilence", SilentOver(kAt, 2), 0, kPlayed - 2, 2, "", 1, 1},
    {"TornBeforeASilenceNoLateCycleExplains", SilentOver(kAt, 2), 0, kPlayed - 2, 2,
     "1 frames the device received with their last channels silent", 1, 0},
    {"TornAmidPlayedFrames", Shifted(kAt, 0), 0, kPlayed, 0, "1 samples the device received differ", 1, 1},
    {"SampleDiffersBeforeALateCyclesSilence", SilentOver(kAt + 1, 2), 8, kPlayed - 2, 2,
     "1 samples the device received differ", 0, 1},
    // Over half a counter period into the stream (11 s at 96 kHz), the counter alone names the wrong
    // period.
    {"LongIntoTheStream", Shifted(0, Demo::kCounterPeriod / 2 + 100000), 0, kPlayed, 0, ""},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, DeviceVerdict, testing::ValuesIn(kRows), RowName);

} // namespace
