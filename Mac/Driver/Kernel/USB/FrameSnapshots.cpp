#include "FrameSnapshots.h"

#include <SnapshotStart.h>

#include <IOKit/IOLib.h>
#include <kern/clock.h>
#include <mach/mach_time.h>

#include <algorithm>

namespace {

constexpr int kTries = 10;
// How long one try polls for the next frame, and how close the readings around the boundary must be,
// in nanoseconds.
constexpr uint64_t kTryLimit = 3'000'000;
constexpr uint64_t kReadGap = 10'000;
// One USB frame, the period until snapshots measure it.
constexpr uint64_t kFrameNanoseconds = 1'000'000;

uint64_t ticksOf(uint64_t nanoseconds)
{
    uint64_t ticks = 0;
    nanoseconds_to_absolutetime(nanoseconds, &ticks);
    return ticks;
}

} // namespace

FrameSnapshots::FrameSnapshots() : fWaiting(int(sizeof(Snapshot)), 3), fPeriod(ticksOf(kFrameNanoseconds))
{
    std::fill(std::begin(fSamples), std::end(fSamples), Period());
}

void FrameSnapshots::SleepUntilTheNextBoundary() const
{
    const uint64_t until = FrameSnapshotStart::SleepUntil(fLatest.fHostTime, Period(), mach_absolute_time(),
                                                          ticksOf(FrameSnapshotStart::kLeadNanoseconds));
    if (until != 0) {
        clock_delay_until(until);
    }
}

bool FrameSnapshots::Try(FrameReader reader, void* context, Snapshot* snapshot)
{
    AbsoluteTime previous = 0;
    uint64_t target = reader(context, &previous) + 1;
    const uint64_t deadline = mach_absolute_time() + ticksOf(kTryLimit);
    const uint64_t readGap = ticksOf(kReadGap);
    while (mach_absolute_time() < deadline) {
        AbsoluteTime time = 0;
        const uint64_t now = reader(context, &time);
        const bool tight = time - previous <= readGap;
        // A frame number past the next one between two close readings is the counter's own fault.
        if (now > target && tight) {
            IOLog("read timestamp skipped a frame\n");
            return false;
        }
        if (now == target && tight) {
            *snapshot = {now, time};
            return true;
        }
        if (now >= target) {
            // The loop was held up across one boundary or more, as an interrupt at every frame start
            // or a preemption can hold it on each try: the next boundary within the try's time
            // serves as well.
            target = now + 1;
        }
        previous = time;
    }
    return false;
}

bool FrameSnapshots::Take(FrameReader reader, void* context)
{
    SleepUntilTheNextBoundary();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        Snapshot snapshot{};
        if (Try(reader, context, &snapshot)) {
            if (snapshot.fFrame != fLatest.fFrame) {
                fWaiting.push(&snapshot);
            }
            fLatest = snapshot;
            return true;
        }
    }
    IOLog("UpdateFrameTimestamps FAIL\n");
    return false;
}

bool FrameSnapshots::CaughtWithin(uint64_t frames) const
{
    return fLatest.fHostTime != 0 &&
           mach_absolute_time() - fLatest.fHostTime < frames * ticksOf(kFrameNanoseconds);
}

void FrameSnapshots::Update()
{
    Snapshot snapshot{};
    if (!fWaiting.pop(&snapshot)) {
        return;
    }
    const Snapshot previous = fCurrent;
    fCurrent = snapshot;
    if (previous.fFrame != 0 && previous.fFrame != snapshot.fFrame) {
        fSamples[fSampleIndex] =
            (snapshot.fHostTime - previous.fHostTime) / (snapshot.fFrame - previous.fFrame);
        fSampleIndex = (fSampleIndex + 1) % 4;
        fPeriod.store((fSamples[0] + fSamples[1] + fSamples[2] + fSamples[3]) >> 2,
                      std::memory_order_relaxed);
    }
}

uint64_t FrameSnapshots::FrameToHostTime(uint64_t frame) const
{
    return uint64_t(int64_t(frame - fCurrent.fFrame) * int64_t(Period())) + fCurrent.fHostTime;
}
