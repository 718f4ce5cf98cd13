// The listener's check on recordings of channel 0 made up with the faults a listener hears.

#include "ListenerCheck.h"

#include <TestSignal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace ListenerCheckTesting {

using DemoTesting::Heard;

// Silence, then the played sine from `fromFrame` for a second, then silence; `change` makes the fault.
std::vector<float> Recording(uint32_t rate, int64_t fromFrame,
                             const std::function<void(std::vector<float>&)>& change)
{
    std::vector<float> sine;
    for (int64_t frame = fromFrame; frame < fromFrame + int64_t(rate); ++frame) {
        sine.push_back(Demo::ToFloat(Demo::SignalValue(Demo::kSineChannel, frame, rate)));
    }
    change(sine);
    std::vector<float> recording(300, 0.0f);
    recording.insert(recording.end(), sine.begin(), sine.end());
    recording.resize(recording.size() + 200, 0.0f);
    return recording;
}

// The frame of the sine's crest nearest half a second in.
size_t CrestNearHalfASecond(const std::vector<float>& sine)
{
    size_t crest = sine.size() / 2;
    for (size_t frame = crest; frame < crest + 120; ++frame) {
        if (sine[frame] > sine[crest]) {
            crest = frame;
        }
    }
    return crest;
}

struct Row
{
    const char* name;
    uint32_t rate;
    int64_t fromFrame;
    std::function<void(std::vector<float>&)> change;
    uint64_t clicks;
    uint64_t phaseJumps;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class ListenerCheck : public testing::TestWithParam<Row>
{};

TEST_P(ListenerCheck, HearsEveryClickAndPhaseJumpAndNothingElse)
{
    const Row& row = GetParam();
    const Heard heard = DemoTesting::Listen(Recording(row.rate, row.fromFrame, row.change), row.rate);
    EXPECT_EQ(heard.clicks, row.clicks);
    EXPECT_EQ(heard.phaseJumps, row.phaseJumps);
    EXPECT_EQ(heard.blocks, 100u);
}

void Unchanged(std::vector<float>&) {}

const Row kRows[] = {
    {"Clean", 48000, 100, Unchanged, 0, 0},
    {"CleanFromMidWaveAt96kHz", 96000, 1234, Unchanged, 0, 0},
    // One sample a fiftieth of full scale off: too little to move a block's phase.
    {"Click", 48000, 100, [](std::vector<float>& sine) { sine[24050] += 0.02f; }, 1, 0},
    // At the crest the slope is flat, so the skipped frame makes no click: only the phase shows it.
    {"FrameSkippedAtTheCrest", 48000, 100,
     [](std::vector<float>& sine) {
         for (size_t frame = CrestNearHalfASecond(sine); frame < sine.size(); ++frame) {
             sine[frame] =
                 Demo::ToFloat(Demo::SignalValue(Demo::kSineChannel, 100 + int64_t(frame) + 1, 48000));
         }
     },
     0, 1},
    // 200 frames read one ring period (16,384 frames) old, as a cycle reads a buffer the bus has not
    // yet written.
    {"StretchOnePeriodOld", 48000, 20000,
     [](std::vector<float>& sine) {
         for (int64_t frame = 24000; frame < 24200; ++frame) {
             sine[size_t(frame)] =
                 Demo::ToFloat(Demo::SignalValue(Demo::kSineChannel, 20000 + frame - 16384, 48000));
         }
     },
     2, 1},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerCheck, testing::ValuesIn(kRows), RowName);

} // namespace ListenerCheckTesting
