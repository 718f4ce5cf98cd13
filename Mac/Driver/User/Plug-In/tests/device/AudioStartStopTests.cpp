/*
 * Tests how a USB device starts and stops audio against a fake kernel service. The tests cover the
 * streaming-header mode chosen from the driver's reported version, the buffer sync offset, and the
 * return of ring mappings when a mapping or the run-state start fails. They also cover the timeout
 * when output block 0 never gets a host time or gets one too far ahead, and zero-time queries
 * racing sleep and wake. A ManualClock lets tests move host time by hand, and the timebase suite
 * repeats its tests for each row of kTimebases. After a failed start, the tests check for one run
 * stop and for no client mapping of either ring.
 */
#include "DeviceFixture.h"
#include "Timebases.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <IOKit/IOReturn.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

using namespace DeviceTesting;
using namespace KorvanDeviceIO;
using namespace PlugInTesting;

namespace {

class AudioStartStop : public DeviceFixture
{
protected:
    USBRequestBlock* InputRing()
    {
        // The input ring as the fake service holds it, viewed as request blocks.
        return reinterpret_cast<USBRequestBlock*>(fService.ring(kInputRingMemoryType));
    }

    int Calls(uint32_t selector) const
    {
        // Counts how often the device sent this selector to the service.
        const auto calls = AudioCalls();
        return int(std::count(calls.begin(), calls.end(), selector));
    }

    bool InputDataAll(uint8_t value)
    {
        // True when every data byte of every block in the input ring equals value; the block
        // headers are not read.
        USBRequestBlock* ring = InputRing();
        for (std::size_t block = 0; block < kRequestBlockCount; ++block) {
            const uint8_t* data = ring[block].fBuffer;
            if (std::any_of(data, data + kRequestDataSizeBytes,
                            [value](uint8_t byte) { return byte != value; })) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(AudioStartStop, HeaderModeByTheDriversAnswer)
{
    // Headers are enabled, with one enable call, only for driver versions 1 and 2. With headers
    // on, the start zeroes the input ring's data; with headers off, whether for no version or for
    // versions 0 and 3, it fills the data with kStalePacketByte.
    const struct
    {
        const char* name;
        std::optional<uint8_t> version;
        bool enabled;
        int enables;
        uint8_t ringData;
    } cases[] = {
        {"kernel extension", std::nullopt, false, 0, kStalePacketByte},
        {"version 0", uint8_t(0), false, 0, kStalePacketByte},
        {"version 1", uint8_t(1), true, 1, 0},
        {"version 2", uint8_t(2), true, 1, 0},
        {"version 3", uint8_t(3), false, 0, kStalePacketByte},
    };
    SA_DeviceUSB& device = Activate();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fService.setStreamingHeadersVersion(testCase.version);
        // 0x55 marks the bytes the start has not rewritten, so the ring check shows whether the
        // start wrote every data byte.
        std::memset(static_cast<void*>(InputRing()), 0x55, kRequestRingSizeBytes);
        const int enablesBefore = Calls(kSetStreamingHeadersEnable);
        SubmitFirstOutputBlock();
        ASSERT_EQ(device.StartAudio(), 0);
        EXPECT_EQ(device.AreStreamingHeadersEnabled(), testCase.enabled);
        EXPECT_EQ(Calls(kSetStreamingHeadersEnable) - enablesBefore, testCase.enables);
        EXPECT_TRUE(InputDataAll(testCase.ringData));
        device.StopAudio();
    }
}

TEST_F(AudioStartStop, SyncOffsetIs300ms)
{
    const struct
    {
        uint32_t rate;
        uint64_t offset;
    } cases[] = {{48000, 14400}, {44100, 13230}, {96000, 28800}};
    for (const auto& testCase : cases) {
        // The clock source's current value sets the device's rate, so each rate is read by a newly
        // activated device.
        fService.setCurValue(KorvanInterface::Entity::kClockSource, 1, RateBytes(testCase.rate));
        SA_DeviceUSB& device = Activate();
        SubmitFirstOutputBlock();
        ASSERT_EQ(device.StartAudio(), 0);
        EXPECT_EQ(device.GetBufferSyncOffsetSamples(), testCase.offset) << testCase.rate;
        device.StopAudio();
        device.Deactivate();
        // The device is unmapped and fDevice cleared before the next case activates another
        // device.
        SA_ObjectMap::UnmapObject(fDeviceID, fDevice);
        fDevice = nullptr;
    }
}

TEST_F(AudioStartStop, FailedMappingsAreGivenBack)
{
    using Mapping = FakeKernelService::Mapping;
    const struct
    {
        uint32_t memoryType;
        Mapping mapping;
    } cases[] = {{kInputRingMemoryType, Mapping::Fails},
                 {kInputRingMemoryType, Mapping::Short},
                 {kOutputRingMemoryType, Mapping::Fails},
                 {kOutputRingMemoryType, Mapping::Short}};
    // Each ring in turn fails to map or maps short. The start must return kIOReturnError with
    // neither ring mapped and no run-state start.
    SA_DeviceUSB& device = Activate();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.memoryType) +
                     (testCase.mapping == Mapping::Fails ? " fails" : " short"));
        fService.setMapping(testCase.memoryType, testCase.mapping);
        EXPECT_EQ(device.StartAudio(), OSStatus(kIOReturnError));
        EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
        EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);
        EXPECT_TRUE(fService.runStarts().empty());
        // The mapping is made whole again, so each case has only its own fault.
        fService.setMapping(testCase.memoryType, Mapping::Whole);
    }
    // With both mappings whole, the start maps each ring once, and StopAudio gives both back.
    SubmitFirstOutputBlock();
    ASSERT_EQ(device.StartAudio(), 0);
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 1);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 1);
    device.StopAudio();
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);
}

