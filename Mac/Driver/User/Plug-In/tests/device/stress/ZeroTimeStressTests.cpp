#include "DeviceFixture.h"
#include "IORunner.h"
#include "Latched.h"
#include "SA_PlugInInterface.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace DeviceTesting;
using namespace KorvanInterface;
using namespace PlugInTesting;

namespace {

struct Pair
{
    uint64_t fSampleTime = 0;
    uint64_t fHostTime = 0;

    bool operator==(const Pair&) const = default;
};

// One writer stores pairs that belong together while readers load: every load is a pair that was
// stored, and none older than one loaded before it.
TEST(LatchedStress, LoadsArePairsStoredInOrder)
{
    constexpr uint64_t kStores = 200000;
    Latched<Pair> latch;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> backwards{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&] {
            uint64_t last = 0;
            while (!done) {
                const Pair value = latch.Load();
                torn += value.fHostTime != (value.fSampleTime == 0 ? 0 : 3 * value.fSampleTime + 1) ? 1 : 0;
                backwards += value.fSampleTime < last ? 1 : 0;
                last = value.fSampleTime;
            }
        });
    }
    for (uint64_t sample = 1; sample <= kStores; ++sample) {
        latch.Store({sample, 3 * sample + 1});
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(latch.Load(), (Pair{kStores, 3 * kStores + 1}));
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(backwards.load(), 0u);
}

class ZeroTimeStress : public DeviceFixture
{};

// The audio server's IO cycles run while threads of ordinary priority chase and walk the zero times
// as the chase timer does, and hold the zero-time lock as long as they like: the cycles go on, and
// the zero timestamps they follow move on a period at a time and never back.
TEST_F(ZeroTimeStress, TimerWalkAgainstIOCycles)
{
    SA_DeviceUSB& device = ActivateStreaming();
    const UInt32 period = device.GetZeroTimeSamplePeriod();

    std::atomic<uint64_t> newest{0};
    std::atomic<uint64_t> offPeriod{0};
    std::atomic<uint64_t> backwards{0};
    const IOConfiguration io{fDeviceID,
                             1,
                             512,
                             48000,
                             16,
                             16,
                             {{device.GetInputStreamID(), true, 4 * device.GetInputChannels()},
                              {device.GetOutputStreamID(), false, 4 * device.GetOutputChannels()}}};
    IORunner runner(
        SA_DriverRef(), io,
        [](const AudioServerPlugInIOCycleInfo&, const std::vector<IOBuffer>&, std::vector<IOBuffer>&) {},
        [&](const IOCycleTiming& timing) {
            const auto sample = uint64_t(timing.fZeroSampleTime);
            offPeriod += sample % period != 0 ? 1 : 0;
            backwards += sample < newest ? 1 : 0;
            newest = sample;
        });
    ASSERT_EQ(runner.Start(), 0);

    std::atomic<bool> stop{false};
    std::thread walker([&] {
        while (!stop) {
            device.ChaseInput();
            device.UpdateZeroTimes();
        }
    });
    std::thread holder([&] {
        while (!stop) {
            {
                std::lock_guard<std::recursive_mutex> lock(device.GetZeroTimeLock());
                std::this_thread::yield();
            }
            std::this_thread::yield();
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (newest < 2 * period && !runner.EndedByPlugIn() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    stop = true;
    walker.join();
    holder.join();
    runner.Stop();
    EXPECT_GE(newest.load(), 2u * period) << "the zero timestamps did not move on";
    EXPECT_FALSE(runner.EndedByPlugIn());
    EXPECT_EQ(offPeriod.load(), 0u);
    EXPECT_EQ(backwards.load(), 0u);
    EXPECT_GT(device.GetIOCycleTimes().Summarize().fCycles, 10u);
}

} // namespace
