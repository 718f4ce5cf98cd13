#pragma once

// What the simulated device played, against what the application played: the device's OUT samples,
// decoded, frame by frame through the counter channel. Each frame the device received names the
// played frame it carries; counted in the device's own frames, every one lies at one constant
// latency from it, so a frame lost or repeated on the way out moves that latency. Silence before the
// first played frame and after the last is the stream's start and end.

#include <cstdint>
#include <vector>

namespace Demo {

struct DeviceResult
{
    // Frames the device received that carried played audio.
    uint64_t framesCompared = 0;
    // Played frames the device never received, and frames it received again.
    uint64_t missing = 0;
    uint64_t repeated = 0;
    // Samples that differ from the played frame their counter names.
    uint64_t mismatchedSamples = 0;
    // Frames right before a silence whose last channels were silent and the others as played: the
    // bus sent each while a late cycle was writing it. Their silent samples are not counted above.
    uint64_t tornFrames = 0;
    // Silent frames the device received between played ones.
    uint64_t silentFrames = 0;
};

// `samples`: the device's newest OUT samples, 24-bit, interleaved in `channels`, oldest first, the
// oldest frame perhaps cut short; the stream ran at `rate`. The counter names a played frame only
// up to whole counter periods (21.8 s at 96 kHz): `newestNear` is a played frame the newest sample
// lies near, well within half a period, that tells which.
DeviceResult CheckPlayedSamples(const std::vector<int32_t>& samples, uint32_t channels, uint32_t rate,
                                int64_t newestNear);

} // namespace Demo
