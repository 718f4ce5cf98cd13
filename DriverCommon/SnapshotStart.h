#pragma once

// When a driver's frame snapshot starts polling the frame number: shortly before the frame boundary
// predicted from its latest snapshot and the frame period, so that the poll spins for a moment, not
// for up to a whole frame. Both drivers sleep until then on their own clock. Host times in ticks.

#include <cstdint>

namespace FrameSnapshotStart {

// How long before the predicted boundary the poll starts: room for the lateness of the wake-up and
// for the prediction's error, which grows by the period's error with each frame predicted.
inline constexpr uint64_t kLeadNanoseconds = 100'000;
// The oldest latest snapshot a start is predicted from, in frames.
inline constexpr uint64_t kPredictedFrames = 100;

// The host time to sleep until before the first try, or 0 to start at once: with no latest snapshot
// (time 0), one `kPredictedFrames` or more before `now`, or the next boundary less than `lead` away.
constexpr uint64_t SleepUntil(uint64_t latestTime, uint64_t period, uint64_t now, uint64_t lead)
{
    if (latestTime == 0 || period == 0 || now < latestTime || now - latestTime >= kPredictedFrames * period) {
        return 0;
    }
    const uint64_t boundary = latestTime + ((now - latestTime) / period + 1) * period;
    return boundary - lead > now ? boundary - lead : 0;
}

} // namespace FrameSnapshotStart