TEST_F(AudioStartStop, RefusedRunStateGivesTheRingsBack)
{
    SA_DeviceUSB& device = Activate();
    // The run-state start is refused. Both rings must be unmapped again, and once the refusal is
    // cleared the next start succeeds.
    fService.setRunStateStartResult(kIOReturnError);
    SubmitFirstOutputBlock();
    EXPECT_EQ(device.StartAudio(), OSStatus(kIOReturnError));
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);
    fService.setRunStateStartResult(0);
    EXPECT_EQ(device.StartAudio(), 0);
}

class AudioStartStopOnManualClock : public AudioStartStop
{
protected:
    DarwinTesting::ManualClock fClock;
};

TEST_F(AudioStartStopOnManualClock, OutputThatNeverStartsTimesOutAfter200ms)
{
    SA_DeviceUSB& device = Activate();
    // The start fails with a timeout, stops the run once and gives back both rings; the following
    // start, with output submitted, succeeds.
    EXPECT_EQ(StartWithoutOutput(fClock), OSStatus(kIOReturnTimeout));
    EXPECT_EQ(fService.runStops(), 1);
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);
    SubmitFirstOutputBlock();
    EXPECT_EQ(device.StartAudio(), 0) << "the next start works";
}

// The driver streams, but output block 0 never gets a host time.
TEST_F(AudioStartStopOnManualClock, OutputBlockZeroWithoutHostTimeFailsTheStartAfter200ms)
{
    Activate();
    // The stepped driver streams, but block 0 stays untimed. The start returns no sooner than
    // kStartDeadlineNs, measured with mach_absolute_time, and leaves the run state at 0.
    StreamFormat untimed = SteppedFormat(fClock, false);
    untimed.fOutputBlock0Untimed = true;
    const uint64_t begin = mach_absolute_time();
    EXPECT_EQ(StartOnSteppedDriver(untimed), OSStatus(kIOReturnTimeout));
    EXPECT_GE(mach_absolute_time() - begin, SA_DeviceUSB::kStartDeadlineNs);
    EXPECT_EQ(fService.runState(), 0u);
    EXPECT_EQ(fService.runStops(), 1);
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);
    EXPECT_EQ(StartOnSteppedDriver(SteppedFormat(fClock, false)), 0) << "the next start works";
}

