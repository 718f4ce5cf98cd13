#include "DeviceFixture.h"
#include "Timebases.h"
#include "ZeroTimeFilter.h"

#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>

using namespace DeviceTesting;
using namespace KorvanDeviceIO;
using namespace PlugInTesting;

namespace {

constexpr uint64_t kFramesPerBlock = 2000;

// The device's zero timestamps on the manual clock.
class ZeroTimestampReports : public DeviceFixture
{
protected:
    std::pair<Float64, UInt64> Report()
    {
        Float64 sampleTime = -1;
        UInt64 hostTime = 0;
        UInt64 seed = 0;
        fDevice->GetZeroTimeStamp(sampleTime, hostTime, seed);
        EXPECT_EQ(seed, 1u);
        return {sampleTime, hostTime};
    }

    // Whether the query comes to report `expected`. A chase-timer pass that a clock advance did not
    // wait for (its wait armed after the advance began) may walk the ring while the query runs: the
    // query reports what the walks before it found, and the next one what this walk finds.
    testing::AssertionResult ComesToReport(const std::pair<Float64, UInt64>& expected)
    {
        std::pair<Float64, UInt64> last;
        if (DarwinTesting::eventually([&] { return (last = Report()) == expected; })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "reports (" << last.first << ", " << last.second << ")";
    }

    DarwinTesting::ManualClock fClock;
};

class ZeroTimestamps : public ZeroTimestampReports
{
protected:
    // Host time counts `ticksPerSecond`.
    explicit ZeroTimestamps(double ticksPerSecond = 1e9) : fTicksPerSecond(ticksPerSecond) {}

    void SetUp() override
    {
        DeviceFixture::SetUp();
        Activate();
        fStart = mach_absolute_time();
        const uint64_t bytesPerFrame =
            uint64_t(fDevice->GetBusBytesPerSample()) * fDevice->GetOutputChannels();
        auto* ring = reinterpret_cast<USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
        for (uint64_t block = 0; block < kRequestBlockCount; ++block) {
            WriteBlockHeader(ring[block],
                             {HostTimeOf(block * kFramesPerBlock), 0, block * kFramesPerBlock * bytesPerFrame,
                              (block + 1) * kFramesPerBlock * bytesPerFrame});
        }
        ASSERT_EQ(fDevice->StartIO(1), 0);
    }

    // The host time of output frame f, as the blocks' host times give it.
    uint64_t HostTimeOf(uint64_t frame) const
    {
        const uint64_t block = frame / kFramesPerBlock;
        const uint64_t blockTime =
            fStart + uint64_t(double(block * kFramesPerBlock) * fTicksPerSecond / 48000.0);
        return blockTime + uint64_t(double(frame - block * kFramesPerBlock) * fTicksPerSecond / 48000.0);
    }

