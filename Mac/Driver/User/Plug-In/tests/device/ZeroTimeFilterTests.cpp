#include "ZeroTimeFilter.h"

#include <DarwinTesting/ScopedTimebase.h>
#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kPeriod = 16384;
constexpr uint32_t kRate = 48000;
constexpr uint64_t kIdealPeriod = 341333333; // 16384 frames at 48 kHz, in ns
constexpr uint64_t kStart = 5000000000;

TEST(ZeroTimeFilter, ResetStartsTheAverageAtTheIdealPeriod)
{
    const struct
    {
        uint32_t period;
        uint32_t rate;
        uint64_t average;
    } cases[] = {{16384, 44100, 371519274},
                 {16384, 48000, 341333333},
                 {32768, 96000, 341333333},
                 {65536, 192000, 341333333},
                 {65536, 176400, 371519274}};
    for (const auto& testCase : cases) {
        ZeroTimeFilter filter;
        filter.Reset(testCase.period, testCase.rate);
        EXPECT_EQ(filter.Average(), testCase.average) << testCase.rate;
        EXPECT_EQ(filter.Sum(), 10 * testCase.average) << testCase.rate;
        EXPECT_EQ(filter.LastZeroHostTime(), 0u);
    }
}

TEST(ZeroTimeFilter, AveragesTimesNearTheIdealAndTakesOthersRaw)
{
    ZeroTimeFilter filter;
    filter.Reset(kPeriod, kRate);
    int64_t deviation = 0;

    // The first time only sets the last zero time.
    EXPECT_TRUE(filter.Filter(kStart, kPeriod, kRate, deviation));
    EXPECT_EQ(filter.LastZeroHostTime(), kStart);
    EXPECT_EQ(filter.Average(), kIdealPeriod);

    // 50 us late: averaged over ten periods.
    const uint64_t measured = kIdealPeriod + 50000;
    EXPECT_TRUE(filter.Filter(kStart + measured, kPeriod, kRate, deviation));
    EXPECT_EQ(filter.Sum(), 10 * kIdealPeriod + 50000);
    EXPECT_EQ(filter.Average(), kIdealPeriod + 5000);
    EXPECT_EQ(filter.LastZeroHostTime(), kStart + kIdealPeriod + 5000);

    // 150 us late: taken as it stands, the average kept.
    const uint64_t late = filter.LastZeroHostTime() + kIdealPeriod + 150000;
    EXPECT_FALSE(filter.Filter(late, kPeriod, kRate, deviation));
    EXPECT_EQ(deviation, 150);
    EXPECT_EQ(filter.LastZeroHostTime(), late);
    EXPECT_EQ(filter.Average(), kIdealPeriod + 5000);

    // Early by as much, and a time before the last one, are taken raw too.
    const uint64_t early = late + kIdealPeriod - 150000;
    EXPECT_FALSE(filter.Filter(early, kPeriod, kRate, deviation));
    EXPECT_EQ(deviation, -149);
    EXPECT_FALSE(filter.Filter(early - 1000, kPeriod, kRate, deviation));
    EXPECT_EQ(filter.LastZeroHostTime(), early - 1000);
}

// Host times are ticks of the host's timebase; the window and the deviations are real durations.
// 125 / 3 counts 24 ticks a microsecond, and the ideal period of 341,333,333 ns is 8,192,000 ticks.
TEST(ZeroTimeFilter, TicksOfAnyTimebaseAreFilteredByTheirDuration)
{
    const struct
    {
        uint32_t numer;
        uint32_t denom;
        uint64_t microsecond;
        uint64_t idealPeriod;
    } cases[] = {{1, 1, 1000, kIdealPeriod}, {125, 3, 24, 8192000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numer) + "/" + std::to_string(c.denom));
        const DarwinTesting::ScopedTimebase timebase(c.numer, c.denom);
        ZeroTimeFilter filter;
        filter.Reset(kPeriod, kRate);
        EXPECT_EQ(filter.Average(), c.idealPeriod);
        int64_t deviation = 0;
        EXPECT_TRUE(filter.Filter(kStart, kPeriod, kRate, deviation));

        // 50 us late: averaged.
        EXPECT_TRUE(filter.Filter(kStart + c.idealPeriod + 50 * c.microsecond, kPeriod, kRate, deviation));
        EXPECT_EQ(filter.Average(), c.idealPeriod + 5 * c.microsecond);
        const uint64_t last = kStart + c.idealPeriod + 5 * c.microsecond;
        EXPECT_EQ(filter.LastZeroHostTime(), last);

        // 150 us late and early: taken raw.
        const uint64_t late = last + c.idealPeriod + 150 * c.microsecond;
        EXPECT_FALSE(filter.Filter(late, kPeriod, kRate, deviation));
        EXPECT_EQ(deviation, 150);
        const uint64_t early = late + c.idealPeriod - 150 * c.microsecond;
        EXPECT_FALSE(filter.Filter(early, kPeriod, kRate, deviation));
        EXPECT_EQ(deviation, -149);

        // 1 ms before the last time: taken raw, a whole period and 1 ms short.
        const uint64_t backwards = early - 1000 * c.microsecond;
        EXPECT_FALSE(filter.Filter(backwards, kPeriod, kRate, deviation));
        EXPECT_EQ(deviation, -342333);
        EXPECT_EQ(filter.LastZeroHostTime(), backwards);
        EXPECT_EQ(filter.Average(), c.idealPeriod + 5 * c.microsecond);
    }
}

} // namespace