// Host time counts ticks of the row's timebase; the start's poll, its limit and the ring's duration
// are real durations.
class AudioStartStopOnTimebase : public AudioStartStop, public testing::WithParamInterface<Timebase>
{
protected:
    static bool Returned(std::future<OSStatus>& start)
    {
        // Checks the future without blocking.
        return start.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }

    // Whether the start returns with the clock at `hostTime`. A thread woken by an advance is not
    // waited for: a wait it registers for a time already passed is served by the next advance, so
    // the advance is repeated.
    bool ReturnsBy(std::future<OSStatus>& start, uint64_t hostTime)
    {
        // Repeats the advance until the start has returned, or until eventually gives up.
        return DarwinTesting::eventually([&] {
            fClock.advanceTo(hostTime);
            return Returned(start);
        });
    }

    DarwinTesting::ManualClock fClock;
    // Each row sets its own numer and denom, so host ticks convert at that row's rate.
    DarwinTesting::ScopedTimebase fTimebase{GetParam().numer, GetParam().denom};
};

INSTANTIATE_TEST_SUITE_P(Timebases, AudioStartStopOnTimebase, testing::ValuesIn(kTimebases));

// Output block 0 never gets a host time: the start looks every 125 us and gives up after 200 ms.
TEST_P(AudioStartStopOnTimebase, OutputThatNeverStartsIsPolledUntil200ms)
{
    SA_DeviceUSB& device = Activate();
    auto* ring = reinterpret_cast<USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
    // An all-zero header gives block 0 no host time, so every look finds nothing.
    WriteBlockHeader(ring[0], {0, 0, 0, 0});
    const uint64_t begin = DarwinClock::hostNow();
    const uint64_t limit = begin + 200000000;
    auto start = std::async(std::launch::async, [&device] { return device.StartAudio(); });
    EXPECT_TRUE(DarwinTesting::eventually([&] { return fClock.nextDeadline() == begin + 125000; }))
        << "the first look waits 125 us, not until " << fClock.nextDeadline() - begin;
    // Advancing to one short of the limit lets every earlier poll run. The last wait then falls
    // exactly on the limit, so the start is still polling.
    EXPECT_TRUE(DarwinTesting::eventually([&] {
        fClock.advanceTo(limit - 1);
        return fClock.nextDeadline() == limit;
    }));
    EXPECT_FALSE(Returned(start)) << "the start still looks";
    const bool gaveUp = ReturnsBy(start, limit);
    EXPECT_TRUE(gaveUp) << "the start gives up after 200 ms";
    // If the start did not give up at the limit, the clock is moved 10 s on so the future can
    // finish and get() cannot block forever.
    if (!gaveUp) {
        EXPECT_TRUE(ReturnsBy(start, begin + 10000000000));
    }
    EXPECT_EQ(start.get(), OSStatus(kIOReturnTimeout));
    EXPECT_EQ(fService.runStops(), 1);
}

