/*
 * Checks FrameSnapshotStart::SleepUntil against fixed times: each case gives a latest snapshot
 * time and a now, and expects either the host time to sleep until or 0 for an immediate start. The
 * cases cover the bounds: a missing snapshot, one in the future, one exactly a hundred frames old,
 * and a boundary that is exactly the lead away.
 */
#include <SnapshotStart.h>

#include <gtest/gtest.h>

namespace {

using FrameSnapshotStart::SleepUntil;

constexpr uint64_t kPeriod = 1'000'000;
constexpr uint64_t kLead = 100'000;
// Nonzero, because a latest time of 0 means there is no snapshot.
constexpr uint64_t kLatest = 7'000'000'000;

struct StartCase
{
    const char* name;
    uint64_t latest;
    uint64_t now;
    uint64_t sleepUntil;
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrameSnapshotStartTimes : public testing::TestWithParam<StartCase>
{};

// The next boundary predicted after now, less the lead, unless that is now or past, or the latest
// snapshot is missing, in the future or 100 frames old.
TEST_P(FrameSnapshotStartTimes, SleepUntilTheLeadBeforeTheNextPredictedBoundary)
{
    EXPECT_EQ(SleepUntil(GetParam().latest, kPeriod, GetParam().now, kLead), GetParam().sleepUntil);
}

// OnABoundary: (20,000,000 / 1,000,000) + 1 gives 21 periods, so a boundary at now itself does not
// count as the next one. AtTheLead: latest + 21,000,000 - 100,000 equals now, which is not after
// it, so the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Starts, FrameSnapshotStartTimes,
    testing::Values(
        StartCase{"NoSnapshot", 0, kLatest, 0},
        StartCase{"JustAfterTheSnapshot", kLatest, kLatest, kLatest + kPeriod - kLead},
        StartCase{"MidFrameTwentyFramesOn", kLatest, kLatest + 20'300'000, kLatest + 21'000'000 - kLead},
        StartCase{"OnABoundary", kLatest, kLatest + 20'000'000, kLatest + 21'000'000 - kLead},
        StartCase{"WithinTheLead", kLatest, kLatest + 20'950'000, 0},
        StartCase{"AtTheLead", kLatest, kLatest + 20'900'000, 0},
        StartCase{"NinetyNineFramesOn", kLatest, kLatest + 99'000'000, kLatest + 100'000'000 - kLead},
        StartCase{"AHundredFramesOn", kLatest, kLatest + 100'000'000, 0},
        StartCase{"SnapshotInTheFuture", kLatest, kLatest - 1, 0}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace
