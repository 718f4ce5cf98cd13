#pragma once

// Channel 0 of a recording as a listener hears it: the played sine with no click (a second difference
// over four times the largest a clean sine has) and no jump of phase or level from one 10 ms block to
// the next. Silence before the sine starts and after it ends is not judged.

#include <TestSignal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace DemoTesting {

struct Heard
{
    // Stretches of second differences over the bound.
    uint64_t clicks = 0;
    // Stretches of blocks whose sine's phase or level is not the block's before.
    uint64_t phaseJumps = 0;
    uint64_t blocks = 0;
};

// The largest second difference of the played sine's values over one second at `rate`.
inline double CleanSecondDifference(uint32_t rate)
{
    auto value = [rate](int64_t frame) {
        return double(Demo::ToFloat(Demo::SignalValue(Demo::kSineChannel, frame, rate)));
    };
    double largest = 0;
    for (int64_t frame = 1; frame <= int64_t(rate); ++frame) {
        largest = std::max(largest, std::abs(value(frame + 1) - 2 * value(frame) + value(frame - 1)));
    }
    return largest;
}

// `sine`: channel 0's samples, frame by frame, of a stream at `rate`.
inline Heard Listen(const std::vector<float>& sine, uint32_t rate)
{
    size_t first = 0;
    while (first < sine.size() && sine[first] == 0) {
        ++first;
    }
    size_t end = sine.size();
    while (end > first && sine[end - 1] == 0) {
        --end;
    }
    Heard heard;

    const double clickBound = 4 * CleanSecondDifference(rate);
    // Over-bound differences up to two frames apart are one click: a single bad sample makes three.
    std::optional<size_t> lastOver;
    for (size_t frame = first + 1; frame + 1 < end; ++frame) {
        const double difference = double(sine[frame + 1]) - 2 * double(sine[frame]) + double(sine[frame - 1]);
        if (std::abs(difference) > clickBound) {
            if (!lastOver || frame > *lastOver + 2) {
                ++heard.clicks;
            }
            lastOver = frame;
        }
    }

    // Each block's sine by least squares, a sin + b cos of the frame's phase at 440 Hz: its phase is
    // the same in every block while no frame is lost, repeated or moved. A quarter of a frame's phase
    // apart is a jump, so a slip of one frame shows however it falls across two blocks.
    const double radiansPerFrame = 2 * std::numbers::pi * Demo::kSineHz / rate;
    const size_t blockFrames = rate / 100;
    std::optional<double> previousPhase;
    bool previousJumped = false;
    for (size_t start = first; start + blockFrames <= end; start += blockFrames) {
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (size_t frame = start; frame < start + blockFrames; ++frame) {
            const double s = std::sin(radiansPerFrame * double(frame));
            const double c = std::cos(radiansPerFrame * double(frame));
            ss += s * s;
            sc += s * c;
            cc += c * c;
            xs += sine[frame] * s;
            xc += sine[frame] * c;
        }
        const double determinant = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / determinant;
        const double b = (xc * ss - xs * sc) / determinant;
        const double phase = std::atan2(b, a);
        bool jumped = std::abs(std::hypot(a, b) - Demo::kSineAmplitude) > 0.1 * Demo::kSineAmplitude;
        if (previousPhase) {
            jumped |=
                std::abs(std::remainder(phase - *previousPhase, 2 * std::numbers::pi)) > radiansPerFrame / 4;
        }
        if (jumped && !previousJumped) {
            ++heard.phaseJumps;
        }
        previousJumped = jumped;
        previousPhase = phase;
        ++heard.blocks;
    }
    return heard;
}

} // namespace DemoTesting