    const double fTicksPerSecond;
    uint64_t fStart = 0;
};

TEST_F(ZeroTimestamps, EachPeriodFromTheBlockThatPassesIt)
{
    // The filter of the device, replayed: the first time is block 0's, then the two periods.
    ZeroTimeFilter filter;
    filter.Reset(16384, 48000);
    int64_t deviation = 0;
    filter.Filter(fStart, 16384, 48000, deviation);
    filter.Filter(HostTimeOf(16384), 16384, 48000, deviation);
    const uint64_t first = filter.LastZeroHostTime();
    filter.Filter(HostTimeOf(32768), 16384, 48000, deviation);
    const uint64_t second = filter.LastZeroHostTime();
    ASSERT_LT(first, second);

    // Right after the start: the first output block.
    EXPECT_EQ(Report(), std::make_pair(0.0, fStart));

    // Both periods are known, neither has come: the report stays.
    fClock.advanceTo(first - 1);
    EXPECT_EQ(Report(), std::make_pair(0.0, fStart));

    // The first has come, the newer one is still ahead: the delay line's newest past entry.
    fClock.advanceTo(first);
    EXPECT_TRUE(ComesToReport({16384.0, first}));
    fClock.advanceTo(second);
    EXPECT_TRUE(ComesToReport({32768.0, second}));
    EXPECT_EQ(Report(), std::make_pair(32768.0, second));
}

// Nothing walked the ring while the driver went round it ten times: every block the walk then
// finds starts after the next period, whose host time is reckoned back from the block's.
TEST_F(ZeroTimestamps, StallLongerThanTheRingReckonsPeriodsBackFromLaterBlocks)
{
    constexpr uint64_t kLaps = 10;
    const uint64_t bytesPerFrame = uint64_t(fDevice->GetBusBytesPerSample()) * fDevice->GetOutputChannels();
    auto* ring = reinterpret_cast<USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
    for (uint64_t block = 0; block < kRequestBlockCount; ++block) {
        const uint64_t first = (kLaps * kRequestBlockCount + block) * kFramesPerBlock;
        WriteBlockHeader(ring[block], {HostTimeOf(first), 0, first * bytesPerFrame,
                                       (first + kFramesPerBlock) * bytesPerFrame});
    }
    fClock.advanceTo(HostTimeOf((kLaps + 1) * kRequestBlockCount * kFramesPerBlock));

    // Blocks 1 to 19 give one period each, all of them long before the block.
    const auto [sampleTime, hostTime] = Report();
    EXPECT_EQ(sampleTime, 19 * 16384.0);
    EXPECT_NEAR(double(hostTime), double(HostTimeOf(19 * 16384)), 20000.0);
}

TEST_F(ZeroTimestamps, RestartWalksFromTheFirstBlock)
{
    fClock.advanceTo(HostTimeOf(32768) + 1);
    EXPECT_EQ(Report().first, 32768.0);
    fDevice->StopAudio();
    ASSERT_EQ(fDevice->StartAudio(), 0);
    const auto [sampleTime, hostTime] = Report();
    EXPECT_EQ(sampleTime, 32768.0) << "both periods again, from block 0 on";
    EXPECT_NEAR(double(hostTime), double(HostTimeOf(32768)), 20000.0);
}

// A thread of ordinary priority walks the ring as the chase timer does and then holds the lock, as
// long as it likes: the IO thread's query does not wait for it, and reports what the walk found. So
// does the next query once the lock is free.
TEST_F(ZeroTimestamps, QueryNeverWaitsForAWalkOnAnotherThread)
{
    fClock.advanceTo(HostTimeOf(32768) + 1);
    std::unique_lock<std::recursive_mutex> walk(fDevice->GetZeroTimeLock());
    fDevice->UpdateZeroTimes();
    auto query = std::async(std::launch::async, [this] { return Report(); });
    const bool returned = query.wait_for(DarwinTesting::kPollLimit) == std::future_status::ready;
    walk.unlock();
    EXPECT_TRUE(returned) << "the query waited for the lock";
    const auto held = query.get();
    const auto newest = std::make_pair(32768.0, HostTimeOf(32768));
    if (returned) {
        EXPECT_EQ(held, newest);
    }
    EXPECT_EQ(Report(), newest);
}

class ZeroTimestampsOnTimebase : public ZeroTimestamps, public testing::WithParamInterface<Timebase>
{
protected:
    ZeroTimestampsOnTimebase() : ZeroTimestamps(double(GetParam().Ticks(1000000000))) {}

    DarwinTesting::ScopedTimebase fTimebase{GetParam().numer, GetParam().denom};
};

INSTANTIATE_TEST_SUITE_P(Timebases, ZeroTimestampsOnTimebase, testing::ValuesIn(kTimebases));

// A period's host time lies its frames' duration into the block that passes it: the first one 384
// frames, 8 ms, into block 8, which 125 / 3 counts as 192,000 ticks. Periods come every 341 ms.
TEST_P(ZeroTimestampsOnTimebase, PeriodsAreReckonedInTicksFromTheirBlocks)
{
    fClock.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(ComesToReport({16384.0, HostTimeOf(16384)}));
    fClock.advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(ComesToReport({32768.0, HostTimeOf(32768)}));
}

} // namespace

namespace {

using SteppedZeroTimestamps = ZeroTimestampReports;

// On the stepped driver: right after the start the report is output block 0's host time; the
// periods move on while the driver writes, and stay once it has stopped.
TEST_F(SteppedZeroTimestamps, FollowTheDriversHostTimesAndStayWhenItStops)
{
    Activate();
    ASSERT_EQ(StartOnSteppedDriver(SteppedFormat(fClock, false)), 0);
    const auto* ring = reinterpret_cast<const USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
    EXPECT_EQ(Report(), std::make_pair(0.0, ReadBlockHeader(ring[0]).fHostTime));

    fService.advance(8 * 1000);
    EXPECT_GE(Report().first, 16384.0);
    fService.stopWriting();
    fService.advance(8 * 1000);
    const auto stalled = Report();
    fService.advance(8 * 1000);
    EXPECT_EQ(Report(), stalled) << "a period without the driver's host times";
}

} // namespace
