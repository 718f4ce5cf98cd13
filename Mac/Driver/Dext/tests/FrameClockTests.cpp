#include "DextTestSupport.h"

#include <FrameClock.h>
#include <SnapshotStartCases.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <DarwinTesting/WaitUntilHook.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A frame counter read from a script: each read moves the manual clock on by `step` first, and past
// the script's end a read fails.
struct ScriptedFrames
{
    static bool read(void* context, uint64_t* frame, uint64_t* time)
    {
        auto* self = static_cast<ScriptedFrames*>(context);
        self->clock->advance(self->step);
        if (self->next == self->frames.size()) {
            return false;
        }
        *frame = self->frames[self->next++];
        if (time != nullptr) {
            *time = mach_absolute_time();
        }
        return true;
    }

    // One try that sees the boundary from `frame` to the next.
    void boundaryAt(uint64_t frame) { frames.insert(frames.end(), {frame, frame, frame + 1}); }

    DarwinTesting::ManualClock* clock;
    std::chrono::nanoseconds step;
    std::vector<uint64_t> frames;
    size_t next = 0;
};

// A frame counter that runs on the manual clock, one frame a millisecond from `origin`; each read
// moves the clock on by `step` first, and is counted. When a read is the last to see the frame before one of
// `firstPaused` to `lastPaused`, the reader is held up for `pause` after taking its reading, as a
// preempted thread is.
struct PausingFrameCounter
{
    static bool read(void* context, uint64_t* frame, uint64_t* time)
    {
        auto* self = static_cast<PausingFrameCounter*>(context);
        self->clock->advance(self->step);
        ++self->reads;
        const uint64_t now = DarwinClock::hostNow();
        *frame = (now - self->origin) / 1'000'000;
        if (time != nullptr) {
            *time = now;
        }
        const uint64_t nextFrame = (now + uint64_t(self->step.count()) - self->origin) / 1'000'000;
        if (nextFrame == *frame + 1 && nextFrame >= self->firstPaused && nextFrame <= self->lastPaused) {
            ++self->pauses;
            self->clock->advance(self->pause);
        }
        return true;
    }

    DarwinTesting::ManualClock* clock;
    uint64_t origin;
    std::chrono::nanoseconds step;
    uint64_t firstPaused = 0;
    uint64_t lastPaused = 0;
    std::chrono::nanoseconds pause{};
    size_t pauses = 0;
    size_t reads = 0;
};

class DextFrameClock : public testing::Test
{
protected:
    void take(std::chrono::nanoseconds step, std::vector<uint64_t> frames)
    {
        ScriptedFrames script{&clock, step, std::move(frames)};
        frameClock.takeSnapshot(ScriptedFrames::read, &script, noAbort);
    }

    DarwinTesting::ManualClock clock;
    // The taker sleeps on this thread, which moves the clock through its sleep.
    const DarwinTesting::WaitUntilHook sleeps{[this](uint64_t hostTime) { clock.advanceTo(hostTime); }};
    DarwinTesting::LogCapture capture;
    FrameClock frameClock;
    std::atomic<bool> noAbort{false};
};

struct FailedTriesCase
{
    const char* name;
    size_t failingTries;
    bool taken;
};

class DextFrameClockTries : public DextFrameClock, public testing::WithParamInterface<FailedTriesCase>
{};

