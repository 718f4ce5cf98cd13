/*
 * Tests the simulated USB frame counter against a manually advanced host clock: frame and
 * microframe numbers under a deviation in parts per million, microframe start times, skipped
 * frames, read jitter, scripted readings, and reads of its reference made while it changes. SetUp
 * restarts the counter at the current host time, so each test starts at frame 0 and moves it only
 * by advancing the manual clock.
 */
#include <SimUSB/FrameClock.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class FrameClockTest : public testing::Test
{
protected:
    void SetUp() override { frames.restart(DarwinClock::hostNow()); }

    DarwinTesting::ManualClock clock;
    SimUSB::FrameClock frames;
};

struct FrameCase
{
    int32_t ppm;
    std::chrono::nanoseconds elapsed;
    uint64_t frame;
    uint64_t microframe;
};

class FrameNumberTest : public FrameClockTest, public testing::WithParamInterface<FrameCase>
{};

TEST_P(FrameNumberTest, FollowsTheManualClock)
{
    frames.setDeviationPpm(GetParam().ppm);
    clock.advance(GetParam().elapsed);
    EXPECT_EQ(frames.currentFrame(), GetParam().frame);
    EXPECT_EQ(frames.microframeAt(DarwinClock::hostNow()), GetParam().microframe);
    EXPECT_EQ(frames.read().frame, GetParam().frame);
}

// At +1000 ppm a frame lasts 1,001,000 ns, so 1,000,999 ns is still frame 0 in its last microframe
// 7, and 1001 ms is exactly 1000 frames; at -500 ppm a frame lasts 999,500 ns.
INSTANTIATE_TEST_SUITE_P(Periods, FrameNumberTest,
                         testing::Values(FrameCase{0, 0ns, 0, 0}, FrameCase{0, 999'999ns, 0, 7},
                                         FrameCase{0, 1ms, 1, 8}, FrameCase{0, 5'500us, 5, 44},
                                         FrameCase{1000, 1'000'999ns, 0, 7},
                                         FrameCase{1000, 1'001'000ns, 1, 8},
                                         FrameCase{1000, 1001ms, 1000, 8000},
                                         FrameCase{-500, 999'500ns, 1, 8}));

TEST_F(FrameClockTest, MicroframeStartIsTheFirstNanosecondOfTheMicroframe)
{
    frames.setDeviationPpm(300);
    // Checked on both sides: the start itself lands in microframe 12345 and the nanosecond before
    // it in 12344.
    const uint64_t start = frames.microframeStart(12345);
    EXPECT_EQ(frames.microframeAt(start), 12345u);
    EXPECT_EQ(frames.microframeAt(start - 1), 12344u);
}

TEST_F(FrameClockTest, DeviationChangeKeepsTheCountGoing)
{
    clock.advance(10ms);
    // Ten frames pass at 0 ppm; at +100,000 ppm a frame lasts 1.1 ms, so 11 ms adds ten more,
    // giving 20 rather than a count recomputed from the restart.
    frames.setDeviationPpm(100'000);
    EXPECT_EQ(frames.currentFrame(), 10u);
    clock.advance(11ms);
    EXPECT_EQ(frames.currentFrame(), 20u);
}

TEST_F(FrameClockTest, SkipAddsFramesToTheNextReadOnly)
{
    clock.advance(3ms);
    // Frame 3 plus the 2 skipped reads as 5 once, then the counter reads 3 again.
    frames.skipFrames(2);
    EXPECT_EQ(frames.read().frame, 5u);
    EXPECT_EQ(frames.read().frame, 3u);
}

TEST_F(FrameClockTest, JitterSeesTheCounterAtMostThatMuchLate)
{
    clock.advance(1ms);
    // A jitter of 100,000 ns lets a read just past the 1 ms boundary still report frame 0, while
    // its time stays the current host time; 100 us later no read may report frame 0.
    frames.setReadJitter(100'000);
    bool sawOld = false;
    for (int i = 0; i < 200; ++i) {
        const auto reading = frames.read();
        EXPECT_TRUE(reading.frame == 0 || reading.frame == 1);
        EXPECT_EQ(reading.time, DarwinClock::hostNow());
        sawOld = sawOld || reading.frame == 0;
    }
    EXPECT_TRUE(sawOld);
    clock.advance(100us);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(frames.read().frame, 1u);
    }
}

TEST_F(FrameClockTest, ScriptedReadsComeInOrderAndMayAdvanceTheClock)
{
    const uint64_t start = DarwinClock::hostNow();
    // Each scripted reading runs the hook, so two reads advance the clock 20 us; after the script
    // the real counter answers, still in frame 0.
    frames.setScript({{7, 100}, {8, 200}}, [&] { clock.advance(10us); });
    EXPECT_EQ(frames.read(), (SimUSB::FrameReading{7, 100}));
    EXPECT_EQ(frames.read(), (SimUSB::FrameReading{8, 200}));
    EXPECT_EQ(DarwinClock::hostNow(), start + 20'000);
    EXPECT_EQ(frames.read().frame, 0u);
}

// The bus reads the counter's reference without a lock while a test hook changes it: every reading
// is a whole reference as one change left it, never fields of two.
TEST_F(FrameClockTest, ReadersWithoutTheLockSeeEachChangeWhole)
{
    const uint64_t epoch = DarwinClock::hostNow();
    clock.advance(10ms);
    // From the second change on, each change of the loop below leaves the same reference.
    frames.setDeviationPpm(500);
    // setDeviationPpm rebases the reference at 10 ms and restart puts it back at the epoch, so the
    // two references differ in time and microframe, which the asserts confirm and which makes a
    // mixed reading detectable.
    frames.restart(epoch);
    frames.setDeviationPpm(500);
    const SimUSB::FrameClock::Base changed = frames.base();
    frames.restart(epoch);
    const SimUSB::FrameClock::Base restarted = frames.base();
    ASSERT_NE(changed.time, restarted.time);
    ASSERT_NE(changed.microframe, restarted.microframe);

    std::atomic<bool> writing{true};
    std::atomic<uint64_t> torn{0};
    std::vector<std::thread> readers;
    for (int index = 0; index < 3; ++index) {
        readers.emplace_back([&] {
            while (writing.load(std::memory_order_relaxed)) {
                const SimUSB::FrameClock::Base seen = frames.base();
                const bool whole = (seen.time == changed.time && seen.microframe == changed.microframe &&
                                    seen.periodPs == changed.periodPs) ||
                                   (seen.time == restarted.time && seen.microframe == restarted.microframe &&
                                    seen.periodPs == restarted.periodPs);
                torn.fetch_add(whole ? 0 : 1, std::memory_order_relaxed);
            }
        });
    }
    for (int change = 0; change < 20'000; ++change) {
        frames.setDeviationPpm(500);
        frames.restart(epoch);
    }
    writing.store(false, std::memory_order_relaxed);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0u);
}

} // namespace
