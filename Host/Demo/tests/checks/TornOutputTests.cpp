// A frame whose last channels come back silent and its others as played, right before a silence: the
// bus read that frame's output while a late cycle was writing it. Its silent samples are the late
// cycle's, as the silence after it is; anything else about such a frame still differs.

#include <DropAttribution.h>
#include <LoopbackCheck.h>
#include <TestSignal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TornOutputTesting {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 6;
constexpr uint32_t kBuffer = 512;
constexpr uint32_t kPeriod = 16384;
constexpr uint32_t kCycles = 8;
// The frame the bus read while it was being written, inside the fourth cycle; the silence after it
// runs to the end of its OUT packet.
constexpr int64_t kTorn = 3 * int64_t(kBuffer) + 100;
constexpr int64_t kSilence = 2;

struct Row
{
    const char* name;
    // The channels of the torn frame that come back silent.
    std::vector<uint32_t> silentChannels;
    // Silent frames right after it.
    int64_t silenceAfter;
    bool lateCycle;
    uint64_t mismatched;
    uint64_t unexplained;
    uint64_t xrun;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class TornOutput : public testing::TestWithParam<Row>
{};

// Cycles of played frames at a latency of 0 frames, as the device sent them back.
TEST_P(TornOutput, CountsTheSilentTailWithTheLateCyclesSilence)
{
    const Row& row = GetParam();
    Demo::LoopbackCheck check(Demo::InputLayout{kRate, kChannels, kChannels, false, kPeriod});
    std::vector<float> samples(size_t(kBuffer) * kChannels);
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
        const int64_t first = int64_t(cycle) * kBuffer;
        for (uint32_t frame = 0; frame < kBuffer; ++frame) {
            const int64_t time = first + frame;
            const bool silent = time > kTorn && time <= kTorn + row.silenceAfter;
            for (uint32_t channel = 0; channel < kChannels; ++channel) {
                samples[size_t(frame) * kChannels + channel] =
                    silent ? 0.0f : Demo::ToFloat(Demo::SignalValue(channel, time, kRate));
            }
        }
        if (kTorn >= first && kTorn < first + kBuffer) {
            for (const uint32_t channel : row.silentChannels) {
                samples[size_t(kTorn - first) * kChannels + channel] = 0.0f;
            }
        }
        check.add(first, samples.data(), kBuffer, 0);
    }
    const Demo::LoopbackResult& result = check.result();
    EXPECT_EQ(result.mismatchedSamples, row.mismatched);

    std::vector<Demo::CyclePoint> cycles;
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
        const int64_t output = int64_t(cycle) * kBuffer;
        const bool late = row.lateCycle && kTorn >= output && kTorn < output + kBuffer;
        cycles.push_back({0, 0, late, 1, output, kBuffer});
    }
    const Demo::Attribution attribution = Demo::AttributeSilences(result, {}, cycles);
    EXPECT_EQ(attribution.unexplainedFrames, row.unexplained);
    EXPECT_EQ(attribution.xrunFrames, row.xrun);
}

// Columns: the torn frame's silent channels, the silence after it, whether its cycle was late; then
// the samples that differ, the frames nothing explains, and those lost to the late cycle.
const Row kRows[] = {
    {"LastChannelsBeforeALateCyclesSilence", {4, 5}, kSilence, true, 0, 0, kSilence},
    {"LastChannelsBeforeASilenceNoLateCycleExplains", {4, 5}, kSilence, false, 0, kSilence + 1, 0},
    {"LastChannelsWithPlayedFramesAfterThem", {4, 5}, 0, true, 2, 0, 0},
    {"ASilentChannelBeforePlayedOnesStillDiffers", {3}, kSilence, true, 1, 0, kSilence},
};

INSTANTIATE_TEST_SUITE_P(Rows, TornOutput, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace TornOutputTesting
