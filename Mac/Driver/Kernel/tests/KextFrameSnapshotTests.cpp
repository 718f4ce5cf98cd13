#include "FrameSnapshots.h"

#include <SnapshotStartCases.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <DarwinTesting/WaitUntilHook.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kBase = 5'000'000'000;

// Frame readings from a script, times as offsets from kBase; each read first moves the manual
// clock on by `step`, and past the script's end a read sees frame 0 at time 0.
struct ScriptedReader
{
    static uint64_t read(void* context, AbsoluteTime* time)
    {
        auto* self = static_cast<ScriptedReader*>(context);
        self->clock->advance(self->step);
        if (self->next == self->readings.size()) {
            *time = 0;
            return 0;
        }
        const auto [frame, offset] = self->readings[self->next++];
        *time = kBase + offset;
        return frame;
    }

    DarwinTesting::ManualClock* clock;
    std::chrono::nanoseconds step;
    std::vector<std::pair<uint64_t, uint64_t>> readings;
    size_t next = 0;
};

// A frame counter on the manual clock, one frame a millisecond from `origin`: each read moves the
// clock on by 1 us first, and is counted.
struct ClockFrames
{
    static uint64_t read(void* context, AbsoluteTime* time)
    {
        auto* self = static_cast<ClockFrames*>(context);
        self->clock->advance(1us);
        ++self->reads;
        *time = DarwinClock::hostNow();
        return (*time - self->origin) / 1'000'000;
    }

    DarwinTesting::ManualClock* clock;
    uint64_t origin;
    size_t reads = 0;
};

