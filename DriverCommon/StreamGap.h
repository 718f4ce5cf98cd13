#pragma once

// A gap in a stream: an input request queued later than planned, because the bus had passed its
// frame, leaves the USB frames in between without a transfer either way. The drivers move the
// stream's byte counts on by the sample frames those USB frames would have carried, and the plug-in
// leaves as many frames of silence in its input, so that sample times keep to the device's clock
// across the gap and the zero timestamps stay on one line. Both sides count them alike, at the
// stream's nominal rate.

#include <cstdint>

namespace KorvanDeviceIO {

inline constexpr uint32_t kNominalRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The nominal rate nearest to `frames` sample frames arriving over `microframes` microframes; 0
// before any microframe.
constexpr uint32_t NominalRate(uint64_t frames, uint64_t microframes)
{
    if (microframes == 0) {
        return 0;
    }
    // Compared in frames over the same microframes, so that no division rounds.
    uint32_t nearest = kNominalRates[0];
    uint64_t nearestDistance = UINT64_MAX;
    for (const uint32_t rate : kNominalRates) {
        const uint64_t expected = uint64_t(rate) * microframes;
        const uint64_t measured = frames * 8000;
        const uint64_t distance = expected > measured ? expected - measured : measured - expected;
        if (distance < nearestDistance) {
            nearest = rate;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// What has arrived of a stream since its start: its frames, over the microframes that carried any.
struct StreamPace
{
    uint64_t frames = 0;
    uint64_t microframes = 0;

    void add(uint64_t moreFrames, uint64_t moreMicroframes)
    {
        frames += moreFrames;
        microframes += moreMicroframes;
    }
    uint32_t nominalRate() const { return NominalRate(frames, microframes); }
};

// The sample frames `usbFrames` USB frames carry at `rate`.
constexpr uint64_t GapFrames(uint64_t usbFrames, uint32_t rate)
{
    return usbFrames * rate / 1000;
}

} // namespace KorvanDeviceIO