// A try fails when the frame number jumps past the next frame. The tenth try still takes the
// snapshot; after ten failed tries no eleventh is made and the clock stays as it was.
TEST_P(DextFrameClockTries, TakeTheSnapshotByTheTenthTryOrLeaveTheClock)
{
    ScriptedFrames script{&clock, 100ns, {}};
    for (size_t i = 0; i < GetParam().failingTries; ++i) {
        script.frames.insert(script.frames.end(), {100, 102});
    }
    script.boundaryAt(104);
    frameClock.takeSnapshot(ScriptedFrames::read, &script, noAbort);
    frameClock.applySnapshots(noAbort);

    EXPECT_EQ(script.next, 2 * GetParam().failingTries + (GetParam().taken ? 3 : 0));
    EXPECT_EQ(DextTesting::countLines(capture, "read timestamp skipped a frame ("), GetParam().failingTries);
    EXPECT_EQ(DextTesting::logged(capture, "DoGetFrameSnapshot FAIL ("), !GetParam().taken);
    EXPECT_EQ(frameClock.hasSnapshot(), GetParam().taken);
    if (GetParam().taken) {
        EXPECT_EQ(frameClock.predictedHostTime(105), mach_absolute_time());
    } else {
        EXPECT_EQ(frameClock.framePeriod(), 1'000'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(DextTries, DextFrameClockTries,
                         testing::Values(FailedTriesCase{"NineFailed", 9, true},
                                         FailedTriesCase{"TenFailed", 10, false}),
                         [](const testing::TestParamInfo<FailedTriesCase>& info) {
                             return std::string(info.param.name);
                         });

struct BracketCase
{
    const char* name;
    std::chrono::nanoseconds step;
    bool accepted;
    // The host's timebase: 125 / 3 counts 24 ticks a microsecond.
    uint32_t numer = 1;
    uint32_t denom = 1;
};

class DextFrameClockBracket : public DextFrameClock, public testing::WithParamInterface<BracketCase>
{};

// The last poll that still saw the old frame and the first that sees the new one bracket the
// boundary; a snapshot is taken only when they lie within 10,000 ns, in ticks of any timebase.
TEST_P(DextFrameClockBracket, AcceptsATightBoundaryOnly)
{
    const DarwinTesting::ScopedTimebase timebase(GetParam().numer, GetParam().denom);
    take(GetParam().step, {500, 500, 501});
    frameClock.applySnapshots(noAbort);

    EXPECT_EQ(frameClock.hasSnapshot(), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(frameClock.predictedHostTime(501), mach_absolute_time());
    }
}

// 10,000 ns are 240 ticks of 125 / 3; 10,042 ns are at least 241.
INSTANTIATE_TEST_SUITE_P(DextBrackets, DextFrameClockBracket,
                         testing::Values(BracketCase{"Within", 10'000ns, true},
                                         BracketCase{"Beyond", 10'001ns, false},
                                         BracketCase{"WithinIn24MHzTicks", 10'000ns, true, 125, 3},
                                         BracketCase{"BeyondIn24MHzTicks", 10'042ns, false, 125, 3}),
                         [](const testing::TestParamInfo<BracketCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DextFrameClockPeriod, StartsAtOneMillisecondOnAnyTimebase)
{
    const DarwinTesting::ScopedTimebase timebase(125, 3);
    EXPECT_EQ(FrameClock().framePeriod(), 24'000u);
}

TEST_F(DextFrameClock, ThreeSnapshotsWaitAndARepeatedFrameIsNotQueued)
{
    ScriptedFrames script{&clock, 100ns, {}};
    std::vector<uint64_t> taken;
    for (uint64_t frame : {1000u, 1000u, 2000u, 3000u, 4000u}) {
        script.boundaryAt(frame - 1);
        frameClock.takeSnapshot(ScriptedFrames::read, &script, noAbort);
        taken.push_back(DarwinClock::hostNow());
    }

    frameClock.applySnapshots(noAbort);

    // Frames 1000, 2000 and 3000 waited and were applied in order; the repeat of 1000 was not queued
    // and 4000 found the buffer full. The two intervals over 1000 frames each, each snapshot taken
    // shortly before the boundary predicted a frame after the one before, gave two samples among the
    // ten.
    EXPECT_EQ(frameClock.predictedHostTime(3000), taken[3]);
    const uint64_t samples = (taken[2] - taken[0]) / 1000 + (taken[3] - taken[2]) / 1000;
    EXPECT_EQ(frameClock.framePeriod(), (8 * 1'000'000 + samples) / 10);
}

TEST_F(DextFrameClock, OneLongIntervalMovesTheAveragedPeriod)
{
    take(100ns, {999, 999, 1000});
    const uint64_t first = DarwinClock::hostNow();
    // The next snapshot is taken three reads after the clock moves on.
    clock.advance(1'000'500'000ns - 300ns);
    take(100ns, {1999, 1999, 2000});
    EXPECT_EQ(DarwinClock::hostNow(), first + 1'000'500'000);

    frameClock.applySnapshots(noAbort);

    EXPECT_EQ(frameClock.framePeriod(), 1'000'050u);
    EXPECT_EQ(frameClock.predictedHostTime(2000), first + 1'000'500'000);
}

// A reader held up between seeing the old frame and the poll that sees the new one must not pass
// for a tight boundary: the snapshot would be late by the pause, and the output block predicted
// from it would come 20 ms plus more than a millisecond after the one before.
TEST_F(DextFrameClock, APauseAfterTheLastOldReadingDoesNotStrayTheBlockTimes)
{
    PausingFrameCounter counter{&clock, DarwinClock::hostNow(), 1us};
    clock.advance(999'500us);
    frameClock.takeSnapshot(PausingFrameCounter::read, &counter, noAbort);
    frameClock.applySnapshots(noAbort);
    const uint64_t firstBlock = frameClock.predictedHostTime(1275);

    clock.advance(19ms);
    counter.firstPaused = 1020;
    counter.lastPaused = 1020;
    counter.pause = 600us;
    frameClock.takeSnapshot(PausingFrameCounter::read, &counter, noAbort);
    frameClock.applySnapshots(noAbort);
    const uint64_t nextBlock = frameClock.predictedHostTime(1295);

    EXPECT_EQ(counter.pauses, 1u) << "the pause was not reached";
    EXPECT_NEAR(double(nextBlock - firstBlock), 20'000'000.0, 10'000.0);
}

struct HoldCase
{
    const char* name;
    uint64_t lastPaused;
    std::chrono::nanoseconds pause;
    // A frame after the held boundaries, predicted from the snapshot taken.
    uint64_t laterFrame;
};

class DextFrameClockHolds : public DextFrameClock, public testing::WithParamInterface<HoldCase>
{};

// The taker is held up at ten boundaries from frame 1000 on. An interrupt at every frame start can
// hold it across the boundary of each of ten tries in a row; a preemption longer than a frame has
// it see the frame number two on, its readings around the jump far apart. Either way a try polls on
// for the next boundary within its 3 ms rather than failing, and the first boundary after the holds
// is taken.
TEST_P(DextFrameClockHolds, TheFirstBoundaryAfterTheHoldsIsTaken)
{
    const uint64_t origin = DarwinClock::hostNow();
    PausingFrameCounter counter{&clock, origin, 1us};
    counter.firstPaused = 1000;
    counter.lastPaused = GetParam().lastPaused;
    counter.pause = GetParam().pause;
    clock.advance(999'500us);
    frameClock.takeSnapshot(PausingFrameCounter::read, &counter, noAbort);
    frameClock.applySnapshots(noAbort);

    EXPECT_EQ(counter.pauses, 10u);
    EXPECT_FALSE(DextTesting::logged(capture, "read timestamp skipped a frame ("));
    EXPECT_FALSE(DextTesting::logged(capture, "DoGetFrameSnapshot FAIL ("));
    ASSERT_TRUE(frameClock.hasSnapshot());
    EXPECT_NEAR(double(frameClock.predictedHostTime(GetParam().laterFrame) - origin),
                double(GetParam().laterFrame) * 1'000'000.0, 10'000.0);
}

// Held 1.5 ms at every other boundary, the taker passes the ten held ones within 20 frames.
INSTANTIATE_TEST_SUITE_P(
    DextHolds, DextFrameClockHolds,
    testing::Values(HoldCase{"AcrossTheBoundaryAtTenInARow", 1009, 15us, 1010},
                    HoldCase{"PreemptedAcrossTwoFramesAtEachBoundary", 1019, 1500us, 1030}),
    [](const testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

class DextFrameClockStarts : public DextFrameClock,
                             public testing::WithParamInterface<SnapshotStartCases::StartCase>
{};

// The first snapshot polls from the moment it is asked for. A later one sleeps until shortly before
// the boundary predicted from the latest snapshot and the period, so that it polls for a moment, and
// catches that boundary; asked for within that moment, or 100 frames on, it polls at once.
TEST_P(DextFrameClockStarts, ATryStartsShortlyBeforeThePredictedBoundary)
{
    PausingFrameCounter counter{&clock, DarwinClock::hostNow() - 500'000, 1us};
    frameClock.takeSnapshot(PausingFrameCounter::read, &counter, noAbort);
    frameClock.applySnapshots(noAbort);
    EXPECT_EQ(counter.reads, SnapshotStartCases::kFirstReads);
    EXPECT_EQ(frameClock.predictedHostTime(1), counter.origin + 1'000'000);

    clock.advanceTo(counter.origin + 1'000'000 + GetParam().after);
    counter.reads = 0;
    frameClock.takeSnapshot(PausingFrameCounter::read, &counter, noAbort);
    frameClock.applySnapshots(noAbort);
    EXPECT_EQ(counter.reads, GetParam().reads);
    EXPECT_EQ(frameClock.predictedHostTime(GetParam().frame), counter.origin + GetParam().frame * 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(DextStarts, DextFrameClockStarts, testing::ValuesIn(SnapshotStartCases::kCases),
                         [](const testing::TestParamInfo<SnapshotStartCases::StartCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DextFrameClock, AnAbortStopsTheTries)
{
    std::atomic<bool> abort{true};
    ScriptedFrames script{&clock, 100ns, {1, 1, 2}};
    frameClock.takeSnapshot(ScriptedFrames::read, &script, abort);
    EXPECT_EQ(script.next, 0u);
    EXPECT_TRUE(DextTesting::logged(capture, "DoGetFrameSnapshot - Abort requested, returning ("));
}

} // namespace