class KextFrameSnapshots : public testing::Test
{
protected:
    bool take(FrameSnapshots& snapshots, std::vector<std::pair<uint64_t, uint64_t>> readings,
              std::chrono::nanoseconds step = 1us)
    {
        ScriptedReader reader{&fClock, step, std::move(readings)};
        const bool caught = snapshots.Take(&ScriptedReader::read, &reader);
        fReadsLeft = reader.readings.size() - reader.next;
        return caught;
    }
    bool take(std::vector<std::pair<uint64_t, uint64_t>> readings, std::chrono::nanoseconds step = 1us)
    {
        return take(fSnapshots, std::move(readings), step);
    }
    // One try that catches the start of `frame` at `offset`.
    bool takeBoundary(FrameSnapshots& snapshots, uint64_t frame, uint64_t offset)
    {
        return take(snapshots, {{frame - 1, offset - 100}, {frame, offset}});
    }
    bool takeBoundary(uint64_t frame, uint64_t offset) { return takeBoundary(fSnapshots, frame, offset); }
    size_t count(const std::string& line) const
    {
        const auto lines = fLog.texts(DarwinTesting::LogSource::OSLog);
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    // The snapshot the predictions follow, seen through them at a period of `period`.
    void expectCurrent(uint64_t frame, uint64_t offset, uint64_t period = 1'000'000)
    {
        EXPECT_EQ(fSnapshots.Period(), period);
        EXPECT_EQ(fSnapshots.FrameToHostTime(frame), kBase + offset);
        EXPECT_EQ(fSnapshots.FrameToHostTime(frame + 20), kBase + offset + 20 * period);
    }

    DarwinTesting::ManualClock fClock;
    // The snapshot side sleeps on this thread, which moves the clock through its sleep.
    const DarwinTesting::WaitUntilHook fSleeps{[this](uint64_t hostTime) { fClock.advanceTo(hostTime); }};
    DarwinTesting::LogCapture fLog;
    FrameSnapshots fSnapshots;
    size_t fReadsLeft = 0;
};

struct TryCase
{
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> readings;
    std::chrono::nanoseconds step;
    // The snapshot taken; readings the tries left unread; "read timestamp skipped a frame" lines.
    std::pair<uint64_t, uint64_t> snapshot;
    size_t left;
    size_t skipped;
    // The host's timebase: the readings' times are its ticks.
    uint32_t numer = 1;
    uint32_t denom = 1;
};

void PrintTo(const TryCase& c, std::ostream* out)
{
    *out << c.name;
}

class KextFrameSnapshotTries : public KextFrameSnapshots, public testing::WithParamInterface<TryCase>
{};

// A try reads frame i, then polls for 3 ms at most: i + 1 within 10 us of the reading before it is
// the snapshot, a later frame within 10 us ends the try with a log line, a wider gap leaves the try
// polling for the boundary after the frame it read, and i again is the new earlier reading. A
// timebase of 1 / 1 counts nanoseconds; 125 / 3 counts 24 ticks a microsecond, so 10 us are 240
// ticks and 3 ms are 72,000.
INSTANTIATE_TEST_SUITE_P(
    Readings, KextFrameSnapshotTries,
    testing::Values(
        TryCase{"TheNextFrameAtOnce", {{100, 0}, {101, 1'000}, {300, 0}}, 1us, {101, 1'000}, 1, 0},
        TryCase{"AGapOf10000Succeeds", {{100, 0}, {101, 10'000}}, 1us, {101, 10'000}, 0, 0},
        TryCase{"AGapOf10001WaitsForTheNextBoundary",
                {{100, 0}, {101, 10'001}, {101, 1'000'000}, {102, 1'000'005}},
                1us,
                {102, 1'000'005},
                0,
                0},
        TryCase{"AWaitForTheNextBoundaryEndsAtTheDeadline",
                {{100, 0}, {101, 15'000}, {101, 20'000}, {300, 0}, {301, 5}},
                1500us,
                {301, 5},
                0,
                0},
        TryCase{"ARepeatedFrameUpdatesTheTime",
                {{100, 0}, {100, 5'000}, {100, 9'000}, {101, 19'000}},
                1us,
                {101, 19'000},
                0,
                0},
        TryCase{"ASkippedFrameFailsTheTry", {{100, 0}, {102, 100}, {103, 0}, {104, 5}}, 1us, {104, 5}, 0, 1},
        // Readings 1.5 ms apart: the loop was held up across two boundaries, not the counter.
        TryCase{"AFrameSkippedAcrossAHoldWaitsForTheNextBoundary",
                {{100, 0}, {102, 1'500'000}, {103, 1'500'004}, {300, 0}},
                1us,
                {103, 1'500'004},
                1,
                0},
        // Read at 2,999,999 units, still before the deadline: one more reading belongs to the try.
        TryCase{"PollingGoesOnUntilTheDeadline",
                {{100, 0}, {100, 1}, {100, 2}, {300, 0}, {301, 5}},
                2'999'999ns,
                {301, 5},
                0,
                0},
        // Read at 3,000,000 units: the try ends there, and the next one starts with a new frame.
        TryCase{"TheDeadlineEndsATry", {{100, 0}, {100, 1}, {300, 0}, {301, 5}}, 3ms, {301, 5}, 0, 0},
        TryCase{"AGapOf10usIn24MHzTicksSucceeds", {{100, 0}, {101, 240}}, 1us, {101, 240}, 0, 0, 125, 3},
        TryCase{"AGapOf241TicksWaitsForTheNextBoundary",
                {{100, 0}, {101, 241}, {101, 24'000}, {102, 24'005}},
                1us,
                {102, 24'005},
                0,
                0,
                125,
                3},
        // 71,997 ticks after the try's start: still before its 3 ms.
        TryCase{"PollingGoesOnUntilTheDeadlineIn24MHzTicks",
                {{100, 0}, {100, 1}, {100, 2}, {300, 0}, {301, 5}},
                2'999'875ns,
                {301, 5},
                0,
                0,
                125,
                3},
        TryCase{"TheDeadlineIn24MHzTicksEndsATry",
                {{100, 0}, {100, 1}, {300, 0}, {301, 5}},
                3ms,
                {301, 5},
                0,
                0,
                125,
                3}),
    [](const testing::TestParamInfo<TryCase>& info) { return std::string(info.param.name); });

TEST_P(KextFrameSnapshotTries, TheSnapshotIsTheBoundaryATryCaught)
{
    const TryCase& c = GetParam();
    const DarwinTesting::ScopedTimebase timebase(c.numer, c.denom);
    ASSERT_TRUE(take(c.readings, c.step));
    fSnapshots.Update();
    EXPECT_EQ(fSnapshots.FrameToHostTime(c.snapshot.first), kBase + c.snapshot.second);
    EXPECT_EQ(fReadsLeft, c.left);
    EXPECT_EQ(count("read timestamp skipped a frame\n"), c.skipped);
    EXPECT_EQ(count("UpdateFrameTimestamps FAIL\n"), 0u);
}

class KextFrameSnapshotStarts : public KextFrameSnapshots,
                                public testing::WithParamInterface<SnapshotStartCases::StartCase>
{};

// The first snapshot polls from the moment it is asked for. A later one sleeps until shortly before
// the boundary predicted from the latest snapshot and the period, so that it polls for a moment, and
// catches that boundary; asked for within that moment, or 100 frames on, it polls at once.
TEST_P(KextFrameSnapshotStarts, ATryStartsShortlyBeforeThePredictedBoundary)
{
    ClockFrames frames{&fClock, DarwinClock::hostNow() - 500'000};
    ASSERT_TRUE(fSnapshots.Take(&ClockFrames::read, &frames));
    fSnapshots.Update();
    EXPECT_EQ(frames.reads, SnapshotStartCases::kFirstReads);
    EXPECT_EQ(fSnapshots.FrameToHostTime(1), frames.origin + 1'000'000);

    fClock.advanceTo(frames.origin + 1'000'000 + GetParam().after);
    frames.reads = 0;
    ASSERT_TRUE(fSnapshots.Take(&ClockFrames::read, &frames));
    fSnapshots.Update();
    EXPECT_EQ(frames.reads, GetParam().reads);
    EXPECT_EQ(fSnapshots.FrameToHostTime(GetParam().frame), frames.origin + GetParam().frame * 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Starts, KextFrameSnapshotStarts, testing::ValuesIn(SnapshotStartCases::kCases),
                         [](const testing::TestParamInfo<SnapshotStartCases::StartCase>& info) {
                             return std::string(info.param.name);
                         });

// Ten failed tries give up with one line and leave nothing to fold in; nine leave the tenth.
TEST_F(KextFrameSnapshots, TenFailedTriesGiveUp)
{
    std::vector<std::pair<uint64_t, uint64_t>> skipping;
    for (int i = 0; i < 9; ++i) {
        skipping.insert(skipping.end(), {{100, 0}, {102, 0}});
    }
    std::vector<std::pair<uint64_t, uint64_t>> lastCatches = skipping;
    lastCatches.insert(lastCatches.end(), {{200, 0}, {201, 7}});
    ASSERT_TRUE(take(lastCatches));
    fSnapshots.Update();
    expectCurrent(201, 7);

    skipping.insert(skipping.end(), {{300, 0}, {302, 0}, {400, 0}, {401, 7}});
    EXPECT_FALSE(take(skipping));
    EXPECT_EQ(fReadsLeft, 2u);
    EXPECT_EQ(count("read timestamp skipped a frame\n"), 19u);
    EXPECT_EQ(count("UpdateFrameTimestamps FAIL\n"), 1u);
    fSnapshots.Update();
    expectCurrent(201, 7);
}

// An interrupt at every frame start can hold the snapshot loop up across the boundary of each of
// ten tries in a row: a try held up at one boundary polls on for the next, and the one after ten held
// boundaries is caught.
TEST_F(KextFrameSnapshots, TenHeldBoundariesInARowLeaveTheEleventh)
{
    std::vector<std::pair<uint64_t, uint64_t>> readings;
    for (uint64_t frame = 100; frame < 110; ++frame) {
        const uint64_t lastOld = (frame - 100) * 1'000'000;
        readings.insert(readings.end(), {{frame, lastOld}, {frame + 1, lastOld + 15'000}});
    }
    readings.insert(readings.end(), {{110, 10'000'000}, {111, 10'000'005}});
    ASSERT_TRUE(take(readings));
    fSnapshots.Update();
    expectCurrent(111, 10'000'005);
    EXPECT_EQ(count("UpdateFrameTimestamps FAIL\n"), 0u);
}

// Three snapshots wait for the bus side, a fourth is dropped, and each update folds in the oldest
// one only.
TEST_F(KextFrameSnapshots, ThreeSnapshotsWaitAndEachUpdateFoldsInOne)
{
    EXPECT_FALSE(fSnapshots.HasCurrent());
    for (uint64_t frame = 101; frame <= 104; ++frame) {
        ASSERT_TRUE(takeBoundary(frame, (frame - 100) * 1'000'000));
    }
    for (uint64_t frame = 101; frame <= 103; ++frame) {
        fSnapshots.Update();
        expectCurrent(frame, (frame - 100) * 1'000'000);
    }
    fSnapshots.Update();
    expectCurrent(103, 3'000'000);
}

// A boundary caught again for the frame of the latest snapshot is not queued.
TEST_F(KextFrameSnapshots, TheLatestFrameAgainIsNotQueued)
{
    ASSERT_TRUE(takeBoundary(101, 1'000'000));
    fSnapshots.Update();
    ASSERT_TRUE(takeBoundary(101, 1'004'000));
    fSnapshots.Update();
    expectCurrent(101, 1'000'000);
    ASSERT_TRUE(takeBoundary(102, 2'000'000));
    fSnapshots.Update();
    expectCurrent(102, 2'000'000);
}

// The period is the mean of the last four samples: one of 1,000,500 units a frame moves it from
// 1,000,000 to 1,000,125, and four of them to 1,000,500.
TEST_F(KextFrameSnapshots, ThePeriodIsTheMeanOfTheLastFourSamples)
{
    ASSERT_TRUE(takeBoundary(100, 0));
    fSnapshots.Update();
    ASSERT_TRUE(takeBoundary(110, 10'005'000));
    fSnapshots.Update();
    expectCurrent(110, 10'005'000, 1'000'125);
    for (uint64_t frame = 111; frame <= 113; ++frame) {
        ASSERT_TRUE(takeBoundary(frame, 10'005'000 + (frame - 110) * 1'000'500));
        fSnapshots.Update();
    }
    expectCurrent(113, 10'005'000 + 3 * 1'000'500, 1'000'500);
}

// Until snapshots measure it, a frame lasts 1 ms of host time, 24,000 ticks at 125 / 3; one sample
// of 1 ms + 5 us moves the mean of four by a quarter of the 5 us.
TEST_F(KextFrameSnapshots, APeriodStartsAtOneMillisecondOnAnyTimebase)
{
    const struct
    {
        uint32_t numer;
        uint32_t denom;
        uint64_t millisecond;
        uint64_t fiveMicroseconds;
    } cases[] = {{1, 1, 1'000'000, 5'000}, {125, 3, 24'000, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numer) + "/" + std::to_string(c.denom));
        const DarwinTesting::ScopedTimebase timebase(c.numer, c.denom);
        FrameSnapshots snapshots;
        EXPECT_EQ(snapshots.Period(), c.millisecond);
        ASSERT_TRUE(takeBoundary(snapshots, 100, 0));
        snapshots.Update();
        EXPECT_EQ(snapshots.FrameToHostTime(110), kBase + 10 * c.millisecond);
        ASSERT_TRUE(takeBoundary(snapshots, 110, 10 * (c.millisecond + c.fiveMicroseconds)));
        snapshots.Update();
        EXPECT_EQ(snapshots.Period(), c.millisecond + c.fiveMicroseconds / 4);
    }
}

} // namespace