// Output block 0's host time lies 10 s ahead, beyond any request of the ring: the start does
// not wait for it and fails as a start whose output never came. One 300 ms ahead is waited for.
TEST_P(AudioStartStopOnTimebase, OutputBlockZeroBeyondTheRingFailsTheStartAtOnce)
{
    DarwinTesting::LogCapture capture;
    SA_DeviceUSB& device = Activate();
    auto* ring = reinterpret_cast<USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
    // A frame's size on the bus is the bytes per sample times the output channels; the header's
    // end byte is 480 of these frames.
    const uint64_t bytesPerFrame = uint64_t(device.GetBusBytesPerSample()) * device.GetOutputChannels();
    // The header's host time is written in the row's ticks, so milliseconds are converted with the
    // row's timebase.
    const uint64_t ticksPerMillisecond = GetParam().Ticks(1000000);
    const auto posted = [&capture](const std::string& line) {
        return DarwinTesting::eventually([&] {
            const auto texts = capture.texts(DarwinLog::Source::OSLog);
            return std::any_of(texts.begin(), texts.end(), [&line](const std::string& text) {
                return text.find(line) != std::string::npos;
            });
        });
    };
    const auto startIn = [&](uint64_t milliseconds) {
        WriteBlockHeader(
            ring[0], {mach_absolute_time() + milliseconds * ticksPerMillisecond, 0, 0, 480 * bytesPerFrame});
        return std::async(std::launch::async, [&device] { return device.StartAudio(); });
    };

    const uint64_t begin = DarwinClock::hostNow();
    auto start = startIn(10000);
    // The start is expected to return without any clock advance, since it must not wait 10 s.
    const bool gaveUp = DarwinTesting::eventually([&] { return Returned(start); });
    EXPECT_TRUE(gaveUp) << "the start waits for the driver's host time";
    if (!gaveUp) {
        EXPECT_TRUE(ReturnsBy(start, begin + 10000000000));
    }
    EXPECT_EQ(start.get(), OSStatus(kIOReturnTimeout));
    EXPECT_EQ(DarwinClock::hostNow(), begin) << "time stood still";
    EXPECT_TRUE(posted("TIMEOUT STARTING OUTPUT"));
    EXPECT_EQ(fService.runStops(), 1);
    EXPECT_EQ(fService.clientMappings(kInputRingMemoryType), 0);
    EXPECT_EQ(fService.clientMappings(kOutputRingMemoryType), 0);

    // The limit is 300 ms on the manual clock's scale, while the header's 300 ms is in the row's
    // ticks.
    const uint64_t withinTheRing = DarwinClock::hostNow() + 300000000;
    start = startIn(300);
    // The start logs its wait in the row's ticks: 300 times the ticks per millisecond.
    EXPECT_TRUE(posted("StartAudio waiting " + std::to_string(300 * ticksPerMillisecond) + ","));
    // One short of the limit the start must still be waiting; the advance to the limit then
    // releases it with success.
    fClock.advanceTo(withinTheRing - 1);
    EXPECT_FALSE(Returned(start)) << "the start waits for output block 0";
    EXPECT_TRUE(ReturnsBy(start, withinTheRing));
    EXPECT_EQ(start.get(), 0);
}

// The audio server asks for zero timestamps while sleep stops audio: the walk never reads a ring
// that is gone.
TEST_F(AudioStartStop, ZeroTimeQueriesDuringSleepAndWake)
{
    SA_DeviceUSB& device = Activate();
    auto* ring = reinterpret_cast<USBRequestBlock*>(fService.ring(kOutputRingMemoryType));
    const uint64_t bytesPerFrame = uint64_t(device.GetBusBytesPerSample()) * device.GetOutputChannels();
    const uint64_t now = mach_absolute_time();
    // The ring looks as if it were already streaming. Block 0's host time lies 400000000 ticks
    // before now, each later block lies 20000000 ticks after the one before, and each block
    // carries 960 frames of bytes following on from the last.
    for (uint64_t block = 0; block < kRequestBlockCount; ++block) {
        WriteBlockHeader(ring[block], {now - 400000000 + block * 20000000, 0, block * 960 * bytesPerFrame,
                                       (block + 1) * 960 * bytesPerFrame});
    }
    ASSERT_EQ(device.StartIO(1), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    // This thread stands in for the audio server, querying without pause while the main thread
    // sleeps and wakes the device, so queries fall inside the stop-and-restart.
    std::thread audioServer([&] {
        while (!stop) {
            Float64 sampleTime = 0;
            UInt64 hostTime = 0;
            UInt64 seed = 0;
            device.GetZeroTimeStamp(sampleTime, hostTime, seed);
            ++queries;
        }
    });
    // Each of the 50 sleep-wake rounds restarts the run. Together with the StartIO above, that
    // makes 51 run starts.
    for (int round = 0; round < 50; ++round) {
        SA_Device::PowerChangeNotification(&device, KorvanServiceClient::kSystemWillSleep);
        SA_Device::PowerChangeNotification(&device, KorvanServiceClient::kSystemHasPoweredOn);
    }
    stop = true;
    audioServer.join();
    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(fService.runStarts().size(), 51u);
}

} // namespace
