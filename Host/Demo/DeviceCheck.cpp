#include "DeviceCheck.h"

#include "TestSignal.h"

#include <optional>
#include <utility>

namespace Demo {

namespace {

// A 24-bit sample, whether the device kept its sign above bit 23 or not.
int32_t SignExtended(int32_t sample)
{
    return int32_t(uint32_t(sample) << 8) >> 8;
}

// The samples of `frame` that differ from played frame `played`, and whether they all lie in the run
// of silent channels that ends it.
std::pair<uint64_t, bool> Differing(const int32_t* frame, uint32_t channels, int64_t played, uint32_t rate)
{
    uint32_t tail = channels;
    while (tail > 0 && SignExtended(frame[tail - 1]) == 0) {
        --tail;
    }
    uint64_t differing = 0;
    uint64_t beforeTail = 0;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        if (!CameBack(SignalValue(channel, played, rate), SignExtended(frame[channel]))) {
            ++differing;
            beforeTail += channel < tail ? 1 : 0;
        }
    }
    return {differing, differing != 0 && beforeTail == 0};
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
    // The differing samples of the last played frame, when they were its silent last channels: a
    // torn frame if silence follows it.
    uint64_t silentTail = 0;
    for (size_t index = 0; index < frames; ++index) {
        const int32_t* frame = first + index * channels;
        const int32_t counter = SignExtended(frame[kCounterChannel]);
        if (counter == 0) {
            silentSincePlayed += latency ? 1 : 0;
            result.tornFrames += silentTail != 0 ? 1 : 0;
            silentTail = 0;
            continue;
        }
        result.mismatchedSamples += std::exchange(silentTail, 0);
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
        const auto [differing, inSilentTail] = Differing(frame, channels, played, rate);
        if (inSilentTail) {
            silentTail = differing;
        } else {
            result.mismatchedSamples += differing;
        }
    }
    result.mismatchedSamples += silentTail;
    return result;
}

} // namespace Demo
