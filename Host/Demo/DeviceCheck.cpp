#include "DeviceCheck.h"

#include "TestSignal.h"

#include <optional>

namespace Demo {

namespace {

// A 24-bit sample, whether the device kept its sign above bit 23 or not.
int32_t SignExtended(int32_t sample)
{
    return int32_t(uint32_t(sample) << 8) >> 8;
}

} // namespace

DeviceResult CheckPlayedSamples(const std::vector<int32_t>& samples, uint32_t channels, uint32_t rate,
                                int64_t newestNear)
{
    DeviceResult result;
    if (channels <= kCounterChannel) {
        return result;
    }
    // Only the newest samples are kept, whole frames of them after the remainder.
    const size_t frames = samples.size() / channels;
    const int32_t* first = samples.data() + samples.size() % channels;
    // The played frame minus the device's frame index, from the first played frame on.
    std::optional<int64_t> latency;
    uint64_t silentSincePlayed = 0;
    for (size_t index = 0; index < frames; ++index) {
        const int32_t* frame = first + index * channels;
        const int32_t counter = SignExtended(frame[kCounterChannel]);
        if (counter == 0) {
            silentSincePlayed += latency ? 1 : 0;
            continue;
        }
        const auto at = int64_t(index);
        const int64_t near = latency ? at + *latency : newestNear - int64_t(frames - 1 - index);
        const int64_t played = FrameOfCounter(counter, near);
        if (latency) {
            const int64_t shift = played - at - *latency;
            result.missing += uint64_t(shift > 0 ? shift : 0);
            result.repeated += uint64_t(shift < 0 ? -shift : 0);
        }
        latency = played - at;
        // Silence followed by played frames lies between them; after the last it is the end.
        result.silentFrames += silentSincePlayed;
        silentSincePlayed = 0;
        ++result.framesCompared;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            result.mismatchedSamples +=
                CameBack(SignalValue(channel, played, rate), SignExtended(frame[channel])) ? 0 : 1;
        }
    }
    return result;
}

} // namespace Demo
